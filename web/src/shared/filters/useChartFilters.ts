import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand, type SampleDevice } from '../../bridge';
import {
  dateCheck,
  DATE_CHECK_MS,
  exportSelectionOf,
  manualRange,
  refreshFollowingRange,
  resetToToday,
  todayRange,
  type ExportSelection,
  type RangeState,
} from './chartFilters';

export interface ChartFilters {
  deviceCatalog: SampleDevice[];
  /** null: every device; otherwise a non-empty list sorted by UTF-16 code units. */
  appliedDeviceIds: string[] | null;
  setAppliedDeviceIds: (ids: string[] | null) => void;
  rangeDateFrom: Date;
  rangeDateTo: Date;
  setCalendarRangeManual: (a: Date, b: Date) => void;
  setCalendarPopoverOpen: (open: boolean) => void;
  exportSelection: ExportSelection;
  resetCalendarRange: () => void;
  resetCalendarToEmpty: () => void;
  applyChartMetaFromSeries: () => void;
}

/**
 * The one filter state of the charts and the export tab. The page shell creates it once and
 * hands it down, so the three always agree.
 */
export interface ChartFiltersInput {
  demoPresentationMode: boolean;
  /** Changes whenever a live row changes: the catalog reloads and a range that follows today is re-set. */
  liveChartInvalidateKey: string;
}

export function useChartFilters({ demoPresentationMode, liveChartInvalidateKey }: ChartFiltersInput): ChartFilters {
  const [deviceCatalog, setDeviceCatalog] = useState<SampleDevice[]>([]);
  const [appliedDeviceIds, setAppliedDeviceIds] = useState<string[] | null>(null);
  const [range, setRange] = useState<RangeState>(() => todayRange(new Date()));
  const calendarOpen = useRef(false);

  // A mode switch starts over with today; the first run is the start of the hook.
  const firstModeRun = useRef(true);
  useEffect(() => {
    if (firstModeRun.current) {
      firstModeRun.current = false;
      return;
    }
    setRange((r) => resetToToday(r, new Date()));
  }, [demoPresentationMode]);

  const firstKeyRun = useRef(true);
  useEffect(() => {
    if (firstKeyRun.current) {
      firstKeyRun.current = false;
      return;
    }
    setRange((r) => refreshFollowingRange(r, new Date(), calendarOpen.current));
  }, [liveChartInvalidateKey]);

  useEffect(() => {
    const check = () => setRange((r) => dateCheck(r, new Date()));
    check();
    const timer = setInterval(check, DATE_CHECK_MS);
    return () => clearInterval(timer);
  }, []);

  // Every tick that changes the live rows reloads the catalog and returns the choice to every device.
  useEffect(() => {
    let cancelled = false;
    setDeviceCatalog([]);
    setAppliedDeviceIds(null);
    invokeCommand(demoPresentationMode ? 'demo_list_sample_devices' : 'list_sample_devices').then(
      (devices) => {
        if (!cancelled) setDeviceCatalog(Array.isArray(devices) ? devices : []);
      },
      () => {
        // The charts and the export still work with every device; the device buttons stay disabled.
      },
    );
    return () => {
      cancelled = true;
    };
  }, [demoPresentationMode, liveChartInvalidateKey]);

  const setCalendarRangeManual = useCallback((a: Date, b: Date) => setRange((r) => manualRange(r, a, b, new Date())), []);
  const setCalendarPopoverOpen = useCallback((open: boolean) => {
    calendarOpen.current = open;
  }, []);
  const resetCalendarRange = useCallback(() => setRange((r) => resetToToday(r, new Date())), []);
  const applyChartMetaFromSeries = useCallback(() => setRange((r) => refreshFollowingRange(r, new Date(), calendarOpen.current)), []);

  const { from, to } = range;
  const exportSelection = useMemo(() => exportSelectionOf({ from, to }), [from, to]);

  return useMemo(
    () => ({
      deviceCatalog,
      appliedDeviceIds,
      setAppliedDeviceIds,
      rangeDateFrom: from,
      rangeDateTo: to,
      setCalendarRangeManual,
      setCalendarPopoverOpen,
      exportSelection,
      resetCalendarRange,
      resetCalendarToEmpty: resetCalendarRange,
      applyChartMetaFromSeries,
    }),
    [deviceCatalog, appliedDeviceIds, from, to, exportSelection, setCalendarRangeManual, setCalendarPopoverOpen, resetCalendarRange, applyChartMetaFromSeries],
  );
}
