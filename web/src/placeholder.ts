import type { CollectorBridge } from './native';

export interface PlaceholderStatus {
  shell: boolean;
  version: string;
  probe: string;
}

// Reads what the placeholder page shows: the version and the answer of one core command. Every
// failure becomes text, so the page always has something to show.
export async function readPlaceholderStatus(bridge: CollectorBridge | undefined): Promise<PlaceholderStatus> {
  if (!bridge) return { shell: false, version: '—', probe: 'outside the desktop shell' };
  const [version, probe] = await Promise.all([
    bridge.appVersion().catch((e: unknown) => `error: ${String(e)}`),
    bridge.invoke('get_log_enabled', {}).then(
      (v) => `get_log_enabled → ${JSON.stringify(v)}`,
      (e: unknown) => `get_log_enabled failed: ${String(e)}`,
    ),
  ]);
  return { shell: true, version, probe };
}
