import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, type CommandAnswer } from '../../../test/collectorTestShell';
import type { PageDeviceRow } from '../../shared/pageRows';
import { I18nProvider } from '../../i18n';
import { AppDialogProvider } from '../../ui';
import { DeviceTable, type DeviceTableProps } from './DeviceTable';

const row = (id: string, over: Partial<PageDeviceRow> = {}): PageDeviceRow => ({
  id,
  name: `Wheel ${id}`,
  incremental: 30,
  todayCount: 150,
  broadcastDateYyyymmdd: 20261214,
  updatedAt: '2026-12-14 10:05:00',
  synced: true,
  initReady: true,
  rssi: -60,
  speed: 6,
  collect: true,
  live: true,
  ...over,
});

const STORED = row('AA:00', { live: false, initReady: false, rssi: null, incremental: 3, speed: 0.6 });
const READY = row('AA:01');

function renderTable(props: Partial<DeviceTableProps>, answers: Record<string, CommandAnswer> = {}) {
  const shell = installTestShell({ answers });
  const all: DeviceTableProps = { rows: [READY], scanActive: true, embedded: true, demoPresentationMode: false, onCollectChange: vi.fn(), onRemoveDevice: vi.fn(), debugLog: () => null, ...props };
  const view = render(
    <I18nProvider>
      <AppDialogProvider>
        <DeviceTable {...all} />
      </AppDialogProvider>
    </I18nProvider>,
  );
  const rerender = (next: Partial<DeviceTableProps>) =>
    view.rerender(
      <I18nProvider>
        <AppDialogProvider>
          <DeviceTable {...all} {...next} />
        </AppDialogProvider>
      </I18nProvider>,
    );
  return { shell, props: all, rerender };
}

const rowOf = (id: string) => screen.getAllByTestId('device-row').find((r) => r.dataset.deviceId === id)!;
const cells = (id: string) => [...rowOf(id).querySelectorAll('td')].map((td) => td.textContent);
const control = (id: string, testId: string) => within(rowOf(id)).getByTestId(testId) as HTMLButtonElement;
const alertText = () => screen.queryByRole('alertdialog')?.querySelector('p')?.textContent ?? null;
const closeAlert = () => fireEvent.click(screen.getByRole('button', { name: 'OK' }));
const toasts = () => screen.queryAllByTestId('status-toast').map((t) => [t.dataset.variant, t.textContent]);
const bulb = (id: string) => control(id, 'device-flash').querySelector('svg')!;

beforeEach(() => localStorage.clear());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__collector;
});

describe('what a row shows', () => {
  it('a stored row before any collection: offline, grey badge, no signal, only remove usable', () => {
    renderTable({ rows: [STORED, READY, row('AA:02', { speed: NaN, rssi: -79, initReady: false })] });
    expect(screen.getByTestId('device-count-badge').textContent).toBe('Total 3 · online 2 · offline 1');
    expect(cells('AA:00')).toEqual(['', 'Wheel AA:00ID: AA:00', '—', '3', '150', '0.6\u202flaps/min', '2026-12-14 10:05:00', 'Offline', '', 'Sync', '']);
    expect(rowOf('AA:00').title).toBe('Waiting for broadcast data from this device');
    expect(rowOf('AA:00').querySelector('[data-tier]')?.getAttribute('data-tier')).toBe('poor');
    expect(within(rowOf('AA:00')).getByTestId('signal').title).toBe('No RSSI reading');
    for (const c of ['device-flash', 'device-sync-time', 'device-collect']) expect(control('AA:00', c).disabled).toBe(true);
    expect((within(rowOf('AA:00')).getByLabelText('Rename Wheel AA:00') as HTMLButtonElement).disabled).toBe(true);
    expect(control('AA:00', 'device-remove').disabled).toBe(false);

    expect(cells('AA:01').slice(2, 8)).toEqual(['-60\u202fdBm', '30', '150', '6.0\u202flaps/min', '2026-12-14 10:05:00', 'Ready']);
    expect(within(rowOf('AA:01')).getByTestId('signal').title).toBe('RSSI -60 dBm (≥ -62 strong)');
    expect(cells('AA:02').slice(5, 8)).toEqual(['—', '2026-12-14 10:05:00', 'Pending']);
    expect(within(rowOf('AA:02')).getByTestId('signal').title).toBe('RSSI -79 dBm (< -78 weak)');
    expect(control('AA:02', 'device-flash').title).toBe('Device is syncing (date/name). Try again shortly.');
    expect(control('AA:02', 'device-flash').disabled).toBe(true);
  });

  it('an empty table says so across all columns', () => {
    renderTable({ rows: [] });
    const cell = screen.getByText('No devices yet. Start collection to discover counters.');
    expect(cell.getAttribute('colspan')).toBe('11');
  });

  it('a device name is text, never markup', () => {
    const name = '<img src=x onerror="window.__pwned=1"><b>x</b>';
    renderTable({ rows: [row('AA:09', { name })] });
    expect(within(rowOf('AA:09')).getByTestId('device-name').textContent).toBe(name);
    expect(rowOf('AA:09').querySelector('img, b')).toBeNull();
  });

  it('the collect switch reports the opposite state and stays usable', () => {
    const { props } = renderTable({ rows: [READY, row('AA:03', { collect: false })] });
    fireEvent.click(control('AA:01', 'device-collect'));
    fireEvent.click(control('AA:03', 'device-collect'));
    expect(props.onCollectChange).toHaveBeenNthCalledWith(1, 'AA:01', false);
    expect(props.onCollectChange).toHaveBeenNthCalledWith(2, 'AA:03', true);
    expect(control('AA:03', 'device-collect').title).toBe('Not collecting data for this device');
  });
});

describe('flash the LED', () => {
  it('connects, flashes on flash-led-started until the answer, busy meanwhile', async () => {
    const { shell } = renderTable({ rows: [READY, row('AA:02')] }, { ble_is_device_connected: { value: false }, ble_flash_device_led: { pending: true } });
    fireEvent.click(control('AA:01', 'device-flash'));
    await waitFor(() => expect(toasts()).toEqual([['loading', 'Connecting…']]));
    expect(control('AA:01', 'device-flash').getAttribute('aria-busy')).toBe('true');
    expect(control('AA:01', 'device-flash').title).toBe('Connecting…');
    // One action at a time: the other rows' actions and the footer wait.
    expect(control('AA:02', 'device-sync-time').disabled).toBe(true);
    expect((screen.getByTestId('device-debug-button') as HTMLButtonElement).disabled).toBe(true);
    expect(shell.callsOf('ble_flash_device_led')).toEqual([{ deviceId: 'AA:01' }]);

    act(() => shell.emit('flash-led-started', { deviceId: 'AA:01' }));
    expect(bulb('AA:01').classList.contains('animate-flash-led')).toBe(true);
    expect(control('AA:01', 'device-flash').getAttribute('aria-label')).toBe('Flashing LED Wheel AA:01');
    expect(toasts()).toEqual([]);

    await act(async () => void shell.resolvePending('ble_flash_device_led', '闪灯成功'));
    expect(bulb('AA:01').classList.contains('animate-flash-led')).toBe(false);
    expect(control('AA:02', 'device-sync-time').disabled).toBe(false);
    expect(alertText()).toBeNull();
  });

  it.each([
    ['the core reply time-out', '写入命令失败：等待设备应答超时', null],
    ['an English time-out', 'operation timed out', null],
    ['a GATT failure', '写入命令失败：org.bluez.Error.Failed', 'Flash failed: 写入命令失败：org.bluez.Error.Failed'],
  ])('a failing flash with %s', async (_name, text, shown) => {
    renderTable({}, { ble_is_device_connected: { value: true }, ble_flash_device_led: { reject: text } });
    fireEvent.click(control('AA:01', 'device-flash'));
    await waitFor(() => expect(control('AA:01', 'device-flash').getAttribute('aria-busy')).toBeNull());
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(alertText()).toBe(shown);
    expect(toasts()).toEqual([]);
  });

  it('a connection query that fails: its text in the flash alert, and no flash', async () => {
    const failed = '枚举 BLE 外围设备列表失败：org.bluez.Error.NotReady: Resource Not Ready';
    const { shell } = renderTable({}, { ble_is_device_connected: { reject: failed } });
    fireEvent.click(control('AA:01', 'device-flash'));
    await waitFor(() => expect(alertText()).toBe(`Flash failed: ${failed}`));
    expect(shell.callsOf('ble_flash_device_led')).toHaveLength(0);
  });
});

describe('the refusals every device action starts with', () => {
  it('after a collection stopped, the clock button answers that a collection is needed', async () => {
    const { shell } = renderTable({ scanActive: false });
    expect(control('AA:01', 'device-sync-time').disabled).toBe(false);
    fireEvent.click(control('AA:01', 'device-sync-time'));
    await waitFor(() => expect(alertText()).toBe('Start collection on the left first to cache devices; time sync uses this Bluetooth adapter.'));
    expect(shell.calls).toEqual([]);
  });

  it('in demo mode every row control is disabled and the footer answers with the demo refusal', async () => {
    renderTable({ demoPresentationMode: true, scanActive: false, onCollectChange: undefined, onRemoveDevice: undefined });
    expect(screen.getByTestId('device-demo-badge').textContent).toBe('Demo');
    const buttons = within(rowOf('AA:01')).getAllByRole('button') as HTMLButtonElement[];
    expect(buttons.map((b) => b.disabled)).toEqual(buttons.map(() => true));
    expect(control('AA:01', 'device-collect').disabled).toBe(true);
    fireEvent.click(screen.getByTestId('device-debug-button'));
    await waitFor(() => expect(alertText()).toBe('Demo version only — this feature is unavailable.'));
  });
});

describe('rename', () => {
  const openEditor = () => fireEvent.click(within(rowOf('AA:01')).getByLabelText('Rename Wheel AA:01'));
  const field = () => screen.getByLabelText('Edit device name AA:01') as HTMLInputElement;

  it('checks the name by code points, sends it trimmed and closes the editor', async () => {
    const { shell } = renderTable({}, { ble_set_device_name: { value: null } });
    openEditor();
    expect(field().value).toBe('Wheel AA:01');
    expect(document.activeElement).toBe(field());
    expect(screen.getByText('Max 12 chars')).toBeTruthy();

    for (const [text, alert] of [
      ['跑轮一号跑轮二号跑轮三号四', 'Name may be up to 12 characters'],
      ['a/b', 'Device name cannot contain "/"'],
      ['   ', 'Device name cannot be empty'],
    ]) {
      fireEvent.change(field(), { target: { value: text } });
      fireEvent.keyDown(field(), { key: 'Enter' });
      await waitFor(() => expect(alertText()).toBe(alert));
      closeAlert();
      await waitFor(() => expect(alertText()).toBeNull());
    }
    expect(shell.callsOf('ble_set_device_name')).toEqual([]);

    fireEvent.change(field(), { target: { value: '  跑轮一号跑轮二号跑轮三号 ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.queryByLabelText('Edit device name AA:01')).toBeNull());
    expect(shell.callsOf('ble_set_device_name')).toEqual([{ deviceId: 'AA:01', name: '跑轮一号跑轮二号跑轮三号' }]);
  });

  it('a refused name keeps the editor open with the typed text; Escape closes it', async () => {
    renderTable({}, { ble_set_device_name: { reject: '设备名称不能包含 /' } });
    openEditor();
    fireEvent.change(field(), { target: { value: 'New' } });
    fireEvent.keyDown(field(), { key: 'Enter' });
    await waitFor(() => expect(alertText()).toBe('Rename failed: 设备名称不能包含 /'));
    closeAlert();
    expect(field().value).toBe('New');
    expect(field().disabled).toBe(false);
    fireEvent.keyDown(field(), { key: 'Escape' });
    expect(screen.queryByLabelText('Edit device name AA:01')).toBeNull();
  });
});

describe('set the clock', () => {
  it('shows the answered text in a success notice for 2.5 s', async () => {
    const { shell } = renderTable({}, { ble_sync_device_time: { pending: true } });
    fireEvent.click(control('AA:01', 'device-sync-time'));
    await waitFor(() => expect(control('AA:01', 'device-sync-time').textContent).toBe('Working…'));
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await act(async () => void shell.resolvePending('ble_sync_device_time', '校准时间成功（保持连接）'));
    expect(toasts()).toEqual([['success', '校准时间成功（保持连接）']]);
    expect(control('AA:01', 'device-sync-time').textContent).toBe('Sync');
    act(() => vi.advanceTimersByTime(2_499));
    expect(toasts()).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(toasts()).toEqual([]);
  });

  it('a failure shows the core text', async () => {
    renderTable({}, { ble_sync_device_time: { reject: '设备未就绪' } });
    fireEvent.click(control('AA:01', 'device-sync-time'));
    await waitFor(() => expect(alertText()).toBe('Time sync failed: 设备未就绪'));
  });
});

describe('remove', () => {
  it('asks first; removing the row being edited closes its editor', async () => {
    const { props } = renderTable({});
    fireEvent.click(within(rowOf('AA:01')).getByLabelText('Rename Wheel AA:01'));
    fireEvent.click(control('AA:01', 'device-remove'));
    await waitFor(() => expect(alertText()).toBe('Remove "Wheel AA:01" from the device list?\n\nHistorical sample data in the database will be kept.'));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(alertText()).toBeNull());
    expect(props.onRemoveDevice).not.toHaveBeenCalled();
    expect(screen.queryByLabelText('Edit device name AA:01')).not.toBeNull();

    fireEvent.click(control('AA:01', 'device-remove'));
    await waitFor(() => expect(alertText()).not.toBeNull());
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(props.onRemoveDevice).toHaveBeenCalledWith('AA:01'));
    expect(screen.queryByLabelText('Edit device name AA:01')).toBeNull();
  });
});
