#pragma once
// Time bounds on the calls into a backend. A peripheral that never answers a connect (or a
// discovery, a write, a property read) would otherwise hold the radio turn and the scan task's
// slot forever, and every device command and the initialisation worker would hang behind it.
//
// The bounded adapter wraps a backend's adapter: each of its calls, and each call of every
// peripheral it hands out, ends within `limit` with the backend's answer or with a text of its
// own ("connect did not answer within 30000 ms"), which the link puts behind its fixed prefixes
// like any backend text. A call that runs out of time is cancelled and left to finish in the
// background (holding what it needs); its late answer is dropped. When the caller itself is
// cancelled, the call answers "… was cancelled" instead of throwing.

#include <chrono>
#include <memory>

#include "ble/central/central.h"

namespace collector::ble::central {

// The adapter seen through the bound. Wrapping an adapter that is already bounded wraps it again
// (with the new limit taking effect first); the link wraps once, where it stores the adapter.
std::shared_ptr<Adapter> bounded_adapter(std::shared_ptr<Adapter> adapter, std::chrono::milliseconds limit);

// One peripheral seen through the bound (the bounded adapter hands these out).
std::shared_ptr<Peripheral> bounded_peripheral(std::shared_ptr<Peripheral> peripheral, std::chrono::milliseconds limit);

}  // namespace collector::ble::central
