// The fake BlueZ as a program of its own, for tests that are not C++ (the end-to-end cases): it
// starts the fixture of fake_bluez.h (a private dbus-daemon with the fake on it, adapter hci0),
// prints one line {"address": "unix:..."} and then serves JSON lines on standard input, one answer
// line each ({"ok":true,"value":...} or {"ok":false,"error":"..."}), until its input ends or it gets
// SIGTERM; then it stops the bus and the fake. The advertisement is encrypted here, with the key the
// test gives, so the tests need no cipher of their own.
//
//   {"cmd":"add_counter","address":"C4:7F:0E:11:22:01","name":"PelmoraCounter-2201","rssi":-58}
//   {"cmd":"advertise","address":"C4:7F:0E:11:22:01","key":"<32 hex>","date":20261217,"todayCount":17,
//    "everyMs":300}                         (also "type" and "firmware", default 1 and 0x10)
//   {"cmd":"set_stored_name","address":...,"name":...}     {"cmd":"set_reply","address":...,"mode":"silent"}
//   {"cmd":"fail_next","target":...,"method":...,"error":...,"message":...}
//   {"cmd":"set_delay","target":...,"method":...,"ms":-1}  {"cmd":"drop_link","address":...}
//   {"cmd":"set_powered","powered":false}                 {"cmd":"discovering"}
//   {"cmd":"counter_state","address":...} -> {"name":...,"flashes":N,"connected":bool}
//   {"cmd":"call_log"} -> [[target, method], ...]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "ble/central/adv_key.h"
#include "ble/adv_record.h"
#include "ble/texts.h"
#include "fake_bluez/fake_bluez.h"

namespace {

using collector::testing::FakeBluez;
using nlohmann::json;

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto n = write(stop_pipe[1], &byte, 1);
}

std::vector<collector::ble::central::ManufacturerEntry> encrypted(const json& args) {
  const auto key = collector::ble::AdvertisementKey::from_hex(args.at("key").get<std::string>());
  if (!key) throw std::invalid_argument("key: 32 hexadecimal digits");
  const collector::ble::PelmoraAdvRecord record{args.value<std::uint8_t>("type", 1), args.value<std::uint8_t>("firmware", 0x10),
                                                args.at("date").get<std::uint32_t>(),
                                                args.at("todayCount").get<std::uint16_t>()};
  const auto block = collector::ble::encrypt_advertisement(record, *key);
  return {{collector::ble::texts::kPelmoraCompanyId, collector::ble::central::Bytes(block.begin(), block.end())}};
}

std::string text(const json& args, const char* name) { return args.at(name).get<std::string>(); }

using Handler = std::function<json(FakeBluez&, const json&)>;

const std::map<std::string, Handler>& handlers() {
  static const std::map<std::string, Handler> table = {
      {"add_counter",
       [](FakeBluez& f, const json& a) {
         f.add_counter(text(a, "address"), text(a, "name"), a.value("rssi", -60));
         return json();
       }},
      {"advertise",
       [](FakeBluez& f, const json& a) {
         f.set_advertisement(text(a, "address"), encrypted(a), std::chrono::milliseconds(a.value("everyMs", 0)));
         return json();
       }},
      {"set_stored_name",
       [](FakeBluez& f, const json& a) {
         f.set_stored_name(text(a, "address"), text(a, "name"));
         return json();
       }},
      {"set_reply",
       [](FakeBluez& f, const json& a) {
         f.set_reply(text(a, "address"), text(a, "mode"));
         return json();
       }},
      {"fail_next",
       [](FakeBluez& f, const json& a) {
         f.fail_next(text(a, "target"), text(a, "method"), text(a, "error"), text(a, "message"));
         return json();
       }},
      {"set_delay",
       [](FakeBluez& f, const json& a) {
         f.set_delay(text(a, "target"), text(a, "method"), a.at("ms").get<int>());
         return json();
       }},
      {"drop_link",
       [](FakeBluez& f, const json& a) {
         f.drop_link(text(a, "address"));
         return json();
       }},
      {"set_powered",
       [](FakeBluez& f, const json& a) {
         f.set_powered(a.at("powered").get<bool>());
         return json();
       }},
      {"discovering", [](FakeBluez& f, const json&) { return json(f.discovering()); }},
      {"counter_state",
       [](FakeBluez& f, const json& a) {
         const auto state = f.counter_state(text(a, "address"));
         return json{{"name", state.stored_name}, {"flashes", state.flashes}, {"connected", state.connected}};
       }},
      {"call_log", [](FakeBluez& f, const json&) { return json(f.call_log()); }},
  };
  return table;
}

json serve(FakeBluez& fake, const std::string& line) {
  try {
    const auto request = json::parse(line);
    const auto found = handlers().find(request.at("cmd").get<std::string>());
    if (found == handlers().end()) return {{"ok", false}, {"error", "unknown command"}};
    return {{"ok", true}, {"value", found->second(fake, request)}};
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", e.what()}};
  }
}

void say(const json& line) { std::cout << line.dump() << std::endl; }

}  // namespace

int main() {
  if (pipe2(stop_pipe, O_CLOEXEC) != 0) return 1;
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<FakeBluez> fake;
  try {
    fake = FakeBluez::start();
  } catch (const std::exception& e) {
    say({{"error", e.what()}});
    return 1;
  }
  say({{"address", fake->bus_address()}});

  std::string pending;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    if (!fds[0].revents) continue;
    char buf[4096];
    const auto n = read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const auto line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty()) say(serve(*fake, line));
    }
  }
  return 0;  // the fixture stops the fake and the bus by their process ids
}
