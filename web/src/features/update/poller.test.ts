import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, type CollectorTestShell, type CommandAnswer } from '../../../test/collectorTestShell';
import type { UpdateReady } from '../../ui';
import { startUpdatePoller, type PollerContext } from './poller';
import { progressRecorder } from './testing';

const offer = (version: string, forceUpdate = false): CommandAnswer => ({
  value: { version, downloadUrl: 'https://update.example/a.exe', forceUpdate },
});

let shell: CollectorTestShell;
let ready: UpdateReady | null;
let forced: [string, string][];
let progress: ReturnType<typeof progressRecorder>;
let log: string[];

function context(): PollerContext {
  return {
    getUpdateReady: () => ready,
    setUpdateReady: (r) => (ready = r),
    setDownloadProgress: progress.set,
    onForceUpdateReady: (path, version) => forced.push([path, version]),
  };
}

const fetches = () => shell.callsOf('fetch_remote_update_config').length;

beforeEach(() => {
  vi.useFakeTimers();
  shell = installTestShell({
    answers: { fetch_remote_update_config: offer('0.1.5'), download_update_installer: { value: '/p/a.exe' } },
  });
  ready = null;
  forced = [];
  progress = progressRecorder();
  log = [];
  for (const level of ['info', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void log.push(args.join(' ')));
  }
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.__collector;
});

describe('the background poller', () => {
  it('checks 120 s after it starts and then every 1,800 s counted from its start, until stopped', async () => {
    const stop = startUpdatePoller(context());
    expect(log[0]).toMatch(/^\[BgUpdate\] poller started – first check in 120s, then every 1800s/);
    await vi.advanceTimersByTimeAsync(119_999);
    expect(fetches()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetches()).toBe(1);
    await vi.advanceTimersByTimeAsync(1_800_000 - 120_000 - 1);
    expect(fetches()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetches()).toBe(2);
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(fetches()).toBe(3);
    stop();
    expect(log.at(-1)).toBe('[BgUpdate] poller stopped');
    await vi.advanceTimersByTimeAsync(10 * 1_800_000);
    expect(fetches()).toBe(3);
    expect(log).toContain('[BgUpdate] up to date (local 0.1.5, remote 0.1.5)');
  });

  it('downloads a newer version with the bottom bar, then offers it; a dismissed offer is fetched again', async () => {
    shell.answer('fetch_remote_update_config', offer('0.2.0'));
    const stop = startUpdatePoller(context());
    await vi.advanceTimersByTimeAsync(120_000);
    expect(ready).toEqual({ installerPath: '/p/a.exe', version: '0.2.0', forceUpdate: false });
    expect(progress.values).toEqual(['-1', 'null']);
    expect(forced).toEqual([]);

    await vi.advanceTimersByTimeAsync(1_680_000);
    expect(log).toContain('[BgUpdate] skip – installer already ready');
    expect(shell.callsOf('download_update_installer')).toHaveLength(1);

    ready = null; // the banner's dismiss button
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(shell.callsOf('download_update_installer')).toHaveLength(2);
    expect(ready).toEqual({ installerPath: '/p/a.exe', version: '0.2.0', forceUpdate: false });
    stop();
  });

  it('hands a mandatory installer to the forced-update prompt, with the thin bar only', async () => {
    shell.answer('fetch_remote_update_config', offer('0.2.0', true));
    const stop = startUpdatePoller(context());
    await vi.advanceTimersByTimeAsync(120_000);
    expect(progress.values).toEqual(['-1', 'null']);
    expect(forced).toEqual([['/p/a.exe', '0.2.0']]);
    expect(ready?.forceUpdate).toBe(true);
    expect(log).toContain('[BgUpdate] force update – triggering mandatory prompt');
    stop();
  });

  it('says nothing to the user on failures and writes them to the console', async () => {
    shell.answer('fetch_remote_update_config', { reject: 'HTTP 500 Internal Server Error' });
    const stop = startUpdatePoller(context());
    await vi.advanceTimersByTimeAsync(120_000);
    shell.answer('fetch_remote_update_config', { value: { version: '9', downloadUrl: 'http://x/a.exe' } });
    await vi.advanceTimersByTimeAsync(1_680_000);
    shell.answer('fetch_remote_update_config', offer('0.2.0'));
    shell.answer('download_update_installer', { reject: 'installer body is empty' });
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(log).toEqual(
      expect.arrayContaining([
        '[BgUpdate] fetch config failed: HTTP 500 Internal Server Error',
        '[BgUpdate] invalid remote config, skipping',
        '[BgUpdate] download failed: installer body is empty',
      ]),
    );
    expect(ready).toBeNull();
    expect(progress.values).toEqual(['-1', 'null']);
    stop();
  });

  it('skips a check while the previous one still downloads, and drops the result after a stop', async () => {
    shell.answer('fetch_remote_update_config', offer('0.2.0'));
    shell.answer('download_update_installer', { pending: true });
    const stop = startUpdatePoller(context());
    await vi.advanceTimersByTimeAsync(1_800_000);
    expect(fetches()).toBe(1);
    expect(log).toContain('[BgUpdate] skip – previous check still running');
    stop();
    shell.resolvePending('download_update_installer', '/p/a.exe');
    await vi.advanceTimersByTimeAsync(0);
    expect(ready).toBeNull();
    expect(progress.values.at(-1)).toBe('null');
  });
});
