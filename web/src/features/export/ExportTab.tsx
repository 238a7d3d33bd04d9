// The Export tab. Not built yet.
import type { PageDeviceRow } from '../../app/pageRows';
import type { ChartFilters } from '../charts/useChartFilters';

export interface ExportTabProps {
  filters: ChartFilters;
  useDemoDatabase: boolean;
  demoDataReady: boolean;
  rowsForFallbackCsv: readonly PageDeviceRow[];
}

export function ExportTab(_props: ExportTabProps) {
  return null;
}
