// The trend chart of the Chart tab (trend/HourlyLapsScatterChart.tsx).
export { HourlyLapsScatterChart as TrendChart, type HourlyLapsScatterChartProps as TrendChartProps } from './trend';
