import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { chartFiltersFor as filtersFor } from '../../../test/chartFilters';
import { installTestShell } from '../../../test/collectorTestShell';
import { I18nProvider } from '../../i18n';
import { AppDialogProvider } from '../../ui';
import { MotionChart } from './MotionChart';
import type { ChartFilters } from '../../shared/filters';

const WAIT = { timeout: 15_000 };

function mount(filters: ChartFilters, demo: boolean, view = { visible: true, tick: 'k' }) {
  let state = { filters, ...view };
  const ui = () => (
    <I18nProvider>
      <AppDialogProvider>
        <MotionChart
          embedded
          workspaceVisible={state.visible}
          demoPresentationMode={demo}
          filters={state.filters}
          liveChartInvalidateKey={state.tick}
          motionBackfillInvalidateKey={0}
        />
      </AppDialogProvider>
    </I18nProvider>
  );
  const { rerender } = render(ui());
  const update = (change: Partial<typeof state>) => {
    state = { ...state, ...change };
    rerender(ui());
  };
  return { setFilters: (f: ChartFilters) => update({ filters: f }), update };
}

const statValues = () => Array.from(screen.getByTestId('motion-stats').children).map((c) => c.lastElementChild?.textContent);

afterEach(() => {
  cleanup();
  delete window.__collector;
});

describe('the motion chart', () => {
  it('asks the core with the whole lap filter, shows the events of the range and reaches its filter with fractions', async () => {
    const day = new Date(2026, 11, 14);
    const record = (h: number, laps: number) => ({
      deviceId: 'd1', name: '', startAtMs: new Date(2026, 11, 14, h).getTime(), endAtMs: new Date(2026, 11, 14, h, 5).getTime(),
      dateKey: '2026-12-14', dayIndex: 0, lapsSum: laps, durationSec: 300,
    });
    const shell = installTestShell({ answers: { get_live_motion_events: { value: [record(1, 3), record(2, 12), record(3, 2)] } } });
    const filters = filtersFor(day, day);
    mount(filters, false);
    await vi.waitFor(() => expect(statValues()).toEqual(['1', '12', '12', '5', '12 (12-14 02:00)']), WAIT);
    expect(shell.callsOf('get_live_motion_events')).toEqual([{ deviceIds: null, minLaps: 10, fromDay: '2026-12-14', toDay: '2026-12-14' }]);
    expect(filters.applyChartMetaFromSeries).toHaveBeenCalled();
    fireEvent.change(screen.getByTestId('motion-min-laps'), { target: { value: '2.5' } });
    await vi.waitFor(() => expect(statValues()[0]).toBe('2'), WAIT);
    expect(shell.callsOf('get_live_motion_events').at(-1)).toEqual({ deviceIds: null, minLaps: 2, fromDay: '2026-12-14', toDay: '2026-12-14' });
  });

  it('returns the range to today when the core has no events on any day', async () => {
    const shell = installTestShell({ answers: { get_live_motion_events: { value: [] } } });
    const filters = filtersFor(new Date(2026, 11, 1), new Date(2026, 11, 3));
    mount(filters, false);
    await vi.waitFor(() => expect(filters.resetCalendarToEmpty).toHaveBeenCalled(), WAIT);
    expect(statValues()).toEqual(['0', '—', '—', '—', '—']);
    expect(shell.callsOf('get_live_motion_events')).toEqual([
      { deviceIds: null, minLaps: 10, fromDay: '2026-12-01', toDay: '2026-12-03' },
      { deviceIds: null, minLaps: 10 },
    ]);
  });

  it('keeps a chosen range without events when other days hold some, and loads again for a new range', async () => {
    const onDay = (d: number) => ({
      deviceId: 'd1', name: 'Wheel', startAtMs: new Date(2026, 11, d, 1).getTime(), endAtMs: new Date(2026, 11, d, 1, 5).getTime(),
      dateKey: `2026-12-${d}`, dayIndex: d, lapsSum: 40, durationSec: 300,
    });
    const shell = installTestShell({
      answers: { get_live_motion_events: { fn: (args) => ((args as { fromDay?: string }).fromDay === '2026-12-20' ? [onDay(20)] : (args as { fromDay?: string }).fromDay ? [] : [onDay(20)]) } },
    });
    const quiet = filtersFor(new Date(2026, 11, 1), new Date(2026, 11, 3));
    const chart = mount(quiet, false);
    await vi.waitFor(() => expect(quiet.applyChartMetaFromSeries).toHaveBeenCalled(), WAIT);
    expect(quiet.resetCalendarToEmpty).not.toHaveBeenCalled();
    expect(statValues()[0]).toBe('0');

    chart.setFilters(filtersFor(new Date(2026, 11, 20), new Date(2026, 11, 20)));
    await vi.waitFor(() => expect(statValues()[0]).toBe('1'), WAIT);
    expect(shell.callsOf('get_live_motion_events').at(-1)).toEqual({ deviceIds: null, minLaps: 10, fromDay: '2026-12-20', toDay: '2026-12-20' });

    // Known now to hold events for this choice: a quiet range asks only for its own days.
    const calls = shell.callsOf('get_live_motion_events').length;
    const again = filtersFor(new Date(2026, 11, 2), new Date(2026, 11, 2));
    chart.setFilters(again);
    await vi.waitFor(() => expect(again.applyChartMetaFromSeries).toHaveBeenCalled(), WAIT);
    expect(shell.callsOf('get_live_motion_events').slice(calls)).toEqual([{ deviceIds: null, minLaps: 10, fromDay: '2026-12-02', toDay: '2026-12-02' }]);
    expect(again.resetCalendarToEmpty).not.toHaveBeenCalled();
  });

  it('draws the generated events in demo mode without asking the core', async () => {
    const shell = installTestShell({});
    const filters = filtersFor(new Date(2026, 5, 15), new Date(2026, 5, 15));
    mount(filters, true);
    expect(Number(statValues()[0])).toBeGreaterThan(0);
    expect(filters.applyChartMetaFromSeries).toHaveBeenCalledTimes(1);
    expect(shell.callsOf('get_live_motion_events')).toEqual([]);
  });

  it('loads nothing while its view is hidden and catches up once when shown', async () => {
    const day = new Date(2026, 11, 14);
    let ticks = 0;
    const event = (h: number) => ({
      deviceId: 'd1', name: 'Wheel', startAtMs: new Date(2026, 11, 14, h).getTime(), endAtMs: new Date(2026, 11, 14, h, 5).getTime(),
      dateKey: '2026-12-14', dayIndex: 0, lapsSum: 40, durationSec: 300,
    });
    const shell = installTestShell({ answers: { get_live_motion_events: { fn: () => Array.from({ length: ticks }, (_, i) => event(i + 1)) } } });
    const chart = mount(filtersFor(day, day), false, { visible: false, tick: 'tick 0' });
    for (ticks = 1; ticks <= 3; ticks++) chart.update({ tick: `tick ${ticks}` });
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.callsOf('get_live_motion_events')).toEqual([]);

    chart.update({ visible: true });
    await vi.waitFor(() => expect(statValues()[0]).toBe('4'), WAIT);
    expect(shell.callsOf('get_live_motion_events')).toHaveLength(1);
    // Hidden and shown again with nothing new: what it shows is still current.
    chart.update({ visible: false });
    chart.update({ visible: true });
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.callsOf('get_live_motion_events')).toHaveLength(1);
    expect(screen.getByTestId('motion-chart').getAttribute('aria-busy')).toBe('false');
  });
});
