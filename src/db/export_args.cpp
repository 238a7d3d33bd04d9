/*
 * Reads the JSON arguments of a device export into typed structs, or answers with a text saying
 * what did not fit. The arguments and the filter each accept an object with named fields or an
 * array by position. For the arguments both forms go through read_field, which hands a field to
 * the JsonRead reader of its type. For the filter the kind is read first, because it decides which
 * day fields follow. The first failure ends the reading, so the order of the checks decides which
 * text is answered.
 */
#include "db/export_args.h"

#include <array>
#include <string_view>

namespace collector {
namespace {

using db::ExportDataType;
using db::ExportDevicesArgs;
using db::ExportFilter;

constexpr std::string_view kArgsExpected = "struct ExportDevicesArgs";
constexpr std::string_view kFilterExpected = "internally tagged enum ExportFilter";

// Reads `value` into `slot` with the field's reader; the first failure is the answer.
template <class T>
Status read_into(const Json& value, T& slot) {
  // slot is written after a successful read, so a failure leaves its old value.
  auto read = JsonRead<T>::read(value);
  if (!read) return fail(std::move(read).error());
  slot = std::move(*read);
  return {};
}

Result<ExportFilter::Kind> read_kind(const Json& value) {
  if (!value.is_string()) return fail(invalid_type_text(value, "variant identifier"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "all") return ExportFilter::Kind::kAll;
  if (text == "single") return ExportFilter::Kind::kSingle;
  if (text == "range") return ExportFilter::Kind::kRange;
  return fail("unknown variant `" + text + "`, expected one of `all`, `single`, `range`");
}

// The day fields of a variant, in their order: none, {date} or {from, to}.
std::vector<std::pair<std::string_view, std::string*>> day_fields(ExportFilter& filter) {
  // The pointers lead into filter itself: its kind has to be set before this call, and the object
  // must stay in place while the list is in use.
  switch (filter.kind) {
    case ExportFilter::Kind::kAll: return {};
    case ExportFilter::Kind::kSingle: return {{"date", &filter.date}};
    case ExportFilter::Kind::kRange: return {{"from", &filter.from}, {"to", &filter.to}};
  }
  return {};
}

Result<ExportFilter> read_filter_object(const Json& value) {
  const auto kind = value.find("kind");
  if (kind == value.end()) return fail(missing_field_text("kind"));
  ExportFilter filter;
  filter.kind = COLLECTOR_TRY(read_kind(*kind));
  auto fields = day_fields(filter);
  // Indexed by field, so its size has to cover the variant with the most days, which is range with
  // two.
  std::array<bool, 2> seen{};
  // Keys in the order they were written; other keys, a stray day of "all" among them, are ignored.
  for (const auto& [key, field_value] : value.items()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (key != fields[i].first) continue;
      COLLECTOR_TRY_STATUS(read_into(field_value, *fields[i].second));
      seen[i] = true;
    }
  }
  // Missing fields are looked for after the values are read, so a malformed "to" is reported
  // before an absent "from".
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i]) return fail(missing_field_text(fields[i].first));
  }
  return filter;
}

std::string variant_with_elements(const ExportFilter& filter) {
  return filter.kind == ExportFilter::Kind::kSingle ? "struct variant ExportFilter::Single with 1 element"
                                                    : "struct variant ExportFilter::Range with 2 elements";
}

// [kind, day…]: the kind first, then the variant's days by position.
Result<ExportFilter> read_filter_array(const Json& value) {
  if (value.empty()) return fail(missing_field_text("kind"));
  ExportFilter filter;
  filter.kind = COLLECTOR_TRY(read_kind(value[0]));
  auto fields = day_fields(filter);
  // The array is not empty here, so this cannot wrap. The count leaves out the kind: ["range",
  // day] gives 1, the loop reads "from", and at i = 1 it fails with a length of 1.
  const std::size_t behind = value.size() - 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= behind) return fail(invalid_length_text(i, variant_with_elements(filter)));
    COLLECTOR_TRY_STATUS(read_into(value[i + 1], *fields[i].second));
  }
  // ["single", day, day] fails here with length 2 against 1 element, and ["all", day] with length
  // 1 against 0 elements.
  if (behind > fields.size()) {
    const std::string expected = fields.size() == 1 ? "1 element in sequence"
                                                    : std::to_string(fields.size()) + " elements in sequence";
    return fail(invalid_length_text(behind, expected));
  }
  return filter;
}

Result<ExportDataType> data_type_named(const std::string& text) {
  if (text == "trend") return ExportDataType::kTrend;
  if (text == "motion") return ExportDataType::kMotion;
  return fail("unknown variant `" + text + "`, expected `trend` or `motion`");
}

// One field of ExportDevicesArgs by its key; unknown keys are none of ours.
Status read_field(std::string_view key, const Json& value, ExportDevicesArgs& args, bool& has_filter) {
  if (key == "filter") {
    COLLECTOR_TRY_STATUS(read_into(value, args.filter));
    has_filter = true;
  } else if (key == "deviceIds") {
    COLLECTOR_TRY_STATUS(read_into(value, args.device_ids));
  } else if (key == "mergeByHour") {
    COLLECTOR_TRY_STATUS(read_into(value, args.merge_by_hour));
  } else if (key == "dataType") {
    COLLECTOR_TRY_STATUS(read_into(value, args.data_type));
  } else if (key == "minLaps") {
    COLLECTOR_TRY_STATUS(read_into(value, args.min_laps));
  }
  return {};
}

// These are the array positions, so reordering them changes which field an element fills. Each
// name must match a branch of read_field, or its element is silently skipped.
constexpr std::array<std::string_view, 5> kFieldOrder = {"filter", "deviceIds", "mergeByHour", "dataType", "minLaps"};

}  // namespace

Result<ExportFilter> JsonRead<ExportFilter>::read(const Json& value) {
  if (value.is_object()) return read_filter_object(value);
  if (value.is_array()) return read_filter_array(value);
  return fail(invalid_type_text(value, kFilterExpected));
}

Result<ExportDataType> JsonRead<ExportDataType>::read(const Json& value) {
  if (value.is_string()) return data_type_named(value.get_ref<const std::string&>());
  if (!value.is_object()) return fail(invalid_type_text(value, "string or map"));
  if (value.size() != 1) return fail(invalid_value_text("map", "map with a single key"));
  const auto only = value.begin();
  // The name is checked before its value: {"trend": null} is accepted, while an unknown name is
  // reported whatever it carries.
  const ExportDataType type = COLLECTOR_TRY(data_type_named(only.key()));
  // A unit variant written as a map carries null.
  if (!only.value().is_null()) return fail(invalid_type_text(only.value(), "unit"));
  return type;
}

Result<ExportDevicesArgs> JsonRead<ExportDevicesArgs>::read(const Json& value) {
  ExportDevicesArgs args;
  bool has_filter = false;
  if (value.is_object()) {
    for (const auto& [key, field_value] : value.items()) {
      COLLECTOR_TRY_STATUS(read_field(key, field_value, args, has_filter));
    }
    if (!has_filter) return fail(missing_field_text("filter"));
    return args;
  }
  if (!value.is_array()) return fail(invalid_type_text(value, kArgsExpected));
  // By position; `filter` and `deviceIds` must be there, the rest take their defaults.
  for (std::size_t i = 0; i < kFieldOrder.size() && i < value.size(); ++i) {
    COLLECTOR_TRY_STATUS(read_field(kFieldOrder[i], value[i], args, has_filter));
  }
  // Lengths are checked after the elements, so a lone bad filter is answered with its own error
  // and a lone good one with length 1. Of six elements the first five are read before the length
  // fails.
  if (value.size() < 2) return fail(invalid_length_text(value.size(), std::string(kArgsExpected) + " with 5 elements"));
  if (value.size() > kFieldOrder.size()) return fail(invalid_length_text(value.size(), "fewer elements in array"));
  return args;
}

}  // namespace collector
