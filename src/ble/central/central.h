#pragma once
// The BLE central interface: everything the link asks of a Bluetooth LE adapter, behind one set of
// abstract classes so that the scan loop, the GATT exchange and the initialisation worker are
// written once and run on BlueZ or on the simulated world alike.
//
// Contract shared by every backend (the conformance suite in conformance/ checks it):
// - Every operation is an Asio coroutine on the caller's executor and may be called from any pool
//   thread. None of them throws; a failure is a Result holding the backend's display text, which
//   the link puts behind its own prefixes unchanged.
// - Cancellation: every operation honours terminal cancellation of the awaiting coroutine (Asio's
//   per-operation cancellation slot) by completing soon with an error, never by throwing out
//   of the coroutine. What it already asked of the radio stands: a cancelled connect may still
//   complete later. The link bounds connect, discovery, writes and the other calls it makes while
//   it holds the radio (bounded.h), so a backend needs no time-outs of its own, but a cancelled
//   call must not keep its caller waiting.
// - A call that fails because the peripheral is not connected, or because the link dropped while
//   the call ran, fails with ErrorKind::kNotConnected: the link recognises a lost connection by
//   that kind alone. A backend decides it where its platform's failure becomes an error
//   (lost_connection.h), and says so in BlueZ's words ("Not Connected", "Software caused
//   connection abort") when the text is its own.
// - Handles are shared: an adapter or a peripheral stays usable as long as someone holds it, also
//   after a scan has ended.
// - Streams have one reader; `next()` yields a value or the end and can be cancelled, `next_for()`
//   bounds the wait without losing a value (stream.h).

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ble/central/stream.h"
#include "ble/central/types.h"
#include "common/async.h"
#include "common/result.h"

namespace collector::ble::central {

using EventStream = Stream<CentralEvent>;
using NotificationStream = Stream<Notification>;
using AdapterChangeStream = Stream<AdapterChange>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  virtual PeripheralId id() const = 0;

  // The advertised local name and signal strength as last seen. Fails when the platform cannot
  // read them; a field the peripheral never advertised is absent.
  virtual awaitable<Result<PeripheralProperties>> properties() = 0;

  virtual awaitable<Result<bool>> is_connected() = 0;
  // Succeeds at once when already connected.
  virtual awaitable<Status> connect() = 0;
  // Succeeds at once when not connected. Ends the peripheral's notification streams.
  virtual awaitable<Status> disconnect() = 0;

  // Discovers every service and characteristic; afterwards `characteristics()` lists them.
  virtual awaitable<Status> discover_services() = 0;
  // The characteristics known from the last discovery, in the platform's order. Starts nothing.
  // The list outlives the connection: after a disconnect and a reconnect it is still there (the
  // link skips discovery when the protocol's characteristics are known); only a new discovery
  // replaces it. A characteristic handle from before the disconnect stays valid after the reconnect.
  virtual std::vector<Characteristic> characteristics() const = 0;

  // Writes `value` whole. With response, values up to 512 bytes are accepted (longer than one
  // radio packet: a rename to 12 CJK characters is 45 bytes); without response, up to what one
  // packet of the connection carries. The value is copied before the first suspension.
  virtual awaitable<Status> write(const Characteristic& characteristic, std::span<const std::uint8_t> value,
                                  WriteType type) = 0;
  virtual awaitable<Status> subscribe(const Characteristic& characteristic) = 0;
  virtual awaitable<Status> unsubscribe(const Characteristic& characteristic) = 0;

  // A new stream of every value notification of the peripheral, whatever characteristic sent it;
  // each notification names the UUID of the characteristic that sent it. It ends when the
  // platform closes it (for one, when the connection is lost).
  virtual awaitable<Result<NotificationStream>> notifications() = 0;
};

// One user's share of an adapter's discovery. An adapter discovers while at least one session of
// the process is open on it, whoever opened it and through whichever Adapter handle: the scan and
// the adapter probe each open their own, so the probe never ends a running scan.
class ScanSession {
 public:
  // Letting go of a session that is still open closes it without waiting (the platform is told
  // in the background when it was the last one).
  virtual ~ScanSession() = default;
  // Closes the session; discovery stops when it was the last open one. A failure is reported and
  // the session counts as closed all the same. Closing a closed session does nothing.
  virtual awaitable<Status> stop() = 0;
  // Starts the adapter's discovery again, with the filter it was started with, after the platform
  // ended it under open sessions (the adapter was powered off and on: a suspend, a radio switch).
  // Succeeds at once when discovery runs already; does nothing for a closed session.
  virtual awaitable<Status> resume() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // A short text that names the adapter for the debug trace.
  virtual awaitable<Result<std::string>> description() = 0;

  // The adapter's power state as the platform reports it now; fails when the adapter is gone.
  virtual awaitable<Result<AdapterPower>> power() = 0;

  // Opens a scan session, starting discovery when no other session is open. Advertisements reach
  // every event stream of the adapter, not only its sessions' users; the filter narrows what the
  // platform reports but the link filters for itself (it always passes an empty one).
  virtual awaitable<Result<std::unique_ptr<ScanSession>>> start_scan(const ScanFilter& filter) = 0;

  // A new stream of the adapter's events from now on. Several may be open at once; each gets
  // every event. It ends when the adapter goes away (or the platform's Bluetooth service, or the
  // backend, shuts down); an Adapter handle never follows an adapter that comes back.
  virtual awaitable<Result<EventStream>> events() = 0;

  // The peripherals the adapter knows (seen in a scan, or remembered by the platform), in the
  // platform's order.
  virtual awaitable<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() = 0;
  // One known peripheral; fails when the adapter does not know it.
  virtual awaitable<Result<std::shared_ptr<Peripheral>>> peripheral(const PeripheralId& id) = 0;
};

class Central {
 public:
  virtual ~Central() = default;

  // The adapters of the machine, in the platform's order (possibly none).
  virtual awaitable<Result<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;

  // Why the last adapter list came back empty, when the platform can tell more than "no adapter"
  // (no Bluetooth service on the machine at all, say); empty otherwise. For the debug trace.
  virtual std::string empty_list_reason() const { return {}; }

  // A new stream of what may take an adapter away or bring one back, from now on: the platform's
  // Bluetooth service leaving or coming back, an adapter added or removed, an adapter's power
  // switched. Whoever waits for an adapter lists the adapters again on each; a change the platform
  // cannot report (its message bus itself restarting, say) is missing, so such a waiter also lists
  // them again now and then. Ends when the backend shuts down.
  virtual AdapterChangeStream adapter_changes() = 0;

  // Ends every thread of the backend's own, first answering whatever still waits on one; calls
  // made afterwards fail. The owner calls it while the executors the answers go to still exist,
  // before their run time is destroyed: a thread left running would post into freed strands.
  virtual void close() {}
};

}  // namespace collector::ble::central
