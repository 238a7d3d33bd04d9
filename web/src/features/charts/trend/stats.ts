import type { PreparedSeries } from './prepare';

export interface LapStats {
  n: number;
  avg: number | null;
  max: number | null;
  min: number | null;
  std: number | null;
}

/** Over the laps of every shown sample: the drawn series whose names the legend has not hidden. */
export function lapStats(drawn: readonly PreparedSeries[], hiddenNames: ReadonlySet<string>): LapStats {
  let n = 0;
  let sum = 0;
  let max = -Infinity;
  let min = Infinity;
  for (const s of drawn) {
    if (hiddenNames.has(s.name)) continue;
    for (const p of s.samples) {
      n++;
      sum += p.laps;
      if (p.laps > max) max = p.laps;
      if (p.laps < min) min = p.laps;
    }
  }
  if (n === 0) return { n: 0, avg: null, max: null, min: null, std: null };
  const avg = sum / n;
  let squares = 0;
  for (const s of drawn) {
    if (hiddenNames.has(s.name)) continue;
    for (const p of s.samples) squares += (p.laps - avg) ** 2;
  }
  return { n, avg, max, min, std: n === 1 ? 0 : Math.sqrt(squares / (n - 1)) };
}

export interface StatsTexts {
  avg: string;
  max: string;
  min: string;
  std: string;
  count: string;
}

export const NO_STAT = '—';

/** The five cells; `numberLocale` is the user's number format (the browser's when omitted). */
export function statsTexts(stats: LapStats | null, numberLocale?: string): StatsTexts {
  if (stats === null) return { avg: NO_STAT, max: NO_STAT, min: NO_STAT, std: NO_STAT, count: NO_STAT };
  const two = new Intl.NumberFormat(numberLocale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  const whole = new Intl.NumberFormat(numberLocale, { maximumFractionDigits: 0 });
  const fmt = (v: number | null, f: Intl.NumberFormat, round = false) => (v === null ? NO_STAT : f.format(round ? Math.round(v) : v));
  return {
    avg: fmt(stats.avg, two),
    max: fmt(stats.max, whole, true),
    min: fmt(stats.min, whole, true),
    std: fmt(stats.std, two),
    count: whole.format(stats.n),
  };
}
