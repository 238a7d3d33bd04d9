// The motion chart of the Chart tab. Not built yet.
import type { ChartFilters } from './useChartFilters';

export interface MotionChartProps {
  embedded: boolean;
  /** The motion view of the Chart tab is on screen. */
  workspaceVisible: boolean;
  demoPresentationMode: boolean;
  filters: ChartFilters;
  liveChartInvalidateKey: string;
  /** Raised after every rebuild of the motion events. */
  motionBackfillInvalidateKey: number;
}

export function MotionChart(_props: MotionChartProps) {
  return null;
}
