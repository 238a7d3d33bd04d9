export { HourlyLapsScatterChart, type HourlyLapsScatterChartProps } from './HourlyLapsScatterChart';
