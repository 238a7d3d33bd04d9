import { format } from 'date-fns';
import { emptyChartGraphic, escapeHtml, hourSliderZoom } from '../chartShared';
import type { MotionPoint, MotionSeries } from './model';

const GRID_LINE = '#e2e8f0';
const LABEL = '#475569';

export interface MotionTexts {
  axisTime: string;
  axisLaps: string;
  hourSuffix: string;
  start: string;
  end: string;
  laps: string;
  durationMin: string;
  empty: string;
}

const stamp = (ms: number) => format(ms, 'yyyy-MM-dd HH:mm:ss');

export function motionTooltip(name: string, p: MotionPoint, x: MotionTexts): string {
  const e = escapeHtml;
  return [
    `<b>${e(name)}</b>`,
    `${e(x.start)}: ${stamp(p.startAtMs)}`,
    `${e(x.end)}: ${stamp(p.endAtMs)}`,
    `${e(x.laps)}: ${p.laps}`,
    `${e(x.durationMin)}: ${p.durationMin}`,
  ].join('<br/>');
}

/** The whole chart option; it replaces the previous one. */
export function motionOption(series: readonly MotionSeries[], x: MotionTexts): Record<string, unknown> {
  return {
    animation: false,
    grid: { left: 58, right: 24, top: 38, bottom: 96 },
    legend: { show: false },
    xAxis: {
      type: 'value',
      min: 0,
      max: 24,
      interval: 2,
      name: x.axisTime,
      nameLocation: 'middle',
      nameGap: 36,
      axisLabel: { color: LABEL, formatter: (v: number) => `${Math.trunc(v)}${x.hourSuffix}` },
      splitLine: { lineStyle: { color: GRID_LINE } },
    },
    yAxis: {
      type: 'value',
      name: x.axisLaps,
      axisLabel: { color: LABEL },
      splitLine: { lineStyle: { color: GRID_LINE } },
    },
    dataZoom: [
      { type: 'inside', id: 'innerX', xAxisIndex: 0, filterMode: 'none', startValue: 0, endValue: 24, zoomOnMouseWheel: true, moveOnMouseWheel: false, moveOnMouseMove: true },
      hourSliderZoom,
    ],
    tooltip: {
      trigger: 'item',
      confine: true,
      transitionDuration: 0,
      formatter: (params: { seriesIndex?: number; dataIndex?: number }) => {
        const s = series[params.seriesIndex ?? -1];
        const p = s?.points[params.dataIndex ?? -1];
        return s && p ? motionTooltip(s.name, p, x) : '';
      },
    },
    series: series.map((s) => ({
      type: 'scatter',
      name: s.name,
      color: s.color,
      data: s.points.map((p) => ({
        value: [p.hour, p.laps, p.laps, p.endAtMs, p.durationMin, p.startAtMs],
        symbolSize: p.size,
        itemStyle: { color: s.color, opacity: p.opacity },
      })),
    })),
    graphic: emptyChartGraphic(series.length === 0, x.empty),
  };
}
