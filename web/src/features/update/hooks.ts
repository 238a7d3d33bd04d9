import { useCallback, useEffect, useRef } from 'react';
import { isDesktopShell } from '../../bridge';
import { useI18n } from '../../i18n';
import { useAppDialog, useUpdateDownload } from '../../ui';
import { startUpdatePoller } from './poller';
import { runForcedUpdatePrompt, runUpdateCheck } from './updateFlow';

/** The start-up check: once per page load, in the desktop shell, silent unless an update exists. */
export function useStartupUpdateCheck(): void {
  const { locale, t } = useI18n();
  const { alert, confirm } = useAppDialog();
  const { setDownloadProgress } = useUpdateDownload();
  const started = useRef(false);

  useEffect(() => {
    if (started.current || !isDesktopShell()) return;
    started.current = true;
    void runUpdateCheck({ locale, t, alert, confirm, setDownloadProgress, silentWhenUpToDate: true, silentOnFetchError: true });
    // Once per page load: later changes of language or dialogs do not start another check.
  }, []);
}

/** The background poller, for as long as the component that mounts it lives (desktop shell only). */
export function useBackgroundUpdatePoller(onForceUpdateReady: (installerPath: string, version: string) => void): void {
  const { updateReady, setUpdateReady, setDownloadProgress } = useUpdateDownload();
  const readyRef = useRef(updateReady);
  const forceRef = useRef(onForceUpdateReady);
  useEffect(() => {
    readyRef.current = updateReady;
    forceRef.current = onForceUpdateReady;
  });

  useEffect(() => {
    if (!isDesktopShell()) return;
    return startUpdatePoller({
      getUpdateReady: () => readyRef.current,
      setUpdateReady: (ready) => {
        readyRef.current = ready;
        setUpdateReady(ready);
      },
      setDownloadProgress,
      onForceUpdateReady: (path, version) => forceRef.current(path, version),
    });
  }, [setUpdateReady, setDownloadProgress]);
}

/** The handler for a mandatory installer that the poller has downloaded: the forced-update prompt. */
export function useForceUpdateHandler(): (installerPath: string, version: string) => void {
  const { t } = useI18n();
  const { alert, confirm } = useAppDialog();
  return useCallback(
    (installerPath: string, version: string) => void runForcedUpdatePrompt(installerPath, version, { t, alert, confirm }),
    [t, alert, confirm],
  );
}

/** The settings' check button: every outcome reported. Resolves when the flow has ended. */
export function useInteractiveUpdateCheck(): () => Promise<void> {
  const { locale, t } = useI18n();
  const { alert, confirm } = useAppDialog();
  const { setDownloadProgress } = useUpdateDownload();
  return useCallback(
    () => runUpdateCheck({ locale, t, alert, confirm, setDownloadProgress, silentWhenUpToDate: false, silentOnFetchError: false }),
    [locale, t, alert, confirm, setDownloadProgress],
  );
}
