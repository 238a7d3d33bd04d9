import { invokeCommand, listenEvent } from '../../bridge';

export type SetDownloadProgress = (value: number | null, options?: { modal?: boolean }) => void;

interface RunningDownload {
  url: string;
  promise: Promise<string>;
  setProgress: SetDownloadProgress | undefined;
  modal: boolean;
  /** The last value shown: -1 while the size is unknown. */
  shown: number;
}

// One installer download at a time for the whole page. Two flows can offer the same update at
// once (the start-up prompt answered after the poller began, a poller check that outlasts its
// interval); a second download of one file would only race the first, so a caller that asks for
// the address already being fetched shares that download, and one that asks for another address
// waits until the running one has ended.
let running: RunningDownload | null = null;

function show(download: RunningDownload, value: number): void {
  download.shown = value;
  download.setProgress?.(value, { modal: download.modal });
}

/** True while an installer download runs. */
export function isDownloadRunning(): boolean {
  return running !== null;
}

/**
 * Downloads the installer at `url` and answers the saved path. Shows the progress through
 * `setProgress` (as a blocking modal when `modal`), -1 while the size is unknown, and hides it at
 * the end however the download ends. `onPercent` sees each reported percent (null: size unknown).
 */
export async function downloadInstallerWithProgress(
  url: string,
  setProgress: SetDownloadProgress | undefined,
  modal: boolean,
  onPercent?: (percent: number | null) => void,
): Promise<string> {
  while (running) {
    const current = running;
    if (current.url === url) {
      // A mandatory flow joining a background download takes the display over as its modal.
      if (modal && !current.modal) {
        current.modal = true;
        current.setProgress ??= setProgress;
        show(current, current.shown);
      }
      return current.promise;
    }
    await current.promise.catch(() => undefined);
  }

  const download: RunningDownload = { url, promise: Promise.resolve(''), setProgress, modal, shown: -1 };
  // Claimed before the first step runs: a bridge that fails at once still releases the claim.
  running = download;
  download.promise = (async () => {
    let unlisten: (() => void) | undefined;
    try {
      unlisten = await listenEvent('update-download-progress', (payload) => {
        const percent = typeof payload?.percent === 'number' && Number.isFinite(payload.percent) ? payload.percent : null;
        show(download, percent ?? -1);
        onPercent?.(percent);
      });
      show(download, -1);
      return await invokeCommand('download_update_installer', { url });
    } finally {
      try {
        unlisten?.();
      } catch {
        // The subscription ends with the page anyway.
      }
      download.setProgress?.(null);
      if (running === download) running = null;
    }
  })();
  return download.promise;
}
