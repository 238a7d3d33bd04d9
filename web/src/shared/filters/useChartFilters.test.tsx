import { act, cleanup, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestShell, type CollectorTestShell } from '../../../test/collectorTestShell';
import { I18nProvider } from '../../i18n';
import { dayKey } from './chartFilters';
import { FilterBar } from './FilterBar';
import { useChartFilters, type ChartFilters } from './useChartFilters';

let shell: CollectorTestShell;
const catalog = [
  { deviceId: 'AA:01', name: 'Wheel one' },
  { deviceId: 'AA:02', name: 'Wheel two' },
];
const flush = () => act(async () => {});
const rangeOf = (f: ChartFilters) => `${dayKey(f.rangeDateFrom)}..${dayKey(f.rangeDateTo)}`;

beforeEach(() => {
  shell = installTestShell({ answers: { list_sample_devices: { value: catalog }, demo_list_sample_devices: { value: [catalog[0]] } } });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.__collector;
});

describe('useChartFilters', () => {
  it('moves a following range to the new day within 30 s of midnight, but not a fixed one', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    vi.setSystemTime(new Date(2026, 2, 10, 23, 59, 45));
    const { result } = renderHook(() => useChartFilters({ demoPresentationMode: false, liveChartInvalidateKey: '' }));
    expect(rangeOf(result.current)).toBe('2026-03-10..2026-03-10');
    act(() => void vi.advanceTimersByTime(30_000));
    expect(rangeOf(result.current)).toBe('2026-03-11..2026-03-11');

    act(() => result.current.setCalendarRangeManual(new Date(2026, 2, 9), new Date(2026, 2, 7)));
    expect(rangeOf(result.current)).toBe('2026-03-07..2026-03-09');
    act(() => void vi.advanceTimersByTime(24 * 3600_000));
    expect(rangeOf(result.current)).toBe('2026-03-07..2026-03-09');
    act(() => result.current.resetCalendarRange());
    expect(rangeOf(result.current)).toBe('2026-03-12..2026-03-12');
  });

  it('reloads the catalog and returns to every device when the live rows change or the mode switches', async () => {
    const { result, rerender } = renderHook(({ demo, key }) => useChartFilters({ demoPresentationMode: demo, liveChartInvalidateKey: key }), { initialProps: { demo: false, key: 'k1' } });
    await flush();
    expect(result.current.deviceCatalog).toEqual(catalog);
    act(() => result.current.setAppliedDeviceIds(['AA:02']));
    act(() => result.current.setCalendarRangeManual(new Date(2020, 0, 1), new Date(2020, 0, 2)));
    rerender({ demo: false, key: 'k2' });
    expect(result.current.appliedDeviceIds).toBeNull();
    expect(rangeOf(result.current)).toBe('2020-01-01..2020-01-02');
    await flush();
    rerender({ demo: true, key: 'k2' });
    await flush();
    expect(result.current.deviceCatalog).toEqual([catalog[0]]);
    expect(rangeOf(result.current)).toBe(dayKey(new Date()) + '..' + dayKey(new Date()));
    expect(shell.calls.map((c) => c.cmd)).toEqual(['list_sample_devices', 'list_sample_devices', 'demo_list_sample_devices']);
  });

  it('keeps a failed catalog empty, and drops an answer overtaken by a newer load', async () => {
    shell.answer('list_sample_devices', { pending: true });
    const { result, rerender } = renderHook(({ key }) => useChartFilters({ demoPresentationMode: false, liveChartInvalidateKey: key }), { initialProps: { key: 'a' } });
    rerender({ key: 'b' });
    shell.resolvePending('list_sample_devices', [catalog[1]]);
    await flush();
    expect(result.current.deviceCatalog).toEqual([]);
    shell.rejectPending('list_sample_devices', 'database busy');
    await flush();
    expect(result.current.deviceCatalog).toEqual([]);
  });
});

describe('the device dialog', () => {
  let filters: ChartFilters;
  function Bar() {
    filters = useChartFilters({ demoPresentationMode: false, liveChartInvalidateKey: '' });
    return <FilterBar filters={filters} presentation="chartPanel" />;
  }

  it('stores null when every device is chosen, the sorted ids otherwise, and nothing on cancel', async () => {
    render(
      <I18nProvider>
        <Bar />
      </I18nProvider>,
    );
    await flush();
    const open = () => fireEvent.click(screen.getByTestId('filter-devices'));
    expect(screen.getByTestId('filter-devices').textContent).toBe('Filter All (2)');

    open();
    fireEvent.click(screen.getByRole('button', { name: 'Clear selection' }));
    expect((screen.getByRole('button', { name: 'OK' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText(/Wheel two/));
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(filters.appliedDeviceIds).toEqual(['AA:02']);
    expect(screen.getByTestId('filter-devices').textContent).toBe('Filter 1/2');

    open();
    fireEvent.click(screen.getByRole('button', { name: 'Select all' }));
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(filters.appliedDeviceIds).toBeNull();

    open();
    fireEvent.click(screen.getByLabelText(/Wheel one/));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(filters.appliedDeviceIds).toBeNull();
  });

  it('is disabled and reads a dash with an empty catalog', async () => {
    shell.answer('list_sample_devices', { value: [] });
    render(
      <I18nProvider>
        <Bar />
      </I18nProvider>,
    );
    await flush();
    const button = screen.getByTestId('filter-devices') as HTMLButtonElement;
    expect([button.disabled, button.textContent]).toEqual([true, 'Filter —']);
  });
});

describe('the calendar dialog from the keyboard', () => {
  function Bar() {
    const filters = useChartFilters({ demoPresentationMode: false, liveChartInvalidateKey: '' });
    return <FilterBar filters={filters} presentation="chartPanel" />;
  }
  const key = (key: string, shiftKey = false) =>
    act(() => void (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true })));
  const stopName = () => {
    const at = document.activeElement as HTMLElement;
    return at.closest('[role="gridcell"], td') ? 'a day' : at.getAttribute('aria-label') || at.textContent;
  };

  it('Tab walks the month buttons, one day and the dialog buttons; Escape gives the focus back', async () => {
    render(
      <I18nProvider>
        <Bar />
      </I18nProvider>,
    );
    await flush();
    const rangeButton = screen.getByTestId('filter-range');
    act(() => rangeButton.focus());
    fireEvent.click(rangeButton);
    const dialog = screen.getByRole('dialog');
    act(() => dialog.querySelector<HTMLElement>('button')!.focus());
    const stops: (string | null)[] = [stopName()];
    for (let i = 0; i < 5; i++) {
      key('Tab');
      stops.push(stopName());
    }
    // The picker's own stops (its days rove with the arrow keys), then the dialog's buttons, round.
    expect(stops).toEqual(['Go to the Previous Month', 'Go to the Next Month', 'a day', 'Cancel', 'OK', 'Go to the Previous Month']);
    key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(rangeButton);
  });
});
