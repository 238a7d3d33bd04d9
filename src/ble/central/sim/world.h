#pragma once
// The simulated BLE world: adapters and virtual lap counters behind the BLE central interface, so
// that everything above the interface runs and is tested without a radio.
//
// Time: the counters live on the injected Clock. `tick()` brings every counter up to the clock's
// now (laps of a running bout, the reset at the counter's own midnight) and sends the
// advertisements that are due to every scanning adapter. Tests advance a ManualClock and call
// `tick()`; a running application calls `start_ticking()`, which ticks on the real timer. The
// test controls' delays (`set_delay`, reply delays) are real Asio timers: keep them short.
//
// Every handle (world, adapter, counter) may be used from any thread; one mutex guards the world
// and is never held across a wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/central/adv_key.h"
#include "ble/central/central.h"
#include "common/clock.h"
#include "common/local_time.h"

namespace collector::ble::sim {

using central::Bytes;
using central::ManufacturerEntry;
using central::PeripheralId;
using central::ServiceDataEntry;
using central::Uuid;

// The operations a test can make fail, delay and count.
enum class SimOp {
  kAdapters,  // the central's adapter list
  kDescription,
  kPower,
  kStartScan,
  kStopScan,
  kEvents,
  kPeripherals,
  kPeripheral,
  kProperties,
  kIsConnected,
  kConnect,
  kDisconnect,
  kDiscoverServices,
  kWrite,  // with response
  kWriteWithoutResponse,
  kSubscribe,
  kUnsubscribe,
  kNotifications,
};

// From "adapters", "description", "start_scan", … "notifications".
std::optional<SimOp> sim_op_from_name(std::string_view name);

// Where the counter's protocol characteristics sit after a discovery.
enum class GattLayout {
  kStandard,               // ffe0 { ffe1 write, ffe4 notify }
  kMissingWrite,           // ffe0 { ffe4 }
  kMissingNotify,          // ffe0 { ffe1 }
  kNoService,              // only the generic access service
  kOtherService,           // fff0 { ffe1, ffe4 }
  kDuplicated,             // fff0 { ffe1, ffe4 } listed before ffe0 { ffe1, ffe4 }
  kAfterSecondDiscovery,   // the first discovery finds nothing of the protocol, later ones kStandard
};

// How the counter answers a request it understood.
enum class ReplyVariant {
  kNormal,        // one notification with the reply
  kLowerCase,     // the reply in ASCII lower case
  kUpperCase,     // the reply in ASCII upper case
  kTrailingNuls,  // the reply and two NUL bytes
  kJunkFirst,     // "BUSY" first, then the reply
  kSplit,         // the reply cut in two notifications
  kSilence,       // no answer at all
  kStreamClosed,  // no answer; the platform closes the notification streams
};

std::string_view gatt_layout_name(GattLayout layout);
std::optional<GattLayout> gatt_layout_from_name(std::string_view name);
std::string_view reply_variant_name(ReplyVariant variant);
std::optional<ReplyVariant> reply_variant_from_name(std::string_view name);

// A counter runs a bout of `run` at the start of every `every`, counted from the world's start.
struct SimBout {
  std::chrono::seconds every{0};  // 0: the wheel stands still
  std::chrono::seconds run{0};
  double laps_per_minute = 0;
};

struct SimCounterConfig {
  PeripheralId address;
  std::optional<std::string> local_name;  // absent: advertises no name
  std::optional<std::int16_t> rssi = -60;
  std::uint8_t device_type = 1;
  std::uint8_t firmware = 0x10;
  std::optional<LocalDateTime> clock;  // the counter's own local time at the start; absent: the host's
  std::uint16_t day_count = 0;         // laps already counted on the counter's current day
  std::string stored_name;             // what "@getname/" answers
  std::chrono::milliseconds advertise_every{1000};
  SimBout bout;
  // The 0x07D7 entry: the encrypted block, then `extra_bytes` bytes; or only the first
  // `payload_bytes` bytes of the block when set below 16 (a too-short payload).
  std::size_t extra_bytes = 0;
  std::optional<std::size_t> payload_bytes;
  std::vector<ManufacturerEntry> other_manufacturer_data;  // after the counter's own entry
  bool other_manufacturer_data_first = false;
  // When set (also when empty), one service-data event, and one services event, per advertisement.
  std::optional<std::vector<ServiceDataEntry>> service_data;
  std::optional<std::vector<Uuid>> services;
  GattLayout gatt = GattLayout::kStandard;
  ReplyVariant reply = ReplyVariant::kNormal;
  std::chrono::milliseconds reply_delay{0};
  std::vector<std::string> unanswered_requests;  // request texts the counter takes but never answers
  bool in_range = true;  // out of range: no advertisements, no connection
  bool known = false;    // the adapters remember it before any scan (a platform cache)
  // Sends no advertisement while connected, as many counters of this kind do: its lap count
  // reaches no scan until the link lets it go.
  bool silent_while_connected = false;
};

struct SimAdapterConfig {
  std::string description = "hci0 (simulated adapter)";
  central::AdapterPower power = central::AdapterPower::kPoweredOn;
  // The most counters the adapter keeps connected at once, as a real controller allows only a few
  // LE links; a connect beyond it fails. 0: no limit.
  std::size_t connection_limit = 0;
};

// One request as the counter received it.
struct SimWrite {
  Uuid characteristic;
  std::string handle;
  Bytes value;
  central::WriteType type = central::WriteType::kWithResponse;
  bool accepted = false;  // false: the write failed and the counter never saw it
};

struct SimCore;
struct SimCounterState;
struct SimAdapterState;
class SimWorld;

// Failure queues, delays and call counters of one world, adapter or counter.
class SimControls {
 public:
  // The next call (or the next `times` calls) of `op` fail with `text`, classified as a platform's
  // failure text is (lost_connection.h).
  void fail_next(SimOp op, std::string text, int times = 1);
  // The next `times` calls of `op` go through before the failures queued after them.
  void succeed_next(SimOp op, int times = 1);
  // Every call of `op` fails with `text` until cleared (empty text clears).
  void fail_always(SimOp op, std::string text);
  void set_delay(SimOp op, std::chrono::milliseconds delay);
  int calls(SimOp op) const;

 protected:
  explicit SimControls(std::shared_ptr<SimCore> core) : core_(std::move(core)) {}
  friend struct SimAccess;
  std::shared_ptr<SimCore> core_;
  struct Entry {
    std::vector<std::string> queued;  // oldest first
    std::string always;
    std::chrono::milliseconds delay{0};
    int calls = 0;
  };
  std::map<SimOp, Entry> entries_;  // guarded by the core's mutex
};

class SimCounter : public SimControls {
 public:
  const PeripheralId& address() const { return address_; }

  // The counter's state, as a test reads it.
  std::uint16_t day_count() const;
  std::uint32_t date() const;  // yyyymmdd of the counter's own clock
  std::string stored_name() const;
  int flash_count() const;
  bool connected() const;
  int discover_count() const;
  std::vector<SimWrite> writes() const;
  // The texts of the accepted writes, in order.
  std::vector<std::string> requests() const;

  // Test controls.
  void set_day_count(std::uint16_t count);
  void set_rssi(std::optional<std::int16_t> rssi);
  void set_local_name(std::optional<std::string> name);
  void set_in_range(bool in_range);
  void set_gatt_layout(GattLayout layout);
  void set_reply(ReplyVariant variant);
  void set_reply_delay(std::chrono::milliseconds delay);
  void set_properties_unreadable(bool unreadable);
  // The counter drops the connection: every adapter that knows it reports it disconnected.
  void drop_connection();
  // Sends one notification on the notify characteristic now (when subscribed).
  void notify(std::string_view text);

 private:
  friend class SimWorld;
  friend struct SimAccess;
  SimCounter(std::shared_ptr<SimCore> core, SimCounterConfig config);
  PeripheralId address_;
  std::unique_ptr<SimCounterState> state_;  // guarded by the core's mutex

 public:
  ~SimCounter();
};

class SimAdapter : public SimControls {
 public:
  bool scanning() const;
  std::size_t open_event_streams() const;
  // Test controls.
  void set_power(central::AdapterPower power);  // reports a state update; powered off stops the scan
  void end_event_streams();                      // every open event stream ends

 private:
  friend class SimWorld;
  friend struct SimAccess;
  SimAdapter(std::shared_ptr<SimCore> core, SimAdapterConfig config);
  std::unique_ptr<SimAdapterState> state_;  // guarded by the core's mutex

 public:
  ~SimAdapter();
};

class SimWorld : public std::enable_shared_from_this<SimWorld>, public SimControls {
 public:
  // A world with no adapter and no counter; the key encrypts the counters' advertisements.
  static std::shared_ptr<SimWorld> create(const Clock& clock, asio::any_io_executor executor, AdvertisementKey key);
  ~SimWorld();

  // A new adapter, listed after the others (a dongle plugged in).
  std::shared_ptr<SimAdapter> add_adapter(SimAdapterConfig config = {});
  // The adapter goes away (a dongle unplugged): the central lists it no more, and every handle of
  // it fails; its event streams end, its scan sessions close and its links drop. One that comes
  // back is a new adapter (`add_adapter`).
  void remove_adapter(const std::shared_ptr<SimAdapter>& adapter);
  // The platform's Bluetooth service stops or starts again. Stopped, the central lists no adapter
  // and says why (`empty_list_reason`), every adapter handle fails, and every adapter's event
  // streams end, scan sessions close and links drop; started again, the same adapters are back,
  // with nothing of before.
  void set_service_running(bool running);
  std::shared_ptr<SimCounter> add_counter(SimCounterConfig config);
  std::shared_ptr<SimAdapter> adapter(std::size_t index) const;
  std::shared_ptr<SimCounter> counter(const PeripheralId& address) const;
  std::vector<std::shared_ptr<SimCounter>> counters() const;

  // The world seen through the BLE central interface.
  std::shared_ptr<central::Central> central();

  // Brings every counter to the clock's now and sends the advertisements that are due.
  void tick();
  // The counter advertises once now, with exactly these manufacturer-data entries (in range and
  // to scanning adapters only). False when the world has no such counter.
  bool advertise_now(const PeripheralId& address, const std::vector<ManufacturerEntry>& entries);
  // Ticks every `period` of real time on the executor until the world is gone.
  void start_ticking(std::chrono::milliseconds period = std::chrono::milliseconds(50));

  // A test world may shorten the link's waits for replies: each then lasts 1/divisor of its
  // time-out (the time-outs and their texts stay as they are). 1: real length.
  void set_reply_wait_divisor(unsigned divisor) { reply_wait_divisor_ = divisor < 1 ? 1 : divisor; }
  unsigned reply_wait_divisor() const { return reply_wait_divisor_; }

 private:
  friend struct SimAccess;
  explicit SimWorld(std::shared_ptr<SimCore> core);
  std::vector<std::shared_ptr<SimAdapter>> adapters_;  // guarded by the core's mutex
  std::vector<std::shared_ptr<SimCounter>> counters_;
  std::atomic<unsigned> reply_wait_divisor_{1};
};

}  // namespace collector::ble::sim
