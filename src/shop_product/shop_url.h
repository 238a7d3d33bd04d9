#pragma once
// The shop address rule and the opener behind `open_shop_product_in_browser`: only listing pages
// of the marketplace and of its partner mall are opened, and no address means the maker's own
// listing.

#include <optional>
#include <string>

#include "common/result.h"
#include "ports/opener.h"

namespace collector::shop_product {

// None and a text that trims (Unicode white space) to nothing both give the maker's listing; the
// given address must start, byte for byte, with the item-page or the mall-detail prefix.
// Fails with "unsupported shop url".
Result<std::string> normalize_shop_url(const std::optional<std::string>& url);

// Normalises, then hands the address as one URI to the default https handler. Fails with the
// rule's text or the opener's own.
Status open_shop_url_in_browser(const std::optional<std::string>& url, ports::Opener& opener);

}  // namespace collector::shop_product
