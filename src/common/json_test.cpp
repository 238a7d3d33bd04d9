/*
 * Checks the JSON helpers against exact texts: how a found value is named, what the typed readers
 * accept, what parse_json refuses, and how dump_json writes ordinary and raw values. The
 * description and reader tests build their input with nlohmann's own Json::parse, so they do not
 * depend on parse_json. Error texts are compared whole, so a change of wording in the helpers
 * shows up here.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace collector {
namespace {

TEST(Json, DescribesTheValueFound) {
  const struct {
    const char* json;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"2.5", "floating point `2.5`"},
      {"3.0", "floating point `3.0`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      {R"("设备")", "string \"设备\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_json_value(Json::parse(c.json)), c.description) << c.json;
}

TEST(Json, ReadsSigned64BitIntegersOnly) {
  EXPECT_EQ(JsonRead<std::int64_t>::read(Json::parse("-9223372036854775808")).value(), INT64_MIN);
  EXPECT_EQ(JsonRead<std::int64_t>::read(Json::parse("9223372036854775807")).value(), INT64_MAX);
  // One above INT64_MAX: nlohmann holds it as an unsigned integer, so the kind is right and only
  // the size is wrong, a value error where 2.5 is a type error.
  EXPECT_EQ(JsonRead<std::int64_t>::read(Json::parse("9223372036854775808")).error().text,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(JsonRead<std::int64_t>::read(Json::parse("2.5")).error().text, "invalid type: floating point `2.5`, expected i64");
  EXPECT_EQ(JsonRead<std::int64_t>::read(Json::parse("\"3\"")).error().text, "invalid type: string \"3\", expected i64");
}

TEST(Json, ReadsListsAndOptionals) {
  using Ids = std::optional<std::vector<std::string>>;
  EXPECT_EQ(JsonRead<Ids>::read(Json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(JsonRead<Ids>::read(Json::parse(R"(["a","b"])")).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(JsonRead<Ids>::read(Json::parse(R"("a")")).error().text, "invalid type: string \"a\", expected a sequence");
  // The optional reader hands a non-null value to the list reader, which reads "a" and stops at 3;
  // the element's own text comes back, without its position.
  EXPECT_EQ(JsonRead<Ids>::read(Json::parse(R"(["a",3])")).error().text, "invalid type: integer `3`, expected a string");
  EXPECT_EQ(JsonRead<bool>::read(Json::parse("\"true\"")).error().text, "invalid type: string \"true\", expected a boolean");
}

TEST(Json, DumpNeverThrowsOnBrokenText) {
  EXPECT_EQ(dump_json(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

// Depth 2 gives [[]]: the brackets balance, so only the depth can be a reason to refuse the text.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// In the third case k stands in two sibling objects and is no repeat, since keys are compared
// within one object; the second a is what is refused.
TEST(ParseJson, RefusesRepeatedKeysAtAnyDepthAndNamesThem) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"deviceId":"a","deviceId":"b"})", "duplicate field `deviceId`"},
      {R"({"args":{"samples":[{"synced":true,"x":1,"synced":false}]}})", "duplicate field `synced`"},
      {R"({"a":{"k":1},"b":{"k":2},"a":3})", "duplicate field `a`"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text).error().text, c.error) << c.text;

  // Many keys: past the point where the reader indexes them, a repeat is still found.
  std::string many = "{";
  // Each entry leaves a comma behind, so the checks below add a last key and the closing brace:
  // 1000 keys and q make 1001.
  for (int i = 0; i < 1000; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  EXPECT_EQ(parse_json(many + "\"q\":0}").value().size(), 1001u);
  EXPECT_EQ(parse_json(many + "\"k500\":0}").error().text, "duplicate field `k500`");
}

TEST(ParseJson, RefusesNestingBeyondTheLimitBeforeBuildingIt) {
  EXPECT_TRUE(parse_json(nested_arrays(kMaxJsonDepth)).has_value());
  EXPECT_EQ(parse_json(nested_arrays(kMaxJsonDepth + 1)).error().text, "nesting deeper than 128 levels");
  // Deep enough to overflow the stack of any recursive copy or dump of the value.
  EXPECT_EQ(parse_json(nested_arrays(200000)).error().text, "nesting deeper than 128 levels");
  std::string objects;
  for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_json(objects + "1" + std::string(kMaxJsonDepth + 1, '}')).error().text, "nesting deeper than 128 levels");
}

TEST(ParseJson, ReadsWhatTheParserReadsInOrder) {
  const auto value = parse_json(R"( {"z":[1,-2,2.5,"s",null,true,{}],"a":{"b":18446744073709551615}} )").value();
  EXPECT_EQ(dump_json(value), R"({"z":[1,-2,2.5,"s",null,true,{}],"a":{"b":18446744073709551615}})");
  // 2^64 - 1 does not fit a signed integer and would lose digits as a double.
  EXPECT_TRUE(value["a"]["b"].is_number_unsigned());
  EXPECT_TRUE(value["z"][1].is_number_integer());
  // Syntax errors keep the parser's description without its exception tag.
  // A NUL byte ends nlohmann's input early; here it refuses the text wherever it stands.
  EXPECT_EQ(parse_json(std::string_view("{}\0garbage", 10)).error().text, "parse error at byte 2: a NUL byte is not JSON");
  // The lengths 4 and 3 are given because a view built from the bare literal would stop at its
  // NUL. 1e999 is well-formed JSON but too large for a double.
  for (const std::string_view text : {std::string_view(""), std::string_view("{"), std::string_view("[1,]"),
                                      std::string_view("{} {}"), std::string_view("nul"), std::string_view("1e999"),
                                      std::string_view("[1]\0", 4), std::string_view("\0{}", 3)}) {
    const auto parsed = parse_json(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_FALSE(parsed.error().text.empty()) << text;
    EXPECT_FALSE(parsed.error().text.starts_with("[json.exception")) << parsed.error().text;
  }
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(RawJson, IsSplicedUnchangedWhereverItSits) {
  const Json raw = raw_json(bytes(R"([{"a":1},{"b":[2,3]}])"));
  EXPECT_TRUE(is_raw_json(raw));
  // A raw value is also carried as a binary one, so the kind alone must not decide.
  EXPECT_FALSE(is_raw_json(Json::binary({1, 2})));
  EXPECT_EQ(dump_json(raw), R"([{"a":1},{"b":[2,3]}])");

  // An answer wrapped by a bridge or the headless runner, beside ordinary values.
  Json reply = Json::object();
  reply["ok"] = true;
  reply["value"] = raw;
  // Broken text beside raw values: the string is still repaired while null is spliced in as it
  // stands.
  reply["list"] = Json::array({raw_json(bytes("null")), "x\xFFy", 2.5});
  EXPECT_EQ(dump_json(reply), "{\"ok\":true,\"value\":[{\"a\":1},{\"b\":[2,3]}],\"list\":[null,\"x\xEF\xBF\xBDy\",2.5]}");
  // The spliced text is valid JSON.
  EXPECT_EQ(Json::parse(dump_json(reply))["value"][1]["b"][1], 3);
}

TEST(RawJson, OrdinaryTreesAndOtherBinariesDumpAsBefore) {
  Json plain = Json::object();
  plain["key \"q\""] = Json::array({1, "\x01"});
  EXPECT_EQ(dump_json(plain), R"({"key \"q\"":[1,"\u0001"]})");
  EXPECT_EQ(raw_json_text(plain), "");
}

}  // namespace
}  // namespace collector
