import { describe, expect, it, vi } from 'vitest';
import type { PageDeviceRow } from '../../shared/pageRows';
import { dictionaries, fillPlaceholders, type TextKey } from '../../i18n';
import { type ExportSelection, lapFilterValue, minLapsOf } from '../../shared/filters';
import { buildExportArgs, buildFallbackCsv, fallbackCsvFileName, runExport, type ExportRunDeps } from './exportModel';

const day = new Date(2026, 11, 14);
const single: ExportSelection = { kind: 'single', date: day };
const reversedRange: ExportSelection = { kind: 'range', from: new Date(2026, 11, 16), to: new Date(2026, 11, 12) };

function row(over: Partial<PageDeviceRow>): PageDeviceRow {
  return {
    id: 'dev-a',
    name: 'Wheel A',
    incremental: 3,
    todayCount: 120,
    broadcastDateYyyymmdd: null,
    updatedAt: '2026-12-14 09:30:00',
    synced: true,
    initReady: true,
    rssi: null,
    speed: 1.5,
    collect: true,
    live: false,
    ...over,
  };
}

describe('the export request', () => {
  it.each([
    [
      'trend, every device: no minLaps, deviceIds null',
      { dataType: 'trend', mergeByHour: true, lapFilter: 7 },
      single,
      null,
      { filter: { kind: 'single', date: '2026-12-14' }, deviceIds: null, mergeByHour: true, dataType: 'trend' },
    ],
    [
      'motion with 3.7 laps: minLaps 3 and merge sent as false; the range earlier day first',
      { dataType: 'motion', mergeByHour: true, lapFilter: 3.7 },
      reversedRange,
      ['a', 'b'],
      { filter: { kind: 'range', from: '2026-12-12', to: '2026-12-16' }, deviceIds: ['a', 'b'], mergeByHour: false, dataType: 'motion', minLaps: 3 },
    ],
    [
      'an empty choice counts as every device',
      { dataType: 'motion', mergeByHour: false, lapFilter: 0 },
      single,
      [],
      { filter: { kind: 'single', date: '2026-12-14' }, deviceIds: null, mergeByHour: false, dataType: 'motion', minLaps: 0 },
    ],
  ] as const)('%s', (_name, choice, selection, ids, expected) => {
    const args = buildExportArgs(choice, selection, ids);
    // The exact object, key order included, as it goes over the bridge.
    expect(JSON.stringify(args)).toBe(JSON.stringify(expected));
  });
});

describe('the lap filter', () => {
  it.each([
    ['12', 12, 12],
    ['2.5', 2.5, 2],
    ['-4', 0, 0],
    ['', 0, 0],
    ['abc', 0, 0],
    ['1e400', 0, 0],
    ['-1e400', 0, 0],
    ['1e300', Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
  ])('%s reads as %s and sends minLaps %s', (typed, value, minLaps) => {
    expect(lapFilterValue(typed)).toBe(value);
    expect(minLapsOf(lapFilterValue(typed))).toBe(minLaps);
    expect(JSON.stringify({ minLaps: minLapsOf(lapFilterValue(typed)) })).not.toContain('null');
  });
});

describe('the fallback CSV', () => {
  it('writes the BOM, CR LF between lines and quotes names with a comma or a quote', () => {
    const csv = buildFallbackCsv([
      row({ name: 'Wheel, left' }),
      row({ id: 'dev-b', name: 'The "fast" one', incremental: Number.NaN, todayCount: 1e21, speed: -2, updatedAt: null }),
    ]);
    expect(csv).toBe(
      '\uFEFF时间,设备名称,设备ID,增量圈数,当天圈数,速度\r\n' +
        '2026-12-14 09:30:00,"Wheel, left",dev-a,3,120,1.50\r\n' +
        ',"The ""fast"" one",dev-b,0,1000000000000000000000,0.00',
    );
    expect(Array.from(new TextEncoder().encode(csv).slice(0, 3))).toEqual([0xef, 0xbb, 0xbf]);
  });

  it('names the file after the selection kind and the local minute', () => {
    const now = new Date(2026, 11, 14, 9, 30, 59);
    expect(fallbackCsvFileName({ kind: 'single', date: '2026-12-14' }, now)).toBe('kestrova-trend-export_day_ui_2026-12-14_0930.csv');
    expect(fallbackCsvFileName({ kind: 'range', from: '2026-12-12', to: '2026-12-14' }, now)).toBe('kestrova-trend-export_range_ui_2026-12-14_0930.csv');
  });
});

describe('an export run', () => {
  const rows = [
    row({}),
    row({ id: 'dev-b', updatedAt: '2026-12-13 23:59:59' }),
    row({ id: 'dev-c', updatedAt: '—' }),
    row({ id: 'dev-d', updatedAt: ' 2026-12-14 01:00:00' }),
  ];
  function deps(saveAs: ExportRunDeps['saveAs'], locale: 'en' | 'zh' = 'en') {
    const alerts: string[] = [];
    const downloads: { name: string; text: string }[] = [];
    const d: ExportRunDeps = {
      saveAs,
      alert: vi.fn(async (m: string) => void alerts.push(m)),
      download: (name, text) => void downloads.push({ name, text }),
      t: (key: TextKey, values) => fillPlaceholders(dictionaries[locale][key], values),
      now: () => new Date(2026, 11, 14, 9, 30),
      errorText: String,
    };
    return { d, alerts, downloads };
  }
  const trend = (selection: ExportSelection, ids: string[] | null = null) => ({
    demo: false,
    args: buildExportArgs({ dataType: 'trend', mergeByHour: false, lapFilter: 0 }, selection, ids),
    appliedDeviceIds: ids,
    rows,
  });

  it('calls the demo command in demo mode and the live one otherwise; a cancel shows nothing', async () => {
    const saveAs = vi.fn(async (demo: boolean) => (demo ? '/tmp/out.csv' : null));
    const { d, alerts } = deps(saveAs);
    await runExport({ ...trend(single), demo: true }, d);
    await runExport(trend(single), d);
    expect(saveAs.mock.calls.map((c) => c[0])).toEqual([true, false]);
    expect(alerts).toEqual(['Exported successfully.\n/tmp/out.csv']);
  });

  it('downloads the matching table rows when a live trend export fails', async () => {
    const { d, alerts, downloads } = deps(async () => Promise.reject('no rows to export'));
    await runExport(trend(single), d);
    expect(downloads).toHaveLength(1);
    expect(downloads[0]!.name).toBe('kestrova-trend-export_day_ui_2026-12-14_0930.csv');
    expect(downloads[0]!.text.split('\r\n').slice(1).map((l) => l.split(',')[2])).toEqual(['dev-a', 'dev-d']);
    expect(alerts).toEqual(['Exported CSV from the current table instead. Offline or DB reason: no rows to export']);
  });

  it('keeps to the chosen devices and the range, both ends included', async () => {
    const { d, downloads } = deps(async () => Promise.reject('x'));
    await runExport(trend({ kind: 'range', from: new Date(2026, 11, 13), to: new Date(2026, 11, 14) }, ['dev-b', 'dev-d']), d);
    expect(downloads[0]!.text.split('\r\n').slice(1).map((l) => l.split(',')[2])).toEqual(['dev-b', 'dev-d']);
  });

  it.each(['en', 'zh'] as const)('names the range in Chinese when no row matches (%s)', async (locale) => {
    const { d, alerts, downloads } = deps(async () => Promise.reject('boom'), locale);
    await runExport(trend({ kind: 'single', date: new Date(2026, 11, 1) }), d);
    await runExport(trend({ kind: 'range', from: new Date(2026, 10, 1), to: new Date(2026, 10, 3) }), d);
    expect(downloads).toEqual([]);
    expect(alerts[0]).toContain('单日 · 2026-12-01');
    expect(alerts[1]).toContain('2026-11-01 — 2026-11-03');
    expect(alerts.every((a) => a.includes('boom'))).toBe(true);
  });

  it('shows the failure for motion and in demo mode, with no fallback file', async () => {
    const { d, alerts, downloads } = deps(async () => Promise.reject('refused'));
    await runExport({ ...trend(single), args: buildExportArgs({ dataType: 'motion', mergeByHour: false, lapFilter: 1 }, single, null) }, d);
    await runExport({ ...trend(single), demo: true }, d);
    expect(downloads).toEqual([]);
    expect(alerts).toEqual(['Export failed: refused', 'Export failed: refused']);
  });
});
