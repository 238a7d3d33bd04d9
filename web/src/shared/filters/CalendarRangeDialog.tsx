import { useEffect, useState } from 'react';
import { DayPicker, type DateRange } from 'react-day-picker';
import { enUS, zhCN } from 'react-day-picker/locale';
import 'react-day-picker/style.css';
import { useI18n } from '../../i18n';
import { Modal } from '../../ui';
import type { DayRange } from './chartFilters';
import { DialogButtons } from './DialogButtons';

export interface CalendarRangeDialogProps {
  range: DayRange;
  onConfirm: (from: Date, to: Date) => void;
  /** Told when the dialog opens (true) and closes (false). */
  onOpenChange: (open: boolean) => void;
  onClose: () => void;
}

/** The filter dialogs lie above the chart panel's sticky bars. */
export const FILTER_DIALOG_LAYER = 60;

/** Mounted only while open. Chinese weeks start on Monday, English ones on Sunday. */
export function CalendarRangeDialog({ range, onConfirm, onOpenChange, onClose }: CalendarRangeDialogProps) {
  const { t, locale } = useI18n();
  const [selected, setSelected] = useState<DateRange | undefined>({ from: range.from, to: range.to });
  const [month, setMonth] = useState(range.from);

  useEffect(() => {
    onOpenChange(true);
    return () => onOpenChange(false);
  }, [onOpenChange]);

  const from = selected?.from;
  return (
    <Modal layer={FILTER_DIALOG_LAYER} backdrop="bg-slate-950/40" onClose={onClose} labelledBy="calendar-range-title" className="rounded-lg bg-white p-5 shadow-2xl">
      <h2 id="calendar-range-title" className="text-base font-semibold text-slate-800">
        {t('filters.cal.title')}
      </h2>
      <DayPicker
        mode="range"
        resetOnSelect
        selected={selected}
        onSelect={setSelected}
        month={month}
        onMonthChange={setMonth}
        locale={locale === 'zh' ? zhCN : enUS}
        weekStartsOn={locale === 'zh' ? 1 : 0}
        className="mt-3 text-sm"
      />
      <DialogButtons
        className="mt-3"
        confirmDisabled={!from}
        onConfirm={() => {
          if (from) onConfirm(from, selected?.to ?? from);
        }}
        onClose={onClose}
      />
    </Modal>
  );
}
