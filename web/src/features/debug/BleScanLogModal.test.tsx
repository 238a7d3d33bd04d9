import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTestShell, type CollectorTestShell } from '../../../test/collectorTestShell';
import type { BleDebugLogEntry } from '../../bridge';
import { I18nProvider } from '../../i18n';
import { BleScanLogModal } from './BleScanLogModal';
import { ID_HISTORY_STORAGE_KEY } from '../../shared/storageKeys';

let shell: CollectorTestShell;
let setOpen: (open: boolean) => void;
let closes = 0;

function Host({ scanActive = true }: { scanActive?: boolean }) {
  const [open, set] = useState(true);
  setOpen = set;
  return (
    <BleScanLogModal
      open={open}
      scanActive={scanActive}
      onClose={() => {
        closes++;
        set(false);
      }}
    />
  );
}

const mount = (scanActive = true) =>
  render(
    <I18nProvider>
      <Host scanActive={scanActive} />
    </I18nProvider>,
  );
// Each shown line is an element of its own; a hint is the area's bare text.
const logText = () => {
  const area = screen.getByTestId('ble-log');
  return area.childElementCount > 0 ? [...area.children].map((l) => l.textContent).join('\n') : area.textContent;
};
const line = (over: Partial<BleDebugLogEntry>): BleDebugLogEntry => ({
  iso: '2026-03-01 10:00:00',
  trace: 'updated',
  id: 'AA:BB:CC:DD:EE:01',
  localName: null,
  rssi: -70,
  detail: null,
  ...over,
});
const emit = (entry: BleDebugLogEntry) => act(() => shell.emit('ble-debug-log', entry));
const flush = () => act(async () => {});
const escape = () => act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));

beforeEach(() => {
  localStorage.clear();
  closes = 0;
  shell = installTestShell({ answers: {} });
});
afterEach(() => {
  cleanup();
  delete window.__collector;
});

describe('the BLE debug panel', () => {
  it('hints before a collection, shows arriving lines, and starts empty again after closing', async () => {
    mount(false);
    await flush();
    expect(screen.getByText(/Collection has not started/)).toBeTruthy();
    expect(logText()).toMatch(/^Start collection first/);
    emit(line({ detail: '<img src=x onerror=alert(1)>' }));
    expect(logText()).toBe('[2026-03-01 10:00:00] updated        AA:BB:CC:DD:EE:01 — RSSI:-70 | <img src=x onerror=alert(1)>');
    expect(document.querySelector('img')).toBeNull();

    act(() => setOpen(false));
    expect(shell.listenerCount('ble-debug-log')).toBe(0);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => setOpen(true));
    await flush();
    expect(logText()).toMatch(/^Start collection first/);
    expect(shell.listenerCount('ble-debug-log')).toBe(1);
  });

  it('narrows to counters and by id, and says why nothing is left', async () => {
    mount();
    await flush();
    expect(logText()).toMatch(/^Waiting for adverts/);
    emit(line({ id: '—', trace: 'scan_start', detail: 'started' }));
    emit(line({ id: 'AA:BB:CC:DD:EE:01', trace: 'mfg_data', detail: 'Pelmora CID 0x07D7 laps' }));
    emit(line({ id: '11:22:33:44:55:66', localName: 'Phone' }));
    fireEvent.click(screen.getByLabelText('Counters only'));
    expect(logText()?.split('\n')).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText('e.g. AA:BB:CC:DD:EE:FF'), { target: { value: '55:66' } });
    expect(logText()).toBe('No log lines for device ID «55:66».');
    fireEvent.click(screen.getByLabelText('Counters only'));
    expect(logText()).toContain('11:22:33:44:55:66 Phone');
  });

  it('shows a failed subscription in the notice strip and stays usable', async () => {
    shell.failListens('no bridge');
    mount();
    await flush();
    expect(screen.getByRole('alert').textContent).toMatch(/Could not subscribe.*: no bridge$/);
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(closes).toBe(1);
  });

  it('shows the metrics summary or its failure, each press replacing the last', async () => {
    shell.answer('ble_get_connection_metrics', { reject: 'adapter busy' });
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Connection stats' }));
    await flush();
    expect(screen.getByTestId('ble-metrics').textContent).toBe('Could not read stats: adapter busy');
    shell.answer('ble_get_connection_metrics', {
      value: { gattSampleCount: 0, initSampleCount: 0, avgResolveMs: 0, avgConnectMs: 0, avgDiscoverMs: 0, avgSetupMs: 0, avgGattTotalMs: 0, p95GattTotalMs: 0, avgInitTotalMs: null, discoverSkipRatePct: 0 },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Connection stats' }));
    await flush();
    expect(screen.getByTestId('ble-metrics').textContent).toMatch(/^No GATT samples yet/);
  });

  it('closes the history list on the first Escape and the panel on the second', async () => {
    localStorage.setItem(ID_HISTORY_STORAGE_KEY, JSON.stringify(['AA:BB', 'cc:dd']));
    mount();
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Recent device IDs' }));
    expect(screen.getAllByRole('option')).toHaveLength(2);
    escape();
    expect(screen.queryByRole('option')).toBeNull();
    expect(closes).toBe(0);
    escape();
    expect(closes).toBe(1);
  });

  it('picks, forgets and remembers ids through the history list', async () => {
    localStorage.setItem(ID_HISTORY_STORAGE_KEY, JSON.stringify(['AA:BB', 'cc:dd']));
    mount();
    await flush();
    const field = screen.getByPlaceholderText('e.g. AA:BB:CC:DD:EE:FF') as HTMLInputElement;
    fireEvent.click(screen.getByRole('button', { name: 'Recent device IDs' }));
    fireEvent.click(screen.getByRole('button', { name: 'Remove AA:BB from history' }));
    expect(screen.getAllByRole('option')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'cc:dd' }));
    expect(field.value).toBe('cc:dd');
    expect(screen.queryByRole('option')).toBeNull();
    fireEvent.change(field, { target: { value: ' ee:ff ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(JSON.parse(localStorage.getItem(ID_HISTORY_STORAGE_KEY) ?? '')).toEqual(['ee:ff', 'cc:dd']);
  });

  it('moves with a drag on its header but not from its buttons', async () => {
    mount();
    await flush();
    const dialog = screen.getByRole('dialog');
    const header = screen.getByText('BLE debug log').parentElement as HTMLElement;
    fireEvent.pointerDown(header, { pointerId: 1, clientX: 100, clientY: 100 });
    fireEvent.pointerMove(header, { pointerId: 1, clientX: 130, clientY: 80 });
    fireEvent.pointerUp(header, { pointerId: 1 });
    expect(dialog.style.transform).toBe('translate(30px, -20px)');
    fireEvent.pointerDown(screen.getByRole('button', { name: 'Clear' }), { pointerId: 2, clientX: 0, clientY: 0 });
    fireEvent.pointerMove(header, { pointerId: 2, clientX: 50, clientY: 50 });
    expect(dialog.style.transform).toBe('translate(30px, -20px)');
  });
});
