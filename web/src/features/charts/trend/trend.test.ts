import { describe, expect, it } from 'vitest';
import type { ChartSeries } from '../../../bridge';
import { deviceColor, fnv1a32 } from './deviceColor';
import { escapeHtml } from '../chartShared';
import { pointOpacity, tooltipHtml, totalSamples, trendOption, yAxisMax, type TrendTexts } from './option';
import { hourOfDay, prepareSeries, timeOfDayText, visibleSeries, type PreparedSeries } from './prepare';
import { lapStats, statsTexts } from './stats';
import { snapHourWindow, windowDiffers, zoomWindowOf } from './zoom';

const local = (y: number, mo: number, d: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();

describe('deviceColor', () => {
  it.each([
    ['demo-device-01', 'hsl(184.0 57% 41%)'],
    ['DEMO-Device-01', 'hsl(184.0 57% 41%)'],
    ['abc', 'hsl(99.6 62% 50%)'],
    ['demo-device-', deviceColor('demo-device-')],
    ['demo-device-17', 'hsl(224.2 77% 44%)'],
  ])('%s → %s', (id, color) => {
    expect(deviceColor(id)).toBe(color);
  });

  it('hashes UTF-16 code units with 32-bit FNV-1a', () => {
    expect(fnv1a32('')).toBe(2166136261);
    expect(fnv1a32('a')).toBe(0xe40c292c);
    expect(deviceColor('demo-device-x')).not.toBe(deviceColor('demo-device-0'));
  });
});

describe('prepareSeries', () => {
  const t0 = local(2026, 3, 10, 13, 30);
  const answer = [
    {
      deviceId: 'A',
      name: 'Wheel',
      samples: [
        { capturedAtMs: t0, dateKey: '2026-03-10', dayIndex: 4.9, laps: 12 },
        { capturedAtMs: t0, dateKey: '2026-03-10', dayIndex: 4, laps: 0 },
        { capturedAtMs: Number.NaN, dateKey: '2026-03-10', dayIndex: 4, laps: 5 },
        { capturedAtMs: 9e15, dateKey: '2026-03-10', dayIndex: 4, laps: 5 },
        { capturedAtMs: t0, dateKey: null, dayIndex: 4, laps: 3 },
        { capturedAtMs: t0, dateKey: '2026-03-10', dayIndex: 'x', laps: 3 },
      ],
    },
    { deviceId: 'B', name: 'Only zeros', samples: [{ capturedAtMs: t0, dateKey: '2026-03-10', dayIndex: 0, laps: 0 }] },
  ] as unknown as ChartSeries[];

  it('keeps valid samples, cuts the day index, hides zeros and drops devices left empty', () => {
    const { series, anyValidTime } = prepareSeries(answer, false);
    expect(anyValidTime).toBe(true);
    expect(series.map((s) => s.deviceId)).toEqual(['A']);
    expect(series[0]?.samples.map((p) => [p.dayIndex, p.laps, p.dateKey])).toEqual([
      [4, 12, '2026-03-10'],
      [4, 3, ''],
    ]);
    expect(series[0]?.color).toBe(deviceColor('A'));
    expect(prepareSeries(answer, true).series.map((s) => s.samples.length)).toEqual([3, 1]);
  });

  it('tells an answer without any valid time apart', () => {
    expect(prepareSeries([{ deviceId: 'A', name: 'A', samples: [{ capturedAtMs: Number.NaN, dateKey: '', dayIndex: 0, laps: 1 }] }], true).anyValidTime).toBe(false);
  });

  it.each([
    ['from the date key', '2026-03-09', local(2026, 3, 9)],
    ['from the date key with a time after it', '2026-03-09T23:00', local(2026, 3, 9)],
    ['from the time when the key is no day', '2026-02-30', local(2026, 3, 10)],
    ['from the time when the key is short', '2026-3-9', local(2026, 3, 10)],
  ])('takes the day %s', (_name, dateKey, dayMs) => {
    const { series } = prepareSeries([{ deviceId: 'A', name: 'A', samples: [{ capturedAtMs: t0, dateKey, dayIndex: 0, laps: 1 }] }], false);
    expect(series[0]?.samples[0]?.dayMs).toBe(dayMs);
    expect(visibleSeries(series, dayMs, dayMs)[0]?.samples).toHaveLength(1);
    expect(visibleSeries(series, dayMs + 86_400_000, dayMs + 86_400_000)[0]?.samples).toHaveLength(0);
  });
});

describe('time of day', () => {
  it.each([
    ['13:30', local(2026, 3, 10, 13, 30), local(2026, 3, 10), 13.5, '13:30'],
    ['just before midnight', local(2026, 3, 10, 23, 59, 58), local(2026, 3, 10), 23.99944, '24:00'],
    ['a key for the day before', local(2026, 3, 11, 1), local(2026, 3, 10), 23.999999999, '24:00'],
    ['a key for the day after', local(2026, 3, 10, 1), local(2026, 3, 11), 0, '00:00'],
  ])('%s', (_name, capturedAtMs, dayMs, x, text) => {
    const v = hourOfDay({ capturedAtMs, dayMs });
    expect(v).toBeCloseTo(x, 4);
    expect(timeOfDayText(v)).toBe(text);
  });

  it.each([
    [0, '00:00'],
    [7.25, '07:15'],
    [23.998, '23:59'],
    [23.999, '24:00'],
    [Number.NaN, '00:00'],
    [-3, '00:00'],
  ])('text of %s is %s', (v, text) => {
    expect(timeOfDayText(v)).toBe(text);
  });
});

describe('the zoom window', () => {
  it.each([
    [3.4, 7.6, 3, 8],
    [23.6, 24, 23, 24],
    [0, 0.2, 0, 1],
    [5.2, 4.9, 5, 6],
    [-4, 30, 0, 24],
  ])('%s..%s snaps to %s..%s', (start, end, s, e) => {
    expect(snapHourWindow({ start, end })).toEqual({ start: s, end: e });
  });

  it('reads the slider sliderX first, then the first slider, then the first control on the first axis', () => {
    const inner = { id: 'innerX', type: 'inside', startValue: 1, endValue: 2 };
    const other = { id: 'y', type: 'inside', xAxisIndex: 1, startValue: 9, endValue: 10 };
    expect(zoomWindowOf([inner, { id: 'sliderX', type: 'slider', startValue: 3, endValue: 4 }])).toEqual({ start: 3, end: 4 });
    expect(zoomWindowOf([inner, { id: 's2', type: 'slider', startValue: 5, endValue: 6 }])).toEqual({ start: 5, end: 6 });
    expect(zoomWindowOf([other, inner])).toEqual({ start: 1, end: 2 });
    expect(zoomWindowOf([other])).toBeNull();
    expect(zoomWindowOf([{ id: 'sliderX', type: 'slider', startValue: '3', endValue: 4 }])).toBeNull();
  });

  it('skips applying a window that is already shown', () => {
    expect(windowDiffers({ start: 3, end: 8 }, { start: 3.0004, end: 7.9995 })).toBe(false);
    expect(windowDiffers({ start: 3, end: 8 }, { start: 3.4, end: 8 })).toBe(true);
  });
});

const series = (name: string, laps: number[]): PreparedSeries => ({
  deviceId: name,
  name,
  color: '',
  samples: laps.map((l) => ({ capturedAtMs: 0, dateKey: '', dayIndex: 0, laps: l, dayMs: 0 })),
});

describe('statistics', () => {
  it('counts only the names not hidden, with the sample standard deviation', () => {
    const drawn = [series('A', [2, 4, 4, 4, 5, 5, 7, 9]), series('B', [1000]), series('B', [2000])];
    const stats = lapStats(drawn, new Set(['B']));
    expect(stats.n).toBe(8);
    expect([stats.avg, stats.max, stats.min]).toEqual([5, 9, 2]);
    expect(stats.std).toBeCloseTo(2.13809, 5);
    expect(statsTexts(stats, 'en-US')).toEqual({ avg: '5.00', max: '9', min: '2', std: '2.14', count: '8' });
  });

  it.each([
    ['one sample', [series('A', [3.6])], { avg: '3.60', max: '4', min: '4', std: '0.00', count: '1' }],
    ['none', [], { avg: '—', max: '—', min: '—', std: '—', count: '0' }],
  ])('with %s', (_name, drawn, texts) => {
    expect(statsTexts(lapStats(drawn, new Set()), 'en-US')).toEqual(texts);
  });

  it('uses the number format it is given and reads dashes while loading', () => {
    expect(statsTexts(lapStats([series('A', [1234.5, 1000])], new Set()), 'de-DE').avg).toBe('1.117,25');
    expect(Object.values(statsTexts(null))).toEqual(['—', '—', '—', '—', '—']);
  });
});

const texts: TrendTexts = { axisX: 'X', axisY: 'Y', empty: 'No data', captureDate: 'Date', localTime: 'Local time', hod: 'Time of day', lapsInc: 'Added <laps>' };
type Series = { symbolSize: number; large: boolean; largeThreshold?: number; itemStyle: { opacity: number }; data: number[][] };

describe('the chart option', () => {
  it.each([
    [[], 80],
    [[12, 40], 80],
    [[100], 108],
    [[101], 110],
  ])('y maximum for %j is %s', (laps, max) => {
    expect(yAxisMax([series('A', laps)])).toBe(max);
  });

  it.each([
    [20_000, false, 8, true, 0.62],
    [20_001, true, 6, true, 0.62],
    [25_000, true, 6, false, 0.45],
    [55_001, true, 6, false, 0.35],
  ])('with %s points: large %s, symbol %s, animation %s, live opacity %s', (total, large, size, animation, opacity) => {
    const option = trendOption({ drawn: [series('A', [1])], total, yMax: 80, demo: false, texts });
    const s = (option.series as Series[])[0];
    expect([s?.large, s?.symbolSize, option.animation, s?.itemStyle.opacity]).toEqual([large, size, animation, opacity]);
    // The library takes large mode per series by its own count: a small series of a large chart too.
    if (large) expect(s?.largeThreshold).toBeLessThanOrEqual(1);
    // A sampling tick's redraw is never animated.
    expect(trendOption({ drawn: [series('A', [1])], total, yMax: 80, demo: false, texts, animate: false }).animation).toBe(false);
  });

  it.each([
    [14_000, 0.72],
    [14_001, 0.58],
    [30_001, 0.48],
  ])('demo opacity with %s points is %s', (total, opacity) => {
    expect(pointOpacity(total, true)).toBe(opacity);
  });

  it('draws the empty text only without points and defines a legend only with series', () => {
    const empty = trendOption({ drawn: [], total: 0, yMax: 80, demo: false, texts });
    expect(empty.legend).toBeUndefined();
    expect(JSON.stringify(empty.graphic)).toContain('"text":"No data"');
    const some = trendOption({ drawn: [series('A', [3]), series('A', [4])], total: 2, yMax: 80, demo: false, texts });
    expect(some.legend).toEqual({ show: false, selectedMode: true, data: ['A', 'A'] });
    expect(some.graphic).toEqual([]);
    const hidden = trendOption({ drawn: [series('A', [3]), series('B', [4])], total: 2, yMax: 80, demo: false, texts, hidden: new Set(['B', 'gone']) });
    expect(hidden.legend).toEqual({ show: false, selectedMode: true, data: ['A', 'B'], selected: { B: false } });
    expect(totalSamples([series('A', [1, 2]), series('B', [])])).toBe(2);
  });

  it('escapes every value of the tooltip', () => {
    const sample = { capturedAtMs: local(2026, 3, 10, 13, 30), dateKey: '<script>x</script>', dayIndex: 0, laps: 7, dayMs: local(2026, 3, 10) };
    const html = tooltipHtml('<img src=x onerror=alert(1)>&', sample, texts);
    expect(html).toBe(
      '<b>&lt;img src=x onerror=alert(1)&gt;&amp;</b><br/>Date: &lt;script&gt;x&lt;/script&gt;<br/>Local time: <b>2026-03-10 13:30:00</b><br/>Time of day: 13:30<br/>Added &lt;laps&gt;: <b>7</b>',
    );
    expect(escapeHtml(`"'`)).toBe('&quot;&#39;');
  });
});
