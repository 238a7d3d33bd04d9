export { FilterBar, type FilterBarProps } from './FilterBar';
export { dayKey, parseDayKey, type DayRange, type ExportSelection, type FilterPresentation } from './chartFilters';
export { useChartFilters, type ChartFilters, type ChartFiltersInput } from './useChartFilters';
