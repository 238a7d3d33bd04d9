/*
 * Builds a simulated Bluetooth world from JSON text and reports the first mistake with its place,
 * such as "sim world.counters[0].rssi: out of range". The text becomes one document, a Reader
 * walks each object in it, and the parse functions turn adapter and counter objects into configs.
 * Failures and delays need a live object to act on, so they are applied in a second step, once the
 * world has taken the config. Any error ends the whole load, and the half-built world is dropped
 * with it.
 */
#include "ble/central/sim/world_json.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <initializer_list>
#include <limits>
#include <sstream>

namespace collector::ble::sim {
namespace {

using nlohmann::json;

// Reads one JSON object field by field; the first problem becomes the error, named by its path.
class Reader {
 public:
  // Keeps only a reference to the value, so the JSON document must outlive the Reader; the path is
  // the Reader's own copy.
  Reader(const json& value, std::string path) : value_(value), path_(std::move(path)) {}

  // Must pass before the fields are read: the getters treat a key they cannot find as left out, so
  // a misspelt key would go unnoticed. An empty object passes, so a required key needs a check of
  // its own.
  Status expect_object(std::initializer_list<std::string_view> allowed) const {
    if (!value_.is_object()) return fail(path_ + ": expected an object");
    for (const auto& [key, _] : value_.items()) {
      bool ok = false;
      for (auto a : allowed) ok = ok || key == a;
      if (!ok) return fail(path_ + "." + key + ": unknown key");
    }
    return {};
  }

  // Returns a pointer into the document, or null when the key is absent. A key holding a JSON null
  // gives a non-null pointer, and the localName and rssi steps rely on that difference.
  const json* get(std::string_view key) const {
    auto it = value_.find(std::string(key));
    return it == value_.end() ? nullptr : &*it;
  }

  std::string at(std::string_view key) const { return path_ + "." + std::string(key); }

  // An absent key is success and leaves out untouched, so whatever the caller put there is the
  // default. Both bounds are inclusive and must fit T, since they keep the final cast from meeting
  // a value T cannot hold.
  template <class T>
  Status number(std::string_view key, T& out, double lo, double hi) const {
    const json* v = get(key);
    if (!v) return {};
    if (!v->is_number()) return fail(at(key) + ": expected a number");
    const double d = v->get<double>();
    if (d < lo || d > hi) return fail(at(key) + ": out of range");
    // The range is checked first, so with a limit of 65535 the value 1.5 gets as far as this
    // check, while 70000.5 is already out of range. 120.0 is refused as well, because the JSON
    // library stores it as a floating-point number.
    if constexpr (std::is_integral_v<T>) {
      if (!v->is_number_integer() && !v->is_number_unsigned()) return fail(at(key) + ": expected a whole number");
    }
    out = static_cast<T>(d);
    return {};
  }

  Status boolean(std::string_view key, bool& out) const {
    const json* v = get(key);
    if (!v) return {};
    if (!v->is_boolean()) return fail(at(key) + ": expected true or false");
    out = v->get<bool>();
    return {};
  }

  // A JSON null is refused here, so a field that may be null has to be looked at through get()
  // first.
  Status text(std::string_view key, std::string& out) const {
    const json* v = get(key);
    if (!v) return {};
    if (!v->is_string()) return fail(at(key) + ": expected a string");
    out = v->get<std::string>();
    return {};
  }

 private:
  const json& value_;
  std::string path_;
};

// Turns each pair of digits into one byte, high digit first, in either letter case: "0215" gives
// 0x02 and 0x15. An empty string gives no bytes and is not an error. The even length is checked
// first because the inner loop reads two characters at a time.
Result<Bytes> parse_hex(const json& v, const std::string& path) {
  if (!v.is_string()) return fail(path + ": expected a hexadecimal string");
  const std::string s = v.get<std::string>();
  if (s.size() % 2 != 0) return fail(path + ": expected an even number of hexadecimal digits");
  Bytes out;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    unsigned value = 0;
    for (std::size_t j = i; j < i + 2; ++j) {
      const char c = s[j];
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return fail(path + ": expected hexadecimal digits");
      value = value * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

Result<Uuid> parse_uuid(const json& v, const std::string& path) {
  if (v.is_string()) {
    if (auto u = Uuid::parse(v.get<std::string>())) return *u;
  }
  return fail(path + ": expected a UUID like 0000ffe0-0000-1000-8000-00805f9b34fb");
}

// "failNext": [{"op", "text", "times"}] onto a world, adapter or counter.
Status apply_failures(const json* list, const std::string& path, SimControls& controls) {
  if (!list) return {};
  if (!list->is_array()) return fail(path + ": expected a list");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    Reader r((*list)[i], at);
    COLLECTOR_TRY_STATUS(r.expect_object({"op", "text", "times"}));
    std::string op_name, text;
    int times = 1;
    COLLECTOR_TRY_STATUS(r.text("op", op_name));
    COLLECTOR_TRY_STATUS(r.text("text", text));
    COLLECTOR_TRY_STATUS(r.number("times", times, 1, 1e6));
    auto op = sim_op_from_name(op_name);
    if (!op) return fail(at + ".op: unknown operation \"" + op_name + "\"");
    if (text.empty()) return fail(at + ".text: an error text is needed");
    // Entries take effect one by one, so those ahead of a bad entry are already set when the error
    // returns.
    controls.fail_next(*op, text, times);
  }
  return {};
}

Status apply_delays(const json* delays, const std::string& path, SimControls& controls) {
  if (!delays) return {};
  if (!delays->is_object()) return fail(path + ": expected an object");
  for (const auto& [name, value] : delays->items()) {
    auto op = sim_op_from_name(name);
    if (!op) return fail(path + "." + name + ": unknown operation");
    if (!value.is_number_unsigned() && !value.is_number_integer()) return fail(path + "." + name + ": expected milliseconds");
    // An unsigned number too large for int64 turns negative here, for example 18446744073709551615
    // becomes -1, and the check below then refuses it.
    const auto ms = value.get<std::int64_t>();
    if (ms < 0 || ms > 600000) return fail(path + "." + name + ": out of range");
    controls.set_delay(*op, std::chrono::milliseconds(ms));
  }
  return {};
}

// Starts from a default SimCounterConfig and overwrites what the JSON names. "failNext" and
// "delaysMs" are listed only so that the key check passes; sim_world_from_json applies them once
// the counter exists.
Result<SimCounterConfig> parse_counter(const json& v, const std::string& path) {
  Reader r(v, path);
  COLLECTOR_TRY_STATUS(r.expect_object({"address", "localName", "rssi", "type", "firmware", "clock", "dayCount",
                                        "storedName", "advertiseEveryMs", "bout", "extraBytes", "payloadBytes",
                                        "otherManufacturerData", "otherManufacturerDataFirst", "serviceData",
                                        "services", "gatt", "reply", "replyDelayMs", "unansweredRequests", "inRange",
                                        "known", "silentWhileConnected", "failNext", "delaysMs"}));
  SimCounterConfig c;
  std::string address;
  COLLECTOR_TRY_STATUS(r.text("address", address));
  // A missing address leaves the text empty, which fails to parse, so this one check also makes
  // the key required.
  auto id = PeripheralId::parse(address);
  if (!id) return fail(r.at("address") + ": expected an address like C4:7F:0E:11:22:01");
  c.address = *id;

  if (const json* name = r.get("localName")) {
    if (name->is_null()) c.local_name.reset();
    else if (name->is_string()) c.local_name = name->get<std::string>();
    else return fail(r.at("localName") + ": expected a string or null");
  }
  if (const json* rssi = r.get("rssi"); rssi && rssi->is_null()) {
    c.rssi.reset();
  } else {
    // A local is needed because number() writes a plain integer and the field is optional. Without
    // the key the counter gets the config's default or else -60, so only an explicit null leaves
    // it with no value.
    std::int16_t value = c.rssi.value_or(-60);
    COLLECTOR_TRY_STATUS(r.number("rssi", value, -32768, 32767));
    c.rssi = value;
  }
  COLLECTOR_TRY_STATUS(r.number("type", c.device_type, 0, 255));
  COLLECTOR_TRY_STATUS(r.number("firmware", c.firmware, 0, 255));
  if (const json* clock = r.get("clock")) {
    if (!clock->is_string()) return fail(r.at("clock") + ": expected \"YYYY-MM-DD HH:MM:SS\"");
    auto t = parse_local_datetime(clock->get<std::string>());
    if (!t) return fail(r.at("clock") + ": " + t.error().text);
    c.clock = *t;
  }
  COLLECTOR_TRY_STATUS(r.number("dayCount", c.day_count, 0, 65535));
  COLLECTOR_TRY_STATUS(r.text("storedName", c.stored_name));
  // Seeded with the config's default, which therefore survives a missing key; the lower bound of 1
  // keeps a given interval from being zero.
  std::int64_t every_ms = c.advertise_every.count();
  COLLECTOR_TRY_STATUS(r.number("advertiseEveryMs", every_ms, 1, 3600000));
  c.advertise_every = std::chrono::milliseconds(every_ms);

  if (const json* bout = r.get("bout")) {
    Reader b(*bout, r.at("bout"));
    COLLECTOR_TRY_STATUS(b.expect_object({"everyS", "runS", "lapsPerMinute"}));
    // Once "bout" is given, a missing "everyS" or "runS" becomes 0, while a missing
    // "lapsPerMinute" keeps the config's default. The upper limit is 604800 seconds, one week.
    std::int64_t every = 0, run = 0;
    COLLECTOR_TRY_STATUS(b.number("everyS", every, 0, 86400 * 7));
    COLLECTOR_TRY_STATUS(b.number("runS", run, 0, 86400 * 7));
    COLLECTOR_TRY_STATUS(b.number("lapsPerMinute", c.bout.laps_per_minute, 0, 10000));
    c.bout.every = std::chrono::seconds(every);
    c.bout.run = std::chrono::seconds(run);
  }
  COLLECTOR_TRY_STATUS(r.number("extraBytes", c.extra_bytes, 0, 200));
  // The field is assigned only when the key is there, so the config's default stands otherwise.
  // The 16 never survives: number() either stores the key's value or fails.
  if (r.get("payloadBytes")) {
    std::size_t n = 16;
    COLLECTOR_TRY_STATUS(r.number("payloadBytes", n, 0, 16));
    c.payload_bytes = n;
  }
  if (const json* list = r.get("otherManufacturerData")) {
    if (!list->is_array()) return fail(r.at("otherManufacturerData") + ": expected a list");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string at = r.at("otherManufacturerData") + "[" + std::to_string(i) + "]";
      Reader e((*list)[i], at);
      COLLECTOR_TRY_STATUS(e.expect_object({"company", "data"}));
      ManufacturerEntry entry;
      COLLECTOR_TRY_STATUS(e.number("company", entry.company, 0, 65535));
      if (const json* data = e.get("data")) entry.data = COLLECTOR_TRY(parse_hex(*data, at + ".data"));
      c.other_manufacturer_data.push_back(std::move(entry));
    }
  }
  COLLECTOR_TRY_STATUS(r.boolean("otherManufacturerDataFirst", c.other_manufacturer_data_first));
  if (const json* list = r.get("serviceData")) {
    if (!list->is_array()) return fail(r.at("serviceData") + ": expected a list");
    // Creates the list before looking at its entries, so an empty JSON list yields a present but
    // empty list, unlike an absent key. The same goes for "services" below.
    c.service_data.emplace();
    for (std::size_t i = 0; i < list->size(); ++i) {
      const std::string at = r.at("serviceData") + "[" + std::to_string(i) + "]";
      Reader e((*list)[i], at);
      COLLECTOR_TRY_STATUS(e.expect_object({"uuid", "data"}));
      ServiceDataEntry entry;
      const json* uuid = e.get("uuid");
      if (!uuid) return fail(at + ".uuid: missing");
      entry.service = COLLECTOR_TRY(parse_uuid(*uuid, at + ".uuid"));
      if (const json* data = e.get("data")) entry.data = COLLECTOR_TRY(parse_hex(*data, at + ".data"));
      c.service_data->push_back(std::move(entry));
    }
  }
  if (const json* list = r.get("services")) {
    if (!list->is_array()) return fail(r.at("services") + ": expected a list");
    c.services.emplace();
    for (std::size_t i = 0; i < list->size(); ++i)
      c.services->push_back(COLLECTOR_TRY(parse_uuid((*list)[i], r.at("services") + "[" + std::to_string(i) + "]")));
  }
  // Shared by the two lookups below. The get() guards make sure text() has overwritten it, so a
  // layout name cannot leak into the reply lookup, and an absent key keeps the default without any
  // lookup.
  std::string name;
  if (r.get("gatt")) {
    COLLECTOR_TRY_STATUS(r.text("gatt", name));
    auto layout = gatt_layout_from_name(name);
    if (!layout) return fail(r.at("gatt") + ": unknown layout \"" + name + "\"");
    c.gatt = *layout;
  }
  if (r.get("reply")) {
    COLLECTOR_TRY_STATUS(r.text("reply", name));
    auto variant = reply_variant_from_name(name);
    if (!variant) return fail(r.at("reply") + ": unknown reply variant \"" + name + "\"");
    c.reply = *variant;
  }
  // Starts at 0 and not at the config's default, so a counter without the key has its delay set to
  // zero.
  std::int64_t reply_delay = 0;
  COLLECTOR_TRY_STATUS(r.number("replyDelayMs", reply_delay, 0, 600000));
  c.reply_delay = std::chrono::milliseconds(reply_delay);
  if (const json* list = r.get("unansweredRequests")) {
    if (!list->is_array()) return fail(r.at("unansweredRequests") + ": expected a list");
    for (std::size_t i = 0; i < list->size(); ++i) {
      if (!(*list)[i].is_string())
        return fail(r.at("unansweredRequests") + "[" + std::to_string(i) + "]: expected a string");
      c.unanswered_requests.push_back((*list)[i].get<std::string>());
    }
  }
  COLLECTOR_TRY_STATUS(r.boolean("inRange", c.in_range));
  COLLECTOR_TRY_STATUS(r.boolean("known", c.known));
  COLLECTOR_TRY_STATUS(r.boolean("silentWhileConnected", c.silent_while_connected));
  return c;
}

// Like parse_counter, it accepts "failNext" and "delaysMs" without reading them; the caller
// applies them to the adapter made from this config.
Result<SimAdapterConfig> parse_adapter(const json& v, const std::string& path) {
  Reader r(v, path);
  COLLECTOR_TRY_STATUS(r.expect_object({"description", "power", "connectionLimit", "failNext", "delaysMs"}));
  SimAdapterConfig a;
  COLLECTOR_TRY_STATUS(r.text("description", a.description));
  COLLECTOR_TRY_STATUS(r.number("connectionLimit", a.connection_limit, 0, 100));
  if (r.get("power")) {
    std::string power;
    COLLECTOR_TRY_STATUS(r.text("power", power));
    if (power == "PoweredOn") a.power = central::AdapterPower::kPoweredOn;
    else if (power == "PoweredOff") a.power = central::AdapterPower::kPoweredOff;
    else if (power == "Unknown") a.power = central::AdapterPower::kUnknown;
    else return fail(r.at("power") + ": expected PoweredOn, PoweredOff or Unknown");
  }
  return a;
}

}  // namespace

Result<std::shared_ptr<SimWorld>> sim_world_from_json(std::string_view json_text, const Clock& clock,
                                                      asio::any_io_executor executor, const AdvertisementKey& key) {
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw. The
  // Readers below refer into root, so it has to stay alive until the function ends.
  const json root = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return fail("sim world: not valid JSON");
  Reader r(root, "sim world");
  COLLECTOR_TRY_STATUS(r.expect_object({"adapters", "counters", "failNext", "replyWaitDivisor"}));
  auto world = SimWorld::create(clock, std::move(executor), key);
  unsigned divisor = 1;
  COLLECTOR_TRY_STATUS(r.number("replyWaitDivisor", divisor, 1, 1000));
  world->set_reply_wait_divisor(divisor);
  COLLECTOR_TRY_STATUS(apply_failures(r.get("failNext"), r.at("failNext"), *world));

  if (const json* adapters = r.get("adapters")) {
    if (!adapters->is_array()) return fail(r.at("adapters") + ": expected a list");
    for (std::size_t i = 0; i < adapters->size(); ++i) {
      const std::string at = r.at("adapters") + "[" + std::to_string(i) + "]";
      auto config = COLLECTOR_TRY(parse_adapter((*adapters)[i], at));
      auto adapter = world->add_adapter(std::move(config));
      // The same JSON object is read a second time, because parse_adapter leaves out the failures
      // and delays and only now is there an adapter to set them on.
      Reader a((*adapters)[i], at);
      COLLECTOR_TRY_STATUS(apply_failures(a.get("failNext"), a.at("failNext"), *adapter));
      COLLECTOR_TRY_STATUS(apply_delays(a.get("delaysMs"), a.at("delaysMs"), *adapter));
    }
  } else {
    // Only an absent key brings in the default adapter; an empty list adds none.
    world->add_adapter();
  }

  if (const json* counters = r.get("counters")) {
    if (!counters->is_array()) return fail(r.at("counters") + ": expected a list");
    for (std::size_t i = 0; i < counters->size(); ++i) {
      const std::string at = r.at("counters") + "[" + std::to_string(i) + "]";
      auto config = COLLECTOR_TRY(parse_counter((*counters)[i], at));
      // Has to come before the config is moved from. The parsed address is compared, so two
      // spellings that differ only in letter case count as the same counter.
      if (world->counter(config.address)) return fail(at + ".address: the address is used twice");
      auto counter = world->add_counter(std::move(config));
      Reader c((*counters)[i], at);
      COLLECTOR_TRY_STATUS(apply_failures(c.get("failNext"), c.at("failNext"), *counter));
      COLLECTOR_TRY_STATUS(apply_delays(c.get("delaysMs"), c.at("delaysMs"), *counter));
    }
  }
  return world;
}

Result<std::shared_ptr<SimWorld>> load_sim_world(const std::filesystem::path& file, const Clock& clock,
                                                 asio::any_io_executor executor, const AdvertisementKey& key) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot read the sim world file " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  auto world = sim_world_from_json(text.str(), clock, std::move(executor), key);
  // Puts the file name in front of the path inside the JSON, giving for example "world.json: sim
  // world: not valid JSON", which is also what an empty file ends in.
  if (!world) return fail(file.string() + ": " + world.error().text);
  return world;
}

}  // namespace collector::ble::sim
