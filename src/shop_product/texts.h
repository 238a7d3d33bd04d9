#pragma once
// The fixed texts of the shop code, byte for byte as the page sees them.

#include <string_view>

namespace collector::shop_product::texts {

inline constexpr std::string_view kUnsupportedShopUrl = "unsupported shop url";

// Placeholders and values of the product record.
inline constexpr std::string_view kNoPrice = "¥ —";
inline constexpr std::string_view kNone = "—";
inline constexpr std::string_view kFreeShipping = "包邮";
inline constexpr std::string_view kYen = "¥";
inline constexpr std::string_view kFullWidthYen = "￥";

// The listing reader's request.
inline constexpr std::string_view kItemPagePath = "item.htm?id=";
inline constexpr std::string_view kAcceptHeader = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
inline constexpr std::string_view kAcceptLanguageHeader = "zh-CN,zh;q=0.9,en;q=0.8";
inline constexpr std::string_view kHttpPrefix = "HTTP ";

}  // namespace collector::shop_product::texts
