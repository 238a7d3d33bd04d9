// The listing reader against the local HTTPS server, which answers for the marketplace's real
// item-page host.
#include "shop_product/listing_fetch.h"

#include <gtest/gtest.h>

#include "https_server/https_test_server.h"
#include "shop_product/settings.h"
#include "shop_product/texts.h"

namespace collector::shop_product {
namespace {

using testing::HttpsTestServer;
using testing::run_task;

// "https://item.host/" -> "item.host"
std::string item_host() {
  std::string_view prefix = settings::kShopItemPagePrefix;
  prefix.remove_prefix(8);
  prefix.remove_suffix(1);
  return std::string(prefix);
}

const std::string kItemPath = "/item.htm";
// Has no quoted title key, so the name must come from the title element. The price lacks a
// currency sign, and the byte 0xff is invalid UTF-8 that must not stop the parser.
const std::string kPage = "<html><title>Wheel-" + std::string(settings::kShopSiteName) +
                          "</title>\"price\": \"59\" bad byte \xff</html>";

class ListingFetch : public ::testing::Test {
 protected:
  // A new server for each test lets the request counts start at zero.
  void SetUp() override { server_ = HttpsTestServer::start({item_host()}); }
  Result<ShopProductDetail> fetch(std::optional<std::string> url) {
    // Routes the item host to the local server, so the addresses under test stay the real ones.
    return run_task(fetch_shop_product_detail_over(server_->transport({item_host()}), std::move(url)));
  }
  std::unique_ptr<HttpsTestServer> server_;
};

TEST(ListingItemId, IdAndFetchAddress) {
  const std::string item(settings::kShopItemPagePrefix);
  // Covers the first "id=" winning, even inside mi_id, the built-in id when there is none, an
  // empty id kept empty, and a second "id=" ending the value.
  const std::pair<std::string, std::string> cases[] = {
      {item + "item.htm?id=42&spm=x", "42"},
      {item + "item.htm?mi_id=7&id=42", "7"},
      {item + "item.htm?x=1", std::string(settings::kDefaultShopItemId)},
      {item + "item.htm?id=", ""},
      {item + "item.htm?id=42id=9", "42"},
  };
  for (const auto& [url, id] : cases) EXPECT_EQ(shop_item_id(url), id) << url;
  EXPECT_EQ(shop_fetch_address("42"), item + "item.htm?id=42");
}

TEST_F(ListingFetch, SendsTheHeadersInOrderAndReadsThePage) {
  server_->set_route(kItemPath, {.body = kPage});
  // No address means the default listing, as the purchase address and the requested id show.
  const auto detail = fetch(std::nullopt);
  ASSERT_TRUE(detail.has_value()) << detail.error().text;
  EXPECT_EQ(detail->name, "Wheel");
  EXPECT_EQ(detail->price, "¥59");
  EXPECT_EQ(detail->purchase_url, settings::kDefaultShopUrl);
  EXPECT_FALSE(detail->from_fallback);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/item.htm?id=" + std::string(settings::kDefaultShopItemId));
  std::vector<std::pair<std::string, std::string>> ours;
  // Keeps only the four headers set by the fetch, in the order they arrived; others the client
  // adds do not affect the comparison.
  for (const auto& header : requests[0].headers) {
    for (const char* name : {"User-Agent", "Accept", "Accept-Language", "Referer"}) {
      if (header.first == name) ours.push_back(header);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                      {"User-Agent", std::string(settings::kShopUserAgent)},
                      {"Accept", std::string(texts::kAcceptHeader)},
                      {"Accept-Language", std::string(texts::kAcceptLanguageHeader)},
                      {"Referer", std::string(settings::kShopRefererUrl)}}));
}

TEST_F(ListingFetch, AMallAddressReadsTheItemPageAndAnUnreadablePageGivesTheFallback) {
  // The login marker on a short page makes the parser give no record.
  server_->set_route(kItemPath, {.body = R"(<form>"action": "login"</form>)"});
  const std::string mall = std::string(settings::kShopMallDetailPrefix) + "item.htm?id=77";
  const auto detail = fetch(mall);
  ASSERT_TRUE(detail.has_value()) << detail.error().text;
  // Comparing as JSON covers each field the page receives, including the mall address kept for the
  // purchase.
  EXPECT_EQ(Json(*detail), Json(fallback_shop_product(mall)));
  // Only one request: an unreadable page is a completed fetch and is not retried.
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].path, "/item.htm?id=77");
}

TEST_F(ListingFetch, OneImmediateRetry) {
  // Only the first answer is a 500, so the second attempt gets the page.
  server_->set_route(kItemPath, {.body = kPage, .first_status = 500});
  const auto detail = fetch(std::nullopt);
  ASSERT_TRUE(detail.has_value()) << detail.error().text;
  EXPECT_EQ(detail->name, "Wheel");
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(ListingFetch, FailuresAfterTheRetryAndUnsupportedAddresses) {
  // No route: 404 on both attempts.
  auto detail = fetch(std::nullopt);
  ASSERT_FALSE(detail.has_value());
  EXPECT_EQ(detail.error().text, "HTTP 404 Not Found");
  EXPECT_EQ(server_->requests().size(), 2u);

  detail = fetch("https://elsewhere.example/item.htm?id=1");
  ASSERT_FALSE(detail.has_value());
  EXPECT_EQ(detail.error().text, texts::kUnsupportedShopUrl);
  // Still 2, because an unsupported address is refused before any request is made.
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(ListingFetch, RedirectLimitAndPageSizeCap) {
  const std::string base = "https://" + item_host();
  server_->set_route(kItemPath, {.body = kPage});
  // Calls the single attempt directly, so no retry blurs the limit: five redirects pass and six
  // fail.
  auto page = run_task(fetch_shop_listing_html(server_->transport({item_host()}), base + "/redirect/5/item.htm"));
  EXPECT_TRUE(page.has_value()) << page.error().text;
  page = run_task(fetch_shop_listing_html(server_->transport({item_host()}), base + "/redirect/6/item.htm"));
  ASSERT_FALSE(page.has_value());
  EXPECT_NE(page.error().text.find("error following redirect"), std::string::npos) << page.error().text;

  // One byte over the limit, sent in 1 MiB chunks, so the refusal has to come from the running
  // total and not from the size of one chunk.
  server_->set_route("/big", {.body = std::string(kMaxListingPage + 1, 'x'), .chunk_size = 1 << 20});
  page = run_task(fetch_shop_listing_html(server_->transport({item_host()}), base + "/big"));
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error(), net::http_error(ErrorKind::kHttpBody, base + "/big"));
  // Exactly the limit must still be read in full.
  server_->set_route("/big", {.body = std::string(kMaxListingPage, 'x'), .chunk_size = 1 << 20});
  page = run_task(fetch_shop_listing_html(server_->transport({item_host()}), base + "/big"));
  ASSERT_TRUE(page.has_value()) << page.error().text;
  EXPECT_EQ(page->size(), kMaxListingPage);
}

}  // namespace
}  // namespace collector::shop_product
