/*
 * Runs a private message bus and a python-dbusmock process as child processes, and steers the mock
 * with blocking D-Bus calls. start() makes a temporary folder, spawns the bus, reads its address
 * from a pipe and connects; start_daemon() then spawns the mock, waits until org.bluez has an
 * owner and adds hci0. The later setters and queries go through control(), which turns a failed
 * call into std::runtime_error and hands its caller a reply to unref. They need connection_, which
 * stays null when with_daemon is false. The process ids double as state: -1 means there is nothing
 * to stop.
 */
#include "fake_bluez.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace collector::testing {
namespace {

using namespace std::chrono_literals;

// Applied afresh to each of the two waits, first for the bus address and then for the name
// org.bluez.
constexpr auto kStartPatience = 60s;  // a loaded machine starts Python slowly

// Takes the pid by reference and resets it to -1, so the destructor can follow stop_daemon()
// without signalling a pid that may since belong to another process.
void stop_process(pid_t& pid) {
  // This guard matters beyond saving work: kill() with 0 signals our own process group, and with
  // -1 every process we may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  // Reaps the child, which would otherwise stay behind as a zombie.
  waitpid(pid, &status, 0);
  pid = -1;
}

// The argv pointers borrow from `args`, which outlives the call. posix_spawn does not search PATH,
// so args[0] must be a full path.
pid_t spawn(const std::vector<std::string>& args, posix_spawn_file_actions_t* actions, char** env) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number directly, so any non-zero value is a failure.
  if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), env) != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// Reads the bus address the daemon prints on `fd`, waiting at most `limit`.
std::string read_line(int fd, std::chrono::steady_clock::duration limit) {
  std::string line;
  // The deadline is fixed before the loop, so an address that arrives in pieces does not extend
  // the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("the test bus did not tell its address");
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the remaining time is worked
    // out again and decides whether to throw.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    const auto n = read(fd, buf, sizeof buf);
    // Zero means end of file: no process holds the write end any more. That is noticed only
    // because start() closes its own copy before calling here.
    if (n <= 0) throw std::runtime_error("the test bus ended before telling its address");
    line.append(buf, static_cast<std::size_t>(n));
  }
  line.pop_back();
  return line;
}

}  // namespace

std::unique_ptr<FakeBluez> FakeBluez::start(Options options) {
  // Held by the unique_ptr from the first step, so a throw further down runs the destructor, which
  // stops what was already started and removes the folder.
  std::unique_ptr<FakeBluez> fake(new FakeBluez());
  std::string pattern = (std::filesystem::temp_directory_path() / "fake-bluez-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so `pattern` names the real folder only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make the fake's folder");
  fake->dir_ = pattern;

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end may itself be descriptor 3: close it before the write end takes that number.
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
  // With pipe ends 3 and 4 the child closes 3, copies 4 to 3 and closes 4. If the write end is
  // already 3, this close would take away the descriptor the daemon prints on.
  if (pipe_fds[1] != 3) posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  const std::string daemon_log = (fake->dir_ / "dbus-daemon.log").string();
  posix_spawn_file_actions_addopen(&actions, 2, daemon_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A session-type bus of our own; with `deny_clients` its policy refuses the object list to
  // everyone (the fixture's own control calls use other interfaces).
  const auto config = fake->dir_ / "bus.conf";
  {
    // The stream lives in its own block so that the file is flushed and closed before the daemon
    // reads it.
    std::ofstream out(config);
    // In a bus configuration the last matching rule wins, so our policy has to come after the
    // include to override what session.conf allows.
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><include>/usr/share/dbus-1/session.conf</include><policy context=\"default\">"
        << (options.deny_clients
                ? "<deny send_destination=\"org.bluez\" send_interface=\"org.freedesktop.DBus.ObjectManager\"/>"
                : "")
        << "</policy></busconfig>\n";
  }
  try {
    // --nofork keeps the daemon in the process we spawned, so daemon_pid_ is the one to signal
    // later. The 3 in --print-address must match the dup2 target above.
    fake->daemon_pid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                               "--print-address=3"},
                              &actions, environ);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  // Our copy of the write end must go before reading, or a daemon that dies early would look
  // merely slow until the time limit.
  close(pipe_fds[1]);
  try {
    fake->address_ = read_line(pipe_fds[0], kStartPatience);
  } catch (...) {
    close(pipe_fds[0]);
    throw;
  }
  close(pipe_fds[0]);
  if (!options.with_daemon) return fake;

  GError* error = nullptr;
  // The address is passed explicitly, so this connection does not depend on the environment.
  // MESSAGE_BUS_CONNECTION makes GDBus register with the bus, which is needed before it routes
  // calls.
  fake->connection_ = g_dbus_connection_new_for_address_sync(
      fake->address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!fake->connection_) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot reach the test bus: " + text);
  }
  fake->start_daemon();
  return fake;
}

// Needs address_ and connection_ from start(). For a restart call stop_daemon() first, because
// mock_pid_ is overwritten here and the old process could no longer be stopped.
void FakeBluez::start_daemon() {
  // The fake sees the test bus as its system bus; the rest of its environment is ours.
  std::vector<std::string> env_strings;
  // Drops an inherited entry, such as one set by point_system_bus_here(), so that the variable
  // does not appear twice. 24 is the length of the name with its equals sign.
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).substr(0, 24) != "DBUS_SYSTEM_BUS_ADDRESS=") env_strings.emplace_back(*e);
  env_strings.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address_);
  std::vector<char*> env;
  // Pointers are taken only once env_strings is complete, since a growing vector may move its
  // strings and leave them dangling.
  for (auto& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t mock_actions;
  posix_spawn_file_actions_init(&mock_actions);
  const std::string mock_log = (dir_ / "fake-bluez.log").string();
  // Appended to: a restarted fake keeps the log of the one before.
  posix_spawn_file_actions_addopen(&mock_actions, 1, mock_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Must come after the open: descriptor 2 then shares the log, while the other way round it would
  // copy the inherited standard output.
  posix_spawn_file_actions_adddup2(&mock_actions, 1, 2);
  mock_pid_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", COLLECTOR_FAKE_BLUEZ_TEMPLATE},
                    &mock_actions, env.data());
  posix_spawn_file_actions_destroy(&mock_actions);

  const auto until = std::chrono::steady_clock::now() + kStartPatience;
  for (;;) {
    // The question goes to the bus itself, so it can be answered before the mock is there. A
    // failed call gives null and counts as not yet.
    GVariant* owned = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.bluez"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (owned) {
      g_variant_get(owned, "(b)", &has);
      g_variant_unref(owned);
    }
    if (has) break;
    int status = 0;
    // With WNOHANG this returns the pid only if the mock has ended. It is then already reaped, so
    // the pid is cleared to keep the destructor from signalling it.
    if (waitpid(mock_pid_, &status, WNOHANG) == mock_pid_) {
      mock_pid_ = -1;
      throw std::runtime_error("the fake BlueZ ended at start; see " + mock_log);
    }
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("the fake BlueZ did not come up");
    std::this_thread::sleep_for(20ms);
  }
  // Comes after the wait because the call is addressed to org.bluez, which has to have an owner
  // first.
  add_adapter();
}

// The bus and connection_ stay up, so start_daemon() can bring the mock back at the same address.
void FakeBluez::stop_daemon() { stop_process(mock_pid_); }

void FakeBluez::add_adapter() {
  // This method answers with a string, so "(s)" is required even though the value is dropped; "()"
  // would make the call fail.
  g_variant_unref(control("/", "org.bluez.Mock", "AddAdapter", g_variant_new("(ss)", "hci0", "collector-test"), "(s)"));
}

// The mock stops before the bus it is connected to, and the folder goes last because both
// processes log into it.
FakeBluez::~FakeBluez() {
  if (connection_) g_object_unref(connection_);
  stop_process(mock_pid_);
  stop_process(daemon_pid_);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Call this before the code under test opens the system bus, as an existing connection keeps its
// old address. The setting covers the whole process, so each further fixture needs its own call.
void FakeBluez::point_system_bus_here() const { setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1); }

// `args` may be null for a method without parameters; a fresh g_variant_new() value is floating
// and is consumed by the call. The caller owns the returned reference.
GVariant* FakeBluez::control(const char* path, const char* iface, const char* method, GVariant* args,
                             const char* reply) {
  GError* error = nullptr;
  // GDBus reports a reply of another type as an error, so callers can unpack the result with a
  // matching format without checking it. The call gives up after 30000 ms.
  GVariant* out = g_dbus_connection_call_sync(connection_, "org.bluez", path, iface, method, args,
                                              reply ? G_VARIANT_TYPE(reply) : nullptr, G_DBUS_CALL_FLAGS_NONE, 30000,
                                              nullptr, &error);
  if (!out) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error(std::string("fake BlueZ ") + method + ": " + text);
  }
  return out;
}

// The signal strength travels as a 16-bit signed integer (n), so rssi must lie within -32768 to
// 32767.
void FakeBluez::add_counter(const std::string& address, const std::string& name, int rssi) {
  g_variant_unref(control("/", "org.bluez.FakeControl", "AddCounter",
                          g_variant_new("(sssn)", "hci0", address.c_str(), name.c_str(), static_cast<gint16>(rssi)),
                          "()"));
}

void FakeBluez::set_advertisement(const std::string& address, const std::vector<ble::central::ManufacturerEntry>& entries,
                                  std::chrono::milliseconds every) {
  GVariantBuilder mfg;
  // The full type is given up front, so an empty `entries` still makes a valid, empty dictionary.
  // Each entry maps its company number to a variant holding a byte array.
  g_variant_builder_init(&mfg, G_VARIANT_TYPE("a{qv}"));
  for (const auto& entry : entries)
    g_variant_builder_add(&mfg, "{qv}", entry.company,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, entry.data.data(), entry.data.size(), 1));
  // g_variant_new() ends the builder passed by address, so it needs no clearing. The interval is
  // sent as an unsigned 32-bit count, 200ms as 200, so it must not be negative.
  g_variant_unref(control("/", "org.bluez.FakeControl", "SetAdvertisement",
                          g_variant_new("(sa{qv}u)", address.c_str(), &mfg, static_cast<guint32>(every.count())),
                          "()"));
}

void FakeBluez::set_stored_name(const std::string& address, const std::string& name) {
  g_variant_unref(control("/", "org.bluez.FakeControl", "SetStoredName",
                          g_variant_new("(ss)", address.c_str(), name.c_str()), "()"));
}

void FakeBluez::set_reply(const std::string& address, const std::string& mode) {
  g_variant_unref(
      control("/", "org.bluez.FakeControl", "SetReply", g_variant_new("(ss)", address.c_str(), mode.c_str()), "()"));
}

void FakeBluez::fail_next(const std::string& target, const std::string& method, const std::string& error,
                          const std::string& message) {
  g_variant_unref(control("/", "org.bluez.FakeControl", "FailNext",
                          g_variant_new("(ssss)", target.c_str(), method.c_str(), error.c_str(), message.c_str()),
                          "()"));
}

void FakeBluez::set_delay(const std::string& target, const std::string& method, int ms) {
  // The delay is sent as a signed integer (i), which lets -1 through.
  g_variant_unref(control("/", "org.bluez.FakeControl", "SetDelay",
                          g_variant_new("(ssi)", target.c_str(), method.c_str(), ms), "()"));
}

void FakeBluez::drop_link(const std::string& address) {
  g_variant_unref(control("/", "org.bluez.FakeControl", "DropLink", g_variant_new("(s)", address.c_str()), "()"));
}

void FakeBluez::set_powered(bool powered) {
  g_variant_unref(control("/", "org.bluez.FakeControl", "SetPowered", g_variant_new("(sb)", "hci0", powered), "()"));
}

void FakeBluez::remove_adapter() {
  g_variant_unref(control("/", "org.bluez.Mock", "RemoveAdapter", g_variant_new("(s)", "hci0"), "()"));
}

// Like remove_adapter() this leaves the mock process running, so add_adapter() can follow without
// start_daemon().
void FakeBluez::unplug_adapter() {
  g_variant_unref(control("/", "org.bluez.Mock", "RemoveAdapterWithDevices", g_variant_new("(s)", "hci0"), "()"));
}

// Reads the property from hci0's own object, so the adapter must be present; an error reply is
// thrown by control().
bool FakeBluez::discovering() {
  GVariant* reply = control("/org/bluez/hci0", "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.bluez.Adapter1", "Discovering"), "(v)");
  GVariant* value = nullptr;
  // Unpacking "(v)" gives a new reference to the inner value, so both it and the reply are
  // released.
  g_variant_get(reply, "(v)", &value);
  const bool on = g_variant_get_boolean(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return on;
}

FakeCounterState FakeBluez::counter_state(const std::string& address) {
  GVariant* reply =
      control("/", "org.bluez.FakeControl", "CounterState", g_variant_new("(s)", address.c_str()), "(sib)");
  const char* name = nullptr;
  gint32 flashes = 0;
  gboolean connected = FALSE;
  // "&s" lends a pointer into `reply` instead of copying, so the state must copy the name before
  // the unref.
  g_variant_get(reply, "(&sib)", &name, &flashes, &connected);
  FakeCounterState state{name, flashes, connected != FALSE};
  g_variant_unref(reply);
  return state;
}

std::vector<std::pair<std::string, std::string>> FakeBluez::call_log() {
  GVariant* reply = control("/", "org.bluez.FakeControl", "CallLog", nullptr, "(a(ss))");
  std::vector<std::pair<std::string, std::string>> out;
  GVariantIter* it = nullptr;
  // The iterator is allocated here and must be freed. The strings it yields belong to `reply`, so
  // they are copied into `out` before the release.
  g_variant_get(reply, "(a(ss))", &it);
  const char* target = nullptr;
  const char* method = nullptr;
  while (g_variant_iter_next(it, "(&s&s)", &target, &method)) out.emplace_back(target, method);
  g_variant_iter_free(it);
  g_variant_unref(reply);
  return out;
}

std::vector<std::string> FakeBluez::discovery_filters() {
  GVariant* reply = control("/", "org.bluez.FakeControl", "DiscoveryFilters", nullptr, "(as)");
  std::vector<std::string> out;
  GVariantIter* it = nullptr;
  // Same pattern as call_log(), with plain strings as elements; the order of the reply is kept.
  g_variant_get(reply, "(as)", &it);
  const char* filter = nullptr;
  while (g_variant_iter_next(it, "&s", &filter)) out.emplace_back(filter);
  g_variant_iter_free(it);
  g_variant_unref(reply);
  return out;
}

}  // namespace collector::testing
