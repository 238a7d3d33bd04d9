/*
 * Implements the controls of a simulated BLE world: scripted failures and delays, and the switches
 * and readings of its adapters and counters. All handles share one core, and its mutex is taken
 * before shared state is read or changed; the SimAccess helpers defined here, apart from enter(),
 * expect the caller to hold it. Changes reach readers as events pushed into streams, and closing a
 * stream tells its reader that nothing more comes. tick() brings each counter up to the clock and
 * then lets it advertise, and start_ticking() repeats that on a real timer.
 */
#include <algorithm>
#include <array>
#include <utility>

#include "ble/central/lost_connection.h"
#include "ble/central/sim/internal.h"

namespace collector::ble::sim {
namespace {

// Returned as a plain failure by enter(), without passing through backend_error() as the scripted
// texts do.
constexpr std::string_view kCancelled = "Operation was cancelled";

template <class E>
struct NameOf {
  E value;
  std::string_view name;
};

constexpr NameOf<SimOp> kOpNames[] = {
    {SimOp::kAdapters, "adapters"},
    {SimOp::kDescription, "description"},
    {SimOp::kPower, "power"},
    {SimOp::kStartScan, "start_scan"},
    {SimOp::kStopScan, "stop_scan"},
    {SimOp::kEvents, "events"},
    {SimOp::kPeripherals, "peripherals"},
    {SimOp::kPeripheral, "peripheral"},
    {SimOp::kProperties, "properties"},
    {SimOp::kIsConnected, "is_connected"},
    {SimOp::kConnect, "connect"},
    {SimOp::kDisconnect, "disconnect"},
    {SimOp::kDiscoverServices, "discover_services"},
    {SimOp::kWrite, "write"},
    {SimOp::kWriteWithoutResponse, "write_without_response"},
    {SimOp::kSubscribe, "subscribe"},
    {SimOp::kUnsubscribe, "unsubscribe"},
    {SimOp::kNotifications, "notifications"},
};

constexpr NameOf<GattLayout> kLayoutNames[] = {
    {GattLayout::kStandard, "standard"},
    {GattLayout::kMissingWrite, "missing_write"},
    {GattLayout::kMissingNotify, "missing_notify"},
    {GattLayout::kNoService, "no_service"},
    {GattLayout::kOtherService, "other_service"},
    {GattLayout::kDuplicated, "duplicated"},
    {GattLayout::kAfterSecondDiscovery, "after_second_discovery"},
};

constexpr NameOf<ReplyVariant> kReplyNames[] = {
    {ReplyVariant::kNormal, "normal"},
    {ReplyVariant::kLowerCase, "lower_case"},
    {ReplyVariant::kUpperCase, "upper_case"},
    {ReplyVariant::kTrailingNuls, "trailing_nuls"},
    {ReplyVariant::kJunkFirst, "junk_first"},
    {ReplyVariant::kSplit, "split"},
    {ReplyVariant::kSilence, "silence"},
    {ReplyVariant::kStreamClosed, "stream_closed"},
};

template <class E, std::size_t N>
std::string_view name_of(const NameOf<E> (&table)[N], E value) {
  // A linear search is enough for tables this short. An enum value missing from its table comes
  // out as "?", which value_of() does not turn back into a value.
  for (const auto& entry : table)
    if (entry.value == value) return entry.name;
  return "?";
}

template <class E, std::size_t N>
std::optional<E> value_of(const NameOf<E> (&table)[N], std::string_view name) {
  for (const auto& entry : table)
    if (entry.name == name) return entry.value;
  return std::nullopt;
}

}  // namespace

std::optional<SimOp> sim_op_from_name(std::string_view name) { return value_of(kOpNames, name); }
std::string_view gatt_layout_name(GattLayout layout) { return name_of(kLayoutNames, layout); }
std::optional<GattLayout> gatt_layout_from_name(std::string_view name) { return value_of(kLayoutNames, name); }
std::string_view reply_variant_name(ReplyVariant variant) { return name_of(kReplyNames, variant); }
std::optional<ReplyVariant> reply_variant_from_name(std::string_view name) { return value_of(kReplyNames, name); }

// ---- Controls -----------------------------------------------------------------------------------

void SimControls::fail_next(SimOp op, std::string text, int times) {
  std::lock_guard lock(core_->mutex);
  // An empty text in the queue stands for success, so passing one here has the same effect as
  // succeed_next(). With times at 0 or below nothing is queued.
  for (int i = 0; i < times; ++i) entries_[op].queued.push_back(text);
}

void SimControls::succeed_next(SimOp op, int times) {
  std::lock_guard lock(core_->mutex);
  // Successes and failures share one queue, so their order is the order of the calls. After
  // succeed_next(op, 2) and fail_next(op, "x"), calls one and two pass, the third fails with "x",
  // and the fourth falls back to the fail_always() text, if there is one.
  for (int i = 0; i < times; ++i) entries_[op].queued.emplace_back();
}

void SimControls::fail_always(SimOp op, std::string text) {
  std::lock_guard lock(core_->mutex);
  entries_[op].always = std::move(text);
}

void SimControls::set_delay(SimOp op, std::chrono::milliseconds delay) {
  std::lock_guard lock(core_->mutex);
  entries_[op].delay = delay;
}

int SimControls::calls(SimOp op) const {
  std::lock_guard lock(core_->mutex);
  auto it = entries_.find(op);
  // Uses find() because operator[] would insert an entry, which a const method cannot do; an
  // operation without an entry has had no calls.
  return it == entries_.end() ? 0 : it->second.calls;
}

// Decides the outcome of one simulated call in three steps: count it, wait out the delay, then
// take the scripted result. The result is taken after the wait, so a failure queued meanwhile
// still applies, and a cancelled call uses up no queued result.
asio::awaitable<Status> SimAccess::enter(SimControls& controls, SimOp op) {
  std::chrono::milliseconds delay{0};
  {
    // The lock has its own scope so that it is released before the co_await below; holding it
    // there would block every other handle of the world for the whole delay.
    std::lock_guard lock(controls.core_->mutex);
    auto& entry = controls.entries_[op];
    // Counted before the wait, so calls() includes calls still waiting and calls that were
    // cancelled.
    ++entry.calls;
    delay = entry.delay;
  }
  if (delay.count() > 0) {
    // A cancelled call answers, as the interface promises, instead of throwing.
    bool cancelled = false;
    try {
      co_await sleep_for(delay);
    } catch (const std::system_error&) {
      cancelled = true;
    }
    if (cancelled) co_return fail(std::string(kCancelled));
  }
  std::lock_guard lock(controls.core_->mutex);
  auto& entry = controls.entries_[op];
  if (!entry.queued.empty()) {
    std::string text = std::move(entry.queued.front());
    // Each call uses up one queued result, success or failure, and the fail_always() text is
    // looked at only once the queue is empty. A queued success therefore gets through even while
    // fail_always() is set.
    entry.queued.erase(entry.queued.begin());
    if (!text.empty()) co_return fail(central::backend_error(std::move(text)));
    co_return Status{};  // a call let through by succeed_next
  }
  if (!entry.always.empty()) co_return fail(central::backend_error(entry.always));
  co_return Status{};
}

// ---- Adapter ------------------------------------------------------------------------------------

SimAdapter::SimAdapter(std::shared_ptr<SimCore> core, SimAdapterConfig config)
    : SimControls(std::move(core)), state_(std::make_unique<SimAdapterState>()) {
  state_->config = std::move(config);
}

// Defined here and not in the header, where SimAdapterState is only declared: unique_ptr needs the
// complete type to delete it.
SimAdapter::~SimAdapter() = default;

bool SimAdapter::scanning() const {
  std::lock_guard lock(core_->mutex);
  return state_->scanning();
}

std::size_t SimAdapter::open_event_streams() const {
  std::lock_guard lock(core_->mutex);
  // Counts without pruning, so streams that have ended or lost their reader may still be in the
  // list but are left out of the number.
  return static_cast<std::size_t>(std::count_if(state_->streams.begin(), state_->streams.end(),
                                                [](const auto& s) { return !s.reader_gone() && !s.closed(); }));
}

void SimAdapter::set_power(central::AdapterPower power) {
  std::lock_guard lock(core_->mutex);
  state_->config.power = power;
  // Any state other than powered on ends the scan sessions. The event streams stay open, since the
  // update below has to travel through them.
  if (power != central::AdapterPower::kPoweredOn) state_->scan_sessions.clear();
  CentralEvent event;
  event.kind = CentralEvent::Kind::kStateUpdate;
  event.power = power;
  // Two audiences are told: readers of this adapter's events get the new power state, and readers
  // of the central's change stream learn that some adapter changed. Both are told even when the
  // power is the same as before.
  SimAccess::broadcast(*this, event);
  SimAccess::announce(*core_, central::AdapterChange::kPowerChanged);
}

void SimAdapter::end_event_streams() {
  std::lock_guard lock(core_->mutex);
  for (auto& stream : state_->streams) stream.close();
  state_->streams.clear();
}

void SimAccess::broadcast(SimAdapter& adapter, const CentralEvent& event) {
  auto& streams = adapter.state_->streams;
  // The push happens inside the predicate, so one pass both delivers the event and removes the
  // streams that refuse it.
  std::erase_if(streams, [&](const StreamSource<CentralEvent>& s) { return !s.push(event); });
}

bool SimAccess::available(const SimAdapter& adapter) {
  return !adapter.state_->removed && adapter.core_->service_running;
}

// Cuts an adapter off from its links, scans and readers, either because it was removed or because
// the service stopped. After a removal it forgets every counter; after a service stop it keeps
// those configured as known, like a platform cache, and forgets those it only met later. The
// caller must set the removed flag first, because it selects between the two.
void SimAccess::let_go(SimAdapter& adapter) {
  auto& a = *adapter.state_;
  for (auto& counter : a.known) {
    auto& c = *counter->state_;
    // Links go down while known_by and the event streams are still in place, so that the
    // disconnection can still be reported.
    if (c.connected) drop(*counter);
    if (c.config.known && !a.removed) continue;
    // Removes this adapter from the counter's back references, and with it any adapter that no
    // longer exists.
    std::erase_if(c.known_by, [&](const std::weak_ptr<SimAdapter>& by) {
      auto locked = by.lock();
      return !locked || locked.get() == &adapter;
    });
  }
  // Must match the loop above: a counter stays in known exactly when its known_by entry was kept,
  // so the two directions agree.
  std::erase_if(a.known, [&](const std::shared_ptr<SimCounter>& counter) {
    return a.removed || !counter->state_->config.known;
  });
  a.scan_sessions.clear();
  for (auto& stream : a.streams) stream.close();
  a.streams.clear();
}

void SimAccess::announce(SimCore& core, central::AdapterChange change) {
  std::erase_if(core.change_streams, [&](const StreamSource<central::AdapterChange>& s) { return !s.push(change); });
}

void SimAccess::remember(const std::shared_ptr<SimAdapter>& adapter, const std::shared_ptr<SimCounter>& counter) {
  auto& known = adapter->state_->known;
  // Makes repeated calls harmless; a duplicate would list the counter twice for the adapter.
  if (std::find(known.begin(), known.end(), counter) != known.end()) return;
  known.push_back(counter);
  // The way back is a weak pointer, because two shared ones would keep adapter and counter alive
  // in a cycle.
  counter->state_->known_by.push_back(adapter);
}

// ---- Counter: plain reads and controls ----------------------------------------------------------

SimCounter::SimCounter(std::shared_ptr<SimCore> core, SimCounterConfig config)
    : SimControls(std::move(core)), address_(config.address), state_(std::make_unique<SimCounterState>()) {
  // address_ was copied in the initializer list, before this move. It does not change afterwards,
  // which is why address() can read it without the lock.
  state_->config = std::move(config);
}

SimCounter::~SimCounter() = default;

std::uint16_t SimCounter::day_count() const {
  std::lock_guard lock(core_->mutex);
  return state_->day_count;
}

std::uint32_t SimCounter::date() const {
  std::lock_guard lock(core_->mutex);
  return state_->date;
}

std::string SimCounter::stored_name() const {
  std::lock_guard lock(core_->mutex);
  return state_->config.stored_name;
}

int SimCounter::flash_count() const {
  std::lock_guard lock(core_->mutex);
  return state_->flash_count;
}

bool SimCounter::connected() const {
  std::lock_guard lock(core_->mutex);
  return state_->connected;
}

int SimCounter::discover_count() const {
  std::lock_guard lock(core_->mutex);
  return state_->discover_count;
}

std::vector<SimWrite> SimCounter::writes() const {
  std::lock_guard lock(core_->mutex);
  // Returns a copy made under the lock, so the caller can go through it while the counter receives
  // more.
  return state_->writes;
}

std::vector<std::string> SimCounter::requests() const {
  std::lock_guard lock(core_->mutex);
  std::vector<std::string> out;
  for (const auto& w : state_->writes)
    if (w.accepted) out.emplace_back(w.value.begin(), w.value.end());
  return out;
}

void SimCounter::set_day_count(std::uint16_t count) {
  std::lock_guard lock(core_->mutex);
  // Laps due up to now are settled first, then overwritten. Without this, a counter running at 30
  // laps per minute and last updated a minute ago would, when set to 5, show 35 after the next
  // tick.
  SimAccess::advance(*core_, *this);
  state_->day_count = count;
  // Drops the partial lap too, so the next lap takes its full time from here.
  state_->lap_fraction = 0;
}

void SimCounter::set_rssi(std::optional<std::int16_t> rssi) {
  std::lock_guard lock(core_->mutex);
  state_->config.rssi = rssi;
}

void SimCounter::set_local_name(std::optional<std::string> name) {
  std::lock_guard lock(core_->mutex);
  state_->config.local_name = std::move(name);
}

void SimCounter::set_in_range(bool in_range) {
  std::lock_guard lock(core_->mutex);
  state_->config.in_range = in_range;
  // Going out of range breaks the link at once; coming back only sets the flag and does not
  // restore it.
  if (!in_range) SimAccess::drop(*this);
}

void SimCounter::set_gatt_layout(GattLayout layout) {
  std::lock_guard lock(core_->mutex);
  state_->config.gatt = layout;
}

void SimCounter::set_reply(ReplyVariant variant) {
  std::lock_guard lock(core_->mutex);
  state_->config.reply = variant;
}

void SimCounter::set_reply_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(core_->mutex);
  state_->config.reply_delay = delay;
}

void SimCounter::set_properties_unreadable(bool unreadable) {
  std::lock_guard lock(core_->mutex);
  state_->properties_unreadable = unreadable;
}

void SimCounter::drop_connection() {
  std::lock_guard lock(core_->mutex);
  SimAccess::drop(*this);
}

void SimCounter::notify(std::string_view text) {
  std::lock_guard lock(core_->mutex);
  SimAccess::push_notification(*this, text);
}

// ---- World --------------------------------------------------------------------------------------

SimWorld::SimWorld(std::shared_ptr<SimCore> core) : SimControls(std::move(core)) {}

// Adapters, counters and the core are shared and may outlive the world through handles held
// elsewhere, so their streams would not end by themselves. Adapters removed earlier are no longer
// in the list, but let_go() has already closed their streams.
SimWorld::~SimWorld() {
  // Readers waiting on a stream of this world learn that it has ended.
  std::lock_guard lock(core_->mutex);
  for (auto& adapter : adapters_) {
    for (auto& stream : SimAccess::state(*adapter).streams) stream.close();
  }
  for (auto& counter : counters_) {
    for (auto& stream : SimAccess::state(*counter).notify_streams) stream.close();
  }
  for (auto& stream : core_->change_streams) stream.close();
}

std::shared_ptr<SimWorld> SimWorld::create(const Clock& clock, asio::any_io_executor executor, AdvertisementKey key) {
  auto core = std::make_shared<SimCore>(clock, std::move(executor), key);
  // Uses new because the constructor is private and out of make_shared's reach. The world has to
  // be owned by a shared_ptr for shared_from_this() in start_ticking() to work.
  return std::shared_ptr<SimWorld>(new SimWorld(std::move(core)));
}

std::shared_ptr<SimAdapter> SimWorld::add_adapter(SimAdapterConfig config) {
  auto adapter = std::shared_ptr<SimAdapter>(new SimAdapter(core_, std::move(config)));
  std::lock_guard lock(core_->mutex);
  adapters_.push_back(adapter);
  for (auto& counter : counters_) {
    // Only counters configured as known are linked in advance; an adapter has to come across the
    // others first.
    if (SimAccess::state(*counter).config.known) SimAccess::remember(adapter, counter);
  }
  SimAccess::announce(*core_, central::AdapterChange::kAdapterAdded);
  return adapter;
}

void SimWorld::remove_adapter(const std::shared_ptr<SimAdapter>& adapter) {
  std::lock_guard lock(core_->mutex);
  const auto it = std::find(adapters_.begin(), adapters_.end(), adapter);
  // An adapter that was already removed, or a null one, changes nothing and announces nothing.
  if (it == adapters_.end()) return;
  adapters_.erase(it);
  // Set before let_go(), which otherwise would treat this as a service stop and keep the counters
  // configured as known.
  SimAccess::state(*adapter).removed = true;
  SimAccess::let_go(*adapter);
  SimAccess::announce(*core_, central::AdapterChange::kAdapterRemoved);
}

void SimWorld::set_service_running(bool running) {
  std::lock_guard lock(core_->mutex);
  // Setting the same state again announces nothing and leaves links and streams alone.
  if (core_->service_running == running) return;
  core_->service_running = running;
  if (!running) {
    // The adapters stay in adapters_, so the same handles work again once the service is back;
    // available() refuses them in the meantime.
    for (auto& adapter : adapters_) SimAccess::let_go(*adapter);
  }
  SimAccess::announce(*core_, running ? central::AdapterChange::kServiceAppeared
                                      : central::AdapterChange::kServiceVanished);
}

std::shared_ptr<SimCounter> SimWorld::add_counter(SimCounterConfig config) {
  auto counter = std::shared_ptr<SimCounter>(new SimCounter(core_, std::move(config)));
  std::lock_guard lock(core_->mutex);
  // Initialized under the lock and before it joins the list, so that no tick can meet a
  // half-prepared counter.
  SimAccess::init_counter(*core_, *counter);
  counters_.push_back(counter);
  if (SimAccess::state(*counter).config.known) {
    for (auto& adapter : adapters_) SimAccess::remember(adapter, counter);
  }
  return counter;
}

std::shared_ptr<SimAdapter> SimWorld::adapter(std::size_t index) const {
  std::lock_guard lock(core_->mutex);
  // Indexes move up after a removal: with three adapters, removing adapter(1) makes the former
  // adapter(2) the new adapter(1). Past the end the result is null.
  return index < adapters_.size() ? adapters_[index] : nullptr;
}

std::shared_ptr<SimCounter> SimWorld::counter(const PeripheralId& address) const {
  std::lock_guard lock(core_->mutex);
  // add_counter() does not reject a repeated address; the counter added first is the one found
  // here and in advertise_now().
  for (const auto& c : counters_)
    if (c->address() == address) return c;
  return nullptr;
}

std::vector<std::shared_ptr<SimCounter>> SimWorld::counters() const {
  std::lock_guard lock(core_->mutex);
  return counters_;
}

void SimWorld::tick() {
  std::lock_guard lock(core_->mutex);
  for (auto& counter : counters_) {
    // Advancing comes first so that the advertisement carries the lap count of now and not that of
    // the previous tick.
    SimAccess::advance(*core_, *counter);
    SimAccess::advertise(*core_, counter, adapters_);
  }
}

bool SimWorld::advertise_now(const PeripheralId& address, const std::vector<ManufacturerEntry>& entries) {
  std::lock_guard lock(core_->mutex);
  for (auto& counter : counters_) {
    if (counter->address() != address) continue;
    SimAccess::advance(*core_, *counter);
    SimAccess::advertise(*core_, counter, adapters_, &entries);
    // True means that the counter exists, not that an adapter heard it.
    return true;
  }
  return false;
}

void SimWorld::start_ticking(std::chrono::milliseconds period) {
  // The loop holds only a weak pointer, since a shared one would keep the world alive for ever.
  // After the world is gone, the loop ends at its next wake-up, at most about one period later.
  // Each call starts a further loop.
  std::weak_ptr<SimWorld> weak = shared_from_this();
  asio::co_spawn(
      core_->executor,
      [weak, period]() -> asio::awaitable<void> {
        for (;;) {
          co_await sleep_for(period);
          // The shared pointer lives for one pass only and is released before the next wait. If it
          // is the last owner by then, the world is destroyed here, on the executor.
          auto world = weak.lock();
          if (!world) co_return;
          world->tick();
        }
      },
      asio::detached);
}

}  // namespace collector::ble::sim
