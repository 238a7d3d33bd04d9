// The product's wiring: the table of the 40 commands the page can call and the storage steps of
// the setup hook. Bodies live in their modules; each entry names its body and its parameters in
// reading order.

#include "app_log/app_log.h"
#include "app_log/texts.h"
#include "app_update/installer_download.h"
#include "app_update/update_config.h"
#include "app_update/exit_app.h"
#include "app_update/installer_launch.h"
#include "ble/central/adv_key.h"
#include "ble/connection_query.h"
#include "ble/device_commands.h"
#include "ble/scan_control.h"
#include "ble/states.h"
#include "db/append.h"
#include "db/chart_series.h"
#include "db/clear.h"
#include "db/csv_export.h"
#include "db/database_copy.h"
#include "db/day_range.h"
#include "db/device_table.h"
#include "db/motion_backfill.h"
#include "db/motion_events_query.h"
#include "db/open_files.h"
#include "db/schema.h"
#include "db/state.h"
#include "demo_db/dataset.h"
#include "demo_db/export.h"
#include "demo_db/queries.h"
#include "demo_db/schema.h"
#include "net/https_client.h"
#include "shell/ble_host.h"
#include "shell/chart_save.h"
#include "shell/command_table.h"
#include "shell/factory_reset.h"
#include "shell/log_folder.h"
#include "shell/setup.h"
#include "shell/texts.h"
#include "shop_product/listing_fetch.h"
#include "shop_product/shop_url.h"

namespace collector::shell {
namespace {

using app_log::LogState;
using ble::AdapterState;
using ble::BleLink;
using ble::DeviceRegistry;
using ble::GattGate;
using ble::MetricsStore;
using ble::PrewarmState;
using ble::ScanRunning;
using db::DbState;
using db::DemoDbState;
using Ids = std::optional<std::vector<std::string>>;

bool get_log_enabled() { return app_log::log_enabled(); }

// The switch file lives in the application data folder, which the handle knows.
Status set_log_enabled(App& app, LogState& state, bool enabled) {
  return app_log::set_log_enabled(app_log::log_enabled_flag_path(app.paths().app_data_dir), state, enabled);
}

// Storage bodies whose clock parameter keeps its default.
Status append_device_samples(DbState& state, const std::vector<db::DeviceSampleRow>& samples) {
  return db::append_device_samples(state, samples);
}
Result<db::MotionBackfillCheck> motion_backfill_check_needed(DbState& state) {
  return db::motion_backfill_check_needed(state);
}
Result<db::MotionBackfillResult> motion_backfill_if_needed(DbState& state) {
  return db::motion_backfill_if_needed(state);
}
Status hide_device_from_list(DbState& state, const std::string& device_id) {
  return db::hide_device_from_list(state, device_id);
}

// A day of a chart's range (`fromDay`, `toDay`): optional, but only together with its partner. A
// lone day is refused as the partner's missing key rather than quietly read as every day.
struct DayArg {
  using Value = std::optional<LocalDate>;
  static constexpr ParamKind kind = ParamKind::kArg;
  const char* name;
  const char* partner;
  std::string_view key() const { return name; }
  Result<Value> read(const Invocation& call) const {
    auto day = Arg<Value>{name}.read(call);
    if (!day || *day) return day;
    const Json* other = find_argument(call.args, partner);
    if (other && !other->is_null()) {
      return fail(texts::invalid_args(name, call.command, texts::missing_required_key(call.command, name)));
    }
    return day;
  }
};
using Day = std::optional<LocalDate>;

Result<Json> get_live_motion_events(DbState& state, const Ids& ids, std::optional<std::int64_t> min_laps,
                                    const Day& from_day, const Day& to_day) {
  return db::get_live_motion_events(state, ids, min_laps, db::day_range(from_day, to_day));
}
Result<Json> get_live_chart_series(DbState& state, const Ids& ids, const Day& from_day, const Day& to_day) {
  return db::get_live_chart_series(state, ids, db::day_range(from_day, to_day));
}

// The application's own files: the databases of this run's profile, live and demo, with their
// side files, the settings in the data folder, and the log's files. No save may replace one of
// them, whichever connection is open on it.
struct OwnFilesParam {
  using Value = std::vector<std::filesystem::path>;
  static constexpr ParamKind kind = ParamKind::kService;
  static constexpr std::string_view key() { return "ownFiles"; }
  Result<Value> read(const Invocation& call) const {
    Value files;
    if (const auto& folder = call.app->paths().app_data_dir) {
      for (const std::string_view name : {texts::kLiveDbFileName, texts::kDemoDbFileName}) {
        const auto own = db::database_files((*folder / name).string());
        files.insert(files.end(), own.begin(), own.end());
      }
      files.push_back(*folder / app_log::texts::kSwitchFileName);
      files.push_back(*folder / ble::kAdvKeyFileName);
    }
    if (const auto log = call.app->state<LogState>()) {
      const auto own = app_log::log_files(*log);
      files.insert(files.end(), own.begin(), own.end());
    }
    return files;
  }
};

Result<std::optional<std::string>> export_devices_save_as(DbState& state, const db::ExportDevicesArgs& args,
                                                          ports::SaveDialog& dialog,
                                                          const std::vector<std::filesystem::path>& own_files) {
  return db::export_devices_save_as(state, args, dialog, own_files);
}

Result<std::optional<std::string>> demo_export_devices_save_as(DemoDbState& state, const db::ExportDevicesArgs& args,
                                                               ports::SaveDialog& dialog,
                                                               const std::vector<std::filesystem::path>& own_files) {
  return demo_db::demo_export_with_dialog(state, args, dialog, own_files);
}

Result<std::optional<std::string>> save_chart_png_save_as(ports::SaveDialog& dialog, const SaveChartPngArgs& args,
                                                          const std::vector<std::filesystem::path>& own_files) {
  return save_chart_png_with_dialog(dialog, args, own_files);
}

Result<std::optional<std::string>> export_live_database_save_as(DbState& state, ports::SaveDialog& dialog,
                                                                const std::vector<std::filesystem::path>& own_files) {
  return db::export_live_database_save_as(state, dialog, own_files);
}

// The transport of the online commands: the product's, unless the headless runner's test flags
// manage a replacement for the run. Never read from the page's arguments.
struct OnlineTransportParam {
  using Value = net::Transport;
  static constexpr ParamKind kind = ParamKind::kService;
  static constexpr std::string_view key() { return "onlineTransport"; }
  Result<Value> read(const Invocation& call) const {
    if (const auto replaced = call.app->state<net::TransportOverride>()) return replaced->transport;
    return net::Transport{};
  }
};

// The `app` of the BLE commands, handed to their bodies as the link's host on the link's clock.
struct LinkHostParam {
  using Value = Shared<const ble::LinkHost>;
  static constexpr ParamKind kind = ParamKind::kApp;
  static constexpr std::string_view key() { return "app"; }
  Result<Value> read(const Invocation& call) const {
    const auto link = call.app->state<BleLink>();
    if (!link) return fail(texts::state_not_managed("bleLink", call.command));
    return Value{std::make_shared<AppLinkHost>(*call.app, link->clock)};
  }
};

// The scan start reads its states one by one, as the table lists them, and hands them to the
// link as one set.
Status start_scan(std::shared_ptr<const ble::LinkHost> host, std::shared_ptr<ScanRunning> running,
                  std::shared_ptr<DeviceRegistry> registry, std::shared_ptr<AdapterState> adapter_state,
                  std::shared_ptr<GattGate> gatt_gate, std::shared_ptr<PrewarmState> prewarm,
                  std::shared_ptr<MetricsStore> metrics, std::shared_ptr<BleLink> link) {
  return ble::ble_start_scan(std::move(host), std::move(running),
                             ble::LinkStates{std::move(link), std::move(registry), std::move(adapter_state),
                                             std::move(gatt_gate), std::move(prewarm), std::move(metrics)});
}

// A profile write the link asked for before the reset (a queued one, or that of an initialisation
// or a rename still running) must not bring a device name back after it.
Status reset_application(DbState& live, DemoDbState& demo, BleLink& link) {
  link.profiles->drop_earlier_writes();
  return factory_reset_application(live, demo);
}

asio::awaitable<Result<app_update::RemoteUpdateConfig>> fetch_remote_update_config(net::Transport transport) {
  return app_update::fetch_remote_update_config(app_update::product_update_server(std::move(transport)));
}

awaitable<Result<shop_product::ShopProductDetail>> fetch_shop_product_detail(std::optional<std::string> url,
                                                                              net::Transport transport) {
  return shop_product::fetch_shop_product_detail_over(std::move(transport), std::move(url));
}

// The update commands take the parts of the application they use.
awaitable<Result<std::string>> download_update_installer(AppHandle app, std::string url, net::Transport transport) {
  return app_update::download_update_installer(app->paths().local_data_dir, app->event_sink(), std::move(url),
                                               std::move(transport));
}

awaitable<Status> launch_update_installer(AppHandle app, std::string path) {
  return app_update::launch_update_installer(app->paths().local_data_dir, std::move(path));
}

awaitable<Status> exit_app(AppHandle app) {
  // A local, not a closure written inside the co_await: g++ 12 destroys such a closure twice, and
  // its copy of the handle would be released once too often.
  std::function<void()> end = [app] { app->end(); };
  co_await app_update::exit_app(std::move(end));
  co_return Status{};
}

}  // namespace

CommandTable build_command_table() {
  CommandTable t;

  // Application shell
  t.sync("get_log_enabled", get_log_enabled);
  t.sync("set_log_enabled", set_log_enabled, AppParam{}, State<LogState>{"logState"}, Arg<bool>{"enabled"});
  t.sync("clear_log_files", app_log::clear_log_files, State<LogState>{"logState"});
  t.sync("get_log_dir", log_dir_to_string, State<LogState>{"logState"});
  t.sync("open_log_dir", open_directory_in_file_browser, State<LogState>{"logState"}, OpenerParam{});
  t.sync("save_chart_png_save_as", save_chart_png_save_as, SaveDialogParam{},
         Arg<SaveChartPngArgs>{"args", read_save_chart_png_args}, OwnFilesParam{});

  // Sample storage, live database
  t.sync("append_device_samples", append_device_samples, State<DbState>{"db"},
         Arg<std::vector<db::DeviceSampleRow>>{"samples"});
  t.sync("motion_backfill_check_needed", motion_backfill_check_needed, State<DbState>{"db"});
  t.sync("motion_backfill_if_needed", motion_backfill_if_needed, State<DbState>{"db"});
  t.sync("get_device_table_rows", db::get_device_table_rows, State<DbState>{"db"});
  t.sync("list_hidden_device_ids", db::list_hidden_device_ids, State<DbState>{"db"});
  t.sync("hide_device_from_list", hide_device_from_list, State<DbState>{"db"}, Arg<std::string>{"deviceId"});
  t.sync("unhide_device_from_list", db::unhide_device_from_list, State<DbState>{"db"}, Arg<std::string>{"deviceId"});
  t.sync("list_sample_devices", db::list_sample_devices, State<DbState>{"db"});
  t.sync("get_live_motion_events", get_live_motion_events, State<DbState>{"db"}, Arg<Ids>{"deviceIds"},
         Arg<std::optional<std::int64_t>>{"minLaps"}, DayArg{"fromDay", "toDay"}, DayArg{"toDay", "fromDay"});
  t.sync("get_live_chart_series", get_live_chart_series, State<DbState>{"db"}, Arg<Ids>{"deviceIds"},
         DayArg{"fromDay", "toDay"}, DayArg{"toDay", "fromDay"});
  t.sync("export_devices_save_as", export_devices_save_as, State<DbState>{"db"}, Arg<db::ExportDevicesArgs>{"args"},
         SaveDialogParam{}, OwnFilesParam{});
  t.sync("export_live_database_save_as", export_live_database_save_as, State<DbState>{"db"}, SaveDialogParam{},
         OwnFilesParam{});
  t.sync("clear_all_devices", db::clear_all_devices, State<DbState>{"db"});
  t.sync("factory_reset_application", reset_application, State<DbState>{"db"}, State<DemoDbState>{"demoDb"},
         InternalState<BleLink>{"bleLink"});

  // Sample storage, demo database (the key `db` names the demo state here)
  t.sync("demo_ensure_dataset", demo_db::demo_ensure_dataset, State<DemoDbState>{"db"});
  t.sync("demo_get_device_table_rows", demo_db::demo_device_table_rows, State<DemoDbState>{"db"});
  t.sync("demo_list_sample_devices", demo_db::demo_list_devices, State<DemoDbState>{"db"});
  t.sync("demo_get_chart_series", demo_db::demo_chart_series, State<DemoDbState>{"db"}, Arg<Ids>{"deviceIds"});
  t.sync("demo_clear_all_devices", demo_db::demo_clear_samples, State<DemoDbState>{"db"});
  t.sync("demo_export_devices_save_as", demo_export_devices_save_as, State<DemoDbState>{"db"},
         Arg<db::ExportDevicesArgs>{"args"}, SaveDialogParam{}, OwnFilesParam{});

  // BLE device link
  t.async("ble_check_adapter", ble::ble_check_adapter, InternalState<BleLink>{"bleLink"});
  t.async("ble_start_scan", start_scan, LinkHostParam{}, State<ScanRunning>{"running"},
          State<DeviceRegistry>{"registry"}, State<AdapterState>{"adapterState"}, State<GattGate>{"gattGate"},
          State<PrewarmState>{"prewarm"}, State<MetricsStore>{"metrics"}, InternalState<BleLink>{"bleLink"});
  t.sync("ble_stop_scan", ble::ble_stop_scan, LinkHostParam{}, State<ScanRunning>{"running"});
  t.async("ble_is_device_connected", ble::ble_is_device_connected, Arg<std::string>{"deviceId"},
          State<AdapterState>{"bleAdapter"});
  t.sync("ble_get_connection_metrics", ble::ble_get_connection_metrics, State<MetricsStore>{"metrics"});
  t.async("ble_sync_device_time", ble::ble_sync_device_time, Arg<std::string>{"deviceId"},
          State<AdapterState>{"bleAdapter"}, State<GattGate>{"gattGate"}, State<DeviceRegistry>{"registry"},
          InternalState<BleLink>{"bleLink"});
  t.async("ble_flash_device_led", ble::ble_flash_device_led, LinkHostParam{}, Arg<std::string>{"deviceId"},
          State<AdapterState>{"bleAdapter"}, State<GattGate>{"gattGate"}, State<DeviceRegistry>{"registry"},
          InternalState<BleLink>{"bleLink"});
  t.async("ble_set_device_name", ble::ble_set_device_name, LinkHostParam{}, Arg<std::string>{"deviceId"},
          Arg<std::string>{"name"}, State<AdapterState>{"bleAdapter"}, State<GattGate>{"gattGate"},
          State<DeviceRegistry>{"registry"}, InternalState<BleLink>{"bleLink"});

  // Online services
  t.async("fetch_remote_update_config", fetch_remote_update_config, OnlineTransportParam{});
  t.async("download_update_installer", download_update_installer, AppParam{}, Arg<std::string>{"url"},
          OnlineTransportParam{});
  // Asynchronous: its signature check may wait on the network, which must never hold up the lane.
  t.async("launch_update_installer", launch_update_installer, AppParam{}, Arg<std::string>{"path"});
  t.async("exit_app", exit_app, AppParam{});
  t.async("fetch_shop_product_detail", fetch_shop_product_detail, Arg<std::optional<std::string>>{"url"},
          OnlineTransportParam{});
  t.sync("open_shop_product_in_browser", shop_product::open_shop_url_in_browser, Arg<std::optional<std::string>>{"url"},
         OpenerParam{});

  return t;
}

SetupHooks product_setup_hooks() {
  SetupHooks hooks;
  hooks.ensure_schema = db::ensure_schema;
  hooks.ensure_demo_schema = demo_db::ensure_demo_schema;
  return hooks;
}

}  // namespace collector::shell
