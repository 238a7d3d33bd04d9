import { describe, expect, it } from 'vitest';
import { lookupText, type PlaceholderValues, type TextKey } from '../../i18n';
import {
  dateCheck,
  deviceChoiceOf,
  deviceSummary,
  exportSelectionOf,
  manualRange,
  parseDayKey,
  rangeText,
  refreshFollowingRange,
  todayRange,
  type RangeState,
} from './chartFilters';

const t = (key: TextKey, values?: PlaceholderValues) => lookupText('en', key, values);
const at = (text: string) => new Date(text);
const day = (y: number, m: number, d: number) => new Date(y, m - 1, d);
const catalog = [
  { deviceId: 'b', name: 'B' },
  { deviceId: 'a', name: 'A' },
  { deviceId: 'C', name: 'C' },
];

describe('range rules', () => {
  const noon = at('2026-03-10T12:00:00');
  const fixed: RangeState = { from: day(2026, 3, 1), to: day(2026, 3, 3), followsToday: false, rememberedToday: day(2026, 3, 9).getTime() };

  it('orders a manual range and follows today only when both ends are today', () => {
    const backwards = manualRange(todayRange(noon), at('2026-03-05T18:00:00'), at('2026-03-02T01:00:00'), noon);
    expect([backwards.from, backwards.to, backwards.followsToday]).toEqual([day(2026, 3, 2), day(2026, 3, 5), false]);
    const forwards = manualRange(todayRange(noon), day(2026, 3, 2), day(2026, 3, 5), noon);
    expect(forwards).toEqual(backwards);
    expect(manualRange(fixed, at('2026-03-10T08:00:00'), noon, noon).followsToday).toBe(true);
  });

  it('moves a following range at the first check after midnight and leaves a fixed one', () => {
    const following = todayRange(at('2026-03-10T23:59:50'));
    expect(dateCheck(following, at('2026-03-10T23:59:59'))).toBe(following);
    const moved = dateCheck(following, at('2026-03-11T00:00:20'));
    expect([moved.from, moved.to, moved.followsToday]).toEqual([day(2026, 3, 11), day(2026, 3, 11), true]);
    expect(dateCheck(fixed, at('2026-03-11T00:00:20'))).toBe(fixed);
  });

  it('re-sets a following range to today on new data unless the calendar is open', () => {
    const stale = { ...todayRange(at('2026-03-09T10:00:00')) };
    expect(refreshFollowingRange(stale, noon, false).from).toEqual(day(2026, 3, 10));
    expect(refreshFollowingRange(stale, noon, true)).toBe(stale);
    expect(refreshFollowingRange(fixed, noon, false)).toBe(fixed);
  });

  it('selects one day or a range for the export', () => {
    expect(exportSelectionOf({ from: day(2026, 3, 1), to: day(2026, 3, 1) })).toEqual({ kind: 'single', date: day(2026, 3, 1) });
    expect(exportSelectionOf(fixed)).toEqual({ kind: 'range', from: day(2026, 3, 1), to: day(2026, 3, 3) });
  });
});

describe('texts of the bar', () => {
  const range = { from: day(2026, 3, 1), to: day(2026, 3, 3) };
  it.each([
    ['en', 'chartPanel', '2026-03-01 — 2026-03-03'],
    ['zh', 'chartPanel', '2026-03-01 ～ 2026-03-03'],
    ['zh', 'exportPage', '2026-03-01 — 2026-03-03'],
  ] as const)('range in %s, %s', (locale, presentation, text) => {
    expect(rangeText(range, locale, presentation)).toBe(text);
  });

  it.each([
    [[], null, '—'],
    [catalog, null, 'All (3)'],
    [catalog, ['a'], '1/3'],
  ] as const)('device summary %#', (cat, applied, text) => {
    expect(deviceSummary(cat, applied, t)).toBe(text);
  });

  it.each([
    ['2026-02-28', day(2026, 2, 28)],
    ['2026-02-30', null],
    ['2026-3-1', null],
    ['', null],
  ])('day key %j', (text, expected) => {
    expect(parseDayKey(text)).toEqual(expected);
  });
});

describe('device choice', () => {
  it('is null (every device) when the working set holds the whole catalog, else sorted by code units', () => {
    expect(deviceChoiceOf(new Set(['C', 'a', 'b']), catalog)).toBeNull();
    expect(deviceChoiceOf(new Set(['b', 'C']), catalog)).toEqual(['C', 'b']);
  });
});
