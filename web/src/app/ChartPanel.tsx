import { useI18n, type TextKey } from '../i18n';
import { MotionChart } from '../features/charts/MotionChart';
import { TrendChart } from '../features/charts/TrendChart';
import type { ChartFilters } from '../shared/filters';

export type ChartView = 'trend' | 'motion';

const VIEWS: readonly { view: ChartView; label: TextKey }[] = [
  { view: 'trend', label: 'chart.tabs.trend' },
  { view: 'motion', label: 'chart.tabs.motion' },
];

export interface ChartPanelProps {
  /** The Chart tab is the active tab. */
  active: boolean;
  view: ChartView;
  onViewChange: (view: ChartView) => void;
  desktopShell: boolean;
  demoPresentationMode: boolean;
  setDemoPreviewOpen: (open: boolean) => void;
  liveChartInvalidateKey: string;
  motionBackfillInvalidateKey: number;
  filters: ChartFilters;
}

/** The Chart tab: a bar of the two views that stays on top, and both views, mounted, one shown. */
export function ChartPanel(props: ChartPanelProps) {
  const { t } = useI18n();
  const { active, view, demoPresentationMode } = props;
  return (
    <div className="flex min-h-full flex-col">
      <div className="sticky top-0 z-10 flex gap-6 border-b border-slate-200 bg-white px-5">
        {VIEWS.map((v) => (
          <button
            key={v.view}
            type="button"
            aria-pressed={view === v.view}
            onClick={() => props.onViewChange(v.view)}
            className={`border-b-2 py-2.5 text-sm ${view === v.view ? 'border-blue-600 font-medium text-blue-700' : 'border-transparent text-slate-600 hover:text-slate-900'}`}
          >
            {t(v.label)}
          </button>
        ))}
      </div>
      <div hidden={view !== 'trend'} data-testid="chart-view-trend" className="flex-1">
        <TrendChart
          key={demoPresentationMode ? 'chart-demo' : 'chart-live'}
          embedded
          workspaceVisible={active && view === 'trend'}
          demoPresentationMode={demoPresentationMode}
          allowExitDemo={props.desktopShell ? true : undefined}
          onDemoPresentationModeChange={props.desktopShell ? props.setDemoPreviewOpen : undefined}
          liveChartInvalidateKey={props.liveChartInvalidateKey}
          filters={props.filters}
        />
      </div>
      <div hidden={view !== 'motion'} data-testid="chart-view-motion" className="flex-1">
        <MotionChart
          embedded
          workspaceVisible={active && view === 'motion'}
          demoPresentationMode={demoPresentationMode}
          filters={props.filters}
          liveChartInvalidateKey={props.liveChartInvalidateKey}
          motionBackfillInvalidateKey={props.motionBackfillInvalidateKey}
        />
      </div>
    </div>
  );
}
