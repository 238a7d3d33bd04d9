import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { UpdateDownloadOverlay } from './UpdateDownloadOverlay';

/** An installer that the background poller has downloaded. */
export interface UpdateReady {
  installerPath: string;
  version: string;
  forceUpdate: boolean;
}

export interface UpdateDownloadState {
  /** null: no download; -1: running, size not reported yet; else percent 0..100. */
  downloadProgress: number | null;
  /** The running download is shown as a blocking modal (a mandatory update). */
  downloadModal: boolean;
  /** null ends the download display; otherwise the modal flag is set only by `modal: true`. */
  setDownloadProgress: (value: number | null, options?: { modal?: boolean }) => void;
  updateReady: UpdateReady | null;
  setUpdateReady: (ready: UpdateReady | null) => void;
}

const UpdateDownloadContext = createContext<UpdateDownloadState | null>(null);

export function UpdateDownloadProvider({ children }: { children: ReactNode }) {
  const [download, setDownload] = useState<{ progress: number | null; modal: boolean }>({ progress: null, modal: false });
  const [updateReady, setUpdateReady] = useState<UpdateReady | null>(null);

  const setDownloadProgress = useCallback((value: number | null, options?: { modal?: boolean }) => {
    setDownload(value === null ? { progress: null, modal: false } : { progress: value, modal: options?.modal === true });
  }, []);

  const value = useMemo(
    () => ({
      downloadProgress: download.progress,
      downloadModal: download.modal,
      setDownloadProgress,
      updateReady,
      setUpdateReady,
    }),
    [download, setDownloadProgress, updateReady],
  );
  return (
    <UpdateDownloadContext.Provider value={value}>
      {children}
      <UpdateDownloadOverlay progress={download.progress} modal={download.modal} />
    </UpdateDownloadContext.Provider>
  );
}

export function useUpdateDownload(): UpdateDownloadState {
  const value = useContext(UpdateDownloadContext);
  if (!value) throw new Error('useUpdateDownload must be used within UpdateDownloadProvider');
  return value;
}
