import type { ReactNode } from 'react';
import { useI18n, type TextKey } from '../../i18n';
import { FilterBar, type FilterBarProps } from '../../shared/filters';

/** One cell of the statistics row: a label above a value, with an optional unit after it. */
export interface StatCell {
  label: TextKey;
  value: string;
  unit?: TextKey;
}

export interface ChartFrameProps {
  /** The panel's accessible name. */
  label: string;
  /** Loading: the bar's controls are disabled and a placeholder stands for the chart. */
  busy: boolean;
  testId: string;
  /** Inside the Chart tab: no card of its own. */
  embedded: boolean;
  /** The filter bar's settings beyond what every chart panel shares. */
  filterBar: Omit<FilterBarProps, 'presentation' | 'disabled' | 'chartPanelTrailing'>;
  /** The "Save image" button at the end of the bar. */
  save: { disabled: boolean; saving: boolean; onSave: () => void };
  stats: { testId: string; label?: string; cells: readonly StatCell[] };
  /** The placeholder's height while busy, the chart's own height. */
  chartHeight: number;
  /** The chart itself and what follows it. */
  children: ReactNode;
  dataLoads?: number;
}

/** The outer frame both chart panels share: the filter bar with its save button, the statistics row and the loading placeholder. */
export function ChartFrame(props: ChartFrameProps) {
  const { t } = useI18n();
  const { busy, save, stats } = props;
  return (
    <section
      aria-label={props.label}
      aria-busy={busy}
      data-testid={props.testId}
      data-loads={props.dataLoads}
      className={props.embedded ? 'flex flex-col gap-4 p-[18px]' : 'flex flex-col gap-4 rounded-lg border border-slate-200 bg-white p-4 shadow-sm'}
    >
      <FilterBar
        {...props.filterBar}
        presentation="chartPanel"
        disabled={busy}
        chartPanelTrailing={
          <button
            type="button"
            aria-label={t('chart.saveImageAria')}
            disabled={busy || save.saving || save.disabled}
            onClick={save.onSave}
            className="inline-flex h-8 items-center rounded border border-slate-300 bg-white px-3 text-sm text-slate-700 hover:bg-slate-50 disabled:cursor-not-allowed disabled:opacity-50"
          >
            {save.saving ? t('chart.saveImageBusy') : t('chart.saveImage')}
          </button>
        }
      />
      <div
        role={stats.label ? 'region' : undefined}
        aria-label={stats.label}
        data-testid={stats.testId}
        className="grid grid-cols-5 gap-2"
      >
        {stats.cells.map((cell) => (
          <div key={cell.label} className="rounded border border-slate-200 bg-slate-50 px-3 py-2">
            <div className="text-xs text-slate-500">{t(cell.label)}</div>
            <div className="text-lg font-semibold tabular-nums text-slate-800">
              {cell.value}
              {cell.unit && <span className="ml-1 text-xs font-normal text-slate-500">{t(cell.unit)}</span>}
            </div>
          </div>
        ))}
      </div>
      {busy && <div aria-label={t('scatter.loading')} className="animate-pulse rounded bg-slate-100" style={{ height: props.chartHeight }} />}
      {props.children}
    </section>
  );
}
