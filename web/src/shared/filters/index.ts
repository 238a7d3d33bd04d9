// The chart filters: one state shared by both charts and the export tab, its bar and dialogs, and
// the lap filter field of the motion chart and the export.
export { FilterBar, type FilterBarProps } from './FilterBar';
export { dayKey, parseDayKey, type DayRange, type ExportSelection, type FilterPresentation } from './chartFilters';
export { useChartFilters, type ChartFilters, type ChartFiltersInput } from './useChartFilters';
export { lapFilterValue, minLapsOf } from './lapFilter';
export { LapFilterField, type LapFilterFieldProps } from './LapFilterField';
