// The one filter state shared by both charts and the export tab (filters/useChartFilters.ts).
export { useChartFilters, type ChartFilters, type ChartFiltersInput } from './filters';
