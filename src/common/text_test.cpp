#include "common/text.h"

#include <gtest/gtest.h>

namespace collector {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  abc  ", "abc"},
      {"\t\r\n abc \x0B\x0C", "abc"},
      {"\u3000名字\u00A0", "名字"},             // ideographic space and no-break space
      {"\u2003a b\u2029", "a b"},                // em space, paragraph separator
      {"\u200Babc\u200B", "\u200Babc\u200B"},    // zero-width space is not White_Space
      {"\u0085x\u205F", "x"},                    // next line, medium mathematical space
      {"\xFF abc ", "\xFF abc"},                 // a broken byte stops the trim
      {" \xE3\x80", "\xE3\x80"},                 // truncated U+3000 is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Utf8, RepairReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string in, out;
    std::size_t code_points;
  } cases[] = {
      {"abc", "abc", 3},
      {"名字", "名字", 2},
      {"a\xFF" "b", "a\uFFFD" "b", 3},
      {"\xE5\x90", "\uFFFD", 1},                   // truncated three-byte sequence: one replacement
      {"\xE5\x90" "a", "\uFFFD" "a", 2},
      {"\xC0\xAF", "\uFFFD\uFFFD", 2},             // overlong form: two
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 3},   // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", 4},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(count_code_points(c.in), c.code_points) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(AsciiCaseInsensitive, ContainsAndEquals) {
  EXPECT_TRUE(contains_ascii_ci("Mfg 0x07d7 seen", "0x07D7"));
  EXPECT_TRUE(contains_ascii_ci("PELMORA cid", "Pelmora CID"));
  EXPECT_TRUE(contains_ascii_ci("anything", ""));
  EXPECT_FALSE(contains_ascii_ci("0x07D", "0x07D7"));
  EXPECT_FALSE(contains_ascii_ci("ÄBC", "äbc"));  // only ASCII letters fold
  EXPECT_TRUE(equals_ascii_ci("SetDateOK", "setdateok"));
  EXPECT_FALSE(equals_ascii_ci("SetDateOK", "SetDateOK "));
}

TEST(EscapeControlCharacters, QuotedInputCannotBreakOrSteerAMessage) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"https://h/a\r\nSet-Cookie: x", "https://h/a\\r\\nSet-Cookie: x"},
      {std::string("t\tz\0e", 5), "t\\tz\\0e"},
      {"\x1b[2J\x7f", "\\u{1b}[2J\\u{7f}"},
      {"\xC2\x9B" "31m", "\\u{9b}31m"},                       // C1 CSI in UTF-8
      {"/home/ü/设置\xC2\xA0.exe", "/home/ü/设置\xC2\xA0.exe"},  // U+00A0 is no control
      {"broken \xC2", "broken \xC2"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_characters(c.in), c.out) << c.in;
}

TEST(FillText, FillsMarkersInOrderAndLeavesTheRest) {
  EXPECT_EQ(fill_text("{} init {}ms", {"AA", "120"}), "AA init 120ms");
  EXPECT_EQ(fill_text("{}/{}/{}", {"a"}), "a/{}/{}");          // markers beyond the values stay
  EXPECT_EQ(fill_text("no marker", {"x"}), "no marker");       // values beyond the markers go
  EXPECT_EQ(fill_text("{}{}", {"{}", "b"}), "{}b");            // a value is never filled again
  EXPECT_EQ(fill_text("", {}), "");
}

}  // namespace
}  // namespace collector
