/*
 * Turns a listing address into a product record: the address is normalised, its item id is put
 * into the item page's address, and that page is fetched and parsed. A failed fetch reaches the
 * caller as an error after the second attempt, while a page that arrives but cannot be parsed
 * gives the fallback record. Either record carries the normalised address, not the one fetched.
 */
#include "shop_product/listing_fetch.h"

#include <chrono>
#include <vector>

#include "common/text.h"
#include "net/status_reason.h"
#include "shop_product/settings.h"
#include "shop_product/shop_url.h"
#include "shop_product/texts.h"

namespace collector::shop_product {
namespace {

constexpr std::chrono::seconds kListingTimeout{25};
constexpr int kListingRedirects = 5;
constexpr std::string_view kIdKey = "id=";

}  // namespace

std::string shop_item_id(std::string_view normalized_url) {
  // The first match counts even inside a longer name: "mi_id=7&id=42" gives 7.
  const auto at = normalized_url.find(kIdKey);
  if (at == std::string_view::npos) return std::string(settings::kDefaultShopItemId);
  std::string_view id = normalized_url.substr(at + kIdKey.size());
  id = id.substr(0, id.find(kIdKey));
  return std::string(id.substr(0, id.find('&')));
}

std::string shop_fetch_address(std::string_view item_id) {
  return std::string(settings::kShopItemPagePrefix) + std::string(texts::kItemPagePath) + std::string(item_id);
}

awaitable<Result<std::string>> fetch_shop_listing_html(net::Transport transport, std::string url) {
  const net::Limits limits{.total_timeout = kListingTimeout, .max_redirects = kListingRedirects};
  auto client = net::HttpsClient::build(std::move(transport), limits);
  if (!client) co_return fail(client.error());
  net::Request request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", std::string(settings::kShopUserAgent)},
                     {"Accept", std::string(texts::kAcceptHeader)},
                     {"Accept-Language", std::string(texts::kAcceptLanguageHeader)},
                     {"Referer", std::string(settings::kShopRefererUrl)}};
  auto response = co_await client->send(std::move(request));
  if (!response) co_return fail(std::move(response).error());
  const int status = response->head().status;
  if (status < 200 || status > 299) co_return fail(std::string(texts::kHttpPrefix) + net::status_text(status));
  std::string page;
  for (;;) {
    auto chunk = co_await response->next_chunk();
    if (!chunk) co_return fail(std::move(chunk).error());
    // An empty chunk value without an error marks the end of the body.
    if (!*chunk) break;
    // Checked before appending, so page never exceeds the limit and the subtraction cannot wrap; a
    // body of exactly the limit passes.
    if ((*chunk)->size() > kMaxListingPage - page.size()) {
      // Reported like a body that broke off: the page was not read.
      co_return fail(net::http_error(ErrorKind::kHttpBody, response->head().url));
    }
    page += **chunk;
  }
  // Repaired as a whole, because a character may be split between two chunks.
  co_return repair_utf8(page);
}

awaitable<Result<ShopProductDetail>> fetch_shop_product_detail_over(net::Transport transport,
                                                                    std::optional<std::string> url) {
  const auto normalized = normalize_shop_url(url);
  if (!normalized) co_return fail(normalized.error());
  const std::string address = shop_fetch_address(shop_item_id(*normalized));
  auto page = co_await fetch_shop_listing_html(transport, address);
  // An HTTP status outside 200 to 299 is retried just like a broken connection, and only the
  // second error is reported.
  if (!page) page = co_await fetch_shop_listing_html(transport, address);
  if (!page) co_return fail(page.error());
  if (auto detail = parse_shop_product_html(*page, *normalized)) co_return std::move(*detail);
  co_return fallback_shop_product(*normalized);
}

}  // namespace collector::shop_product
