import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, type CollectorTestShell, type CommandAnswer } from '../../test/collectorTestShell';
import { I18nProvider } from '../i18n';
import { AppDialogProvider } from '../ui';
import { PageStateProvider, usePageState, type PageState } from './PageStateProvider';

let page: PageState;
function Capture() {
  const state = usePageState();
  useEffect(() => {
    page = state;
  });
  return null;
}

function renderPageState() {
  return render(
    <I18nProvider>
      <AppDialogProvider>
        <PageStateProvider>
          <Capture />
        </PageStateProvider>
      </AppDialogProvider>
    </I18nProvider>,
  );
}

const DEVICE_EVENTS = ['pelmora-device', 'device-name-updated', 'device-init-ready'] as const;
const listenerCounts = (shell: CollectorTestShell) => DEVICE_EVENTS.map((e) => shell.listenerCount(e));

function device(id: string, todayCount: number, over: Record<string, unknown> = {}) {
  return { id, name: `Wheel ${id}`, rssi: -60, incremental: 0, todayCount, broadcastDateYyyymmdd: null, updatedAt: '', synced: true, initReady: false, ...over };
}

function shellWith(answers: Record<string, CommandAnswer> = {}) {
  return installTestShell({
    answers: {
      get_device_table_rows: { value: [] },
      list_hidden_device_ids: { value: [] },
      append_device_samples: { value: null },
      hide_device_from_list: { value: null },
      unhide_device_from_list: { value: null },
      ble_stop_scan: { value: null },
      demo_ensure_dataset: { value: { created: false, rows: 0, devices: 0 } },
      demo_get_device_table_rows: { value: [] },
      ...answers,
    },
  });
}

async function startCollecting(shell: CollectorTestShell) {
  act(() => page.onCollectionChange(true));
  await waitFor(() => expect(listenerCounts(shell)).toEqual([1, 1, 1]));
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__collector;
});

describe('start-up in the desktop shell', () => {
  it('reads the live rows and hidden ids once; rows show offline until their device reports', async () => {
    const shell = shellWith({
      get_device_table_rows: { value: [{ id: 'A', name: 'Wheel A', incremental: 4, todayCount: 90, updatedAt: '2026-12-14 09:00:00', synced: true, speed: 4 }] },
      list_hidden_device_ids: { value: ['H'] },
    });
    renderPageState();
    await waitFor(() => expect(page.liveRows).toHaveLength(1));
    expect(page.demoPresentationMode).toBe(false);
    expect(page.shownRows[0]).toMatchObject({ id: 'A', live: false, initReady: false, rssi: null, collect: true });
    expect([...page.hiddenIds]).toEqual(['H']);
    expect(page.liveChartInvalidateKey).toBe('A:2026-12-14 09:00:00:90:4');
    expect(shell.calls.map((c) => c.cmd)).toEqual(['get_device_table_rows', 'list_hidden_device_ids']);
  });

  it('keeps an empty table when a read fails, without a message', async () => {
    shellWith({ list_hidden_device_ids: { reject: 'poisoned lock: another task failed inside' } });
    renderPageState();
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(page.liveRows).toEqual([]);
    expect(screen.queryByTestId('app-dialog')).toBeNull();
  });
});

describe('a collection and the device events', () => {
  it('a removed device that reports again is unhidden and listed again through an immediate tick', async () => {
    const shell = shellWith({ list_hidden_device_ids: { value: ['B'] } });
    renderPageState();
    await waitFor(() => expect(page.hiddenIds.has('B')).toBe(true));
    await startCollecting(shell);

    act(() => shell.emit('pelmora-device', device('B', 500)));
    expect(shell.callsOf('unhide_device_from_list')).toEqual([{ deviceId: 'B' }]);
    expect(page.hiddenIds.has('B')).toBe(false);
    expect(page.liveRows.map((r) => [r.id, r.live, r.todayCount, r.incremental])).toEqual([['B', true, 500, 0]]);
    expect(shell.callsOf('append_device_samples')).toHaveLength(1);

    // Removed while listed: its next report is a new device again, counted from 0.
    act(() => page.onRemoveDevice('B'));
    expect(shell.callsOf('hide_device_from_list')).toEqual([{ deviceId: 'B' }]);
    expect(page.liveRows).toEqual([]);
    act(() => shell.emit('pelmora-device', device('B', 530)));
    expect(shell.callsOf('unhide_device_from_list')).toHaveLength(2);
    expect(page.liveRows.map((r) => [r.id, r.todayCount, r.incremental])).toEqual([['B', 530, 0]]);
    const samples = shell.callsOf('append_device_samples').map((a) => a.samples);
    expect(samples).toHaveLength(2);
    expect(samples[1]).toEqual([expect.objectContaining({ deviceId: 'B', incremental: 0, todayCount: 530, synced: true, speed: 0 })]);
  });

  it('a listed device only patches its row between ticks; names and readiness follow the events', async () => {
    const shell = shellWith();
    renderPageState();
    await startCollecting(shell);
    act(() => shell.emit('pelmora-device', device('A', 10)));
    act(() => shell.emit('pelmora-device', device('A', 15, { rssi: null, name: 'Renamed', initReady: true })));
    expect(shell.callsOf('append_device_samples')).toHaveLength(1);
    expect(page.liveRows[0]).toMatchObject({ todayCount: 10, rssi: -60, name: 'Renamed', initReady: true });

    act(() => shell.emit('device-name-updated', { deviceId: 'A', name: 'Wheel 9' }));
    expect(page.liveRows[0]?.name).toBe('Wheel 9');
    act(() => shell.emit('device-init-ready', { deviceId: 'A', name: '' }));
    expect(page.liveRows[0]?.name).toBe('Wheel 9');
  });

  it('stop then start leaves one listener per event, also when subscribing completes after the stop', async () => {
    const shell = shellWith();
    renderPageState();
    await startCollecting(shell);
    act(() => page.onCollectionChange(false));
    expect(listenerCounts(shell)).toEqual([0, 0, 0]);

    shell.holdListens();
    act(() => page.onCollectionChange(true));
    act(() => page.onCollectionChange(false));
    act(() => page.onCollectionChange(true));
    shell.releaseListens();
    await waitFor(() => expect(listenerCounts(shell)).toEqual([1, 1, 1]));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(listenerCounts(shell)).toEqual([1, 1, 1]);

    cleanup();
    expect(listenerCounts(shell)).toEqual([0, 0, 0]);
  });

  it('a collection start turns every row offline and forgets the previous counts', async () => {
    const shell = shellWith();
    renderPageState();
    await startCollecting(shell);
    act(() => shell.emit('pelmora-device', device('A', 10, { initReady: true })));
    act(() => page.onCollectionChange(false));
    expect(page.liveRows[0]).toMatchObject({ live: true, initReady: true, rssi: -60 });
    await startCollecting(shell);
    expect(page.liveRows[0]).toMatchObject({ live: false, initReady: false, rssi: null });
    act(() => shell.emit('pelmora-device', device('A', 40)));
    expect(page.liveRows[0]).toMatchObject({ live: true, todayCount: 40, incremental: 0 });
  });

  it('the timer ticks every interval, is set again when the interval changes, and stops with the collection', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(2026, 11, 14, 10, 0, 0));
    const shell = shellWith();
    renderPageState();
    act(() => page.onIntervalMinChange(2.5));
    await startCollecting(shell);
    act(() => shell.emit('pelmora-device', device('A', 120)));
    act(() => shell.emit('pelmora-device', device('A', 150)));
    const appended = () => shell.callsOf('append_device_samples').length;
    expect(appended()).toBe(1);

    act(() => vi.advanceTimersByTime(149_999));
    expect(appended()).toBe(1);
    act(() => vi.advanceTimersByTime(1));
    expect(appended()).toBe(2);
    expect(page.liveRows[0]).toMatchObject({ incremental: 30, speed: 12, updatedAt: '2026-12-14 10:02:30' });

    act(() => vi.advanceTimersByTime(60_000));
    act(() => page.onIntervalMinChange(1));
    act(() => vi.advanceTimersByTime(59_999));
    expect(appended()).toBe(2);
    act(() => vi.advanceTimersByTime(1));
    expect(appended()).toBe(3);

    act(() => page.onCollectionChange(false));
    act(() => vi.advanceTimersByTime(600_000));
    expect(appended()).toBe(3);
  });

  it('samples that cannot be stored are said once, and again only after a tick was stored in between', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const shell = shellWith({ append_device_samples: { reject: 'disk I/O error' } });
    renderPageState();
    await startCollecting(shell);
    act(() => shell.emit('pelmora-device', device('A', 1)));
    const alert = await screen.findByTestId('app-dialog');
    expect(alert.textContent).toContain('Samples could not be saved: disk I/O error');
    act(() => screen.getByTestId('app-dialog').querySelector('button')!.click());
    await waitFor(() => expect(screen.queryByTestId('app-dialog')).toBeNull());

    const tick = async () => {
      const before = shell.callsOf('append_device_samples').length;
      act(() => vi.advanceTimersByTime(60_000));
      expect(shell.callsOf('append_device_samples')).toHaveLength(before + 1);
      // Let the answer arrive and be handled.
      await act(async () => {
        await Promise.resolve();
        await Promise.resolve();
      });
    };
    await tick();
    expect(screen.queryByTestId('app-dialog')).toBeNull();
    expect(page.collecting).toBe(true);

    shell.answer('append_device_samples', { value: null });
    await tick();
    shell.answer('append_device_samples', { reject: 'database or disk is full' });
    await tick();
    expect((await screen.findByTestId('app-dialog')).textContent).toContain('Samples could not be saved: database or disk is full');
  });

  it.each([
    ['Infinity', Infinity, 60_000],
    ['NaN', NaN, 60_000],
    ['above the browser timer limit', 1e9, 2_147_483_647],
  ])('an interval of %s keeps a sane timer period', async (_name, interval, period) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const shell = shellWith();
    renderPageState();
    act(() => page.onIntervalMinChange(interval));
    await startCollecting(shell);
    act(() => shell.emit('pelmora-device', device('A', 1)));
    act(() => vi.advanceTimersByTime(period - 1));
    expect(shell.callsOf('append_device_samples')).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(shell.callsOf('append_device_samples')).toHaveLength(2);
  });
});

describe('demo mode', () => {
  it('turning it on during a collection sends ble_stop_scan and ends the collection; off does not restart it', async () => {
    const shell = shellWith({
      demo_get_device_table_rows: { value: [{ id: 'demo-device-01', name: 'D1', incremental: 1, todayCount: 5, updatedAt: null, synced: true, speed: 1, rssi: -50 }] },
    });
    renderPageState();
    await startCollecting(shell);
    act(() => page.onToggleDemoPreview());
    expect(page.demoPresentationMode).toBe(true);
    expect(page.collecting).toBe(false);
    expect(shell.callsOf('ble_stop_scan')).toHaveLength(1);
    expect(listenerCounts(shell)).toEqual([0, 0, 0]);
    expect(page.demoDataReady).toBe(false);
    await waitFor(() => expect(page.demoDataReady).toBe(true));
    expect(page.shownRows.map((r) => [r.id, r.live, r.initReady, r.rssi])).toEqual([['demo-device-01', true, true, -50]]);
    expect(shell.calls.map((c) => c.cmd).slice(-2)).toEqual(['demo_ensure_dataset', 'demo_get_device_table_rows']);

    act(() => page.onToggleDemoPreview());
    expect(page.demoPresentationMode).toBe(false);
    expect(page.collecting).toBe(false);
    expect(page.shownRows).toEqual(page.liveRows);
    expect(shell.callsOf('ble_stop_scan')).toHaveLength(1);
  });

  it('a failed demo load alerts the core text, empties the demo rows and turns the switch off', async () => {
    shellWith({ demo_ensure_dataset: { reject: '无法解析本地子时（夏令时/边界）；请稍后重试。' } });
    renderPageState();
    act(() => page.setDemoPreviewOpen(true));
    const alert = await screen.findByTestId('app-dialog');
    expect(alert.textContent).toContain('Could not load the demo device list (requires the desktop app): 无法解析本地子时（夏令时/边界）；请稍后重试。');
    // The alert and the switch-off are separate renders; either may be seen first.
    await waitFor(() => expect(page.demoPreviewOpen).toBe(false));
    expect(page.demoPresentationMode).toBe(false);
    expect(page.demoHydrateBusy).toBe(false);
  });

  it('an answer that arrives after demo mode ended is dropped', async () => {
    const shell = shellWith({ demo_get_device_table_rows: { pending: true } });
    renderPageState();
    act(() => page.setDemoPreviewOpen(true));
    await waitFor(() => expect(shell.callsOf('demo_get_device_table_rows')).toHaveLength(1));
    act(() => page.setDemoPreviewOpen(false));
    await act(async () => void shell.resolvePending('demo_get_device_table_rows', [{ id: 'late', name: 'late', incremental: 0, todayCount: 0, updatedAt: null, synced: false, speed: 0, rssi: null }]));
    act(() => page.setDemoPreviewOpen(true));
    expect(page.shownRows).toEqual([]);
  });

  it('outside the desktop shell: demo mode from the first render, no live read, and the failed load alerted', async () => {
    renderPageState();
    expect(page.desktopShell).toBe(false);
    expect(page.demoPresentationMode).toBe(true);
    expect(page.demoDataReady).toBe(false);
    const alert = await screen.findByTestId('app-dialog');
    expect(alert.textContent).toMatch(/^Could not load the demo device list \(requires the desktop app\): TypeError: window\.__collector is undefined/);
    expect(page.demoPresentationMode).toBe(true);
    expect(page.shownRows).toEqual([]);
  });
});

describe('after the live data was cleared', () => {
  it('the table stays empty in live mode and is read again only after a round through demo mode', async () => {
    const shell = shellWith({
      get_device_table_rows: { value: [{ id: 'A', name: 'A', incremental: 0, todayCount: 1, updatedAt: null, synced: false, speed: 0 }] },
      list_hidden_device_ids: { value: ['H'] },
    });
    renderPageState();
    await waitFor(() => expect(page.liveRows).toHaveLength(1));
    act(() => page.onAfterLiveClear());
    expect(page.liveRows).toEqual([]);
    expect(page.hiddenIds.size).toBe(0);
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(shell.callsOf('get_device_table_rows')).toHaveLength(1);

    act(() => page.setDemoPreviewOpen(true));
    act(() => page.setDemoPreviewOpen(false));
    await waitFor(() => expect(page.liveRows).toHaveLength(1));
    expect(shell.callsOf('get_device_table_rows')).toHaveLength(2);
  });
});
