/*
 * Turns the daemon's GVariant dictionaries into plain C++ values. interfaces_of() walks an
 * object's interfaces and has merge_properties() fill the map of each, keeping the values as owned
 * Variants; the decoders later turn single values into text, bytes, entries or UUIDs. The decoders
 * check a value's type before reading it, while the two dictionary readers rely on the caller to
 * pass the right type.
 */
#include "ble/central/bluez/variant.h"

namespace collector::ble::central::bluez {

// Requires a slash right after the prefix and at least one character behind it, so
// "/org/bluez/hci01" is not below "/org/bluez/hci0", nor is the prefix itself.
bool starts_below(const std::string& path, const std::string& prefix) {
  return path.size() > prefix.size() + 1 && path.compare(0, prefix.size(), prefix) == 0 && path[prefix.size()] == '/';
}

std::string string_of(const Variant& v) {
  if (!v || (!g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING) &&
             !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_OBJECT_PATH)))
    return {};
  return g_variant_get_string(v.get(), nullptr);
}

Bytes bytes_of(GVariant* v) {
  if (!v || !g_variant_is_of_type(v, G_VARIANT_TYPE_BYTESTRING)) return {};
  gsize n = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(v, &n, 1));
  // Copies the bytes, because the array belongs to `v` and may go with it.
  return Bytes(p, p + n);
}

namespace {

// The value inside a variant of a dictionary ("v" of a{qv} or a{sv}), unwrapped.
Bytes bytes_in_variant(GVariant* boxed) {
  // Both branches yield a reference of our own, so the single unref below fits either.
  GVariant* inner = g_variant_is_of_type(boxed, G_VARIANT_TYPE_VARIANT) ? g_variant_get_variant(boxed) : g_variant_ref(boxed);
  Bytes out = bytes_of(inner);
  g_variant_unref(inner);
  return out;
}

}  // namespace

std::vector<ManufacturerEntry> manufacturer_entries(const Variant& v) {
  std::vector<ManufacturerEntry> out;
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("a{qv}"))) return out;
  GVariantIter it;
  g_variant_iter_init(&it, v.get());
  guint16 company = 0;
  GVariant* data = nullptr;
  // With @v each turn hands out a new reference to the still boxed value, released at the end of
  // the turn.
  while (g_variant_iter_next(&it, "{q@v}", &company, &data)) {
    out.push_back(ManufacturerEntry{company, bytes_in_variant(data)});
    g_variant_unref(data);
  }
  return out;
}

std::vector<ServiceDataEntry> service_entries(const Variant& v) {
  std::vector<ServiceDataEntry> out;
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("a{sv}"))) return out;
  GVariantIter it;
  g_variant_iter_init(&it, v.get());
  const char* uuid = nullptr;
  GVariant* data = nullptr;
  // The &s text points into `v` and is not freed; the data is, even when its UUID does not parse
  // and the entry is skipped.
  while (g_variant_iter_next(&it, "{&s@v}", &uuid, &data)) {
    if (auto parsed = Uuid::parse(uuid)) out.push_back(ServiceDataEntry{*parsed, bytes_in_variant(data)});
    g_variant_unref(data);
  }
  return out;
}

std::vector<Uuid> uuid_list(const Variant& v) {
  std::vector<Uuid> out;
  if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING_ARRAY)) return out;
  GVariantIter it;
  g_variant_iter_init(&it, v.get());
  const char* text = nullptr;
  while (g_variant_iter_next(&it, "&s", &text))
    if (auto parsed = Uuid::parse(text)) out.push_back(*parsed);
  return out;
}

bool is_true(const Variant& v) {
  return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v.get());
}

// The v in the format unboxes each value and hands over a reference, which take() adopts without
// adding another, so nothing is released here.
void merge_properties(Properties& props, GVariant* dict) {
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const char* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&it, "{&sv}", &name, &value)) props[name] = Variant::take(value);
}

Interfaces interfaces_of(GVariant* dict) {  // a{sa{sv}}
  Interfaces out;
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const char* iface = nullptr;
  GVariant* props = nullptr;
  while (g_variant_iter_next(&it, "{&s@a{sv}}", &iface, &props)) {
    // Indexing creates the interface's entry even when it has no properties, so its presence is
    // still recorded.
    merge_properties(out[iface], props);
    g_variant_unref(props);
  }
  return out;
}

}  // namespace collector::ble::central::bluez
