import { format } from 'date-fns';
import { emptyChartGraphic, escapeHtml, hourSliderZoom } from '../chartShared';
import type { PreparedSample, PreparedSeries } from './prepare';
import { hourOfDay, timeOfDayText } from './prepare';

/** Past this many points the chart switches to its large-data mode with smaller symbols. */
export const LARGE_MODE_OVER = 20_000;
/** From this many points on, drawing is not animated. */
export const NO_ANIMATION_FROM = 25_000;
const GRID_LINE = '#e2e8f0';

export function totalSamples(visible: readonly PreparedSeries[]): number {
  return visible.reduce((sum, s) => sum + s.samples.length, 0);
}

/** Never below 80; otherwise 8 % above the largest increment (integer arithmetic, so 100 gives 108). */
export function yAxisMax(visible: readonly PreparedSeries[]): number {
  let largest = -Infinity;
  for (const s of visible) for (const p of s.samples) if (p.laps > largest) largest = p.laps;
  return largest === -Infinity ? 80 : Math.max(80, Math.ceil((largest * 108) / 100));
}

/** Denser clouds are drawn fainter, so overlapping points still show where most of them lie. */
export function pointOpacity(total: number, demo: boolean): number {
  if (demo) return total > 30_000 ? 0.48 : total > 14_000 ? 0.58 : 0.72;
  return total > 55_000 ? 0.35 : total > 24_000 ? 0.45 : 0.62;
}


export interface TrendTexts {
  axisX: string;
  axisY: string;
  empty: string;
  captureDate: string;
  localTime: string;
  hod: string;
  lapsInc: string;
}

export function tooltipHtml(name: string, sample: PreparedSample, texts: TrendTexts): string {
  const e = escapeHtml;
  const localTime = format(sample.capturedAtMs, 'yyyy-MM-dd HH:mm:ss');
  return [
    `<b>${e(name)}</b>`,
    `${e(texts.captureDate)}: ${e(sample.dateKey)}`,
    `${e(texts.localTime)}: <b>${e(localTime)}</b>`,
    `${e(texts.hod)}: ${e(timeOfDayText(hourOfDay(sample)))}`,
    `${e(texts.lapsInc)}: <b>${e(String(sample.laps))}</b>`,
  ].join('<br/>');
}

export interface TrendOptionInput {
  /** The visible series that have samples, in the answer's order. */
  drawn: readonly PreparedSeries[];
  /** Samples of every visible series, hidden names included. */
  total: number;
  yMax: number;
  demo: boolean;
  texts: TrendTexts;
  /** Names the legend has switched off; they start off in the new drawing. */
  hidden?: ReadonlySet<string>;
  /**
   * False for the redraw of a sampling tick, which only adds the new samples: animating every
   * point in again at each tick looks like a reload, and the script engine of the window's web
   * process kept about half a MiB of every animated redraw, growing for as long as the app ran.
   */
  animate?: boolean;
}

/** The whole chart option; it replaces the previous one. */
export function trendOption({ drawn, total, yMax, demo, texts, hidden, animate = true }: TrendOptionInput): Record<string, unknown> {
  const large = total > LARGE_MODE_OVER;
  const opacity = pointOpacity(total, demo);
  const names = drawn.map((s) => s.name);
  const off = names.filter((n) => hidden?.has(n));
  return {
    animation: animate && total < NO_ANIMATION_FROM,
    ...(drawn.length > 0
      ? { legend: { show: false, selectedMode: true, data: names, ...(off.length > 0 ? { selected: Object.fromEntries(off.map((n) => [n, false])) } : {}) } }
      : {}),
    grid: { left: 56, right: 20, top: 32, bottom: 92 },
    xAxis: {
      type: 'value',
      min: 0,
      max: 24,
      interval: 2,
      boundaryGap: false,
      name: texts.axisX,
      nameLocation: 'middle',
      nameGap: 36,
      splitLine: { lineStyle: { color: GRID_LINE } },
      axisLabel: { formatter: (v: number) => timeOfDayText(v) },
      axisTick: { alignWithLabel: true },
    },
    yAxis: {
      type: 'value',
      min: 0,
      max: yMax,
      name: texts.axisY,
      nameLocation: 'middle',
      nameGap: 40,
      splitLine: { lineStyle: { color: GRID_LINE } },
    },
    tooltip: {
      trigger: 'item',
      confine: true,
      transitionDuration: 0,
      formatter: (params: { seriesIndex?: number; dataIndex?: number }) => {
        const s = drawn[params.seriesIndex ?? -1];
        const sample = s?.samples[params.dataIndex ?? -1];
        return s && sample ? tooltipHtml(s.name, sample, texts) : '';
      },
    },
    dataZoom: [
      { type: 'inside', id: 'innerX', xAxisIndex: 0, filterMode: 'none', startValue: 0, endValue: 24 },
      hourSliderZoom,
    ],
    series: drawn.map((s) => ({
      type: 'scatter',
      name: s.name,
      color: s.color,
      symbolSize: large ? 6 : 8,
      itemStyle: { color: s.color, opacity },
      // The library takes large mode per series, by that series' own count; here the chart's total
      // decides, so every series of a large chart is drawn in it (twenty counters' week is 2,000 a series).
      ...(large ? { large: true, largeThreshold: 0, progressive: 5_000 } : { large: false }),
      data: s.samples.map((p) => [hourOfDay(p), p.laps]),
    })),
    graphic: emptyChartGraphic(total === 0, texts.empty),
  };
}
