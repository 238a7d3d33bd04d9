import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTestShell, type CommandAnswer } from '../../../test/collectorTestShell';
import { I18nProvider } from '../../i18n';
import { AppDialogProvider } from '../../ui';
import { CollectionPanel } from './CollectionPanel';

const NO_ADAPTER = '未检测到蓝牙适配器。请确认电脑内置或外接了蓝牙硬件，并已在系统设置中开启蓝牙。';

const reports: boolean[] = [];
const intervals: number[] = [];
let setDemo: (on: boolean, hydrating?: boolean) => void = () => {};

function Harness() {
  const [collecting, setCollecting] = useState(false);
  const [intervalMin, setIntervalMin] = useState(1);
  const [demo, setDemoState] = useState({ on: false, hydrating: false });
  setDemo = (on, hydrating = false) => setDemoState({ on, hydrating });
  return (
    <CollectionPanel
      intervalMin={intervalMin}
      onIntervalMinChange={(m) => {
        intervals.push(m);
        setIntervalMin(m);
      }}
      collecting={collecting && !demo.on}
      onCollectionChange={(on) => {
        reports.push(on);
        setCollecting(on);
      }}
      demoPresentationMode={demo.on}
      demoHydrateBusy={demo.hydrating}
    />
  );
}

function renderPanel(answers: Record<string, CommandAnswer>) {
  const shell = installTestShell({ answers });
  render(
    <I18nProvider>
      <AppDialogProvider>
        <Harness />
      </AppDialogProvider>
    </I18nProvider>,
  );
  return shell;
}

const button = () => screen.getByTestId('collection-toggle') as HTMLButtonElement;
const indicator = () => screen.queryByTestId('collecting-indicator');
const alertText = () => screen.queryByRole('alertdialog')?.querySelector('p')?.textContent ?? null;
const closeAlert = () => fireEvent.click(screen.getByRole('button', { name: 'OK' }));

beforeEach(() => {
  localStorage.clear();
  reports.length = 0;
  intervals.length = 0;
});
afterEach(() => {
  cleanup();
  delete window.__collector;
});

describe('start and stop', () => {
  it('checks the adapter, then starts the scan; stop ends it; the button follows the four states', async () => {
    const shell = renderPanel({ ble_check_adapter: { pending: true }, ble_start_scan: { value: null }, ble_stop_scan: { pending: true } });
    expect(button().textContent).toBe('Start collection');
    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe('Checking Bluetooth…'));
    expect(button().disabled).toBe(true);
    fireEvent.click(button());
    expect(shell.callsOf('ble_check_adapter')).toHaveLength(1);
    expect(shell.callsOf('ble_start_scan')).toHaveLength(0);
    await act(async () => void shell.resolvePending('ble_check_adapter'));
    await waitFor(() => expect(button().textContent).toBe('Stop collection'));
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['ble_check_adapter', {}],
      ['ble_start_scan', {}],
    ]);
    expect(reports).toEqual([true]);
    expect(indicator()?.getAttribute('aria-label')).toBe('Collection running');

    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe('Working…'));
    // Hidden while the stop is in progress.
    expect(indicator()).toBeNull();
    await act(async () => void shell.resolvePending('ble_stop_scan'));
    await waitFor(() => expect(button().textContent).toBe('Start collection'));
    expect(reports).toEqual([true, false]);
    expect(indicator()).toBeNull();
  });

  it('without an adapter: the adapter text in the check alert, no scan asked for, idle after the alert', async () => {
    const shell = renderPanel({ ble_check_adapter: { reject: NO_ADAPTER }, ble_start_scan: { value: null } });
    fireEvent.click(button());
    await waitFor(() => expect(alertText()).toContain(NO_ADAPTER));
    expect(alertText()).toMatch(/^Bluetooth is unavailable/);
    // Busy until the alert is closed.
    expect(button().textContent).toBe('Checking Bluetooth…');
    closeAlert();
    await waitFor(() => expect(button().textContent).toBe('Start collection'));
    expect(shell.callsOf('ble_start_scan')).toHaveLength(0);
    expect(reports).toEqual([]);
  });

  it('a shell that does not know ble_start_scan: the desktop-window alert although the check passed', async () => {
    renderPanel({ ble_check_adapter: { value: null } });
    fireEvent.click(button());
    await waitFor(() => expect(alertText()).toBe('Bluetooth scanning must run inside the desktop app window. Command ble_start_scan not found'));
    closeAlert();
    await waitFor(() => expect(button().textContent).toBe('Start collection'));
    expect(reports).toEqual([]);
  });

  it('a failed stop shows the desktop-window alert and stays collecting, the indicator back', async () => {
    renderPanel({ ble_check_adapter: { value: null }, ble_start_scan: { value: null }, ble_stop_scan: { reject: 'lane closed' } });
    fireEvent.click(button());
    await waitFor(() => expect(button().textContent).toBe('Stop collection'));
    fireEvent.click(button());
    await waitFor(() => expect(alertText()).toBe('Bluetooth scanning must run inside the desktop app window. lane closed'));
    closeAlert();
    await waitFor(() => expect(button().textContent).toBe('Stop collection'));
    expect(indicator()).not.toBeNull();
    expect(reports).toEqual([true]);
  });
});

describe('demo mode', () => {
  it('refuses the button and the field, and is disabled while the demo rows load', async () => {
    const shell = renderPanel({});
    act(() => setDemo(true, true));
    expect(button().disabled).toBe(true);
    act(() => setDemo(true, false));
    fireEvent.click(button());
    await waitFor(() => expect(alertText()).toBe('Demo version only — this feature is unavailable.'));
    closeAlert();
    const field = screen.getByLabelText('Interval (minutes)') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '7' } });
    await waitFor(() => expect(alertText()).toBe('Demo version only — this feature is unavailable.'));
    expect(field.value).toBe('1');
    expect(intervals).toEqual([]);
    expect(shell.calls).toEqual([]);
  });

  it('a scan that finishes starting after demo mode began is stopped again and not reported', async () => {
    const shell = renderPanel({ ble_check_adapter: { pending: true }, ble_start_scan: { value: null }, ble_stop_scan: { value: null } });
    fireEvent.click(button());
    act(() => setDemo(true));
    await act(async () => void shell.resolvePending('ble_check_adapter'));
    await waitFor(() => expect(shell.callsOf('ble_stop_scan')).toHaveLength(1));
    expect(reports).toEqual([]);
    expect(button().textContent).toBe('Start collection');
  });
});

describe('the interval field', () => {
  it('hands every accepted interval over, 1 for what is not a number of at least 1', () => {
    renderPanel({});
    const field = screen.getByLabelText('Interval (minutes)') as HTMLInputElement;
    expect(field.id).toBe('interval-min');
    for (const text of ['0', '-4', '', '2.5', '1e400']) fireEvent.change(field, { target: { value: text } });
    expect(intervals).toEqual([1, 1, 1, 2.5, 1]);
    // The field keeps the text being typed and shows the accepted interval once it loses focus.
    fireEvent.change(field, { target: { value: '' } });
    expect(field.value).toBe('');
    fireEvent.blur(field);
    expect(field.value).toBe('1');
  });
});
