// Every query command's answer against the page's declared type of it (the `CommandResults`
// interface of web/src/bridge/commands.ts and the records of web/src/bridge/types.ts): the same
// keys, no others, each value of its declared type. The fixture must show every record at least
// once and every key typed nullable at least once as null, so that a type cannot promise the page
// a null (or a record) that the core never sends.

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/state.h"
#include "db/test_support.h"
#include "demo_db/test_support.h"
#include "shell/command_table.h"
#include "ts_declarations.h"

namespace collector {
namespace {

using page_types::Interface;

std::string trim(std::string_view text) {
  const auto begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, text.find_last_not_of(' ') - begin + 1));
}

// The alternatives of a union type, split at the `|` that are not nested in brackets or quotes.
std::vector<std::string> alternatives(std::string_view type) {
  std::vector<std::string> parts;
  int depth = 0;
  char quote = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || c == '>') {
      --depth;
    } else if (c == '|' && depth == 0) {
      parts.push_back(trim(type.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(trim(type.substr(start)));
  return parts;
}

// Holds JSON values against the page's types and keeps what it saw for the fixture's coverage.
class ShapeCheck {
 public:
  explicit ShapeCheck(std::map<std::string, Interface> types) : types_(std::move(types)) {}

  // Adds a problem for each place where `value` differs from `type`; `where` names the value.
  void check(const Json& value, std::string_view type, const std::string& where) {
    const auto options = alternatives(type);
    for (const auto& option : options) {
      if (fits(value, option)) return check_one(value, option, where);
    }
    // No alternative fits: with one that is not null, say in detail where the value departs from it.
    std::vector<std::string> non_null;
    std::copy_if(options.begin(), options.end(), std::back_inserter(non_null), [](const auto& o) { return o != "null"; });
    if (non_null.size() == 1 && !value.is_null() && (non_null[0].ends_with("[]") || types_.contains(non_null[0]))) {
      return check_one(value, non_null[0], where);
    }
    report(where, ": " + value.dump().substr(0, 80) + " is not " + std::string(type));
  }

  // One problem per place: a list of a thousand samples with one wrong key says so once.
  std::vector<std::string> problems;
  std::set<std::string> seen_records;
  // "Record.key" of every key typed nullable that an answer held, and whether one held null.
  std::map<std::string, bool> nullable_seen_null;

 private:
  // The fields of a record, its bases' first, each with the record that declares it.
  std::vector<std::pair<std::string, page_types::Field>> fields_of(const std::string& name) const {
    std::vector<const Interface*> chain;
    for (auto it = types_.find(name); it != types_.end(); it = types_.find(it->second.base)) chain.insert(chain.begin(), &it->second);
    std::vector<std::pair<std::string, page_types::Field>> all;
    for (const Interface* record : chain) {
      for (const auto& f : record->fields) all.emplace_back(record->name, f);
    }
    return all;
  }

  // Whether `value` has the outer form of the single alternative `type` (its contents aside).
  bool fits(const Json& value, const std::string& type) const {
    if (type == "unknown") return true;
    if (type == "null") return value.is_null();
    if (type == "string") return value.is_string();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type.ends_with("[]")) return value.is_array();
    if (type.front() == '\'' || type.front() == '"') return value == type.substr(1, type.size() - 2);
    return types_.contains(type) && value.is_object();
  }

  void check_one(const Json& value, const std::string& type, const std::string& where) {
    if (type.ends_with("[]")) {
      std::string element = type.substr(0, type.size() - 2);
      if (element.front() == '(') element = element.substr(1, element.size() - 2);
      if (!value.is_array()) {
        report(where, ": not a list but " + value.dump().substr(0, 80));
        return;
      }
      for (std::size_t i = 0; i < value.size(); ++i) check(value[i], element, where + "[" + std::to_string(i) + "]");
      return;
    }
    if (!types_.contains(type)) {
      if (!fits(value, type)) report(where, ": " + value.dump().substr(0, 80) + " is not " + type);
      return;
    }
    if (!value.is_object()) {
      report(where, ": not a " + type + " record but " + value.dump().substr(0, 80));
      return;
    }
    seen_records.insert(type);
    const auto fields = fields_of(type);
    for (const auto& [declared_in, field] : fields) {
      const std::string at = where + "." + field.name;
      if (!value.contains(field.name)) {
        if (!field.optional) report(at, ": missing");
        continue;
      }
      const Json& v = value[field.name];
      check(v, field.type, at);
      const auto options = alternatives(field.type);
      if (std::find(options.begin(), options.end(), "null") != options.end()) {
        nullable_seen_null[declared_in + "." + field.name] |= v.is_null();
      }
    }
    for (const auto& [key, v] : value.items()) {
      if (std::none_of(fields.begin(), fields.end(), [&](const auto& f) { return f.second.name == key; })) {
        report(where + "." + key, ": a key the page's " + type + " does not have");
      }
    }
  }

  void report(const std::string& where, const std::string& what) {
    static const std::regex index(R"(\[\d+\])");
    if (reported_.insert(std::regex_replace(where, index, "[]")).second) problems.push_back(where + what);
  }

  std::map<std::string, Interface> types_;
  std::set<std::string> reported_;
};

TEST(AnswerShapeCheck, FindsEveryKindOfDeparture) {
  const auto types = page_types::read_interfaces(
      "export interface Row {\n"
      "  /** A comment line: the reader skips it. */\n"
      "  id: string;\n"
      "  at: string | null;\n"
      "  kind?: 'trend' | 'motion';\n"
      "}\n"
      "export interface Wide extends Row {\n"
      "  points: (number | null)[];\n"
      "}\n");
  struct Case {
    const char* json;
    const char* type;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {R"({"id":"A","at":null,"points":[1,null]})", "Wide", {}},
      {R"({"id":"A","at":"x","kind":"motion","points":[]})", "Wide | null", {}},
      {R"(null)", "Wide | null", {}},
      {R"({"at":null,"points":[]})", "Wide", {"$.id: missing"}},
      {R"({"id":"A","at":null,"points":[],"rssi":3})", "Wide", {"$.rssi: a key the page's Wide does not have"}},
      {R"({"id":7,"at":null,"kind":"bars","points":[true]})",
       "Wide",
       {"$.id: 7 is not string", R"($.kind: "bars" is not 'trend' | 'motion')", "$.points[0]: true is not number | null"}},
      {R"([{"id":"A","at":1}])", "Row[]", {"$[0].at: 1 is not string | null"}},
      {R"({"id":"A"})", "Row[]", {R"($: not a list but {"id":"A"})"}},
      {R"(null)", "Row", {"$: null is not Row"}},
  };
  for (const auto& c : cases) {
    ShapeCheck check(types);
    check.check(Json::parse(c.json), c.type, "$");
    EXPECT_EQ(check.problems, c.problems) << c.json << " as " << c.type;
  }
  ShapeCheck seen(types);
  seen.check(Json::parse(R"([{"id":"A","at":"x"},{"id":"B","at":null}])"), "Row[]", "$");
  EXPECT_EQ(seen.seen_records, (std::set<std::string>{"Row"}));
  EXPECT_EQ(seen.nullable_seen_null, (std::map<std::string, bool>{{"Row.at", true}}));
}

// The commands that answer the page's records, with the arguments the page sends.
struct Query {
  const char* command;
  const char* args;
};
constexpr Query kQueries[] = {
    {"get_device_table_rows", "{}"},
    {"list_hidden_device_ids", "{}"},
    {"list_sample_devices", "{}"},
    {"get_live_chart_series", R"({"deviceIds":null})"},
    {"get_live_motion_events", R"({"deviceIds":null,"minLaps":0})"},
    {"motion_backfill_check_needed", "{}"},
    {"motion_backfill_if_needed", "{}"},
    {"demo_ensure_dataset", "{}"},
    {"demo_get_device_table_rows", "{}"},
    {"demo_list_sample_devices", "{}"},
    {"demo_get_chart_series", R"({"deviceIds":null})"},
    {"get_log_enabled", "{}"},
};

// The others change state, talk to a device, a server or a person, or answer what the page checks
// itself (`unknown`); their answers are null, a count, a text or a saved path.
const std::set<std::string> kNotQueries = {
    "ble_check_adapter",        "ble_start_scan",          "ble_stop_scan",
    "ble_is_device_connected",  "ble_flash_device_led",    "ble_set_device_name",
    "ble_sync_device_time",     "ble_get_connection_metrics", "append_device_samples",
    "hide_device_from_list",    "unhide_device_from_list", "save_chart_png_save_as",
    "export_devices_save_as",   "demo_export_devices_save_as", "clear_all_devices",
    "export_live_database_save_as", "factory_reset_application", "set_log_enabled",
    "open_log_dir",             "clear_log_files",         "fetch_remote_update_config",
    "download_update_installer", "launch_update_installer", "exit_app",
    "open_shop_product_in_browser",
};

class AnswerShapes : public ::testing::Test {
 protected:
  AnswerShapes() {
    app_->states().manage(std::shared_ptr<db::DbState>(db::testing::memory_live_state()));
    app_->states().manage(std::shared_ptr<db::DemoDbState>(demo_db::testing::memory_demo_state()));
    auto conn = app_->state<db::DbState>()->conn.lock();
    // BB's speed is not finite, which the core answers as null; CC is hidden.
    db::testing::exec_or_die(
        **conn,
        "INSERT INTO pelmora_device_profiles (device_id, name, updated_at) VALUES ('AA', 'Wheel A', 'x');"
        "INSERT INTO pelmora_device_samples (device_id, incremental, today_count, synced, speed, recorded_at) VALUES "
        "('AA', 3, 3, 1, 0.6, '2024-03-01 10:00:00'), ('BB', 1, 1, 0, 9e999, '2024-03-02 10:00:00'),"
        "('CC', 2, 2, 0, 0.4, '2024-03-02 11:00:00');"
        "INSERT INTO pelmora_device_list_hidden (device_id, hidden_at) VALUES ('CC', '2024-03-02 12:00:00');"
        "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, closed, "
        "created_at, updated_at) VALUES ('AA', '2024-03-01 10:00:00', '2024-03-01 10:05:00', 3, 300, 1, 'x', 'x');");
  }

  db::testing::ScopedTimeZone zone_{"UTC"};
  asio::io_context io_;
  shell::AppHandle app_ = std::make_shared<shell::App>(shell::AppPaths{}, shell::AppServices{}, io_.get_executor());
  shell::CommandTable table_ = shell::build_command_table();
};

TEST_F(AnswerShapes, EveryQueryAnswersInThePageTypes) {
  const auto types = page_types::read_interfaces(page_types::read_file(COLLECTOR_PAGE_TYPES_FILE));
  const auto commands = page_types::read_interfaces(page_types::read_file(COLLECTOR_PAGE_COMMANDS_FILE));
  ASSERT_TRUE(commands.contains("CommandResults")) << "read from " << COLLECTOR_PAGE_COMMANDS_FILE;
  ASSERT_TRUE(types.contains("DeviceTableRow")) << "read from " << COLLECTOR_PAGE_TYPES_FILE;
  std::map<std::string, std::string> declared;
  for (const auto& f : commands.at("CommandResults").fields) declared[f.name] = f.type;

  ShapeCheck check(types);
  for (const auto& query : kQueries) {
    SCOPED_TRACE(query.command);
    ASSERT_TRUE(declared.contains(query.command)) << "the page declares no answer for it";
    const shell::Command* command = table_.find(query.command);
    ASSERT_NE(command, nullptr);
    const Json args = Json::parse(query.args);
    auto answer = command->run(shell::Invocation{app_, args, query.command});
    ASSERT_TRUE(answer.has_value()) << answer.error().text;
    // What the page receives: the answer as the bridge writes it.
    const Json received = Json::parse(answer_text(std::move(answer)).view());
    check.check(received.at("value"), declared.at(query.command), query.command);
  }
  EXPECT_EQ(check.problems, std::vector<std::string>{});

  // The fixture shows every record the answers are made of, and a null for every nullable key.
  std::set<std::string> reachable;
  std::vector<std::string> pending;
  for (const auto& query : kQueries) pending.push_back(declared.at(query.command));
  static const std::regex name(R"([A-Za-z_][A-Za-z0-9_]*)");
  while (!pending.empty()) {
    const std::string type = std::move(pending.back());
    pending.pop_back();
    for (auto it = std::sregex_iterator(type.begin(), type.end(), name); it != std::sregex_iterator(); ++it) {
      const auto record = types.find(it->str());
      if (record == types.end() || !reachable.insert(record->first).second) continue;
      for (const auto& f : record->second.fields) pending.push_back(f.type);
    }
  }
  for (const auto& record : reachable) {
    EXPECT_TRUE(check.seen_records.contains(record)) << "no answer held a " << record << ": the fixture proves nothing about it";
  }
  for (const auto& [key, null_seen] : check.nullable_seen_null) {
    EXPECT_TRUE(null_seen) << key << " is typed nullable, but no answer held null there: the core sends "
                           << "null in no case the fixture shows (widen the fixture, or drop null from the type)";
  }
}

TEST(AnswerShapesCoverage, EveryDeclaredAnswerIsCheckedOrNamedAsNoQuery) {
  const auto commands = page_types::read_interfaces(page_types::read_file(COLLECTOR_PAGE_COMMANDS_FILE));
  ASSERT_TRUE(commands.contains("CommandResults"));
  std::set<std::string> queries;
  for (const auto& query : kQueries) queries.insert(query.command);
  for (const auto& f : commands.at("CommandResults").fields) {
    EXPECT_NE(queries.contains(f.name), kNotQueries.contains(f.name))
        << f.name << " must be either a query checked here or named among the commands that are none";
  }
}

}  // namespace
}  // namespace collector
