// The lap filter field of the export tab and the motion chart.

/**
 * The value a typed lap filter stands for: the larger of 0 and the number typed, 0 for text that
 * is no number. Non-finite input ("1e400" reads as Infinity) also counts as 0, and the value is
 * capped at Number.MAX_SAFE_INTEGER: JSON would send Infinity as null, and anything past the cap
 * overflows the core's integer reader. At the cap the core simply finds no events.
 */
export function lapFilterValue(typed: string | number): number {
  const n = typeof typed === 'number' ? typed : typed.trim() === '' ? 0 : Number(typed);
  if (!Number.isFinite(n) || n <= 0) return 0;
  return Math.min(n, Number.MAX_SAFE_INTEGER);
}

/** The whole number sent as minLaps. */
export function minLapsOf(lapFilter: number): number {
  return Math.trunc(lapFilterValue(lapFilter));
}
