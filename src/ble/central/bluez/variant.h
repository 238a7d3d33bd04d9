#pragma once
// GVariant as the BlueZ backend reads it: an owning handle, the cached shapes of BlueZ's objects,
// and decoders from the daemon's dictionaries to the central interface's types. Plain GLib, no
// D-Bus connection: everything here can be tested with variants built in memory.

#include <glib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ble/central/types.h"

namespace collector::ble::central::bluez {

// An owned reference to a GVariant (floating references are sunk on adoption).
class Variant {
 public:
  Variant() = default;
  static Variant adopt(GVariant* v) { return Variant(v ? g_variant_ref_sink(v) : nullptr, true); }
  static Variant take(GVariant* v) { return Variant(v, true); }  // already owned, not floating
  Variant(const Variant& o) : v_(o.v_ ? g_variant_ref(o.v_) : nullptr) {}
  Variant(Variant&& o) noexcept : v_(std::exchange(o.v_, nullptr)) {}
  Variant& operator=(Variant o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ~Variant() {
    if (v_) g_variant_unref(v_);
  }
  GVariant* get() const { return v_; }
  explicit operator bool() const { return v_ != nullptr; }

 private:
  Variant(GVariant* v, bool) : v_(v) {}
  GVariant* v_ = nullptr;
};

using Properties = std::map<std::string, Variant>;
using Interfaces = std::map<std::string, Properties>;

inline constexpr const char* kAdapterIface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceIface = "org.bluez.Device1";
inline constexpr const char* kServiceIface = "org.bluez.GattService1";
inline constexpr const char* kCharIface = "org.bluez.GattCharacteristic1";

// Each decoder answers empty (or false) for a missing value or one of another type.
std::string string_of(const Variant& v);  // a string or an object path
Bytes bytes_of(GVariant* v);              // ay
bool is_true(const Variant& v);           // b
std::vector<ManufacturerEntry> manufacturer_entries(const Variant& v);  // a{qv}
std::vector<ServiceDataEntry> service_entries(const Variant& v);        // a{sv}
std::vector<Uuid> uuid_list(const Variant& v);                          // as; unparsable entries skipped

// Reads an a{sv} into `props` (replacing the values named there).
void merge_properties(Properties& props, GVariant* dict);
Interfaces interfaces_of(GVariant* dict);  // a{sa{sv}}

// True when `path` lies strictly below `prefix` ("/org/bluez/hci0/dev_X" below "/org/bluez/hci0").
bool starts_below(const std::string& path, const std::string& prefix);

}  // namespace collector::ble::central::bluez
