#pragma once
// A simulated world described in a small JSON file, so that the application and the headless
// command runner can run on it (COLLECTOR_BLE=sim with COLLECTOR_SIM_WORLD=file).
//
// {
//   "adapters": [{"description": "hci0 (simulated)", "power": "PoweredOn",    optional; default: one adapter
//                 "connectionLimit": 3}],     most counters connected at once (a connect beyond fails); 0 none
//   "failNext": [{"op": "adapters", "text": "...", "times": 1}],             optional, world-level failures
//   "replyWaitDivisor": 40,     optional; the link's reply waits last 1/40 of their time-outs (tests)
//   "counters": [{
//     "address": "C4:7F:0E:11:22:01",          required, the device id
//     "localName": "PelmoraCounter-2201",      string or null (no name advertised)
//     "rssi": -58,                             integer or null
//     "type": 1, "firmware": 18,
//     "clock": "2025-03-14 08:00:00",          the counter's own local time at start; default the host's
//     "dayCount": 120, "storedName": "Wheel A",
//     "advertiseEveryMs": 1000,
//     "bout": {"everyS": 600, "runS": 120, "lapsPerMinute": 40},
//     "extraBytes": 0, "payloadBytes": 16,
//     "otherManufacturerData": [{"company": 76, "data": "0215"}], "otherManufacturerDataFirst": false,
//     "serviceData": [{"uuid": "0000fe95-0000-1000-8000-00805f9b34fb", "data": "0102"}],
//     "services": ["0000180f-0000-1000-8000-00805f9b34fb"],
//     "gatt": "standard", "reply": "normal", "replyDelayMs": 0,
//     "unansweredRequests": ["@flashled/"],   requests taken (the write succeeds) but never answered
//     "inRange": true, "known": false,
//     "silentWhileConnected": false,           true: no advertisement while connected
//     "failNext": [{"op": "connect", "text": "...", "times": 1}],
//     "delaysMs": {"connect": 200}
//   }]
// }
// Every key but "address" is optional. Unknown keys are refused, so a misspelt control does not
// silently do nothing.

#include <filesystem>
#include <memory>
#include <string_view>

#include "ble/central/sim/world.h"
#include "common/result.h"

namespace collector::ble::sim {

Result<std::shared_ptr<SimWorld>> sim_world_from_json(std::string_view json_text, const Clock& clock,
                                                      asio::any_io_executor executor, const AdvertisementKey& key);

Result<std::shared_ptr<SimWorld>> load_sim_world(const std::filesystem::path& file, const Clock& clock,
                                                 asio::any_io_executor executor, const AdvertisementKey& key);

}  // namespace collector::ble::sim
