import { useState } from 'react';
import type { SampleDevice } from '../../bridge';
import { useI18n } from '../../i18n';
import { Modal } from '../../ui';
import { FILTER_DIALOG_LAYER } from './CalendarRangeDialog';
import { deviceChoiceOf, workingSetOf } from './chartFilters';
import { DialogButtons } from './DialogButtons';

export interface DeviceFilterDialogProps {
  catalog: readonly SampleDevice[];
  applied: readonly string[] | null;
  onConfirm: (choice: string[] | null) => void;
  onClose: () => void;
}

/** Mounted only while open: each opening takes a fresh working set. */
export function DeviceFilterDialog({ catalog, applied, onConfirm, onClose }: DeviceFilterDialogProps) {
  const { t } = useI18n();
  const [working, setWorking] = useState(() => workingSetOf(applied, catalog));
  const toggle = (id: string) =>
    setWorking((set) => {
      const next = new Set(set);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <Modal
      layer={FILTER_DIALOG_LAYER}
      backdrop="bg-slate-950/40"
      onClose={onClose}
      labelledBy="device-filter-title"
      className="w-full max-w-md rounded-lg bg-white p-5 shadow-2xl"
  >
      <h2 id="device-filter-title" className="text-base font-semibold text-slate-800">
        {t('filters.modal.deviceTitle')}
      </h2>
      <p className="mt-1 text-xs text-slate-500">{t('filters.modal.deviceDesc')}</p>
      <div className="mt-3 flex gap-2 text-xs">
        <button type="button" className="rounded border border-slate-300 px-2 py-1 hover:bg-slate-100" onClick={() => setWorking(workingSetOf(null, catalog))}>
          {t('filters.modal.selectAll')}
        </button>
        <button type="button" className="rounded border border-slate-300 px-2 py-1 hover:bg-slate-100" onClick={() => setWorking(new Set())}>
          {t('filters.modal.clearChosen')}
        </button>
      </div>
      <ul className="mt-3 max-h-[266px] overflow-y-auto rounded border border-slate-200">
        {catalog.map((d) => (
          <li key={d.deviceId} className="border-b border-slate-100 last:border-b-0">
            <label className="flex cursor-pointer items-center gap-2 px-3 py-1.5 text-sm hover:bg-slate-50">
              <input type="checkbox" checked={working.has(d.deviceId)} onChange={() => toggle(d.deviceId)} />
              <span className="truncate text-slate-800">{d.name}</span>
              <span className="ml-auto font-mono text-[11px] text-slate-400">{d.deviceId}</span>
            </label>
          </li>
        ))}
      </ul>
      <DialogButtons
        className="mt-4"
        confirmDisabled={working.size === 0}
        onConfirm={() => onConfirm(deviceChoiceOf(working, catalog))}
        onClose={onClose}
      />
    </Modal>
  );
}
