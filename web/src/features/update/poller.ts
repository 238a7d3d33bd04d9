import { errorText, getAppVersion, invokeCommand } from '../../bridge';
import type { UpdateReady } from '../../ui';
import { downloadInstallerWithProgress, type SetDownloadProgress } from './download';
import { isNewerVersion, readUpdateOffer } from './version';

export const POLLER_FIRST_CHECK_MS = 120_000;
export const POLLER_INTERVAL_MS = 1_800_000;
const TAG = '[BgUpdate]';

export interface PollerContext {
  /** The latest ready installer (read fresh at every step). */
  getUpdateReady: () => UpdateReady | null;
  setUpdateReady: (ready: UpdateReady) => void;
  setDownloadProgress: SetDownloadProgress;
  onForceUpdateReady: (installerPath: string, version: string) => void;
}

/**
 * One background check: fetch, compare, download with the bottom bar, then hand the installer to
 * the banner (or, for a mandatory update, to the forced-update prompt). Never shows anything;
 * every outcome goes to the console. `cancelled` ends the check at its next step.
 */
export async function runPollerCheck(ctx: PollerContext, cancelled: () => boolean): Promise<void> {
  if (ctx.getUpdateReady()) {
    console.info(TAG, 'skip – installer already ready');
    return;
  }
  console.info(TAG, 'checking for updates…');
  let config: unknown;
  let local: string;
  try {
    config = await invokeCommand('fetch_remote_update_config');
    if (cancelled()) return;
    const offer = readUpdateOffer(config);
    const record = config as { version?: unknown; forceUpdate?: unknown } | null;
    console.info(TAG, 'remote config:', record?.version, record?.forceUpdate === true ? '(force)' : '');
    if (!offer) {
      console.warn(TAG, 'invalid remote config, skipping');
      return;
    }
    local = (await getAppVersion()).trim();
    if (cancelled()) return;
    if (!isNewerVersion(offer.remote, local)) {
      console.info(TAG, `up to date (local ${local}, remote ${offer.remote})`);
      return;
    }
    console.info(TAG, `new version found: ${offer.remote} (local ${local})`);
    if (ctx.getUpdateReady()) {
      console.info(TAG, 'skip – installer already ready');
      return;
    }
    const forced = offer.mandatory;
    let path: string;
    try {
      path = await downloadInstallerWithProgress(offer.url, ctx.setDownloadProgress, false, (percent) => {
        if (percent !== null && percent % 20 === 0) console.info(TAG, `download progress: ${percent}%`);
      });
    } catch (error) {
      console.error(TAG, 'download failed:', errorText(error));
      return;
    }
    if (cancelled()) return;
    console.info(TAG, `download complete: ${path} (force: ${forced})`);
    ctx.setUpdateReady({ installerPath: path, version: offer.remote, forceUpdate: forced });
    if (forced) {
      console.info(TAG, 'force update – triggering mandatory prompt');
      ctx.onForceUpdateReady(path, offer.remote);
    }
  } catch (error) {
    console.warn(TAG, 'fetch config failed:', errorText(error));
  }
}

/**
 * Starts the poller: checks 120 s, 1,800 s, 3,600 s … after this call (the interval is counted
 * from the start, not from the first check). A check is skipped while the previous one still runs,
 * so a slow download is never started twice. Answers the function that stops it.
 */
export function startUpdatePoller(ctx: PollerContext): () => void {
  let stopped = false;
  let checking = false;
  const check = () => {
    if (stopped) return;
    if (checking) {
      console.info(TAG, 'skip – previous check still running');
      return;
    }
    checking = true;
    void runPollerCheck(ctx, () => stopped).finally(() => {
      checking = false;
    });
  };
  console.info(TAG, `poller started – first check in ${POLLER_FIRST_CHECK_MS / 1000}s, then every ${POLLER_INTERVAL_MS / 1000}s`);
  const first = setTimeout(check, POLLER_FIRST_CHECK_MS);
  const repeat = setInterval(check, POLLER_INTERVAL_MS);
  return () => {
    stopped = true;
    clearTimeout(first);
    clearInterval(repeat);
    console.info(TAG, 'poller stopped');
  };
}
