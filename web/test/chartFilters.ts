// A fixed chart-filter state for page tests of the panels that take one: the given days, every
// device, and spies for the calls a panel makes.
import { vi } from 'vitest';
import type { ChartFilters } from '../src/shared/filters';

export function chartFiltersFor(from: Date, to: Date = from): ChartFilters {
  return {
    deviceCatalog: [],
    appliedDeviceIds: null,
    setAppliedDeviceIds: vi.fn(),
    rangeDateFrom: from,
    rangeDateTo: to,
    setCalendarRangeManual: vi.fn(),
    setCalendarPopoverOpen: vi.fn(),
    exportSelection: { kind: 'range', from, to },
    resetCalendarRange: vi.fn(),
    resetCalendarToEmpty: vi.fn(),
    applyChartMetaFromSeries: vi.fn(),
  };
}
