#pragma once
// Plain values that cross the BLE central interface: UUIDs, peripheral ids, characteristics,
// advertisement events and notifications. Nothing here talks to a radio.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace collector::ble::central {

using Bytes = std::vector<std::uint8_t>;

// A 128-bit UUID, most significant byte first.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Parses the hyphenated 8-4-4-4-12 form, either letter case. Nothing else is accepted.
  static std::optional<Uuid> parse(std::string_view text);
  // A 16-bit Bluetooth SIG id on the base UUID (0000xxxx-0000-1000-8000-00805f9b34fb).
  static Uuid from_short(std::uint16_t id);
  // Hyphenated, lower-case hexadecimal, 36 characters.
  std::string text() const;

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// The peripheral's 48-bit Bluetooth address, most significant byte first.
struct PeripheralId {
  std::array<std::uint8_t, 6> address{};

  // "AA:BB:CC:DD:EE:FF", either letter case; nothing else is accepted.
  static std::optional<PeripheralId> parse(std::string_view text);
  // Six upper-case two-digit hexadecimal bytes joined by ":": the device id of the whole link.
  std::string text() const;

  friend auto operator<=>(const PeripheralId&, const PeripheralId&) = default;
};

enum class AdapterPower { kUnknown, kPoweredOn, kPoweredOff };

// "Unknown", "PoweredOn" or "PoweredOff".
std::string_view power_text(AdapterPower power);

// A change among the machine's adapters (Central::adapter_changes).
enum class AdapterChange { kServiceAppeared, kServiceVanished, kAdapterAdded, kAdapterRemoved, kPowerChanged };

struct ScanFilter {
  std::vector<Uuid> services;  // empty: every advertisement
};

// What a peripheral advertised most recently. Each field is absent when the platform has none.
struct PeripheralProperties {
  std::optional<std::string> local_name;
  std::optional<std::int16_t> rssi;
};

enum CharacteristicFlags : std::uint32_t {
  kCharRead = 1u << 0,
  kCharWrite = 1u << 1,
  kCharWriteWithoutResponse = 1u << 2,
  kCharNotify = 1u << 3,
  kCharIndicate = 1u << 4,
};

struct Characteristic {
  Uuid uuid;
  Uuid service;
  std::uint32_t flags = 0;
  // The backend's own name for this characteristic (a D-Bus object path, a simulator index).
  // Two characteristics with one UUID differ here, so writes and subscriptions reach the one chosen.
  std::string handle;

  friend bool operator==(const Characteristic&, const Characteristic&) = default;
};

enum class WriteType { kWithResponse, kWithoutResponse };

struct ManufacturerEntry {
  std::uint16_t company = 0;
  Bytes data;  // the bytes after the company id
  friend bool operator==(const ManufacturerEntry&, const ManufacturerEntry&) = default;
};

struct ServiceDataEntry {
  Uuid service;
  Bytes data;
  friend bool operator==(const ServiceDataEntry&, const ServiceDataEntry&) = default;
};

// One event of an adapter's event stream. `peripheral` is meaningful for every kind but
// kStateUpdate; only the field that belongs to the kind is filled.
struct CentralEvent {
  enum class Kind {
    kDiscovered,
    kUpdated,
    kConnected,
    kDisconnected,
    kManufacturerData,  // manufacturer_data, in the order received
    kServiceData,       // service_data, in the order received
    kServices,          // services
    kStateUpdate,       // power
  };
  Kind kind = Kind::kUpdated;
  PeripheralId peripheral;
  std::vector<ManufacturerEntry> manufacturer_data;
  std::vector<ServiceDataEntry> service_data;
  std::vector<Uuid> services;
  AdapterPower power = AdapterPower::kUnknown;
};

// One value notification of a peripheral.
struct Notification {
  Uuid characteristic;
  Bytes value;
};

}  // namespace collector::ble::central
