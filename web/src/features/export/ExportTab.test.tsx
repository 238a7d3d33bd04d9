import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestShell } from '../../../test/collectorTestShell';
import { I18nProvider } from '../../i18n';
import { AppDialogProvider } from '../../ui';
import type { ChartFilters } from '../../shared/filters';
import { ExportTab, type ExportTabProps } from './ExportTab';

const WAIT = { timeout: 15_000 };

const day = new Date(2026, 11, 14);
const filters: ChartFilters = {
  deviceCatalog: [],
  appliedDeviceIds: null,
  setAppliedDeviceIds: vi.fn(),
  rangeDateFrom: day,
  rangeDateTo: day,
  setCalendarRangeManual: vi.fn(),
  setCalendarPopoverOpen: vi.fn(),
  exportSelection: { kind: 'single', date: day },
  resetCalendarRange: vi.fn(),
  resetCalendarToEmpty: vi.fn(),
  applyChartMetaFromSeries: vi.fn(),
};

function mount(over: Partial<ExportTabProps> = {}) {
  const props: ExportTabProps = { filters, useDemoDatabase: false, demoDataReady: false, rowsForFallbackCsv: [], ...over };
  const view = render(
    <I18nProvider>
      <AppDialogProvider>
        <ExportTab {...props} />
      </AppDialogProvider>
    </I18nProvider>,
  );
  return (next: Partial<ExportTabProps>) =>
    view.rerender(
      <I18nProvider>
        <AppDialogProvider>
          <ExportTab {...props} {...next} />
        </AppDialogProvider>
      </I18nProvider>,
    );
}

const exportButton = () => screen.getByTestId('export-button') as HTMLButtonElement;
const dialogText = () => screen.queryByTestId('app-dialog')?.textContent ?? null;

afterEach(() => {
  cleanup();
  delete window.__collector;
});

describe('the export tab', () => {
  it('stays disabled in demo mode until the demo rows have loaded, then calls the demo command', async () => {
    const shell = installTestShell({ answers: { demo_export_devices_save_as: { value: '/tmp/demo.csv' } } });
    const rerender = mount({ useDemoDatabase: true, demoDataReady: false });
    expect(exportButton().disabled).toBe(true);
    expect((screen.getByTestId('export-type-motion') as HTMLButtonElement).disabled).toBe(true);
    rerender({ useDemoDatabase: true, demoDataReady: true });
    act(() => exportButton().click());
    await vi.waitFor(() => expect(dialogText()).toContain('/tmp/demo.csv'), WAIT);
    expect(shell.callsOf('demo_export_devices_save_as')).toEqual([
      { args: { filter: { kind: 'single', date: '2026-12-14' }, deviceIds: null, mergeByHour: false, dataType: 'trend' } },
    ]);
  });

  it('sends a clamped whole minLaps for motion, refuses a second click while running and waits for the alert', async () => {
    const shell = installTestShell({ answers: { export_devices_save_as: { pending: true } } });
    mount();
    act(() => screen.getByTestId('export-merge').click());
    act(() => screen.getByTestId('export-type-motion').click());
    const laps = screen.getByTestId('export-min-laps') as HTMLInputElement;
    fireEvent.change(laps, { target: { value: '1e400' } });
    expect(laps.value).toBe('0');
    fireEvent.change(laps, { target: { value: '3.7' } });
    act(() => exportButton().click());
    act(() => exportButton().click());
    await vi.waitFor(() => expect(exportButton().textContent).toBe('Exporting…'), WAIT);
    expect(shell.callsOf('export_devices_save_as')).toEqual([
      { args: { filter: { kind: 'single', date: '2026-12-14' }, deviceIds: null, mergeByHour: false, dataType: 'motion', minLaps: 3 } },
    ]);
    act(() => void shell.rejectPending('export_devices_save_as', 'no motion events to export'));
    await vi.waitFor(() => expect(dialogText()).toContain('Export failed: no motion events to export'), WAIT);
    expect(exportButton().disabled).toBe(true);
    act(() => screen.getByRole('button', { name: 'OK' }).click());
    await vi.waitFor(() => expect(exportButton().disabled).toBe(false), WAIT);
  });

  it('says so when the window could not write the fallback CSV, with the cause and the path it tried', async () => {
    const shell = installTestShell();
    mount();
    await vi.waitFor(() => expect(shell.listenerCount('download-failed')).toBe(1), WAIT);
    const path = '/home/user/Downloads/kestrova-trend-export_day_ui_2026-12-14_0930.csv';
    act(() => shell.emit('download-failed', { path, error: 'No space left on device' }));
    expect(dialogText()).toBe(`The CSV from the current table was not saved: No space left on device\n${path}OK`);
  });
});
