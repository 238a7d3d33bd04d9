// Records exchanged with the core, with the keys the core writes and reads.

/** One sample the page sends with append_device_samples; recordedAt is local "yyyy-MM-dd HH:mm:ss". */
export interface DeviceSampleRow {
  deviceId: string;
  incremental: number;
  todayCount: number;
  synced: boolean;
  speed: number;
  recordedAt: string;
}

/** The latest stored sample of a visible device; updatedAt is its time as stored. */
export interface DeviceTableRow {
  id: string;
  name: string;
  incremental: number;
  todayCount: number;
  updatedAt: string;
  synced: boolean;
  speed: number | null;
}

/** A demo device row: a table row with a made-up signal strength. */
export interface DemoDeviceTableRow extends DeviceTableRow {
  rssi: number;
}

export interface SampleDevice {
  deviceId: string;
  name: string;
}

export interface ChartSample {
  capturedAtMs: number;
  dateKey: string;
  dayIndex: number;
  laps: number;
}

export interface ChartSeries {
  deviceId: string;
  name: string;
  samples: ChartSample[];
}

export interface MotionEventRecord {
  deviceId: string;
  name: string;
  startAtMs: number;
  endAtMs: number;
  dateKey: string;
  dayIndex: number;
  lapsSum: number;
  durationSec: number;
}

export interface MotionBackfillCheck {
  initialized: boolean;
  shouldRun: boolean;
}

export interface MotionBackfillResult {
  performed: boolean;
  importedEvents: number;
}

export interface DemoDatasetResult {
  created: boolean;
  rows: number;
  devices: number;
}

/** Days are written "yyyy-MM-dd". */
export type ExportFilter =
  | { kind: 'all' }
  | { kind: 'single'; date: string }
  | { kind: 'range'; from: string; to: string };

export type ExportDataType = 'trend' | 'motion';

export interface ExportDevicesArgs {
  filter: ExportFilter;
  /** null means every device. */
  deviceIds: string[] | null;
  mergeByHour: boolean;
  dataType: ExportDataType;
  /** Sent for "motion" only. */
  minLaps?: number;
}

export interface SaveChartPngArgs {
  /** The PNG in Base64, without a data-URL prefix. */
  pngBase64: string;
  defaultFileName: string;
}

/** The pelmora-device event: one device's latest decoded state. */
export interface PelmoraDevicePayload {
  id: string;
  name: string;
  incremental: number;
  todayCount: number;
  broadcastDateYyyymmdd: number | null;
  updatedAt: string;
  synced: boolean;
  initReady: boolean;
  rssi: number | null;
}

/** device-init-ready (name empty when none was read) and device-name-updated. */
export interface DeviceNameNotice {
  deviceId: string;
  name: string;
}

/** flash-led-started. */
export interface DeviceIdNotice {
  deviceId: string;
}

/** One line of the ble-debug-log event; id is "—" on lines about no single device. */
export interface BleDebugLogEntry {
  iso: string;
  trace: string;
  id: string;
  localName: string | null;
  rssi: number | null;
  detail: string | null;
}

/** download-failed: a file the page handed to the window's download (the fallback CSV) was not saved. */
export interface DownloadFailure {
  /** Where the window tried to save it. */
  path: string;
  /** Why it was not saved. */
  error: string;
}

/** update-download-progress; percent is null while the size is unknown. */
export interface UpdateDownloadProgress {
  received: number;
  total: number | null;
  percent: number | null;
}
