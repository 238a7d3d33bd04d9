#pragma once
// The BLE central interface: everything the link asks of a Bluetooth LE adapter, behind one set of
// abstract classes so that the scan loop, the GATT exchange and the initialisation worker are
// written once and run on BlueZ or on the simulated world alike.
//
// Contract shared by every backend:
// - Every operation is an Asio coroutine on the caller's executor and may be called from any pool
//   thread. None of them throws; a failure is a Result holding the backend's display text, which
//   the link puts behind its own prefixes unchanged.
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
  virtual std::vector<Characteristic> characteristics() const = 0;

  virtual awaitable<Status> write(const Characteristic& characteristic, std::span<const std::uint8_t> value,
                                  WriteType type) = 0;
  virtual awaitable<Status> subscribe(const Characteristic& characteristic) = 0;
  virtual awaitable<Status> unsubscribe(const Characteristic& characteristic) = 0;

  // A new stream of every value notification of the peripheral, whatever characteristic sent it.
  // It ends when the platform closes it (for one, when the connection is lost).
  virtual awaitable<Result<NotificationStream>> notifications() = 0;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // A short text that names the adapter for the debug trace.
  virtual awaitable<Result<std::string>> description() = 0;

  virtual awaitable<Status> start_scan(const ScanFilter& filter) = 0;
  virtual awaitable<Status> stop_scan() = 0;

  // A new stream of the adapter's events from now on. Several may be open at once; each gets
  // every event. It ends when the adapter goes away.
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
};

}  // namespace collector::ble::central
