import { errorText, getAppVersion, invokeCommand, isDesktopShell } from '../../bridge';
import type { Locale, Translate } from '../../i18n';
import type { AppDialog } from '../../ui';
import { downloadInstallerWithProgress, type SetDownloadProgress } from './download';
import { isNewerVersion, pickUpdateNotes, readUpdateOffer } from './version';

/** Ends the application inside the desktop shell; does nothing in a plain browser. */
export async function exitDesktopApp(): Promise<void> {
  if (!isDesktopShell()) return;
  await invokeCommand('exit_app');
}

/** Ends the application when the update is mandatory. A refused exit leaves it running. */
export async function exitIfMandatory(mandatory: boolean): Promise<void> {
  if (!mandatory) return;
  try {
    await exitDesktopApp();
  } catch (error) {
    console.error('[Update] exit failed:', errorText(error));
  }
}

export interface UpdateCheckOptions extends Pick<AppDialog, 'alert' | 'confirm'> {
  locale: Locale;
  t: Translate;
  setDownloadProgress: SetDownloadProgress;
  /** Say nothing when the program is up to date (the start-up check). */
  silentWhenUpToDate: boolean;
  /** Say nothing when the record cannot be fetched or is invalid (the start-up check). */
  silentOnFetchError: boolean;
}

/**
 * The interactive update check: fetch, compare, ask, download with progress, ask again, start the
 * installer and end the application. A mandatory update ends the application on every way out but
 * a successful start. Resolves when the flow has ended; never rejects.
 */
export async function runUpdateCheck(options: UpdateCheckOptions): Promise<void> {
  const { t, alert, confirm } = options;
  const failCheck = async (error: string) => {
    if (!options.silentOnFetchError) await alert(t('update.checkFail', { error }));
  };

  let config: unknown;
  let local: string;
  try {
    config = await invokeCommand('fetch_remote_update_config');
  } catch (error) {
    return failCheck(errorText(error));
  }
  const offer = readUpdateOffer(config);
  if (!offer) return failCheck(t('update.invalidConfig'));
  try {
    local = (await getAppVersion()).trim();
  } catch (error) {
    return failCheck(errorText(error));
  }
  const { remote, url, mandatory } = offer;
  if (!isNewerVersion(remote, local)) {
    if (!options.silentWhenUpToDate) await alert(t('update.upToDate', { local, remote }));
    return;
  }

  const notes = pickUpdateNotes(config, options.locale);
  const wanted = await confirm(t(mandatory ? 'update.promptMandatory' : 'update.prompt', { remote, local, notes }), {
    confirmText: t('update.download'),
    cancelText: t(mandatory ? 'update.exitApp' : 'update.later'),
  });
  if (!wanted) return exitIfMandatory(mandatory);

  let path: string;
  try {
    path = await downloadInstallerWithProgress(url, options.setDownloadProgress, mandatory);
  } catch (error) {
    await alert(t('update.downloadFail', { error: errorText(error) }));
    return exitIfMandatory(mandatory);
  }

  const install = await confirm(t('update.downloadDone'), {
    confirmText: t('update.install'),
    cancelText: t(mandatory ? 'update.exitApp' : 'update.cancelInstall'),
  });
  if (!install) return exitIfMandatory(mandatory);

  try {
    await invokeCommand('launch_update_installer', { path });
    await exitDesktopApp();
  } catch (error) {
    await alert(t('update.launchFail', { error: errorText(error) }));
    await exitIfMandatory(mandatory);
  }
}

export interface ForcedUpdateOptions extends Pick<AppDialog, 'alert' | 'confirm'> {
  t: Translate;
}

/**
 * The prompt for a mandatory installer that the background poller has downloaded. Either answer
 * ends the application; when the installer or the exit is refused the user is told and the
 * application keeps running.
 */
export async function runForcedUpdatePrompt(path: string, remote: string, options: ForcedUpdateOptions): Promise<void> {
  const { t } = options;
  const local = await getAppVersion().then(
    (v) => v.trim(),
    () => '',
  );
  const install = await options.confirm(t('update.promptMandatory', { remote, local, notes: '' }), {
    confirmText: t('update.install'),
    cancelText: t('update.exitApp'),
  });
  try {
    if (install) await invokeCommand('launch_update_installer', { path });
    await exitDesktopApp();
  } catch (error) {
    await options.alert(t('update.launchFail', { error: errorText(error) }));
  }
}

let readyInstall: Promise<boolean> | null = null;

/**
 * The ready banner's install button: start the installer and exit, silently on any failure.
 * Answers whether the installer was started. While one install runs, another call joins it
 * instead of starting the installer a second time.
 */
export function installReadyUpdate(path: string): Promise<boolean> {
  readyInstall ??= (async () => {
    let launched = false;
    try {
      await invokeCommand('launch_update_installer', { path });
      launched = true;
      await exitDesktopApp();
    } catch (error) {
      console.warn('[Update] install from the banner failed:', errorText(error));
    } finally {
      readyInstall = null;
    }
    return launched;
  })();
  return readyInstall;
}
