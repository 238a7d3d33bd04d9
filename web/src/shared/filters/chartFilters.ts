import { format, isSameDay, isValid, parse, startOfDay } from 'date-fns';
import type { SampleDevice } from '../../bridge';
import type { Locale, Translate } from '../../i18n';

/** How often the filters look whether the local date changed. */
export const DATE_CHECK_MS = 30_000;

/** The local days of the charts and the export; both ends are local midnights, from never after to. */
export interface DayRange {
  from: Date;
  to: Date;
}

export interface RangeState extends DayRange {
  /** The range moves to the new day by itself at midnight and when data reloads. */
  followsToday: boolean;
  /** Local midnight of the day the date check last saw, in epoch ms. */
  rememberedToday: number;
}

export type ExportSelection = { kind: 'single'; date: Date } | { kind: 'range'; from: Date; to: Date };

/** "yyyy-MM-dd" of a local date. */
export function dayKey(date: Date): string {
  return format(date, 'yyyy-MM-dd');
}

/** The local midnight of a "yyyy-MM-dd" text, or null when the text is no such day. */
export function parseDayKey(text: string): Date | null {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return null;
  const day = parse(text, 'yyyy-MM-dd', new Date(2000, 0, 1));
  return isValid(day) ? day : null;
}

/** Both ends on today. */
export function todayRange(now: Date): RangeState {
  const today = startOfDay(now);
  return { from: today, to: today, followsToday: true, rememberedToday: today.getTime() };
}

function sameRange(a: RangeState, b: RangeState): boolean {
  return (
    a.followsToday === b.followsToday &&
    a.rememberedToday === b.rememberedToday &&
    a.from.getTime() === b.from.getTime() &&
    a.to.getTime() === b.to.getTime()
  );
}

/** Returns the state itself when nothing changes, so React skips the render. */
function keepIfSame(state: RangeState, next: RangeState): RangeState {
  return sameRange(state, next) ? state : next;
}

/** Back to today, following today again (a mode switch, the reset button, a load that found nothing). */
export function resetToToday(state: RangeState, now: Date): RangeState {
  return keepIfSame(state, todayRange(now));
}

/** New live rows or a chart load with data: a range that follows today is set to today, unless the calendar is open. */
export function refreshFollowingRange(state: RangeState, now: Date, calendarOpen: boolean): RangeState {
  if (!state.followsToday || calendarOpen) return state;
  return keepIfSame(state, todayRange(now));
}

/** The 30-second check: a range that follows today moves when the local date changed. */
export function dateCheck(state: RangeState, now: Date): RangeState {
  if (!state.followsToday || startOfDay(now).getTime() === state.rememberedToday) return state;
  return keepIfSame(state, todayRange(now));
}

/** A range the user picked: the two days in order; it follows today only when both are today. */
export function manualRange(state: RangeState, a: Date, b: Date, now: Date): RangeState {
  const [first, second] = [startOfDay(a), startOfDay(b)].sort((x, y) => x.getTime() - y.getTime()) as [Date, Date];
  const today = startOfDay(now);
  return keepIfSame(state, {
    from: first,
    to: second,
    followsToday: isSameDay(first, today) && isSameDay(second, today),
    rememberedToday: today.getTime(),
  });
}

export function exportSelectionOf(range: DayRange): ExportSelection {
  return isSameDay(range.from, range.to) ? { kind: 'single', date: range.from } : { kind: 'range', from: range.from, to: range.to };
}

/** The text on the device buttons. */
export function deviceSummary(catalog: readonly SampleDevice[], applied: readonly string[] | null, t: Translate): string {
  if (catalog.length === 0) return '—';
  if (applied === null) return t('filters.summary.allDevices', { count: catalog.length });
  return t('filters.summary.fraction', { selected: applied.length, total: catalog.length });
}

export type FilterPresentation = 'chartPanel' | 'exportPage';

export function rangeText(range: DayRange, locale: Locale, presentation: FilterPresentation): string {
  const separator = presentation === 'chartPanel' && locale === 'zh' ? ' ～ ' : ' — ';
  return `${dayKey(range.from)}${separator}${dayKey(range.to)}`;
}

/** The device dialog's confirmation: every catalog device means "every device" (null), so later ones join too. */
export function deviceChoiceOf(working: ReadonlySet<string>, catalog: readonly SampleDevice[]): string[] | null {
  if (working.size >= catalog.length) return null;
  return [...working].sort();
}

/** The dialog's starting set: the choice, or every catalog device when the choice is every device. */
export function workingSetOf(applied: readonly string[] | null, catalog: readonly SampleDevice[]): Set<string> {
  return new Set(applied ?? catalog.map((d) => d.deviceId));
}
