/*
 * Checks the address rule with a table of accepted and refused texts, then the opening function
 * with an opener that records addresses instead of starting a browser. Accepted pages are built
 * from the settings' prefixes. The recorder shows both what was handed on and that a refused
 * address was not.
 */
#include "shop_product/shop_url.h"

#include <gtest/gtest.h>

#include "shop_product/settings.h"
#include "shop_product/texts.h"

namespace collector::shop_product {
namespace {

using settings::kDefaultShopUrl;
using settings::kShopItemPagePrefix;
using settings::kShopMallDetailPrefix;

TEST(ShopUrl, NormalisationTable) {
  const std::string item = std::string(kShopItemPagePrefix) + "item.htm?id=123";
  const std::string mall = std::string(kShopMallDetailPrefix) + "item.htm?id=9&x=1";
  const std::string unsupported(texts::kUnsupportedShopUrl);
  auto upper_host = [](std::string s) {
    for (std::size_t i = 8; i < s.find('/', 8); ++i) s[i] = static_cast<char>(std::toupper(s[i]));
    return s;
  };
  struct Case {
    const char* what;
    std::optional<std::string> url;
    std::string answer;  // the address, or the error text
  };
  const Case cases[] = {
      {"none", std::nullopt, std::string(kDefaultShopUrl)},
      {"empty", "", std::string(kDefaultShopUrl)},
      {"only white space", " \t\u3000\n", std::string(kDefaultShopUrl)},
      {"item page", item, item},
      {"item page with blanks and a line break around", " \n" + item + "\r\n ", item},
      {"the item prefix alone", std::string(kShopItemPagePrefix), std::string(kShopItemPagePrefix)},
      {"one byte short of the item prefix", std::string(kShopItemPagePrefix.substr(0, kShopItemPagePrefix.size() - 1)),
       unsupported},
      {"mall detail page, unchanged", mall, mall},
      {"one byte short of the mall prefix",
       std::string(kShopMallDetailPrefix.substr(0, kShopMallDetailPrefix.size() - 1)), unsupported},
      {"http instead of https", "http://" + item.substr(8), unsupported},
      {"host in capitals", upper_host(item), unsupported},
      {"prefix later in the text", "https://elsewhere.example/?next=" + item, unsupported},
      {"another scheme", "javascript:alert(1)//" + item, unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto answer = normalize_shop_url(c.url);
    // One column holds either outcome, so the next check confirms that the text came as an address
    // or as an error accordingly.
    EXPECT_EQ(answer ? *answer : answer.error().text, c.answer);
    EXPECT_EQ(answer.has_value(), c.answer != unsupported);
  }
}

class RecordingOpener final : public ports::Opener {
 public:
  Status open_folder(const std::filesystem::path&) override { return fail("not a folder opener"); }
  Status open_url(std::string_view url) override {
    // Recorded before a set error is returned, so a failed attempt leaves its address here too.
    opened.emplace_back(url);
    if (!error.empty()) return fail(error);
    return {};
  }
  std::vector<std::string> opened;
  std::string error;
};

TEST(ShopUrl, OpenerGetsTheNormalisedAddressOrNothing) {
  RecordingOpener opener;
  EXPECT_TRUE(open_shop_url_in_browser(std::string("  "), opener).has_value());
  EXPECT_EQ(open_shop_url_in_browser(std::string("https://elsewhere.example/"), opener).error().text,
            texts::kUnsupportedShopUrl);
  // One entry after two calls: the blank text opened the default listing and the refused address
  // left no trace.
  EXPECT_EQ(opener.opened, std::vector<std::string>{std::string(kDefaultShopUrl)});

  // From here the opener fails, and its own text has to come back unchanged.
  opener.error = "no handler for https";
  EXPECT_EQ(open_shop_url_in_browser(std::nullopt, opener).error().text, "no handler for https");
}

}  // namespace
}  // namespace collector::shop_product
