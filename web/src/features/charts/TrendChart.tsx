// The trend chart of the Chart tab. Not built yet.
import type { ChartFilters } from './useChartFilters';

export interface TrendChartProps {
  embedded: boolean;
  /** The trend view of the Chart tab is on screen. */
  workspaceVisible: boolean;
  demoPresentationMode: boolean;
  /** Given only inside the desktop shell: the chart may switch demo mode off. */
  allowExitDemo?: boolean;
  onDemoPresentationModeChange?: (on: boolean) => void;
  liveChartInvalidateKey: string;
  filters: ChartFilters;
}

export function TrendChart(_props: TrendChartProps) {
  return null;
}
