/*
 * Turns an optional address into one that may be opened, or an error, and passes an accepted one
 * to the opener; a refused address never reaches it.
 */
#include "shop_product/shop_url.h"

#include "common/text.h"
#include "shop_product/settings.h"
#include "shop_product/texts.h"

namespace collector::shop_product {

Result<std::string> normalize_shop_url(const std::optional<std::string>& url) {
  const std::string_view given = url ? std::string_view(*url) : settings::kDefaultShopUrl;
  const std::string_view trimmed = trim(given);
  if (trimmed.empty()) return std::string(settings::kDefaultShopUrl);
  // Only the start is compared; whatever follows the prefix, query included, is returned as given.
  if (trimmed.starts_with(settings::kShopItemPagePrefix) || trimmed.starts_with(settings::kShopMallDetailPrefix)) {
    return std::string(trimmed);
  }
  return fail(std::string(texts::kUnsupportedShopUrl));
}

Status open_shop_url_in_browser(const std::optional<std::string>& url, ports::Opener& opener) {
  const auto address = normalize_shop_url(url);
  if (!address) return fail(address.error());
  return opener.open_url(*address);
}

}  // namespace collector::shop_product
