import { useI18n } from '../../i18n';
import { lapFilterValue } from './lapFilter';

export interface LapFilterFieldProps {
  value: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  testId?: string;
}

/** The lap filter of the export tab and the motion chart: a label above a "Filter" box. */
export function LapFilterField({ value, onChange, disabled = false, testId }: LapFilterFieldProps) {
  const { t } = useI18n();
  return (
    <label className="flex flex-col gap-1">
      <span className="text-xs text-slate-500">{t('motion.bubble.minLaps')}</span>
      <span className="inline-flex h-8 items-center gap-2 rounded border border-slate-300 bg-white px-2.5 text-sm text-slate-700">
        <span>{t('filters.export.filter')}</span>
        <input
          type="number"
          min={0}
          step={1}
          data-testid={testId}
          disabled={disabled}
          value={String(value)}
          onChange={(e) => onChange(lapFilterValue(e.target.value))}
          className="w-24 border-0 bg-transparent text-sm outline-none disabled:cursor-not-allowed"
        />
      </span>
    </label>
  );
}
