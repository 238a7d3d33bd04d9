// The simulated world behind the BLE central interface.

#include <algorithm>

#include "ble/central/sim/internal.h"

namespace collector::ble::sim {
namespace {

using central::PeripheralProperties;
using central::WriteType;

// The simulated platform's own error texts; a missing link is worded as BlueZ words it.
constexpr std::string_view kNotConnected = "Not Connected";
// The failures below are raised from a text alone; only a missing link is given
// ErrorKind::kNotConnected explicitly.
constexpr std::string_view kConnectionLimit = "Connection rejected: the adapter has no free link";
constexpr std::string_view kOutOfRange = "Device unreachable: no answer to the connection request";
constexpr std::string_view kPropertiesUnreadable = "Properties cannot be read";
// The texts that end in a space get the uuid or id appended where they are used.
constexpr std::string_view kUnknownCharacteristic = "Characteristic not found: ";
constexpr std::string_view kWriteNotPermitted = "Write not permitted on ";
constexpr std::string_view kNotifyNotSupported = "Notify not supported on ";
constexpr std::string_view kPoweredOff = "Adapter is powered off";
constexpr std::string_view kUnknownPeripheral = "Unknown peripheral ";
constexpr std::string_view kAdapterGone = "No such adapter: it was removed, or the Bluetooth service stopped";
constexpr std::string_view kServiceStopped = "the Bluetooth service is not running";

// One mutex guards the whole world, whichever control is passed. It is not recursive, so code that
// holds it must not call a method that locks it again.
std::mutex& mutex_of(const SimControls& controls) { return SimAccess::core(controls)->mutex; }

bool knows(const SimCounterState& s, const Characteristic& ch) {
  return std::find(s.known.begin(), s.known.end(), ch) != s.known.end();
}

// A handle without state of its own: link, subscriptions and discovered characteristics live in
// the counter, so two handles to one counter see the same connection. The awaitable methods first
// pass `enter`, which may wait without the mutex, and only then lock and check the state, because
// it can change during that wait.
class SimPeripheralImpl final : public central::Peripheral {
 public:
  SimPeripheralImpl(std::shared_ptr<SimWorld> world, std::shared_ptr<SimAdapter> adapter,
                    std::shared_ptr<SimCounter> counter)
      : world_(std::move(world)), adapter_(std::move(adapter)), counter_(std::move(counter)) {}

  PeripheralId id() const override { return counter_->address(); }

  awaitable<Result<PeripheralProperties>> properties() override {
    if (auto entered = co_await SimAccess::enter(*counter_, SimOp::kProperties); !entered)
      co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*counter_));
    const auto& s = SimAccess::state(*counter_);
    // This flag lasts as long as it is set, whereas a failure taken by `enter` is used up by one
    // call. No connection is needed to read the properties.
    if (s.properties_unreadable) co_return fail(std::string(kPropertiesUnreadable));
    co_return PeripheralProperties{s.config.local_name, s.config.rssi};
  }

  awaitable<Result<bool>> is_connected() override {
    if (auto entered = co_await SimAccess::enter(*counter_, SimOp::kIsConnected); !entered)
      co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*counter_));
    co_return SimAccess::state(*counter_).connected;
  }

  awaitable<Status> connect() override {
    if (auto entered = co_await SimAccess::enter(*counter_, SimOp::kConnect); !entered) co_return entered;
    std::lock_guard lock(mutex_of(*counter_));
    auto& s = SimAccess::state(*counter_);
    // An existing link answers success before the adapter, range and limit are looked at, and
    // sends no second connected event.
    if (s.connected) co_return Status{};
    if (!SimAccess::available(*adapter_)) co_return fail(std::string(kAdapterGone));
    if (!s.config.in_range) co_return fail(std::string(kOutOfRange));
    // A limit of 0 means no limit. The links are counted among the counters this adapter knows:
    // with a limit of 2 and two of them connected, a third is refused.
    if (const auto limit = SimAccess::state(*adapter_).config.connection_limit; limit > 0) {
      const auto& known = SimAccess::state(*adapter_).known;
      const auto links = std::count_if(known.begin(), known.end(),
                                       [](const auto& counter) { return SimAccess::state(*counter).connected; });
      if (static_cast<std::size_t>(links) >= limit) co_return fail(std::string(kConnectionLimit));
    }
    s.connected = true;
    CentralEvent event;
    event.kind = CentralEvent::Kind::kConnected;
    event.peripheral = counter_->address();
    // Only the adapter that made the link hears of it, while `drop` tells each adapter that knows
    // the counter.
    SimAccess::broadcast(*adapter_, event);
    co_return Status{};
  }

  // Succeeds on a counter that is not connected, since `drop` then does nothing. If `enter` fails,
  // the link stays up.
  awaitable<Status> disconnect() override {
    if (auto entered = co_await SimAccess::enter(*counter_, SimOp::kDisconnect); !entered) co_return entered;
    std::lock_guard lock(mutex_of(*counter_));
    SimAccess::drop(*counter_);
    co_return Status{};
  }

  awaitable<Status> discover_services() override {
    if (auto entered = co_await SimAccess::enter(*counter_, SimOp::kDiscoverServices); !entered) co_return entered;
    std::lock_guard lock(mutex_of(*counter_));
    auto& s = SimAccess::state(*counter_);
    if (!s.connected) co_return fail(ErrorKind::kNotConnected, std::string(kNotConnected));
    // Counted before the lookup, because the layout that appears on the second discovery treats a
    // count of 1 as the first. The count is not reset by a disconnect, so the second discovery may
    // come after a reconnect.
    ++s.discover_count;
    s.known = SimAccess::discovered_characteristics(s.config.gatt, s.discover_count);
    // Subscriptions whose handle is not in the new list are removed, so a subscribed handle is one
    // that the last discovery showed.
    std::erase_if(s.subscribed, [&](const std::string& handle) {
      return std::none_of(s.known.begin(), s.known.end(), [&](const Characteristic& c) { return c.handle == handle; });
    });
    co_return Status{};
  }

  // Returns a copy made under the lock, so the caller can go through it while another discovery
  // replaces the list. It does not go through `enter` and so has no delay or planned failure.
  std::vector<Characteristic> characteristics() const override {
    std::lock_guard lock(mutex_of(*counter_));
    return SimAccess::state(*counter_).known;
  }

  // `value` is read again after the wait, so the caller's buffer must stay alive until the write
  // has finished.
  awaitable<Status> write(const Characteristic& characteristic, std::span<const std::uint8_t> value,
                          WriteType type) override {
    const SimOp op = type == WriteType::kWithResponse ? SimOp::kWrite : SimOp::kWriteWithoutResponse;
    SimWrite record{characteristic.uuid, characteristic.handle, Bytes(value.begin(), value.end()), type, false};
    // A failure here does not return early: the attempt is still recorded below, marked as not
    // accepted.
    auto entered = co_await SimAccess::enter(*counter_, op);
    std::lock_guard lock(mutex_of(*counter_));
    auto& s = SimAccess::state(*counter_);
    Status status = entered;
    const std::uint32_t needed =
        type == WriteType::kWithResponse ? central::kCharWrite : central::kCharWriteWithoutResponse;
    // The checks run in order and each one needs the status to be good so far, so the first
    // failure is the one reported. A write without response needs its own flag; the plain write
    // flag is not enough for it.
    if (status && !s.connected) status = fail(ErrorKind::kNotConnected, std::string(kNotConnected));
    if (status && !knows(s, characteristic))
      status = fail(std::string(kUnknownCharacteristic) + characteristic.uuid.text());
    if (status && (characteristic.flags & needed) == 0)
      status = fail(std::string(kWriteNotPermitted) + characteristic.uuid.text());
    record.accepted = status.has_value();
    s.writes.push_back(record);
    // The request goes to the counter for 0xFFE1 under either service. With no reply delay the
    // answer is pushed before this write returns, so a caller must have subscribed and opened its
    // notification stream beforehand.
    if (status && characteristic.uuid == Uuid::from_short(0xFFE1)) {
      SimAccess::receive_request(*SimAccess::core(*counter_), counter_, std::string(value.begin(), value.end()));
    }
    co_return status;
  }

  awaitable<Status> subscribe(const Characteristic& characteristic) override {
    if (auto entered = co_await SimAccess::enter(*counter_, SimOp::kSubscribe); !entered) co_return entered;
    std::lock_guard lock(mutex_of(*counter_));
    auto& s = SimAccess::state(*counter_);
    if (!s.connected) co_return fail(ErrorKind::kNotConnected, std::string(kNotConnected));
    if (!knows(s, characteristic)) co_return fail(std::string(kUnknownCharacteristic) + characteristic.uuid.text());
    // Either the notify or the indicate flag is enough. The handle goes into a set, so subscribing
    // twice is the same as once.
    if ((characteristic.flags & (central::kCharNotify | central::kCharIndicate)) == 0)
      co_return fail(std::string(kNotifyNotSupported) + characteristic.uuid.text());
    s.subscribed.insert(characteristic.handle);
    co_return Status{};
  }

  awaitable<Status> unsubscribe(const Characteristic& characteristic) override {
    if (auto entered = co_await SimAccess::enter(*counter_, SimOp::kUnsubscribe); !entered) co_return entered;
    std::lock_guard lock(mutex_of(*counter_));
    auto& s = SimAccess::state(*counter_);
    if (!s.connected) co_return fail(ErrorKind::kNotConnected, std::string(kNotConnected));
    // A handle that was not subscribed is accepted and changes nothing. The notification streams
    // stay open; they just get no more items from this characteristic.
    s.subscribed.erase(characteristic.handle);
    co_return Status{};
  }

  // Needs a link but no subscription. Each call adds another stream, and it receives what is
  // pushed from then on; earlier replies are not repeated. The stream ends when the link drops.
  awaitable<Result<central::NotificationStream>> notifications() override {
    if (auto entered = co_await SimAccess::enter(*counter_, SimOp::kNotifications); !entered)
      co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*counter_));
    auto& s = SimAccess::state(*counter_);
    if (!s.connected) co_return fail(ErrorKind::kNotConnected, std::string(kNotConnected));
    StreamSource<Notification> source;
    s.notify_streams.push_back(source);
    co_return source.reader();
  }

 private:
  std::shared_ptr<SimWorld> world_;  // keeps the world (and its mutex) alive while the handle lives
  std::shared_ptr<SimAdapter> adapter_;
  std::shared_ptr<SimCounter> counter_;
};

// One scan session on a simulated adapter: a number in the adapter's set of open sessions.
class SimScanSession final : public central::ScanSession {
 public:
  SimScanSession(std::shared_ptr<SimWorld> world, std::shared_ptr<SimAdapter> adapter, std::uint64_t number)
      : world_(std::move(world)), adapter_(std::move(adapter)), number_(number) {}
  // Letting go of the session ends its scan even without `stop`. It takes the mutex, so a session
  // must not be destroyed by code that already holds it.
  ~SimScanSession() override { close(); }

  // The session closes even when `enter` reports a failure; the caller still gets that failure.
  awaitable<Status> stop() override {
    auto entered = co_await SimAccess::enter(*adapter_, SimOp::kStopScan);
    close();
    co_return entered;
  }

  awaitable<Status> resume() override {
    auto entered = co_await SimAccess::enter(*adapter_, SimOp::kStartScan);
    if (!entered) co_return entered;
    std::lock_guard lock(mutex_of(*adapter_));
    auto& a = SimAccess::state(*adapter_);
    // A session that was stopped stays stopped: resuming it answers success without scanning
    // again.
    if (!open_) co_return Status{};
    if (!SimAccess::available(*adapter_)) co_return fail(std::string(kAdapterGone));
    if (a.config.power != central::AdapterPower::kPoweredOn) co_return fail(std::string(kPoweredOff));
    // Powering off empties the adapter's set but leaves `open_` true, so this puts the number back
    // once the power has returned. If the number is still there, nothing changes.
    a.scan_sessions.insert(number_);
    co_return Status{};
  }

 private:
  // Erasing a number that is no longer in the set does nothing, so `stop` followed by the
  // destructor, or closing after a power-off, is harmless.
  void close() {
    std::lock_guard lock(mutex_of(*adapter_));
    SimAccess::state(*adapter_).scan_sessions.erase(number_);
    open_ = false;
  }

  std::shared_ptr<SimWorld> world_;
  std::shared_ptr<SimAdapter> adapter_;
  std::uint64_t number_;
  bool open_ = true;  // guarded by the world's mutex
};

// A handle to one adapter that can outlive the adapter's place in the world. Each call asks after
// the wait whether the adapter is still available, so one removed during the delay is reported as
// gone.
class SimAdapterImpl final : public central::Adapter {
 public:
  SimAdapterImpl(std::shared_ptr<SimWorld> world, std::shared_ptr<SimAdapter> adapter)
      : world_(std::move(world)), adapter_(std::move(adapter)) {}

  awaitable<Result<std::string>> description() override {
    if (auto entered = co_await SimAccess::enter(*adapter_, SimOp::kDescription); !entered)
      co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*adapter_));
    if (!SimAccess::available(*adapter_)) co_return fail(std::string(kAdapterGone));
    co_return SimAccess::state(*adapter_).config.description;
  }

  awaitable<Result<central::AdapterPower>> power() override {
    if (auto entered = co_await SimAccess::enter(*adapter_, SimOp::kPower); !entered) co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*adapter_));
    if (!SimAccess::available(*adapter_)) co_return fail(std::string(kAdapterGone));
    // An adapter that is switched off still answers here; only a removed one or a stopped service
    // is a failure.
    co_return SimAccess::state(*adapter_).config.power;
  }

  // The simulated adapter hears every counter: a service filter is accepted and not applied.
  awaitable<Result<std::unique_ptr<central::ScanSession>>> start_scan(const central::ScanFilter&) override {
    if (auto entered = co_await SimAccess::enter(*adapter_, SimOp::kStartScan); !entered)
      co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*adapter_));
    auto& a = SimAccess::state(*adapter_);
    if (!SimAccess::available(*adapter_)) co_return fail(std::string(kAdapterGone));
    if (a.config.power != central::AdapterPower::kPoweredOn) co_return fail(std::string(kPoweredOff));
    // Numbers start at 1 and are not handed out twice, so closing an old session cannot end a
    // newer one. The adapter goes on scanning until its last session has closed.
    const std::uint64_t number = ++a.next_scan_session;
    a.scan_sessions.insert(number);
    co_return std::unique_ptr<central::ScanSession>(std::make_unique<SimScanSession>(world_, adapter_, number));
  }

  // Works while the adapter is off or not scanning, so a reader can be in place before a scan
  // starts. Each call opens a further stream, which gets the events sent after it.
  awaitable<Result<central::EventStream>> events() override {
    if (auto entered = co_await SimAccess::enter(*adapter_, SimOp::kEvents); !entered) co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*adapter_));
    if (!SimAccess::available(*adapter_)) co_return fail(std::string(kAdapterGone));
    StreamSource<CentralEvent> source;
    SimAccess::state(*adapter_).streams.push_back(source);
    co_return source.reader();
  }

  awaitable<Result<std::vector<std::shared_ptr<central::Peripheral>>>> peripherals() override {
    if (auto entered = co_await SimAccess::enter(*adapter_, SimOp::kPeripherals); !entered)
      co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*adapter_));
    if (!SimAccess::available(*adapter_)) co_return fail(std::string(kAdapterGone));
    std::vector<std::shared_ptr<central::Peripheral>> out;
    // Fresh handles come in the order in which the counters were first seen. Counters remembered
    // before a scan are included, so the list need not be empty at the start.
    for (const auto& counter : SimAccess::state(*adapter_).known)
      out.push_back(std::make_shared<SimPeripheralImpl>(world_, adapter_, counter));
    co_return out;
  }

  awaitable<Result<std::shared_ptr<central::Peripheral>>> peripheral(const PeripheralId& id) override {
    if (auto entered = co_await SimAccess::enter(*adapter_, SimOp::kPeripheral); !entered)
      co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*adapter_));
    if (!SimAccess::available(*adapter_)) co_return fail(std::string(kAdapterGone));
    // Looks only among the counters this adapter knows: one that is in range but has not yet been
    // heard or remembered is unknown.
    for (const auto& counter : SimAccess::state(*adapter_).known) {
      if (counter->address() == id)
        co_return std::shared_ptr<central::Peripheral>(std::make_shared<SimPeripheralImpl>(world_, adapter_, counter));
    }
    co_return fail(std::string(kUnknownPeripheral) + id.text());
  }

 private:
  std::shared_ptr<SimWorld> world_;
  std::shared_ptr<SimAdapter> adapter_;
};

class SimCentralImpl final : public central::Central {
 public:
  explicit SimCentralImpl(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  awaitable<Result<std::vector<std::shared_ptr<central::Adapter>>>> adapters() override {
    if (auto entered = co_await SimAccess::enter(*world_, SimOp::kAdapters); !entered) co_return fail(entered.error());
    std::lock_guard lock(mutex_of(*world_));
    std::vector<std::shared_ptr<central::Adapter>> out;
    // A stopped service is a success with an empty list, not an error; `empty_list_reason` gives
    // the cause.
    if (!SimAccess::core(*world_)->service_running) co_return out;
    for (const auto& adapter : SimAccess::adapters(*world_)) out.push_back(std::make_shared<SimAdapterImpl>(world_, adapter));
    co_return out;
  }

  // Reads the service's present state under its own lock, so the answer can differ from what an
  // earlier `adapters` call saw. While the service runs it is an empty text, even if the world has
  // no adapter.
  std::string empty_list_reason() const override {
    std::lock_guard lock(mutex_of(*world_));
    return SimAccess::core(*world_)->service_running ? std::string() : std::string(kServiceStopped);
  }

  // Returns at once and cannot fail, also while the service is stopped, so a reader can wait for
  // the service to come back. Changes announced before this call are not in the stream.
  central::AdapterChangeStream adapter_changes() override {
    std::lock_guard lock(mutex_of(*world_));
    StreamSource<central::AdapterChange> source;
    SimAccess::core(*world_)->change_streams.push_back(source);
    return source.reader();
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

}  // namespace

// The world must already be owned by a shared_ptr, or shared_from_this throws. The central and the
// handles made from it share that ownership, so the world lives until the last of them is gone.
std::shared_ptr<central::Central> SimWorld::central() { return std::make_shared<SimCentralImpl>(shared_from_this()); }

}  // namespace collector::ble::sim
