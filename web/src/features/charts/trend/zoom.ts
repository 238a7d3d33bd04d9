/** One zoom control as the chart reports it in its current option. */
export interface ZoomControlState {
  id?: string;
  type?: string;
  xAxisIndex?: number | number[];
  startValue?: unknown;
  endValue?: unknown;
}

export interface HourWindow {
  start: number;
  end: number;
}

/** The window to snap: the slider "sliderX", else the first slider, else the first control on the first x axis. */
export function zoomWindowOf(controls: readonly ZoomControlState[]): HourWindow | null {
  const onFirstAxis = (c: ZoomControlState) => {
    const axes = c.xAxisIndex === undefined ? [0] : Array.isArray(c.xAxisIndex) ? c.xAxisIndex : [c.xAxisIndex];
    return axes.includes(0);
  };
  const control =
    controls.find((c) => c.id === 'sliderX') ?? controls.find((c) => c.type === 'slider') ?? controls.find(onFirstAxis);
  if (!control) return null;
  const { startValue: start, endValue: end } = control;
  if (typeof start !== 'number' || typeof end !== 'number' || Number.isNaN(start) || Number.isNaN(end)) return null;
  return { start, end };
}

const clampHour = (v: number) => Math.min(24, Math.max(0, Math.round(v)));

/** The window on whole hours, at least one hour wide. */
export function snapHourWindow({ start, end }: HourWindow): HourWindow {
  const s = clampHour(start);
  const e = clampHour(end);
  if (e > s) return { start: s, end: e };
  if (s === 24) return { start: 23, end: 24 };
  if (e <= 0) return { start: 0, end: 1 };
  return { start: s, end: Math.min(24, s + 1) };
}

/** Applying a window the chart already shows would raise another zoom event for nothing. */
export function windowDiffers(a: HourWindow, b: HourWindow): boolean {
  return Math.abs(a.start - b.start) >= 0.001 || Math.abs(a.end - b.end) >= 0.001;
}
