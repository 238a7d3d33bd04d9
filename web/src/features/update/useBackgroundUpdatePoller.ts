import { useEffect, useRef } from 'react';
import { isDesktopShell } from '../../bridge';
import { useUpdateDownload } from '../../ui';
import { startUpdatePoller } from './poller';

/** Called with a downloaded mandatory installer's path and its version. */
export type ForceUpdateReadyHandler = (installerPath: string, version: string) => void;

/** The background poller, for as long as the component that mounts it lives (desktop shell only). */
export function useBackgroundUpdatePoller(onForceUpdateReady: ForceUpdateReadyHandler): void {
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
