/*
 * Runs JSON texts through the export request reader and compares the outcome with an expected
 * text. `read` turns a parsed request into one line and a failure into its error text, so accepted
 * and refused requests share the same tables. One table covers the object form and the other the
 * array form. The wording of the errors is part of what is checked, so a reworded message fails
 * here.
 */
#include "db/export_args.h"

#include <gtest/gtest.h>

namespace collector::db {
namespace {

// "kind[:days]|devices|merge|type|minLaps", or the error text.
std::string read(const char* json) {
  auto args = JsonRead<ExportDevicesArgs>::read(Json::parse(json));
  if (!args) return args.error().text;
  const ExportFilter& f = args->filter;
  // Days are printed only for a kind that uses them. A stray `date` beside kind `all`, even an
  // object such as {"x":1}, therefore leaves just "all".
  std::string out = f.kind == ExportFilter::Kind::kAll      ? "all"
                    : f.kind == ExportFilter::Kind::kSingle ? "single:" + f.date
                                                            : "range:" + f.from + ".." + f.to;
  out += "|";
  // No list prints "-" while an empty list prints nothing, so `"deviceIds":[]` shows as
  // "single:someday||hourly…". Both mean every device, but the reader keeps them apart.
  if (!args->device_ids) out += "-";
  // The brackets keep ids countable: ["A","A"] must come out as [A][A], which shows that repeats
  // are not merged.
  for (const auto& id : args->device_ids.value_or(std::vector<std::string>{})) out += "[" + id + "]";
  out += args->merge_by_hour ? "|hourly" : "|detail";
  out += args->data_type == ExportDataType::kMotion ? "|motion" : "|trend";
  // The number is printed as read, also when it is not positive: -3 gives "|-3". The reader passes
  // it on and leaves it to the query to disregard it.
  out += args->min_laps ? "|" + std::to_string(*args->min_laps) : "|-";
  return out;
}

// An integer one past the int64 maximum (9223372036854775808) is an invalid value, while 2.5 and
// "5" are invalid types. A data type may also be a map with exactly one key, so {"motion":null}
// reads as motion, but zero or two keys fail. Day texts pass unchecked: "someday" and a range that
// runs backwards are both accepted.
TEST(ExportArgs, ObjectFormWithDefaultsNullsAndExactTexts) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"filter":{"kind":"all"}})", "all|-|detail|trend|-"},
      {R"({"deviceIds":["A"],"mergeByHour":true,"dataType":"motion","minLaps":3})", "missing field `filter`"},
      {R"({"filter":{"kind":"all"},"dataType":"Motion"})", "unknown variant `Motion`, expected `trend` or `motion`"},
      {R"({"filter":{"kind":"all"},"minLaps":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"filter":{"kind":"all"},"minLaps":-3})", "all|-|detail|trend|-3"},
      {R"({"filter":{"kind":"all"},"minLaps":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"filter":{"kind":"all"},"minLaps":"5"})", R"(invalid type: string "5", expected i64)"},
      {R"({"filter":{"kind":"all"},"mergeByHour":"true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"filter":{"kind":"single"}})", "missing field `date`"},
      {R"({"filter":{"kind":"range","to":"2024-05-02"}})", "missing field `from`"},
      {R"({"filter":{"kind":"range","from":"2024-05-01"}})", "missing field `to`"},
      {R"({"filter":{"kind":"single","date":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"filter":{"kind":"all","date":{"x":1}}})", "all|-|detail|trend|-"},
      {R"({"filter":{"kind":"day"}})", "unknown variant `day`, expected one of `all`, `single`, `range`"},
      {R"({"filter":{"date":"2024-05-01"}})", "missing field `kind`"},
      {R"({"filter":"all"})", R"(invalid type: string "all", expected internally tagged enum ExportFilter)"},
      {R"({"filter":{"kind":"all"},"dataType":{"motion":null}})", "all|-|detail|motion|-"},
      {R"({"filter":{"kind":"all"},"dataType":{"motion":null,"trend":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"filter":{"kind":"all"},"dataType":{}})", "invalid value: map, expected map with a single key"},
      {R"({"filter":{"kind":"all"},"dataType":7})", "invalid type: integer `7`, expected string or map"},
      {R"({"filter":{"kind":"all"},"colour":"red","deviceIds":["A","A"]})", "all|[A][A]|detail|trend|-"},
      {R"({"filter":{"kind":"all"},"mergeByHour":null})", "invalid type: null, expected a boolean"},
      {R"({"filter":{"kind":"all"},"dataType":null})", "invalid type: null, expected string or map"},
      {R"({"filter":{"kind":"all"},"deviceIds":null,"minLaps":null})", "all|-|detail|trend|-"},
      {R"({"filter":{"kind":"all"},"deviceIds":"A"})", R"(invalid type: string "A", expected a sequence)"},
      {R"({"filter":{"kind":"all"},"deviceIds":["A",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"filter":{"kind":"single","date":"someday"},"deviceIds":[],"mergeByHour":true})",
       "single:someday||hourly|trend|-"},
      {R"({"filter":{"kind":"range","from":"2024-05-01","to":"2024-04-01"},"dataType":"motion","minLaps":15})",
       "range:2024-05-01..2024-04-01|-|detail|motion|15"},
      {R"("all")", R"(invalid type: string "all", expected struct ExportDevicesArgs)"},
  };
  // The JSON is added to the failure message because the loop gives each case the same source
  // line; EXPECT lets the remaining cases run after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

// The first two places must be filled, if only with null: one element fails, two take the defaults
// for the rest, and a sixth is refused. The filter may be an array too, led by its kind. Its
// length errors count only the days after the kind, so ["range","2024-05-01"] reports length 1 and
// ["single","a","b"] length 2. An empty filter array has no kind to count from and reports the
// missing field instead.
TEST(ExportArgs, ArrayFormsAndTheirLengths) {
  const struct {
    const char* json;
    const char* expected;
  } cases[] = {
      {"[]", "invalid length 0, expected struct ExportDevicesArgs with 5 elements"},
      {R"([{"kind":"all"}])", "invalid length 1, expected struct ExportDevicesArgs with 5 elements"},
      {R"([{"kind":"all"},null])", "all|-|detail|trend|-"},
      {R"([{"kind":"all"},["A"],true,"motion",4])", "all|[A]|hourly|motion|4"},
      {R"([{"kind":"all"},null,false,"trend",null,1])", "invalid length 6, expected fewer elements in array"},
      {R"([{"kind":"all"},null,"no"])", R"(invalid type: string "no", expected a boolean)"},
      {R"([["single","2024-05-01"],null])", "single:2024-05-01|-|detail|trend|-"},
      {R"([["range","2024-05-01","2024-05-03"],null])", "range:2024-05-01..2024-05-03|-|detail|trend|-"},
      {R"([["all"],null])", "all|-|detail|trend|-"},
      {R"([["single"],null])", "invalid length 0, expected struct variant ExportFilter::Single with 1 element"},
      {R"([["range","2024-05-01"],null])", "invalid length 1, expected struct variant ExportFilter::Range with 2 elements"},
      {R"([["single","a","b"],null])", "invalid length 2, expected 1 element in sequence"},
      {R"([["range","a","b","c"],null])", "invalid length 3, expected 2 elements in sequence"},
      {R"([[],null])", "missing field `kind`"},
      {R"([["week"],null])", "unknown variant `week`, expected one of `all`, `single`, `range`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json;
}

}  // namespace
}  // namespace collector::db
