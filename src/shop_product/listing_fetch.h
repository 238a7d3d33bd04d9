#pragma once
// `fetch_shop_product_detail`: reads a marketplace listing over HTTPS into a product record.
// The page is fetched from the marketplace's item page for the listing's item id (also for a
// partner-mall address), once more at once when the first attempt fails, and read with the
// text rules of listing_parse.h; a page that cannot be read gives the fallback record.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/async.h"
#include "common/result.h"
#include "net/https_client.h"
#include "shop_product/listing_parse.h"

namespace collector::shop_product {

// A listing page larger than this is refused with the client's body error.
inline constexpr std::size_t kMaxListingPage = 16 * 1024 * 1024;

// The text after the first "id=" of the address, up to the next "id=" and then the first "&";
// the built-in item id when the address has no "id=".
std::string shop_item_id(std::string_view normalized_url);

// The marketplace's item page of `item_id`, the id inserted unchanged.
std::string shop_fetch_address(std::string_view item_id);

// One attempt: a new client (25 s in all, at most 5 redirects), the browser-like headers in their
// order, a status of 200 to 299, the body up to kMaxListingPage, decoded as UTF-8 with every
// invalid sequence replaced by U+FFFD. Fails with "HTTP {status} {reason}" or the client's text.
awaitable<Result<std::string>> fetch_shop_listing_html(net::Transport transport, std::string url);

// The command's body over `transport` (the product's; tests point the marketplace's host at a
// local server).
awaitable<Result<ShopProductDetail>> fetch_shop_product_detail_over(net::Transport transport,
                                                                    std::optional<std::string> url);

}  // namespace collector::shop_product
