/*
 * Covers the chart save from the inside out: first the strict Base64 decoder, then the two JSON
 * argument forms, then the whole save with a scripted dialog and a temporary directory. The save
 * tests check the answer, the requests the dialog received and what is left on disk, since a
 * failed or cancelled save must leave the directory as it was.
 */
#include "shell/chart_save.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "shell/base64.h"
#include "shell/test_support.h"

namespace collector::shell {
namespace {

using db::testing::read_file;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(Base64, StrictStandardDecoding) {
  // Why some rows fail: Q and R have the values 16 and 17, so "QR==" ends in 010001, and its last
  // four bits, which belong to no byte, are not zero; "QUJ=" likewise leaves 01 over. "QUJDR" has
  // one symbol after a full group of four, and its 6 bits cannot make a byte. Misplaced padding is
  // reported at the first "=", byte 61.
  const struct {
    const char* input;
    const char* bytes;  // null: `error` is expected
    const char* error;
  } cases[] = {
      {"", "", nullptr},
      {"QQ==", "A", nullptr},
      {"QUI=", "AB", nullptr},
      {"QUJD", "ABC", nullptr},
      {"QUJDRA==", "ABCD", nullptr},
      {"+/+/", "\xFB\xFF\xBF", nullptr},
      {"Q", nullptr, "Invalid input length: 1"},
      {"QUJDR", nullptr, "Invalid input length: 5"},
      {"QQ", nullptr, "Invalid padding"},
      {"QQ=", nullptr, "Invalid padding"},
      {"QUI", nullptr, "Invalid padding"},
      {"QQ===", nullptr, "Invalid symbol 61, offset 2."},
      {"=QUJ", nullptr, "Invalid symbol 61, offset 0."},
      {"QQ==QUJD", nullptr, "Invalid symbol 61, offset 2."},
      {"QQ=A", nullptr, "Invalid symbol 61, offset 2."},
      {"QR==", nullptr, "Invalid last symbol 82, offset 1."},
      {"QUJ=", nullptr, "Invalid last symbol 74, offset 2."},
      {"QU\nJD", nullptr, "Invalid symbol 10, offset 2."},
      {"QUJD\n", nullptr, "Invalid symbol 10, offset 4."},
      {"QUJD-_==", nullptr, "Invalid symbol 45, offset 4."},
      {"data:image/png;base64,iVBO", nullptr, "Invalid symbol 58, offset 4."},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64_strict(c.input);
    if (c.bytes) {
      ASSERT_TRUE(decoded.has_value()) << c.input << ": " << decoded.error().text;
      // The expected bytes are a C string, so a row whose output holds a zero byte would be
      // compared only up to it.
      EXPECT_EQ(*decoded, c.bytes) << c.input;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.input;
      EXPECT_EQ(decoded.error().text, c.error) << c.input;
    }
  }
}

// The row {"defaultFileName":7} lacks pngBase64 too, yet the wrong type is reported, because
// missing fields are looked for only after all keys are read. The array form reports the number of
// elements it found.
TEST(SaveChartPngArgs, ReadsTheObjectAndTheArrayForm) {
  const struct {
    const char* json;
    const char* error;  // null: reads as {"iVBO", "chart.png"}
  } cases[] = {
      {R"({"pngBase64":"iVBO","defaultFileName":"chart.png","extra":1})", nullptr},
      {R"(["iVBO","chart.png"])", nullptr},
      {R"({"defaultFileName":"chart.png"})", "missing field `pngBase64`"},
      {R"({"pngBase64":"iVBO"})", "missing field `defaultFileName`"},
      {R"({"defaultFileName":7})", "invalid type: integer `7`, expected a string"},
      {R"({"pngBase64":null,"defaultFileName":"c"})", "invalid type: null, expected a string"},
      {R"([])", "invalid length 0, expected struct SaveChartPngArgs with 2 elements"},
      {R"(["iVBO"])", "invalid length 1, expected struct SaveChartPngArgs with 2 elements"},
      {R"(["iVBO","chart.png","x"])", "invalid length 3, expected fewer elements in array"},
      {R"("iVBO")", "invalid type: string \"iVBO\", expected struct SaveChartPngArgs"},
  };
  for (const auto& c : cases) {
    const auto args = read_save_chart_png_args(Json::parse(c.json));
    if (!c.error) {
      ASSERT_TRUE(args.has_value()) << c.json << ": " << args.error().text;
      EXPECT_EQ(args->png_base64, "iVBO");
      EXPECT_EQ(args->default_file_name, "chart.png");
    } else {
      ASSERT_FALSE(args.has_value()) << c.json;
      EXPECT_EQ(args.error().text, c.error) << c.json;
    }
  }
}

using db::testing::ScriptedDialog;

// GoogleTest builds a new fixture for each test, so each starts with its own directory and the
// checks on its contents see only that test's files.
class ChartSaveTest : public ::testing::Test {
 protected:
  Result<std::optional<std::string>> save(ScriptedDialog& dialog, std::string base64, std::string name = "") {
    return save_chart_png_with_dialog(dialog, SaveChartPngArgs{std::move(base64), std::move(name)});
  }
  TempDir dir_;
};

TEST_F(ChartSaveTest, WritesTheDecodedBytesWhereTheUserChose) {
  const fs::path target = dir_ / "trend.png";
  ScriptedDialog dialog(target);
  // White space around the Base64 text is trimmed before decoding, and the proposed name reaches
  // the dialog unchanged.
  EXPECT_EQ(save(dialog, " \n\tQUJD\r\n ", "kestrova-trend.png").value(), target.string());
  EXPECT_EQ(read_file(target), "ABC");
  ASSERT_EQ(dialog.requests.size(), 1u);
  const auto& request = dialog.requests[0];
  EXPECT_EQ(request.title, "保存图表图片");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "PNG");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(request.proposed_name, "kestrova-trend.png");

  // An existing file is replaced whole; an empty image gives an empty file.
  EXPECT_TRUE(save(dialog, "QQ=="));
  EXPECT_EQ(read_file(target), "A");
  // Blanks alone trim to an empty text, which is valid Base64 for zero bytes, so this saves rather
  // than fails.
  EXPECT_TRUE(save(dialog, "  "));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(read_file(target), "");
}

TEST_F(ChartSaveTest, BadBase64IsRejectedBeforeAnyDialog) {
  ScriptedDialog dialog(dir_ / "x.png");
  for (const char* input : {"QU\nJD", "data:image/png;base64,QUJD", "QQ", "QR=="}) {
    const auto saved = save(dialog, input);
    ASSERT_FALSE(saved.has_value());
    // The decoder's own text follows the prefix unaltered, with offsets counted in the trimmed
    // input.
    EXPECT_EQ(saved.error().text, "无效的 PNG Base64：" + decode_base64_strict(input).error().text);
  }
  EXPECT_TRUE(dialog.requests.empty());
  EXPECT_FALSE(fs::exists(dir_ / "x.png"));
}

TEST_F(ChartSaveTest, CancelWritesNothing) {
  ScriptedDialog dialog(std::nullopt);
  // value() holds an empty optional here: a cancel is not an error.
  EXPECT_EQ(save(dialog, "QUJD", "").value(), std::nullopt);
  ASSERT_EQ(dialog.requests.size(), 1u);
  EXPECT_EQ(dialog.requests[0].proposed_name, "");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(ChartSaveTest, FailedWriteLeavesTheOldFileIntact) {
  // A file-size limit stops the write midway (the process ignores SIGXFSZ, as the application does).
  const fs::path target = dir_ / "chart.png";
  // The temporary stream closes at the end of this statement, so the old content is in the file
  // before the limit applies.
  std::ofstream(target) << "old chart";
  ScriptedDialog dialog(target);
  // Needed before the limited write: by default SIGXFSZ ends the process, and the test could not
  // see the error.
  init_file_writes();
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  // Only the soft limit is lowered; the hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // 12000 symbols decode to 12000 / 4 * 3 = 9000 bytes, well over the 4096 allowed. The limit
  // holds for the whole process, so it is lifted before any assertion can leave the test.
  const auto saved = save(dialog, std::string(12000, 'A'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().text, "File too large (os error 27)");
  EXPECT_EQ(read_file(target), "old chart");
  // The old chart is the only entry, so the failed write left no partial file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 1);
}

}  // namespace
}  // namespace collector::shell
