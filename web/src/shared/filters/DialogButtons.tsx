import { useI18n } from '../../i18n';

/** The cancel and confirm buttons of the filter dialogs; confirming also closes the dialog. */
export function DialogButtons({ className, confirmDisabled, onConfirm, onClose }: { className: string; confirmDisabled: boolean; onConfirm: () => void; onClose: () => void }) {
  const { t } = useI18n();
  return (
    <div className={`flex justify-end gap-2 text-sm ${className}`}>
      <button type="button" className="rounded border border-slate-300 px-3 py-1 hover:bg-slate-100" onClick={onClose}>
        {t('filters.modal.cancel')}
      </button>
      <button
        type="button"
        disabled={confirmDisabled}
        className="rounded bg-blue-600 px-3 py-1 text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
        onClick={() => {
          onConfirm();
          onClose();
        }}
      >
        {t('filters.modal.confirm')}
      </button>
    </div>
  );
}
