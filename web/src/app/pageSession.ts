// The page-wide session the panels share, as a plain store: device rows (live and demo), hidden
// ids, the collection and its interval, demo mode, and what a running collection does with the
// device events and the ticks. React reads it through subscribe/getSnapshot (PageStateProvider.tsx
// wires it, with the event subscriptions and the tick timer); everything it needs from outside
// comes in through SessionInputs, so tests drive it without React.
import type { CommandArgsParam, CommandName, CommandResults, DeviceNameNotice, PelmoraDevicePayload } from '../bridge';
import { errorText } from '../bridge';
import { buildSampleRows, localTimestampText, samplingIntervalMin, sampleRowsForUpload } from '../features/collection/sampleRows';
import type { Translate } from '../i18n';
import { demoRowFromTable, liveChartInvalidateKey, liveRowFromTable, type PageDeviceRow } from '../shared/pageRows';
import type { LiveRowsRead } from './startupReads';

export interface SessionInputs {
  /** Whether the page runs inside the desktop shell; fixed for the session's life. */
  desktopShell: boolean;
  invoke: <C extends CommandName>(command: C, ...args: CommandArgsParam<C>) => Promise<CommandResults[C]>;
  /** Shows an alert; the session does not wait for it. */
  alert: (message: string) => void;
  /** The active language's texts, looked up when a message is shown. */
  texts: Translate;
  /** The time a tick stamps on its rows. */
  now: () => Date;
  /** The live rows and hidden ids from storage (the start-up reads the first time). */
  readLiveRows: () => LiveRowsRead;
}

/** What the panels see; a new object after every change. */
export interface SessionSnapshot {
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
}

interface State {
  demoPreviewOpen: boolean;
  demoHydrateBusy: boolean;
  demoRows: readonly PageDeviceRow[];
  liveRows: readonly PageDeviceRow[];
  hiddenIds: ReadonlySet<string>;
  collecting: boolean;
  intervalMin: number;
}

const ignore = () => {};

export class PageSession {
  private state: State;
  private snapshot: SessionSnapshot;
  private readonly listeners = new Set<() => void>();

  // What a collection keeps between ticks (never shown, so outside the snapshot).
  private recordCache = new Map<string, PelmoraDevicePayload>();
  private lastLaps: ReadonlyMap<string, number> = new Map();
  private listedIds: ReadonlySet<string> = new Set();
  private storeFailing = false;
  private liveRowsLoaded = false;
  // Moves on whenever demo mode switches or the session stops: an answer of an older mode is dropped.
  private modeGeneration = 0;

  constructor(private readonly inputs: SessionInputs) {
    const demo = !inputs.desktopShell;
    this.state = {
      demoPreviewOpen: false,
      demoHydrateBusy: demo,
      demoRows: [],
      liveRows: [],
      hiddenIds: new Set(),
      collecting: false,
      intervalMin: 1,
    };
    this.snapshot = this.buildSnapshot(null);
  }

  // ---- the store interface ----

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): SessionSnapshot => this.snapshot;

  /** Begins the current mode: the live rows are read, or the demo rows loaded. */
  start(): void {
    this.enterMode();
  }

  /** Ends the session's asynchronous work; answers that arrive later change nothing. */
  stop(): void {
    this.modeGeneration++;
  }

  private get demoMode(): boolean {
    return !this.inputs.desktopShell || this.state.demoPreviewOpen;
  }

  private set(patch: Partial<State>): void {
    const before = this.snapshot;
    this.state = { ...this.state, ...patch };
    this.snapshot = this.buildSnapshot(before);
    for (const listener of [...this.listeners]) listener();
  }

  private buildSnapshot(before: SessionSnapshot | null): SessionSnapshot {
    const s = this.state;
    const demo = this.demoMode;
    return {
      desktopShell: this.inputs.desktopShell,
      demoPresentationMode: demo,
      demoPreviewOpen: s.demoPreviewOpen,
      demoHydrateBusy: s.demoHydrateBusy,
      demoDataReady: demo && !s.demoHydrateBusy,
      shownRows: demo ? s.demoRows : s.liveRows,
      liveRows: s.liveRows,
      hiddenIds: s.hiddenIds,
      collecting: s.collecting,
      intervalMin: s.intervalMin,
      // Recomputed only when the live rows changed.
      liveChartInvalidateKey:
        before && before.liveRows === s.liveRows ? before.liveChartInvalidateKey : liveChartInvalidateKey(s.liveRows),
    };
  }

  private patchLiveRow(id: string, patch: (row: PageDeviceRow) => PageDeviceRow): void {
    if (!this.state.liveRows.some((r) => r.id === id)) return;
    this.set({ liveRows: this.state.liveRows.map((r) => (r.id === id ? patch(r) : r)) });
  }

  // ---- modes ----

  private enterMode(): void {
    const generation = ++this.modeGeneration;
    if (this.demoMode) this.enterDemo(generation);
    else this.enterLive(generation);
  }

  /** Left for the other mode: what the old one still waits for is dropped. */
  private leaveMode(wasDemo: boolean): void {
    this.modeGeneration++;
    if (wasDemo) this.set({ demoRows: [], demoHydrateBusy: false });
  }

  // Live mode reads the stored rows once per page (again only after a live clear).
  private enterLive(generation: number): void {
    if (!this.inputs.desktopShell || this.liveRowsLoaded) return;
    this.inputs.readLiveRows().then(
      ([rows, hidden]) => {
        if (generation !== this.modeGeneration) return;
        this.liveRowsLoaded = true;
        this.set({
          hiddenIds: new Set(Array.isArray(hidden) ? hidden : []),
          liveRows: Array.isArray(rows) ? rows.map(liveRowFromTable) : [],
        });
      },
      () => {
        if (generation === this.modeGeneration) this.liveRowsLoaded = true;
      },
    );
  }

  // Each time demo mode begins: a running collection ends, and the demo rows load afresh.
  private enterDemo(generation: number): void {
    const { desktopShell, invoke } = this.inputs;
    // The scan is stopped whatever the page believes: after a reload the core may still scan.
    if (desktopShell) invoke('ble_stop_scan').catch(ignore);
    if (this.state.collecting) this.setCollecting(false);
    this.set({ demoHydrateBusy: true });
    void (async () => {
      try {
        await invoke('demo_ensure_dataset');
        const rows = await invoke('demo_get_device_table_rows');
        if (generation !== this.modeGeneration) return;
        this.set({ demoRows: Array.isArray(rows) ? rows.map(demoRowFromTable) : [], demoHydrateBusy: false });
      } catch (error) {
        if (generation !== this.modeGeneration) return;
        this.set({ demoRows: [], demoHydrateBusy: false });
        this.setDemoPreviewOpen(false);
        this.inputs.alert(this.inputs.texts('app.demoRowsLoadFail', { error: errorText(error) }));
      }
    })();
  }

  /** The user's demo switch (settings) or the trend chart's way back to live data. */
  readonly setDemoPreviewOpen = (open: boolean): void => {
    if (open === this.state.demoPreviewOpen) return;
    const wasDemo = this.demoMode;
    this.set({ demoPreviewOpen: open });
    if (this.demoMode === wasDemo) return;
    this.leaveMode(wasDemo);
    this.enterMode();
  };

  readonly toggleDemoPreview = (): void => this.setDemoPreviewOpen(!this.state.demoPreviewOpen);

  // ---- the collection ----

  /** The collection panel reports a started (true) or stopped (false) collection. */
  readonly setCollecting = (on: boolean): void => {
    if (on === this.state.collecting) return;
    this.recordCache = new Map();
    if (on) {
      this.lastLaps = new Map();
      this.listedIds = new Set();
      this.set({
        collecting: true,
        liveRows: this.state.liveRows.map((r) => ({ ...r, live: false, rssi: null, initReady: false })),
      });
    } else {
      this.set({ collecting: false });
    }
  };

  readonly setIntervalMin = (minutes: number): void => this.set({ intervalMin: minutes });

  /** Ends a collection before a factory reset: ble_stop_scan (failure ignored), then collecting off. */
  readonly stopCollecting = async (): Promise<void> => {
    if (this.inputs.desktopShell) await this.inputs.invoke('ble_stop_scan').catch(ignore);
    this.setCollecting(false);
  };

  /** One tick of the sampling clock: new rows from the latest records, one upload. */
  readonly tick = (): void => {
    if (this.demoMode) return;
    const { nextRows, nextLastLaps } = buildSampleRows(
      this.state.liveRows,
      this.recordCache,
      this.lastLaps,
      samplingIntervalMin(this.state.intervalMin),
      localTimestampText(this.inputs.now()),
    );
    const hidden = this.state.hiddenIds;
    const kept = nextRows.filter((r) => !hidden.has(r.id));
    this.lastLaps = nextLastLaps;
    this.listedIds = new Set(kept.map((r) => r.id));
    this.set({ liveRows: kept });
    this.upload(kept);
  };

  private upload(rows: readonly PageDeviceRow[]): void {
    const samples = sampleRowsForUpload(rows);
    if (samples.length === 0) return;
    this.inputs.invoke('append_device_samples', { samples }).then(
      () => {
        this.storeFailing = false;
      },
      (failure: unknown) => {
        // Storage that fails is said once, and again only after it has worked in between: a
        // collection that cannot be stored must not look as if it were.
        if (this.storeFailing) return;
        this.storeFailing = true;
        this.inputs.alert(this.inputs.texts('collect.storeFail', { error: errorText(failure) }));
      },
    );
  }

  // ---- device events of a running collection ----

  readonly deviceReported = (payload: PelmoraDevicePayload): void => {
    if (typeof payload?.id !== 'string') return;
    const id = payload.id;
    if (this.state.hiddenIds.has(id)) {
      const next = new Set(this.state.hiddenIds);
      next.delete(id);
      this.set({ hiddenIds: next });
      if (this.inputs.desktopShell) this.inputs.invoke('unhide_device_from_list', { deviceId: id }).catch(ignore);
    }
    this.recordCache.set(id, payload);
    if (this.listedIds.has(id)) {
      this.patchLiveRow(id, (r) => ({
        ...r,
        live: true,
        name: payload.name,
        initReady: payload.initReady || r.initReady,
        rssi: payload.rssi ?? r.rssi,
      }));
    } else {
      this.tick();
    }
  };

  readonly nameUpdated = ({ deviceId, name }: DeviceNameNotice): void => {
    const cached = this.recordCache.get(deviceId);
    if (cached) this.recordCache.set(deviceId, { ...cached, name });
    this.patchLiveRow(deviceId, (r) => ({ ...r, name }));
  };

  readonly initReady = ({ deviceId, name }: DeviceNameNotice): void => {
    const rename = typeof name === 'string' && name !== '' ? { name } : {};
    const cached = this.recordCache.get(deviceId);
    if (cached) this.recordCache.set(deviceId, { ...cached, initReady: true, ...rename });
    this.patchLiveRow(deviceId, (r) => ({ ...r, initReady: true, ...rename }));
  };

  // ---- the device table and the settings ----

  /** A row's collect switch; no command is sent. */
  readonly setCollect = (id: string, collect: boolean): void => this.patchLiveRow(id, (r) => ({ ...r, collect }));

  /** Takes a device off the table and remembers it as hidden. */
  readonly removeDevice = (id: string): void => {
    this.recordCache.delete(id);
    const listed = new Set(this.listedIds);
    listed.delete(id);
    this.listedIds = listed;
    const laps = new Map(this.lastLaps);
    laps.delete(id);
    this.lastLaps = laps;
    this.set({ hiddenIds: new Set([...this.state.hiddenIds, id]), liveRows: this.state.liveRows.filter((r) => r.id !== id) });
    if (this.inputs.desktopShell) this.inputs.invoke('hide_device_from_list', { deviceId: id }).catch(ignore);
  };

  /** After the live samples were deleted: forget hidden ids and rows; read again when live mode next begins. */
  readonly afterLiveClear = (): void => {
    this.liveRowsLoaded = false;
    this.set({ hiddenIds: new Set(), liveRows: [] });
  };
}
