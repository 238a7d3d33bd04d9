import { useI18n } from '../i18n';
import { Modal } from './Modal';
import './updateDownload.css';

/** Above the alert and confirm dialogs: a mandatory download cannot be answered away. */
const MODAL_LAYER = 10001;
const BAR_LAYER = 9999;

/** The percent shown for a progress value: 0 while unknown (below 0), else clamped to 0..100. */
export function shownPercent(progress: number): number {
  return progress < 0 ? 0 : Math.min(100, Math.max(0, progress));
}

export function UpdateProgressBar({ progress, label, height }: { progress: number; label: string; height: number }) {
  const indeterminate = progress < 0;
  const percent = shownPercent(progress);
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={indeterminate ? undefined : percent}
      className="relative w-full overflow-hidden rounded-full bg-slate-200"
      style={{ height }}
    >
      {indeterminate ? (
        <div className="update-download-bar-indeterminate absolute inset-y-0 left-0 w-1/3 rounded-full bg-[#1890ff]" />
      ) : (
        <div
          data-testid="update-progress-fill"
          className="h-full rounded-full bg-[#1890ff] transition-[width] duration-150 ease-out"
          style={{ width: `${percent}%` }}
        />
      )}
    </div>
  );
}

/** The download display: nothing, the thin bottom strip, or (mandatory) a blocking modal. */
export function UpdateDownloadOverlay({ progress, modal }: { progress: number | null; modal: boolean }) {
  const { t } = useI18n();
  if (progress === null) return null;
  if (modal) {
    const title = t('update.downloadModalTitle');
    return (
      <Modal
        layer={MODAL_LAYER}
        backdrop="bg-slate-900/55"
        aboveDialogs
        labelledBy="update-download-modal-title"
        busy
        className="w-full max-w-[448px] rounded-lg bg-white px-5 py-4 shadow-xl"
      >
        <h2 id="update-download-modal-title" className="text-[14px] font-semibold text-slate-800">
          {title}
        </h2>
        <p className="mt-1 mb-3 text-[12px] text-slate-500">{t('update.downloadModalHint')}</p>
        <UpdateProgressBar progress={progress} label={title} height={6} />
      </Modal>
    );
  }
  const label = t('update.downloadProgressLabel');
  return (
    <div
      aria-live="polite"
      data-testid="update-download-bar"
      className="pointer-events-none fixed inset-x-0 bottom-0 bg-white/95 px-4 py-1.5 shadow-[0_-1px_4px_rgba(0,0,0,0.08)]"
      style={{ zIndex: BAR_LAYER }}
    >
      <div className="mx-auto max-w-[1440px]">
        <div className="mb-1 text-[11px] text-slate-600">{label}</div>
        <UpdateProgressBar progress={progress} label={label} height={4} />
      </div>
    </div>
  );
}
