import type {
  ChartSeries,
  DemoDatasetResult,
  DemoDeviceTableRow,
  DeviceSampleRow,
  DeviceTableRow,
  ExportDevicesArgs,
  MotionBackfillCheck,
  MotionBackfillResult,
  MotionEventRecord,
  SampleDevice,
  SaveChartPngArgs,
} from './types';

/** The argument object of a command that takes none. */
export type NoArgs = Record<string, never>;

/**
 * Every core command the page calls, with the argument keys it sends. This table is the page's
 * half of the command boundary: a C++ test reads the names below and checks that the core's
 * command table serves each of them, so keep one command per line.
 */
export interface CommandArgs {
  ble_check_adapter: NoArgs;
  ble_start_scan: NoArgs;
  ble_stop_scan: NoArgs;
  ble_is_device_connected: { deviceId: string };
  ble_flash_device_led: { deviceId: string };
  ble_set_device_name: { deviceId: string; name: string };
  ble_sync_device_time: { deviceId: string };
  ble_get_connection_metrics: NoArgs;
  append_device_samples: { samples: DeviceSampleRow[] };
  get_device_table_rows: NoArgs;
  list_hidden_device_ids: NoArgs;
  hide_device_from_list: { deviceId: string };
  unhide_device_from_list: { deviceId: string };
  motion_backfill_check_needed: NoArgs;
  motion_backfill_if_needed: NoArgs;
  demo_ensure_dataset: NoArgs;
  demo_get_device_table_rows: NoArgs;
  list_sample_devices: NoArgs;
  demo_list_sample_devices: NoArgs;
  get_live_chart_series: { deviceIds: string[] | null };
  demo_get_chart_series: { deviceIds: string[] | null };
  get_live_motion_events: { deviceIds: string[] | null; minLaps: number };
  save_chart_png_save_as: { args: SaveChartPngArgs };
  export_devices_save_as: { args: ExportDevicesArgs };
  demo_export_devices_save_as: { args: ExportDevicesArgs };
  clear_all_devices: NoArgs;
  export_live_database_save_as: NoArgs;
  factory_reset_application: NoArgs;
  get_log_enabled: NoArgs;
  set_log_enabled: { enabled: boolean };
  open_log_dir: NoArgs;
  clear_log_files: NoArgs;
  fetch_remote_update_config: NoArgs;
  download_update_installer: { url: string };
  launch_update_installer: { path: string };
  exit_app: NoArgs;
  open_shop_product_in_browser: { url: string };
}

export type CommandName = keyof CommandArgs;

/**
 * What each command answers. `unknown` where the panel that reads the answer checks its shape
 * itself (connection metrics, the update record). A saved path is null when the user cancelled.
 */
export interface CommandResults {
  ble_check_adapter: null;
  ble_start_scan: null;
  ble_stop_scan: null;
  ble_is_device_connected: boolean;
  ble_flash_device_led: string;
  ble_set_device_name: null;
  ble_sync_device_time: string;
  ble_get_connection_metrics: unknown;
  append_device_samples: null;
  get_device_table_rows: DeviceTableRow[];
  list_hidden_device_ids: string[];
  hide_device_from_list: null;
  unhide_device_from_list: null;
  motion_backfill_check_needed: MotionBackfillCheck;
  motion_backfill_if_needed: MotionBackfillResult;
  demo_ensure_dataset: DemoDatasetResult;
  demo_get_device_table_rows: DemoDeviceTableRow[];
  list_sample_devices: SampleDevice[];
  demo_list_sample_devices: SampleDevice[];
  get_live_chart_series: ChartSeries[];
  demo_get_chart_series: ChartSeries[];
  get_live_motion_events: MotionEventRecord[];
  save_chart_png_save_as: string | null;
  export_devices_save_as: string | null;
  demo_export_devices_save_as: string | null;
  clear_all_devices: number;
  export_live_database_save_as: string | null;
  factory_reset_application: null;
  get_log_enabled: boolean;
  set_log_enabled: null;
  open_log_dir: null;
  clear_log_files: number;
  fetch_remote_update_config: unknown;
  download_update_installer: string;
  launch_update_installer: null;
  exit_app: null;
  open_shop_product_in_browser: null;
}

/** The argument list of invokeCommand: optional for commands without arguments. */
export type CommandArgsParam<C extends CommandName> = CommandArgs[C] extends NoArgs
  ? [args?: CommandArgs[C]]
  : [args: CommandArgs[C]];

type SameKeys<A, B> = [keyof A] extends [keyof B] ? ([keyof B] extends [keyof A] ? true : false) : false;
type Assert<T extends true> = T;
/** Fails the type check when a command lacks its result type, or a result names no command. */
export type ResultsCoverCommands = Assert<SameKeys<CommandResults, CommandArgs>>;
