// Both charts redraw at every sampling tick: each keeps one chart instance for its whole life and
// disposes it when it leaves, keeps no timing mark per tick and draws a tick without animation, so
// ticks leave nothing behind.
import { cleanup, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell } from '../../../test/collectorTestShell';
import { chartFiltersFor } from '../../../test/chartFilters';
import { I18nProvider } from '../../i18n';
import { AppDialogProvider } from '../../ui';
import { MotionChart } from './MotionChart';
import { TrendChart } from './TrendChart';

const made = vi.hoisted(() => [] as { setOption: ReturnType<typeof vi.fn>; dispose: ReturnType<typeof vi.fn> }[]);
vi.mock('./echarts', () => ({
  echarts: {
    getInstanceByDom: () => undefined,
    init: () => {
      let disposed = false;
      const instance = {
        setOption: vi.fn(),
        dispose: vi.fn(() => void (disposed = true)),
        isDisposed: () => disposed,
        resize: vi.fn(),
        clear: vi.fn(),
        getWidth: () => 800,
        getHeight: () => 420,
        on: vi.fn(),
        off: vi.fn(),
        getOption: () => ({}),
        dispatchAction: vi.fn(),
      };
      made.push(instance);
      return instance;
    },
  },
}));
vi.mock('./chartShared', async (original) => ({ ...(await original<typeof import('./chartShared')>()), canvasAvailable: () => true }));

const WAIT = { timeout: 15_000 };
function first() {
  const instance = made[0];
  if (!instance) throw new Error('no chart instance yet');
  return instance;
}
const day = new Date(2026, 11, 14);
const filters = chartFiltersFor(day);
const at = (h: number) => new Date(2026, 11, 14, h).getTime();

// jsdom lays nothing out; a chart waits for its container to have a size before it draws.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockReturnValue(800);
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(420);
});

afterEach(() => {
  vi.restoreAllMocks();
  cleanup();
  made.length = 0;
  delete window.__collector;
});

// The trend chart animates a drawing of a new load (true while small), not a tick's redraw.
describe.each([
  [
    'trend',
    (key: string, f = filters) => <TrendChart workspaceVisible demoPresentationMode={false} liveChartInvalidateKey={key} filters={f} />,
    true,
  ],
  [
    'motion',
    (key: string, f = filters) => (
      <MotionChart embedded workspaceVisible demoPresentationMode={false} filters={f} liveChartInvalidateKey={key} motionBackfillInvalidateKey={0} />
    ),
    false,
  ],
])('the %s chart over sampling ticks', (_name, chart: (key: string, f?: typeof filters) => ReactElement, animatesLoads: boolean) => {
  it('draws every tick on its one instance, without animation, and disposes it when it leaves', async () => {
    let ticks = 0;
    const samples = () => {
      ticks++;
      return [{ deviceId: 'A', name: 'A', samples: Array.from({ length: ticks }, (_, i) => ({ capturedAtMs: at(1 + i), dateKey: '2026-12-14', dayIndex: 0, laps: 20 + i })) }];
    };
    const events = () => Array.from({ length: ticks }, (_, i) => ({ deviceId: 'A', name: 'A', startAtMs: at(1 + i), endAtMs: at(1 + i) + 60_000, dateKey: '2026-12-14', dayIndex: 0, lapsSum: 20 + i, durationSec: 60 }));
    installTestShell({ answers: { get_live_chart_series: { fn: samples }, get_live_motion_events: { fn: events } } });
    const ui = (key: string, f = filters) => (
      <I18nProvider>
        <AppDialogProvider>{chart(key, f)}</AppDialogProvider>
      </I18nProvider>
    );
    const { rerender, unmount } = render(ui('tick 0'));
    await vi.waitFor(() => expect(first().setOption).toHaveBeenCalled(), WAIT);
    for (let tick = 1; tick <= 3; tick++) {
      const drawn = first().setOption.mock.calls.length;
      rerender(ui(`tick ${tick}`));
      await vi.waitFor(() => expect(first().setOption.mock.calls.length).toBeGreaterThan(drawn), WAIT);
    }
    const animated = () => first().setOption.mock.calls.map(([option]) => (option as { animation?: boolean }).animation ?? false);
    expect(animated()).toEqual([animatesLoads, false, false, false]);
    // Another day is a new load, drawn like the first.
    const drawn = first().setOption.mock.calls.length;
    rerender(ui('tick 3', chartFiltersFor(new Date(2026, 11, 13))));
    await vi.waitFor(() => expect(first().setOption.mock.calls.length).toBeGreaterThan(drawn), WAIT);
    expect(animated().at(-1)).toBe(animatesLoads);
    expect(screen.queryAllByTestId('app-dialog')).toEqual([]);
    expect(made).toHaveLength(1);
    // The timing marks of the loads and drawings: the latest of each, not one more per tick.
    const marks = performance.getEntriesByType('mark').map((m) => m.name).filter((n) => n.startsWith('trend-'));
    expect(marks.length).toBe(new Set(marks).size);
    unmount();
    expect(first().dispose).toHaveBeenCalledTimes(1);
  });
});
