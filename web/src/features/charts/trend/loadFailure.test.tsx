import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShell } from '../../../../test/collectorTestShell';
import { chartFiltersFor } from '../../../../test/chartFilters';
import { I18nProvider } from '../../../i18n';
import { AppDialogProvider } from '../../../ui';
import { HourlyLapsScatterChart } from './HourlyLapsScatterChart';

const WAIT = { timeout: 15_000 };
const day = new Date(2026, 11, 14);
const filters = chartFiltersFor(day);
const series = [{ deviceId: 'A', name: 'A', samples: [{ capturedAtMs: day.getTime(), dateKey: '2026-12-14', dayIndex: 0, laps: 3 }] }];
const failText = (error: string) => `Failed to load live chart (requires the desktop app): ${error}`;

function mount() {
  let tick = 0;
  let visible = false;
  const ui = () => (
    <I18nProvider>
      <AppDialogProvider>
        <HourlyLapsScatterChart workspaceVisible={visible} demoPresentationMode={false} liveChartInvalidateKey={`tick ${tick}`} filters={filters} />
      </AppDialogProvider>
    </I18nProvider>
  );
  const { rerender } = render(ui());
  let loads = 1;
  return {
    /** One sampling tick: the chart loads again; resolves once that load has finished (unless told not to wait). */
    async tick(wait = true) {
      tick++;
      rerender(ui());
      loads++;
      if (wait) await this.settled();
    },
    /** The latest load has finished (a load that alerts finishes once the alert is closed). */
    async settled() {
      await vi.waitFor(() => expect(screen.getByTestId('trend-chart').dataset.loads).toBe(String(loads)), WAIT);
    },
    show(on: boolean) {
      visible = on;
      rerender(ui());
    },
  };
}

const dialogs = () => screen.queryAllByTestId('app-dialog').map((d) => d.textContent ?? '');
async function closeDialog() {
  const close = [...screen.getByTestId('app-dialog').querySelectorAll('button')].pop();
  await act(async () => close?.click());
  await vi.waitFor(() => expect(dialogs()).toEqual([]), WAIT);
}

afterEach(() => {
  cleanup();
  delete window.__collector;
});

describe('a live chart that fails at every tick', () => {
  it('says a failure once, not while hidden, and again only after a load worked or the failure changed', async () => {
    const shell = installTestShell({ answers: { get_live_chart_series: { reject: 'disk I/O error' }, list_sample_devices: { value: [] } } });
    const chart = mount();
    await chart.settled();
    await chart.tick();
    await chart.tick();
    expect(dialogs()).toEqual([]);

    // Shown: the failure met while hidden is said now, once, however many ticks fail the same way.
    chart.show(true);
    await vi.waitFor(() => expect(dialogs()).toHaveLength(1), WAIT);
    expect(dialogs()[0]).toContain(failText('disk I/O error'));
    await chart.tick();
    await closeDialog();
    await chart.tick();
    expect(dialogs()).toEqual([]);

    shell.answer('get_live_chart_series', { reject: 'database is locked' });
    await chart.tick(false);
    await vi.waitFor(() => expect(dialogs()).toHaveLength(1), WAIT);
    expect(dialogs()[0]).toContain(failText('database is locked'));
    await closeDialog();
    await chart.settled();

    // A load that works in between makes the same failure news again.
    shell.answer('get_live_chart_series', { value: series });
    await chart.tick();
    shell.answer('get_live_chart_series', { reject: 'database is locked' });
    await chart.tick(false);
    await vi.waitFor(() => expect(dialogs()).toHaveLength(1), WAIT);
    await closeDialog();
    await chart.settled();

    // Hidden again: a new failure waits for the chart to be shown, and a load that works meanwhile drops it.
    chart.show(false);
    shell.answer('get_live_chart_series', { reject: 'disk full' });
    await chart.tick();
    shell.answer('get_live_chart_series', { value: series });
    await chart.tick();
    chart.show(true);
    await chart.tick();
    expect(dialogs()).toEqual([]);
  });
});
