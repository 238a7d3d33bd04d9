import { useState } from 'react';
import { useI18n } from '../../i18n';
import { useUpdateDownload } from '../../ui';
import { installReadyUpdate } from './updateFlow';

const BANNER_LAYER = 9998;

/** Offers an installer that the background poller has downloaded (not a mandatory one). */
export function UpdateReadyBanner() {
  const { t } = useI18n();
  const { updateReady, setUpdateReady } = useUpdateDownload();
  // Set from the click until the launch has failed (after a launch the application is ending) or
  // the banner is dismissed.
  const [installing, setInstalling] = useState(false);
  if (!updateReady || updateReady.forceUpdate) return null;
  const install = async (path: string) => {
    setInstalling(true);
    if (!(await installReadyUpdate(path))) setInstalling(false);
  };
  return (
    <div
      role="status"
      aria-live="polite"
      className="fixed inset-x-0 bottom-0 flex items-center gap-3 border-t border-[#91d5ff] bg-[#e6f7ff] px-5 py-2.5"
      style={{ zIndex: BANNER_LAYER }}
    >
      <svg aria-hidden="true" viewBox="0 0 24 24" className="h-5 w-5 shrink-0 text-[#1890ff]" fill="none" stroke="currentColor" strokeWidth={2}>
        <circle cx="12" cy="12" r="9" />
        <path d="M12 11v5M12 8h.01" strokeLinecap="round" />
      </svg>
      <span className="min-w-0 flex-1 text-sm text-[#0050b3]">{t('update.bgReady', { version: updateReady.version })}</span>
      <button
        type="button"
        className="rounded-md bg-[#1890ff] px-3 py-1 text-sm font-medium text-white hover:bg-[#40a9ff] disabled:cursor-default disabled:opacity-60"
        disabled={installing}
        onClick={() => void install(updateReady.installerPath)}
      >
        {t('update.bgReadyInstall')}
      </button>
      <button
        type="button"
        className="rounded-md border border-[#91d5ff] bg-white px-3 py-1 text-sm text-[#0050b3] hover:bg-[#f0faff]"
        onClick={() => {
          setInstalling(false);
          setUpdateReady(null);
        }}
      >
        {t('update.bgReadyDismiss')}
      </button>
    </div>
  );
}
