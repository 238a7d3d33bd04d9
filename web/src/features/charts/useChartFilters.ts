// The one filter state shared by both charts and the export tab. Not built yet.
export interface ChartFiltersInput {
  demoPresentationMode: boolean;
  liveChartInvalidateKey: string;
}

export type ChartFilters = Record<string, never>;

export function useChartFilters(_input: ChartFiltersInput): ChartFilters {
  return {};
}
