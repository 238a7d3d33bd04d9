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
  EXPECT_EQ(JsonRead<std::int64_t>::read(Json::parse("9223372036854775808")).error(),
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(JsonRead<std::int64_t>::read(Json::parse("2.5")).error(), "invalid type: floating point `2.5`, expected i64");
  EXPECT_EQ(JsonRead<std::int64_t>::read(Json::parse("\"3\"")).error(), "invalid type: string \"3\", expected i64");
}

TEST(Json, ReadsListsAndOptionals) {
  using Ids = std::optional<std::vector<std::string>>;
  EXPECT_EQ(JsonRead<Ids>::read(Json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(JsonRead<Ids>::read(Json::parse(R"(["a","b"])")).value(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(JsonRead<Ids>::read(Json::parse(R"("a")")).error(), "invalid type: string \"a\", expected a sequence");
  EXPECT_EQ(JsonRead<Ids>::read(Json::parse(R"(["a",3])")).error(), "invalid type: integer `3`, expected a string");
  EXPECT_EQ(JsonRead<bool>::read(Json::parse("\"true\"")).error(), "invalid type: string \"true\", expected a boolean");
}

TEST(Json, DumpNeverThrowsOnBrokenText) {
  EXPECT_EQ(dump_json(Json(std::string("a\xff"))), "\"a\xEF\xBF\xBD\"");
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(RawJson, IsSplicedUnchangedWhereverItSits) {
  const Json raw = raw_json(bytes(R"([{"a":1},{"b":[2,3]}])"));
  EXPECT_TRUE(is_raw_json(raw));
  EXPECT_FALSE(is_raw_json(Json::binary({1, 2})));
  EXPECT_EQ(dump_json(raw), R"([{"a":1},{"b":[2,3]}])");

  // An answer wrapped by a bridge or the headless runner, beside ordinary values.
  Json reply = Json::object();
  reply["ok"] = true;
  reply["value"] = raw;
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
