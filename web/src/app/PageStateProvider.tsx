// The page-wide state the panels share: device rows (live and demo), hidden ids, the collection and
// its interval, demo mode, and what a running collection does (device events, the tick timer).
// Panels do not read this directly: App.tsx maps it onto each panel's properties.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  SubscriptionScope,
  errorText,
  invokeCommand,
  isDesktopShell,
  type DeviceNameNotice,
  type PelmoraDevicePayload,
} from '../bridge';
import { useI18n } from '../i18n';
import { useAppDialog } from '../ui';
import { buildSampleRows, localTimestampText, samplingIntervalMin, tickPeriodMs, uploadSamples } from '../features/collection/sampleRows';
import { demoRowFromTable, liveChartInvalidateKey, liveRowFromTable, type PageDeviceRow } from '../shared/pageRows';
import { takeLiveRowsRead } from './startupReads';

export interface PageState {
  /** Whether the page runs inside the desktop shell; fixed at the first render. */
  desktopShell: boolean;
  /** Demo mode: always outside the desktop shell, else while the user's demo switch is on. */
  demoPresentationMode: boolean;
  /** The user's demo switch. */
  demoPreviewOpen: boolean;
  /** The demo rows are being loaded. */
  demoHydrateBusy: boolean;
  /** Demo mode is on and its rows have finished loading. */
  demoDataReady: boolean;
  /** The rows the table and the fallback CSV show: demo rows in demo mode, else live rows. */
  shownRows: readonly PageDeviceRow[];
  liveRows: readonly PageDeviceRow[];
  hiddenIds: ReadonlySet<string>;
  collecting: boolean;
  intervalMin: number;
  /** Changes whenever a live row's id, sample time, day count or increment changes. */
  liveChartInvalidateKey: string;

  /** The collection panel reports a started (true) or stopped (false) collection. */
  onCollectionChange: (collecting: boolean) => void;
  onIntervalMinChange: (minutes: number) => void;
  /** A row's collect switch; no command is sent. */
  onCollectChange: (id: string, collect: boolean) => void;
  /** Takes a device off the table and remembers it as hidden. */
  onRemoveDevice: (id: string) => void;
  /** Ends a collection before a factory reset: ble_stop_scan (failure ignored), then collecting off. */
  onStopCollecting: () => Promise<void>;
  /** After the live samples were deleted: forget hidden ids and rows; read again when live mode next begins. */
  onAfterLiveClear: () => void;
  onToggleDemoPreview: () => void;
  setDemoPreviewOpen: (open: boolean) => void;
}

const PageStateContext = createContext<PageState | null>(null);

const ignore = () => {};

export function PageStateProvider({ children }: { children: ReactNode }) {
  const [desktopShell] = useState(isDesktopShell);
  const dialog = useAppDialog();
  const { t } = useI18n();
  const tRef = useRef(t);
  tRef.current = t;

  const [demoPreviewOpen, setDemoPreviewOpenState] = useState(false);
  const demoPreviewRef = useRef(demoPreviewOpen);
  demoPreviewRef.current = demoPreviewOpen;
  const demoPresentationMode = !desktopShell || demoPreviewOpen;
  const [demoHydrateBusy, setDemoHydrateBusy] = useState(demoPresentationMode);
  const [demoRows, setDemoRows] = useState<readonly PageDeviceRow[]>([]);
  const [liveRows, setLiveRowsState] = useState<readonly PageDeviceRow[]>([]);
  const [hiddenIds, setHiddenIdsState] = useState<ReadonlySet<string>>(new Set());
  const [collecting, setCollecting] = useState(false);
  const [intervalMin, setIntervalMin] = useState(1);

  // Synchronous copies: the tick and the event handlers always read the latest values, never the
  // ones captured when their timer or subscription was set up.
  const liveRowsRef = useRef<readonly PageDeviceRow[]>([]);
  const hiddenRef = useRef<ReadonlySet<string>>(new Set());
  const demoModeRef = useRef(demoPresentationMode);
  demoModeRef.current = demoPresentationMode;
  const intervalRef = useRef(intervalMin);
  intervalRef.current = intervalMin;
  const collectingRef = useRef(false);
  const liveRowsLoaded = useRef(false);
  const recordCache = useRef(new Map<string, PelmoraDevicePayload>());
  const lastLaps = useRef<ReadonlyMap<string, number>>(new Map());
  const listedIds = useRef<ReadonlySet<string>>(new Set());
  const storeFailing = useRef(false);
  const dialogRef = useRef(dialog);
  dialogRef.current = dialog;

  const setLiveRows = useCallback((next: readonly PageDeviceRow[]) => {
    liveRowsRef.current = next;
    setLiveRowsState(next);
  }, []);
  const setHiddenIds = useCallback((next: ReadonlySet<string>) => {
    hiddenRef.current = next;
    setHiddenIdsState(next);
  }, []);
  const patchLiveRow = useCallback(
    (id: string, patch: (row: PageDeviceRow) => PageDeviceRow) => {
      if (!liveRowsRef.current.some((r) => r.id === id)) return;
      setLiveRows(liveRowsRef.current.map((r) => (r.id === id ? patch(r) : r)));
    },
    [setLiveRows],
  );

  const tick = useCallback(() => {
    if (demoModeRef.current) return;
    const { nextRows, nextLastLaps } = buildSampleRows(
      liveRowsRef.current,
      recordCache.current,
      lastLaps.current,
      samplingIntervalMin(intervalRef.current),
      localTimestampText(),
    );
    const kept = nextRows.filter((r) => !hiddenRef.current.has(r.id));
    lastLaps.current = nextLastLaps;
    listedIds.current = new Set(kept.map((r) => r.id));
    setLiveRows(kept);
    uploadSamples(kept, (failure) => {
      // Storage that fails is said once, and again only after it has worked in between: a
      // collection that cannot be stored must not look as if it were.
      if (failure === null) {
        storeFailing.current = false;
      } else if (!storeFailing.current) {
        storeFailing.current = true;
        void dialogRef.current.alert(tRef.current('collect.storeFail', { error: errorText(failure) }));
      }
    });
  }, [setLiveRows]);

  const onCollectionChange = useCallback(
    (on: boolean) => {
      if (on === collectingRef.current) return;
      collectingRef.current = on;
      recordCache.current = new Map();
      if (on) {
        lastLaps.current = new Map();
        listedIds.current = new Set();
        setLiveRows(liveRowsRef.current.map((r) => ({ ...r, live: false, rssi: null, initReady: false })));
      }
      setCollecting(on);
    },
    [setLiveRows],
  );

  // Start-up read of the live rows: once per page (again only after a live clear), in live mode.
  useEffect(() => {
    if (demoPresentationMode || !desktopShell || liveRowsLoaded.current) return;
    let cancelled = false;
    takeLiveRowsRead().then(
      ([rows, hidden]) => {
        if (cancelled) return;
        liveRowsLoaded.current = true;
        setHiddenIds(new Set(Array.isArray(hidden) ? hidden : []));
        setLiveRows(Array.isArray(rows) ? rows.map(liveRowFromTable) : []);
      },
      () => {
        if (!cancelled) liveRowsLoaded.current = true;
      },
    );
    return () => {
      cancelled = true;
    };
  }, [demoPresentationMode, desktopShell, setHiddenIds, setLiveRows]);

  // Each time demo mode begins: a running collection ends, and the demo rows load afresh.
  useEffect(() => {
    if (!demoPresentationMode) return;
    let cancelled = false;
    // The scan is stopped whatever the page believes: after a reload the core may still scan.
    if (desktopShell) invokeCommand('ble_stop_scan').catch(ignore);
    if (collectingRef.current) onCollectionChange(false);
    setDemoHydrateBusy(true);
    (async () => {
      try {
        await invokeCommand('demo_ensure_dataset');
        const rows = await invokeCommand('demo_get_device_table_rows');
        if (cancelled) return;
        setDemoRows(Array.isArray(rows) ? rows.map(demoRowFromTable) : []);
        setDemoHydrateBusy(false);
      } catch (error) {
        if (cancelled) return;
        setDemoRows([]);
        setDemoHydrateBusy(false);
        setDemoPreviewOpenState(false);
        void dialog.alert(tRef.current('app.demoRowsLoadFail', { error: errorText(error) }));
      }
    })();
    return () => {
      cancelled = true;
      setDemoRows([]);
      setDemoHydrateBusy(false);
    };
  }, [demoPresentationMode, desktopShell, dialog, onCollectionChange]);

  // The device events of a running collection: one listener per event, all gone when it ends.
  useEffect(() => {
    if (!collecting) return;
    const scope = new SubscriptionScope();
    const onDevice = (payload: PelmoraDevicePayload) => {
      if (typeof payload?.id !== 'string') return;
      const id = payload.id;
      if (hiddenRef.current.has(id)) {
        const next = new Set(hiddenRef.current);
        next.delete(id);
        setHiddenIds(next);
        if (desktopShell) invokeCommand('unhide_device_from_list', { deviceId: id }).catch(ignore);
      }
      recordCache.current.set(id, payload);
      if (listedIds.current.has(id)) {
        patchLiveRow(id, (r) => ({
          ...r,
          live: true,
          name: payload.name,
          initReady: payload.initReady || r.initReady,
          rssi: payload.rssi ?? r.rssi,
        }));
      } else {
        tick();
      }
    };
    const onNameUpdated = ({ deviceId, name }: DeviceNameNotice) => {
      const cached = recordCache.current.get(deviceId);
      if (cached) recordCache.current.set(deviceId, { ...cached, name });
      patchLiveRow(deviceId, (r) => ({ ...r, name }));
    };
    const onInitReady = ({ deviceId, name }: DeviceNameNotice) => {
      const rename = typeof name === 'string' && name !== '' ? { name } : {};
      const cached = recordCache.current.get(deviceId);
      if (cached) recordCache.current.set(deviceId, { ...cached, initReady: true, ...rename });
      patchLiveRow(deviceId, (r) => ({ ...r, initReady: true, ...rename }));
    };
    scope.listen('pelmora-device', onDevice).catch(ignore);
    scope.listen('device-name-updated', onNameUpdated).catch(ignore);
    scope.listen('device-init-ready', onInitReady).catch(ignore);
    return () => scope.close();
  }, [collecting, desktopShell, patchLiveRow, setHiddenIds, tick]);

  // The tick timer, set again from the moment the interval changes.
  useEffect(() => {
    if (!collecting) return;
    const timer = window.setInterval(tick, tickPeriodMs(intervalMin));
    return () => window.clearInterval(timer);
  }, [collecting, intervalMin, tick]);

  const onCollectChange = useCallback(
    (id: string, collect: boolean) => patchLiveRow(id, (r) => ({ ...r, collect })),
    [patchLiveRow],
  );

  const onRemoveDevice = useCallback(
    (id: string) => {
      setHiddenIds(new Set([...hiddenRef.current, id]));
      recordCache.current.delete(id);
      const listed = new Set(listedIds.current);
      listed.delete(id);
      listedIds.current = listed;
      const laps = new Map(lastLaps.current);
      laps.delete(id);
      lastLaps.current = laps;
      setLiveRows(liveRowsRef.current.filter((r) => r.id !== id));
      if (desktopShell) invokeCommand('hide_device_from_list', { deviceId: id }).catch(ignore);
    },
    [desktopShell, setHiddenIds, setLiveRows],
  );

  const onStopCollecting = useCallback(async () => {
    if (desktopShell) await invokeCommand('ble_stop_scan').catch(ignore);
    onCollectionChange(false);
  }, [desktopShell, onCollectionChange]);

  const onAfterLiveClear = useCallback(() => {
    setHiddenIds(new Set());
    liveRowsLoaded.current = false;
    setLiveRows([]);
  }, [setHiddenIds, setLiveRows]);

  const setDemoPreviewOpen = useCallback(
    (open: boolean) => {
      if (open && desktopShell) setDemoHydrateBusy(true);
      setDemoPreviewOpenState(open);
    },
    [desktopShell],
  );
  const onToggleDemoPreview = useCallback(() => setDemoPreviewOpen(!demoPreviewRef.current), [setDemoPreviewOpen]);

  const invalidateKey = useMemo(() => liveChartInvalidateKey(liveRows), [liveRows]);

  const value = useMemo<PageState>(
    () => ({
      desktopShell,
      demoPresentationMode,
      demoPreviewOpen,
      demoHydrateBusy,
      demoDataReady: demoPresentationMode && !demoHydrateBusy,
      shownRows: demoPresentationMode ? demoRows : liveRows,
      liveRows,
      hiddenIds,
      collecting,
      intervalMin,
      liveChartInvalidateKey: invalidateKey,
      onCollectionChange,
      onIntervalMinChange: setIntervalMin,
      onCollectChange,
      onRemoveDevice,
      onStopCollecting,
      onAfterLiveClear,
      onToggleDemoPreview,
      setDemoPreviewOpen,
    }),
    [
      desktopShell,
      demoPresentationMode,
      demoPreviewOpen,
      demoHydrateBusy,
      demoRows,
      liveRows,
      hiddenIds,
      collecting,
      intervalMin,
      invalidateKey,
      onCollectionChange,
      onCollectChange,
      onRemoveDevice,
      onStopCollecting,
      onAfterLiveClear,
      onToggleDemoPreview,
      setDemoPreviewOpen,
    ],
  );
  return <PageStateContext.Provider value={value}>{children}</PageStateContext.Provider>;
}

export function usePageState(): PageState {
  const value = useContext(PageStateContext);
  if (!value) throw new Error('usePageState must be used within PageStateProvider');
  return value;
}
