/*
 * Reads a product record out of a listing page by text search, without building an HTML or JSON
 * tree. A short page that looks like a login form, or a page without a title, gives no record;
 * once a title is found, the other fields fall back one by one to placeholder texts or an empty
 * image list. Most values are quoted strings behind quoted keys, and the image addresses from both
 * passes go through the same host check. The functions share no state, and results are copies that
 * do not refer to the page.
 */
#include "shop_product/listing_parse.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/text.h"
#include "shop_product/settings.h"
#include "shop_product/texts.h"

namespace collector::shop_product {
namespace {

// Only pages this short can be the marketplace's login page; longer ones are never tested.
constexpr std::size_t kLoginPageLimit = 12'000;
constexpr std::string_view kLoginMarker = R"("action": "login")";
// Counted in bytes from the start of the key, so the key itself uses part of the window.
constexpr std::size_t kImageWindow = 8'000;
constexpr std::size_t kMaxImages = 12;
// Also in bytes: at three bytes per Chinese character in UTF-8, ten characters fit and eleven do
// not.
constexpr std::size_t kMaxShipFrom = 32;
constexpr std::string_view kNot = "不";  // "不包邮": no free shipping
constexpr std::string_view kLogIn = "登录";
constexpr std::string_view kFreeShippingHint = "免邮";
constexpr std::string_view kPackage = "包";

// In these key tables the order is the priority: an earlier key with a usable value wins wherever
// it stands in the page.
constexpr std::array<std::string_view, 3> kTitleKeys = {"title", "itemTitle", "subject"};
constexpr std::array<std::string_view, 5> kPriceKeys = {"priceText", "price", "subPrice", "promoPrice",
                                                        "originalPrice"};
constexpr std::array<std::string_view, 5> kShipFromKeys = {"location", "sendCity", "prov", "deliveryFrom", "area"};
constexpr std::array<std::string_view, 4> kFeeKeys = {"freight", "postage", "deliveryFee", "shipping"};
constexpr std::array<std::string_view, 4> kImageListKeys = {"auctionImages", "images", "picList", "detailImages"};

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Left to right, each match replaced once and never searched again. Built into a new text: a
// replace in place moves the whole rest of the text for every match.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (; at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
  }
  out.append(text, copied);
  text = std::move(out);
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "包邮" as free shipping: an occurrence right after "不" says the opposite and does not count.
bool says_free_shipping(std::string_view text) {
  for (std::size_t at = text.find(texts::kFreeShipping); at != std::string_view::npos;
       at = text.find(texts::kFreeShipping, at + 1)) {
    // The size test keeps the subtraction from wrapping at the start of the text. In "不包邮，满99包邮"
    // the first occurrence is skipped and the second one counts.
    if (at < kNot.size() || text.substr(at - kNot.size(), kNot.size()) != kNot) return true;
  }
  return false;
}

// Changes ASCII letters only and keeps the length, so an offset found in the result is valid in
// the original text.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The address's host, when it has a plain one: scheme, then letters, digits, dots and hyphens up
// to the path, with an optional port. User information, fragments and backslashes in the
// authority disqualify it, so that no part of the address can pose as the host.
std::optional<std::string> plain_host(std::string_view address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view authority = address.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find('/'));
  // Splitting at the first colon also rejects "user:pw@host": what follows the colon is not all
  // digits. An empty port is accepted.
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  for (const char c : authority) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return std::nullopt;
  }
  return ascii_lower(authority);
}

bool host_is(std::string_view host, std::string_view image_host) {
  // Accepts the host itself or a subdomain. For "example.com", "cdn.example.com" has a dot at
  // index 15 - 11 - 1 = 3 and passes, while "badexample.com" has a "d" at index 2 and fails. The
  // host arrives in lower case, so the listed hosts must be lower case too.
  return host == image_host ||
         (host.size() > image_host.size() && host.ends_with(image_host) && host[host.size() - image_host.size() - 1] == '.');
}

std::optional<std::string> title_from_element(std::string_view page) {
  // The tags are searched in the lowered copy, but the title is cut from the page itself and keeps
  // its capitals.
  const std::string lower = ascii_lower(page);
  constexpr std::string_view kOpen = "<title>", kClose = "</title>";
  const auto open = lower.find(kOpen);
  if (open == std::string::npos) return std::nullopt;
  const auto start = open + kOpen.size();
  const auto close = lower.find(kClose, start);
  if (close == std::string::npos) return std::nullopt;
  std::string_view title = trim(page.substr(start, close - start));
  // A title that mentions logging in belongs to a login page, not to a product.
  if (title.empty() || contains(title, kLogIn)) return std::nullopt;
  const std::string dash = "-" + std::string(settings::kShopSiteName);
  const std::string underscore = "_" + std::string(settings::kShopSiteName);
  // The forms with a separator go first: removing the bare site name first would leave "Wheel-" of
  // "Wheel-" plus the name. Each form is removed as often as it repeats.
  for (const std::string_view suffix : {std::string_view(dash), std::string_view(underscore), settings::kShopSiteName}) {
    while (title.ends_with(suffix)) title.remove_suffix(suffix.size());
  }
  return std::string(trim(title));
}

std::string price_of(std::string_view page) {
  for (const auto key : kPriceKeys) {
    const auto value = extract_quoted_key_value(page, key);
    if (!value) continue;
    const std::string_view price = trim(*value);
    // A value without a digit is no price, so the next key is tried. "59" becomes "¥59", while a
    // value that already starts with either yen sign stays as it is.
    if (std::none_of(price.begin(), price.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (price.starts_with(texts::kYen) || price.starts_with(texts::kFullWidthYen)) return std::string(price);
    return std::string(texts::kYen) + std::string(price);
  }
  return std::string(texts::kNoPrice);
}

std::string ship_from_of(std::string_view page) {
  for (const auto key : kShipFromKeys) {
    const auto value = extract_quoted_key_value(page, key);
    if (!value) continue;
    const std::string_view place = trim(*value);
    // A text that is too long is skipped, not shortened, and the next key gets its turn.
    if (!place.empty() && place.size() <= kMaxShipFrom) return std::string(place);
  }
  return std::string(texts::kNone);
}

std::string shipping_note_of(std::string_view page) {
  // The whole page is searched first, so the fee keys matter only when no plain "包邮" stands
  // anywhere in it.
  if (says_free_shipping(page)) return std::string(texts::kFreeShipping);
  for (const auto key : kFeeKeys) {
    const auto value = extract_quoted_key_value(page, key);
    if (!value || !(contains(*value, kPackage) || contains(*value, kFreeShippingHint))) continue;
    // A value such as "不包邮" passes the test above through its "包" and is returned in its own
    // words.
    return says_free_shipping(*value) ? std::string(texts::kFreeShipping) : *value;
  }
  return std::string(texts::kNone);
}

// The first kMaxImages distinct addresses in order of discovery. Collecting stops there: what
// comes later could only be cut off, and a page may name hundreds of thousands of addresses.
class ImageList {
 public:
  bool full() const { return list_.size() >= kMaxImages; }
  void add(std::optional<std::string> address) {
    if (full() || !address) return;
    if (std::find(list_.begin(), list_.end(), *address) == list_.end()) list_.push_back(std::move(*address));
  }
  // Callable on an rvalue only, because it empties the list.
  std::vector<std::string> take() && { return std::move(list_); }

 private:
  std::vector<std::string> list_;
};

// Calls `f` on each piece of `text` between double quotes until it answers false.
template <class F>
void for_each_quoted_piece(std::string_view text, F&& f) {
  // Quotes are not paired, so the text between two strings is offered as well: "a":"b" gives an
  // empty piece, a, the colon, b and another empty piece. The callback has to reject what it
  // cannot use.
  for (std::size_t start = 0;;) {
    const auto quote = text.find('"', start);
    if (!f(text.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start))) return;
    if (quote == std::string_view::npos) return;
    start = quote + 1;
  }
}

std::vector<std::string> images_of(std::string_view page) {
  ImageList images;
  for (const auto key : kImageListKeys) {
    if (images.full()) break;
    // Only the first mention of each key is used, and it need not be quoted.
    const auto at = page.find(key);
    if (at == std::string_view::npos) continue;
    std::size_t end = std::min(page.size(), at + kImageWindow);
    // A window never ends inside a character: one cut through goes whole to the rest of the page.
    while (end < page.size() && end > at && (static_cast<unsigned char>(page[end]) & 0xC0) == 0x80) --end;
    for_each_quoted_piece(page.substr(at, end - at), [&](std::string_view piece) {
      images.add(normalize_shop_image_url(piece));
      return !images.full();
    });
  }
  // The page-wide pass looks for the first two image hosts only.
  const auto first_two = std::span(settings::kShopImageHosts).first(2);
  if (images.full()) return std::move(images).take();
  for_each_quoted_piece(page, [&](std::string_view piece) {
    // A plain search weeds out most of the work before an address is built; returning true moves
    // on to the next piece.
    if (std::none_of(first_two.begin(), first_two.end(), [&](std::string_view h) { return contains(piece, h); })) return true;
    auto address = normalize_shop_image_url(piece);
    if (!address) return true;
    const auto host = plain_host(*address);
    // Normalising accepts the other image hosts too, and the search above matches a host name
    // anywhere in the piece, so the real host is compared again.
    if (host && std::any_of(first_two.begin(), first_two.end(), [&](std::string_view h) { return host_is(*host, h); })) {
      images.add(std::move(address));
    }
    return !images.full();
  });
  return std::move(images).take();
}

}  // namespace

// These names are what the page reads, so renaming one breaks the page even though the C++ still
// compiles.
void to_json(Json& out, const ShopProductDetail& d) {
  out = Json::object();
  out["name"] = d.name;
  out["price"] = d.price;
  out["shipFrom"] = d.ship_from;
  out["shippingNote"] = d.shipping_note;
  out["images"] = d.images;
  out["purchaseUrl"] = d.purchase_url;
  out["fromFallback"] = d.from_fallback;
}

std::optional<std::string> extract_quoted_key_value(std::string_view page, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\"";
  // A mention that does not lead to a non-empty quoted string is passed over: with "price": 59
  // followed later by "price": "60", the result is 60.
  for (auto at = page.find(needle); at != std::string_view::npos; at = page.find(needle, at + 1)) {
    std::size_t i = at + needle.size();
    while (i < page.size() && is_ascii_space(page[i])) ++i;
    if (i >= page.size() || page[i] != ':') continue;
    ++i;
    while (i < page.size() && is_ascii_space(page[i])) ++i;
    if (i >= page.size() || page[i] != '"') continue;
    const std::size_t start = ++i;
    while (i < page.size() && page[i] != '"') i += page[i] == '\\' ? 2 : 1;
    std::string value(trim(page.substr(start, std::min(i, page.size()) - start)));
    replace_all(value, R"(\/)", "/");
    replace_all(value, R"(\u002F)", "/");
    replace_all(value, R"(\")", "\"");
    replace_all(value, R"(\n)", " ");
    replace_all(value, R"(\r)", "");
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_shop_image_url(std::string_view piece) {
  std::string_view text = trim(piece);
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  text = trim(text);
  // Nothing shorter than two characters can start with "//".
  if (text.size() < 2) return std::nullopt;
  std::string address;
  if (text.starts_with("//")) {
    // An address without a scheme gets https, since the host check needs "://" to find the host.
    address = "https:" + std::string(text);
  } else if (text.starts_with("http://") || text.starts_with("https://")) {
    address = std::string(text);
  } else {
    return std::nullopt;
  }
  // Without the query, addresses that differ only in their parameters become equal and take one
  // place in the image list.
  address = address.substr(0, address.find('?'));
  // The host decides, not a mention anywhere in the address: "https://elsewhere/x?h=<image host>"
  // would otherwise pass and then lose its query.
  const auto host = plain_host(address);
  if (!host || std::none_of(settings::kShopImageHosts.begin(), settings::kShopImageHosts.end(),
                            [&](std::string_view h) { return host_is(*host, h); })) {
    return std::nullopt;
  }
  return address;
}

std::optional<ShopProductDetail> parse_shop_product_html(std::string_view page, std::string_view normalized_url) {
  if (page.size() < kLoginPageLimit &&
      (contains(page, kLoginMarker) || std::any_of(settings::kShopLoginHosts.begin(), settings::kShopLoginHosts.end(),
                                                   [&](std::string_view host) { return contains(page, host); }))) {
    return std::nullopt;
  }
  std::optional<std::string> title;
  for (const auto key : kTitleKeys) {
    // Assigns and tests at once, so the loop stops at the first key that has a value.
    if ((title = extract_quoted_key_value(page, key))) break;
  }
  if (!title) title = title_from_element(page);
  // The title is the one required field; its absence makes the fetch use the fallback record.
  if (!title) return std::nullopt;

  ShopProductDetail detail;
  detail.name = std::move(*title);
  detail.price = price_of(page);
  detail.ship_from = ship_from_of(page);
  detail.shipping_note = shipping_note_of(page);
  detail.images = images_of(page);
  // Taken from the caller, never from the page.
  detail.purchase_url = std::string(normalized_url);
  return detail;
}

ShopProductDetail fallback_shop_product(std::string_view normalized_url) {
  // Designated initialisers must follow the order in which the struct declares its members, so
  // reordering them there breaks this.
  return {.name = std::string(settings::kShopFallbackTitle),
          .price = std::string(texts::kNoPrice),
          .ship_from = std::string(settings::kShopFallbackShipFrom),
          .shipping_note = std::string(texts::kFreeShipping),
          .images = {},
          .purchase_url = std::string(normalized_url),
          .from_fallback = true};
}

}  // namespace collector::shop_product
