import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, type CommandAnswer } from '../../test/collectorTestShell';
import { I18nProvider } from '../i18n';
import { AppDialogProvider, UpdateDownloadProvider } from '../ui';
import { App } from './App';

function renderApp() {
  return render(
    <I18nProvider>
      <AppDialogProvider>
        <UpdateDownloadProvider>
          <App />
        </UpdateDownloadProvider>
      </AppDialogProvider>
    </I18nProvider>,
  );
}

function shellWith(answers: Record<string, CommandAnswer>) {
  return installTestShell({
    // An empty database: the chart panel mounts and loads while the tests run.
    answers: {
      get_device_table_rows: { value: [] },
      list_hidden_device_ids: { value: [] },
      list_sample_devices: { value: [] },
      get_live_chart_series: { value: [] },
      ...answers,
    },
  });
}

const NOT_DUE = { value: { initialized: true, shouldRun: false } };
const DUE = { value: { initialized: false, shouldRun: true } };
const modalText = () => screen.queryByTestId('motion-backfill-text')?.textContent ?? null;
const flush = () => act(() => new Promise<void>((r) => setTimeout(r, 20)));

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__collector;
});

describe('motion-event rebuild at start', () => {
  it('shows no modal when the check says no run is due', async () => {
    const shell = shellWith({ motion_backfill_check_needed: NOT_DUE });
    renderApp();
    await flush();
    expect(screen.queryByTestId('motion-backfill-modal')).toBeNull();
    expect(shell.callsOf('motion_backfill_check_needed')).toHaveLength(1);
    expect(shell.callsOf('motion_backfill_if_needed')).toHaveLength(0);
  });

  it.each([
    ['a rebuild', { performed: true, importedEvents: 42 }, 'Motion events initialized. Imported 42 event(s).'],
    ['nothing left to rebuild', { performed: false, importedEvents: 0 }, 'Motion events are already initialized. No import is needed.'],
  ])('runs behind the modal and ends with the done text: %s', async (_name, result, done) => {
    const shell = shellWith({ motion_backfill_check_needed: DUE, motion_backfill_if_needed: { pending: true } });
    renderApp();
    await waitFor(() => expect(modalText()).toBe('Building motion event statistics from historical samples. Please wait…'));
    expect(screen.getByRole('dialog', { name: 'Initializing motion events' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'OK' })).toBeNull();

    expect(screen.getByRole('tab', { name: 'Devices' }).closest('[inert]')).not.toBeNull();

    await act(async () => void shell.resolvePending('motion_backfill_if_needed', result));
    expect(modalText()).toBe(done);
    act(() => screen.getByRole('button', { name: 'OK' }).click());
    expect(screen.queryByTestId('motion-backfill-modal')).toBeNull();
    expect(screen.getByRole('tab', { name: 'Devices' }).closest('[inert]')).toBeNull();
  });

  it('a failed check shows the error; Retry runs only the rebuild, as often as it fails', async () => {
    const shell = shellWith({
      motion_backfill_check_needed: { reject: 'poisoned lock: another task failed inside' },
      motion_backfill_if_needed: { reject: 'database is locked' },
    });
    renderApp();
    await waitFor(() => expect(modalText()).toBe('Failed to initialize motion events: poisoned lock: another task failed inside'));

    act(() => screen.getByRole('button', { name: 'Retry' }).click());
    await waitFor(() => expect(modalText()).toBe('Failed to initialize motion events: database is locked'));

    shell.answer('motion_backfill_if_needed', { value: { performed: true, importedEvents: 3 } });
    act(() => screen.getByRole('button', { name: 'Retry' }).click());
    await waitFor(() => expect(modalText()).toBe('Motion events initialized. Imported 3 event(s).'));
    expect(shell.callsOf('motion_backfill_check_needed')).toHaveLength(1);
    expect(shell.callsOf('motion_backfill_if_needed')).toHaveLength(2);
  });

  it('lies above the alert and confirm dialogs', async () => {
    const shell = shellWith({ motion_backfill_check_needed: DUE, motion_backfill_if_needed: { pending: true } });
    renderApp();
    await waitFor(() => expect(modalText()).not.toBeNull());
    const layer = Number(screen.getByTestId('motion-backfill-modal').parentElement?.style.zIndex);
    expect(layer).toBeGreaterThan(10001);
    expect(layer).toBeLessThan(2147483646);
    shell.resolvePending('motion_backfill_if_needed', { performed: false, importedEvents: 0 });
  });

  it('drops an answer that arrives after the page went away', async () => {
    const shell = shellWith({ motion_backfill_check_needed: { pending: true } });
    const errors = vi.spyOn(console, 'error');
    renderApp();
    await waitFor(() => expect(shell.callsOf('motion_backfill_check_needed')).toHaveLength(1));
    cleanup();
    shell.resolvePending('motion_backfill_check_needed', { initialized: false, shouldRun: true });
    await new Promise((r) => setTimeout(r, 20));
    expect(shell.callsOf('motion_backfill_if_needed')).toHaveLength(0);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe('sidebar and tabs', () => {
  it('shows the trimmed version inside the shell, and none outside it', async () => {
    installTestShell({ answers: { motion_backfill_check_needed: NOT_DUE }, version: ' 0.1.5\n' });
    renderApp();
    expect((await screen.findByTestId('app-version')).textContent).toBe('Version 0.1.5');
    cleanup();
    delete window.__collector;

    renderApp();
    await screen.findByTestId('app-dialog');
    expect(screen.queryByTestId('app-version')).toBeNull();
    expect(screen.queryByTestId('motion-backfill-modal')).toBeNull();
  });

  it('four tabs, each naming its panel; hidden panels stay mounted but out of reach', async () => {
    shellWith({ motion_backfill_check_needed: NOT_DUE });
    renderApp();
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => [t.id, t.textContent, t.getAttribute('aria-controls'), t.getAttribute('aria-selected')])).toEqual([
      ['main-tab-devices', 'Devices', 'main-panel-devices', 'true'],
      ['main-tab-chart', 'Chart', 'main-panel-chart', 'false'],
      ['main-tab-export', 'Export', 'main-panel-export', 'false'],
      ['main-tab-buy', 'Buy device', 'main-panel-buy', 'false'],
    ]);
    const panel = (id: string) => document.getElementById(`main-panel-${id}`) as HTMLElement;
    expect(panel('devices').hidden).toBe(false);
    expect([panel('export').hidden, panel('export').getAttribute('aria-hidden'), panel('export').hasAttribute('inert')]).toEqual([true, 'true', true]);

    await act(async () => tabs[2]?.click());
    expect(panel('export').hidden).toBe(false);
    expect(panel('devices').hidden).toBe(true);
    expect(panel('export').hasAttribute('inert')).toBe(false);
    expect(tabs[2]?.getAttribute('aria-selected')).toBe('true');
    expect(panel('export').getAttribute('aria-labelledby')).toBe('main-tab-export');
  });

  it('mounts the chart panel at once on a click of its tab, else when the browser is idle', async () => {
    shellWith({ motion_backfill_check_needed: NOT_DUE });
    renderApp();
    const chartPanel = () => document.getElementById('main-panel-chart')?.childElementCount ?? 0;
    expect(chartPanel()).toBe(0);
    await act(async () => screen.getByRole('tab', { name: 'Chart' }).click());
    // The panel's code loads on its first mount.
    expect((await screen.findByRole('button', { name: 'Motion trend' }, { timeout: 20_000 })).getAttribute('aria-pressed')).toBe('true');
    expect(chartPanel()).toBe(1);
    await act(async () => screen.getByRole('button', { name: 'Motion stats' }).click());
    expect(screen.getByTestId('chart-view-trend').hidden).toBe(true);
    expect(screen.getByTestId('chart-view-motion').hidden).toBe(false);
    cleanup();

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    renderApp();
    expect(chartPanel()).toBe(0);
    act(() => vi.advanceTimersByTime(379));
    expect(chartPanel()).toBe(0);
    act(() => vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(chartPanel()).toBe(1), { timeout: 20_000 });
  });
});
