import { Calendar, ChevronDown } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { useI18n } from '../../i18n';
import { CalendarRangeDialog } from './CalendarRangeDialog';
import { deviceSummary, rangeText, type FilterPresentation } from './chartFilters';
import { DeviceFilterDialog } from './DeviceFilterDialog';
import type { ChartFilters } from './useChartFilters';

export interface FilterBarProps {
  filters: ChartFilters;
  /** Disables the bar's own buttons; the dialogs' buttons stay usable. */
  disabled?: boolean;
  presentation: FilterPresentation;
  /** Right-aligned at the end of the chart bar. */
  chartPanelTrailing?: ReactNode;
  /** Placed after the device button. */
  chartPanelInlineControl?: ReactNode;
  showZeroValues?: boolean;
  onShowZeroValuesChange?: (show: boolean) => void;
  chartPanelShowGranularity?: boolean;
  chartPanelShowConditions?: boolean;
}

const buttonClass =
  'inline-flex h-8 items-center gap-1.5 rounded border border-slate-300 bg-white px-2.5 text-sm text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50';

function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs text-slate-500">{label}</span>
      <div className="flex items-center gap-2">{children}</div>
    </div>
  );
}

export function FilterBar({
  filters,
  disabled = false,
  presentation,
  chartPanelTrailing,
  chartPanelInlineControl,
  showZeroValues = false,
  onShowZeroValuesChange,
  chartPanelShowGranularity = true,
  chartPanelShowConditions = true,
}: FilterBarProps) {
  const { t, locale } = useI18n();
  const [dialog, setDialog] = useState<'devices' | 'calendar' | null>(null);
  const range = { from: filters.rangeDateFrom, to: filters.rangeDateTo };
  const summary = deviceSummary(filters.deviceCatalog, filters.appliedDeviceIds, t);
  const close = () => setDialog(null);

  const rangeButton = (
    <button type="button" data-testid="filter-range" disabled={disabled} className={buttonClass} onClick={() => setDialog('calendar')}>
      <Calendar size={15} aria-hidden="true" />
      <span className="font-mono">{rangeText(range, locale, presentation)}</span>
      {presentation === 'chartPanel' ? <ChevronDown size={15} aria-hidden="true" /> : <Calendar size={15} aria-hidden="true" />}
    </button>
  );
  const deviceButton = (
    <button
      type="button"
      data-testid="filter-devices"
      disabled={disabled || filters.deviceCatalog.length === 0}
      className={buttonClass}
      onClick={() => setDialog('devices')}
    >
      {t('filters.export.filter')} <span className="font-medium">{summary}</span>
    </button>
  );

  return (
    <>
      {presentation === 'chartPanel' ? (
        <div className="flex flex-wrap items-end gap-4">
          <Labelled label={t('filters.chart.timeRange')}>{rangeButton}</Labelled>
          {chartPanelShowGranularity && (
            <Labelled label={t('filters.chart.granularity')}>
              <button type="button" disabled className={buttonClass} title={t('filters.chart.granularityTip')}>
                {t('filters.chart.hourSuffix')}
              </button>
            </Labelled>
          )}
          <Labelled label={t('filters.chart.pickDevices')}>{deviceButton}</Labelled>
          {chartPanelInlineControl}
          {chartPanelShowConditions && (
            <Labelled label={t('filters.chart.conditions')}>
              <label className="inline-flex h-8 items-center gap-1.5 text-sm text-slate-700">
                <input
                  type="checkbox"
                  checked={showZeroValues}
                  disabled={disabled || !onShowZeroValuesChange}
                  onChange={(e) => onShowZeroValuesChange?.(e.target.checked)}
                />
                {t('filters.chart.showZeros')}
              </label>
            </Labelled>
          )}
          {chartPanelTrailing && <div className="ml-auto self-end">{chartPanelTrailing}</div>}
        </div>
      ) : (
        <div className="flex flex-wrap items-end gap-4">
          <Labelled label={t('filters.export.selectDate')}>{rangeButton}</Labelled>
          <Labelled label={t('filters.export.includeDevices')}>
            {deviceButton}
            <button type="button" disabled={disabled} className={buttonClass} onClick={filters.resetCalendarRange}>
              {t('filters.export.resetLastDay')}
            </button>
          </Labelled>
        </div>
      )}
      {dialog === 'devices' && (
        <DeviceFilterDialog catalog={filters.deviceCatalog} applied={filters.appliedDeviceIds} onConfirm={filters.setAppliedDeviceIds} onClose={close} />
      )}
      {dialog === 'calendar' && (
        <CalendarRangeDialog range={range} onConfirm={filters.setCalendarRangeManual} onOpenChange={filters.setCalendarPopoverOpen} onClose={close} />
      )}
    </>
  );
}
