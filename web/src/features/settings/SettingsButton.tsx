import { useState } from 'react';
import { useI18n } from '../../i18n';
import { GearIcon } from './icons';
import { SettingsModal, type SettingsButtonProps } from './SettingsModal';

/** The sidebar's settings button; it owns the dialog, which stays mounted so running actions finish. */
export function SettingsButton(props: SettingsButtonProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <div className="border-t border-slate-200 px-3 py-2">
      <button
        type="button"
        data-testid="settings-button"
        className="flex w-full items-center justify-center gap-2 rounded-md px-3 py-2 text-sm font-medium text-slate-700 hover:bg-slate-100"
        onClick={() => setOpen(true)}
      >
        <GearIcon />
        {t('settings.button')}
      </button>
      <SettingsModal {...props} open={open} onClose={() => setOpen(false)} />
    </div>
  );
}
