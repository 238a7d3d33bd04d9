#pragma once
// Reading a marketplace listing page into a product record by plain text search: quoted key
// values of the page's embedded data, the title element, and image addresses on the
// marketplace's image hosts. No HTML or script is interpreted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace collector::shop_product {

struct ShopProductDetail {
  std::string name;
  std::string price;          // begins with "¥" or "￥", or "¥ —"
  std::string ship_from;      // or "—"
  std::string shipping_note;  // "包邮", a fee text of the page, or "—"
  std::vector<std::string> images;  // at most 12, in order of discovery, no duplicates
  std::string purchase_url;         // the normalised listing address
  bool from_fallback = false;
};

// Keys in this order: name, price, shipFrom, shippingNote, images, purchaseUrl, fromFallback.
void to_json(Json& out, const ShopProductDetail& detail);

// The first non-empty text value of `"key": "..."` in the page, with the page's escapes for "/",
// quote and line feed undone and "\r" dropped; other escapes stay as written.
std::optional<std::string> extract_quoted_key_value(std::string_view page, std::string_view key);

// A piece of the page as an image address: "//" gains "https:", the address must be http(s) on
// one of the image hosts (the host itself or a subdomain of it), and the query is cut off.
std::optional<std::string> normalize_shop_image_url(std::string_view piece);

// The record of a readable page; none for a short login page or a page without a title.
std::optional<ShopProductDetail> parse_shop_product_html(std::string_view page, std::string_view normalized_url);

// The fixed record answered when the page cannot be read.
ShopProductDetail fallback_shop_product(std::string_view normalized_url);

}  // namespace collector::shop_product
