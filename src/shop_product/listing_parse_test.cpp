/*
 * Feeds small hand-built pages to the listing reader and compares exact results. The helpers for
 * one quoted value and one image address are checked alone first; the page tests then see such
 * rules at work in the parsed record, through single fields, refusals, the image list and the
 * serialised JSON. Hosts, site name and address prefix come from the settings, so pages and
 * expectations follow a change there. The byte limits (32, 8,000 and 12,000) and the 12 images are
 * written out here and must be kept in step with the reader by hand.
 */
#include "shop_product/listing_parse.h"

#include <gtest/gtest.h>

#include "shop_product/settings.h"
#include "shop_product/texts.h"

namespace collector::shop_product {
namespace {

using settings::kShopImageHosts;
using settings::kShopSiteName;
using Opt = std::optional<std::string>;

const std::string kUrl = std::string(settings::kShopItemPagePrefix) + "item.htm?id=5";
// Position counts here: the image tests rely on the page-wide pass looking for the first two hosts
// but not the third, so reordering the setting changes what they should expect.
const std::string kImg1(kShopImageHosts[0]), kImg2(kShopImageHosts[1]), kImg3(kShopImageHosts[2]);
const std::string kSite(kShopSiteName);

// `text` padded with spaces to exactly `size` bytes.
std::string padded(std::string text, std::size_t size) {
  text.resize(size, ' ');
  return text;
}

TEST(ListingParse, QuotedKeyValueTable) {
  struct Case {
    const char* what;
    std::string page, key;
    Opt value;
  };
  // Raw literals hold the page's escapes as written, while ordinary ones, as in the white space
  // row, hold real tabs and line feeds. In the run of escapes, `\\/` ends as `\/`: the slash rule
  // consumes the second backslash with the slash and does not pair the first one with the slash it
  // has just produced.
  const Case cases[] = {
      {"plain", R"({"title": "Wheel"})", "title", "Wheel"},
      {"white space around the colon", "{\"title\" \t:\n \"Wheel\"}", "title", "Wheel"},
      {"empty first value, product name second", R"("title": "", "title": "Wheel")", "title", "Wheel"},
      {"blank first value", R"("title": "   ", "title": "Wheel")", "title", "Wheel"},
      {"a number is no text value", R"("title": 42, "x": 1)", "title", std::nullopt},
      {"a number, then a text", R"("title": 42, "title": "Wheel")", "title", "Wheel"},
      {"no colon", R"("title" "Wheel")", "title", std::nullopt},
      {"only as part of another key", R"("subtitle": "Wheel")", "title", std::nullopt},
      {"trimmed", R"("title": "  Wheel  ")", "title", "Wheel"},
      {"escaped slash", R"("u": "a\/b")", "u", "a/b"},
      {"escaped slash as \\u002F", R"("u": "wheel\u002Fcounter")", "u", "wheel/counter"},
      // Each rule in turn, left to right, its own output never read again by it.
      {"runs of escapes", R"("u": "\/\/\\/\u002F\u002F\"x")", "u", R"(//\///"x)"},
      {"escaped quote stays in the value", R"("t": "say \"hi\" now")", "t", R"(say "hi" now)"},
      {"\\n becomes a space", R"("t": "one\ntwo")", "t", "one two"},
      {"\\r is dropped", R"("t": "one\rtwo")", "t", "onetwo"},
      {"other escapes stay", R"("t": "a\tb\u4e2d")", "t", R"(a\tb\u4e2d)"},
      {"Chinese text unchanged", R"("t": "仓鼠跑轮 计圈器")", "t", "仓鼠跑轮 计圈器"},
      {"no closing quote runs to the end", R"("t": "open ended)", "t", "open ended"},
      {"backslash at the very end", "\"t\": \"x\\", "t", "x\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(extract_quoted_key_value(c.page, c.key), c.value);
  }
}

TEST(ListingParse, ImageAddressTable) {
  struct Case {
    const char* what;
    std::string piece;
    Opt address;
  };
  // Several refused rows contain an image host's text in the query, path, user information or
  // fragment, or glued to other letters: the match is on the address's host alone, whole or after
  // a dot. A port does not hinder the match and stays in the result.
  const Case cases[] = {
      {"protocol-relative gains https", "//" + kImg1 + "/a.jpg", "https://" + kImg1 + "/a.jpg"},
      {"query removed", "https://" + kImg2 + "/b.png?w=400&h=400", "https://" + kImg2 + "/b.png"},
      {"blanks and quotes around", "  \"http://" + kImg3 + "/c.jpg\"  ", "http://" + kImg3 + "/c.jpg"},
      {"a subdomain of an image host", "https://s1." + kImg1 + "/d.jpg", "https://s1." + kImg1 + "/d.jpg"},
      {"a port", "https://" + kImg1 + ":8443/e.jpg", "https://" + kImg1 + ":8443/e.jpg"},
      {"image host only in the query", "https://evil.example/x.jpg?h=" + kImg1, std::nullopt},
      {"image host only in the path", "https://evil.example/" + kImg1 + "/x.jpg", std::nullopt},
      {"image host as the start of another host", "https://" + kImg1 + ".evil.example/x.jpg", std::nullopt},
      {"image host glued to another name", "https://evil" + kImg1 + "/x.jpg", std::nullopt},
      {"image host as user information", "https://" + kImg1 + "@evil.example/x.jpg", std::nullopt},
      {"image host after a fragment mark", "https://evil.example#." + kImg1 + "/x.jpg", std::nullopt},
      {"no host names an image host", "https://elsewhere.example/x.jpg", std::nullopt},
      {"another scheme", "ftp://" + kImg1 + "/x.jpg", std::nullopt},
      {"scheme in capitals", "HTTPS://" + kImg1 + "/x.jpg", std::nullopt},
      {"no scheme", kImg1 + "/x.jpg", std::nullopt},
      {"too short", "/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(normalize_shop_image_url(c.piece), c.address);
  }
}

// Each case reads one field of the record from a small page.
TEST(ListingParse, FieldTable) {
  // Rows without a title of their own need this one, as a page without a title gives no record;
  // the trailing comma lets the tested keys follow.
  const std::string t = R"("title": "Wheel", )";
  // The limit for a ship-from text counts bytes, not characters: at three bytes each in UTF-8, ten
  // Chinese characters fit and eleven do not.
  const std::string a33(33, 'a'), b32(32, 'b');
  struct Case {
    const char* what;
    std::string page;
    std::string ShopProductDetail::*field;
    std::string expected;
  };
  using D = ShopProductDetail;
  // The reader's order of keys decides, not the page's: `title` stands last in the first row and
  // still wins. A price without a digit lets the next key be tried, so "面议" gives way to "30",
  // which becomes "¥30". A title element of just the site name gives a record with an empty name,
  // unlike a blank element, which gives no record.
  const Case cases[] = {
      {"title key first", R"("subject": "S", "itemTitle": "I", "title": "T")", &D::name, "T"},
      {"itemTitle before subject", R"("subject": "S", "itemTitle": "I")", &D::name, "I"},
      {"subject last", R"("subject": "S")", &D::name, "S"},
      {"title element without site name", "<html><TITLE> Wheel Counter -" + kSite + "</Title>", &D::name, "Wheel Counter"},
      {"title element with a repeated suffix", "<title>Wheel-" + kSite + "-" + kSite + " </title>", &D::name, "Wheel"},
      {"title element with an underscore suffix", "<title>Wheel_" + kSite + "</title>", &D::name, "Wheel"},
      {"title element that is only the site name", "<title>" + kSite + "</title>", &D::name, ""},
      {"digits gain the yen sign", t + R"("price": "12.50")", &D::price, "¥12.50"},
      {"full-width yen kept", t + R"("priceText": "￥8.8")", &D::price, "￥8.8"},
      {"yen kept", t + R"("price": " ¥ 9 ")", &D::price, "¥ 9"},
      {"a price without digits is passed over", t + R"("priceText": "面议", "promoPrice": "30")", &D::price, "¥30"},
      {"no digits anywhere", t + R"("price": "free", "subPrice": "—")", &D::price, "¥ —"},
      {"no price key", t, &D::price, "¥ —"},
      {"33 bytes passed over, 32 taken", t + R"("location": ")" + a33 + R"(", "prov": ")" + b32 + "\"", &D::ship_from, b32},
      {"first ship-from key", t + R"("sendCity": "杭州", "area": "浙江")", &D::ship_from, "杭州"},
      {"no ship-from", t, &D::ship_from, "—"},
      {"free shipping anywhere in the page", t + R"("freight": "10元", "note": "满99包邮")", &D::shipping_note, "包邮"},
      {"a fee text with 免邮 is the note", t + R"("freight": "10元", "postage": "满2件免邮 江浙沪")", &D::shipping_note,
       "满2件免邮 江浙沪"},
      {"fee texts without 包 or 免邮", t + R"("freight": "10元", "shipping": "快递")", &D::shipping_note, "—"},
      // 不包邮 is "no free shipping": it is neither the page-wide hint nor free shipping in a fee text.
      {"不包邮 in the page is no free shipping", t + R"("tip": "偏远地区不包邮")", &D::shipping_note, "—"},
      {"不包邮 as the fee text is that text", t + R"("freight": "不包邮")", &D::shipping_note, "不包邮"},
      {"包邮 after a 不包邮 still counts", t + R"("tip": "不包邮 / 本店包邮")", &D::shipping_note, "包邮"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto detail = parse_shop_product_html(c.page, kUrl);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ((*detail).*(c.field), c.expected);
    EXPECT_FALSE(detail->from_fallback);
  }
}

TEST(ListingParse, UnreadablePagesGiveNone) {
  // The marker counts with exactly this spacing and only in a page below 12,000 bytes; a larger
  // page that contains it is still read as a listing.
  const std::string marker = R"("action": "login")";
  // A good title in the login rows leaves the login sign as the one reason for a refusal.
  const std::string title = R"("title": "Wheel")";
  struct Case {
    const char* what;
    std::string page;
    bool readable;
  };
  const Case cases[] = {
      {"login marker in 11,999 bytes", padded(title + marker, 11'999), false},
      {"login marker in 12,000 bytes", padded(title + marker, 12'000), true},
      {"marker without the space", padded(title + R"("action":"login")", 100), true},
      {"desktop login host", title + " https://" + std::string(settings::kShopLoginHosts[0]) + "/", false},
      {"mobile login host", title + " https://" + std::string(settings::kShopLoginHosts[1]) + "/", false},
      {"no title at all", R"({"price": "1"})", false},
      {"title element with 登录", "<title>登录 - " + kSite + "</title>", false},
      {"blank title element", "<title>  </title>", false},
      {"title element never closed", "<title>Wheel", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_shop_product_html(c.page, kUrl).has_value(), c.readable);
  }
}

TEST(ListingParse, ImagesFromTheListWindowsAndThePage) {
  // The list window (8,000 bytes) finds any of the three hosts; the page-wide pass only the first
  // two, and an address found twice is listed once.
  std::string page = R"("title": "Wheel", "auctionImages": ["//)" + kImg1 + "/1.jpg?x=1\", \"https://" + kImg3 +
                     "/2.jpg\"], " + std::string(8'000, ' ') + "\"other\": \"https://" + kImg3 + "/3.jpg\", \"again\": \"https://" + kImg1 +
                     "/1.jpg\", \"more\": \"https://" + kImg2 + "/4.jpg\", \"evil\": \"https://evil.example/5.jpg?" +
                     kImg1 + "\"";
  // Behind the 8,000 spaces only the page-wide pass finds anything: /3.jpg is on the third host
  // and stays out, /1.jpg is known already, /4.jpg is added, and the last address has an image
  // host in its query but not as its host. The list is therefore 1, 2, 4.
  auto detail = parse_shop_product_html(page, kUrl);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->images, (std::vector<std::string>{"https://" + kImg1 + "/1.jpg", "https://" + kImg3 + "/2.jpg",
                                                       "https://" + kImg2 + "/4.jpg"}));

  // 20 distinct addresses: the first 12 stay.
  page = R"("title": "Wheel", "images": [)";
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) {
    const std::string address = "https://" + kImg2 + "/" + std::to_string(i) + ".jpg";
    page += "\"" + address + "\",";
    if (i < 12) expected.push_back(address);
  }
  detail = parse_shop_product_html(page + "]", kUrl);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->images, expected);

  // Repeats do not count towards the 12: 8 addresses in the window, each twice, then the page
  // beyond it names them again among 8 more; the first 12 distinct stay, in order of discovery.
  auto image = [&](int i) { return "https://" + kImg1 + "/" + std::to_string(i) + ".jpg"; };
  page = R"("title": "Wheel", "images": [)";
  // The copy with "?v=2" is the same address once the query is cut, so these 16 entries give 8
  // images.
  for (int i = 0; i < 8; ++i) page += "\"" + image(i) + "\", \"" + image(i) + "?v=2\", ";
  page += "]" + std::string(8'000, ' ');
  // Names images 0, 8, 1, 9, 2, 10, 3, 11 and so on: even steps repeat a known image, odd ones
  // bring a new one. Images 8 to 11 arrive at steps 1, 3, 5 and 7 and fill the list, so 12 to 15
  // are left out.
  for (int i = 0; i < 16; ++i) page += "\"" + image(i % 2 == 0 ? i / 2 : 8 + i / 2) + "\" ";
  expected.clear();
  for (int i = 0; i < 12; ++i) expected.push_back(image(i));
  detail = parse_shop_product_html(page, kUrl);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->images, expected);
}

TEST(ListingParse, AWindowEndingInsideACharacterLeavesItOut) {
  // The window of "picList" ends 8,000 bytes after the key, in the middle of "图"; the address on
  // the third host right after it is outside the window and the page-wide pass skips that host.
  std::string page = R"("title": "Wheel", )";
  const std::size_t key_at = page.size();
  page += R"("picList": ["https://)" + kImg3 + "/in.jpg\", \"";
  // Filling up to 7,999 bytes after the key leaves room in the window for one byte of the
  // three-byte "图". The page must be shorter than that beforehand, or `resize` would cut it.
  page.resize(key_at + 7'999, 'x');
  page += "图\", \"https://" + kImg3 + "/out.jpg\"]";
  // Guards the layout: if the bytes moved, the expectation below could hold without a character on
  // the boundary.
  ASSERT_EQ(page.compare(key_at + 7'999, 3, "图"), 0);
  const auto detail = parse_shop_product_html(page, kUrl);
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->images, std::vector<std::string>{"https://" + kImg3 + "/in.jpg"});
}

TEST(ListingParse, WholeRecordAndFallbackInKeyOrder) {
  const std::string page = "<html><head><title>ignored-" + kSite + "</title></head><script>var d = {\"itemTitle\": \"" +
                           "仓鼠跑轮\\u002F计圈器\", \"price\": \"59.00\", \"location\": \"浙江 杭州\", \"freight\": " +
                           "\"免邮\", \"images\": [\"//" + kImg1 + "/a.jpg\"]};</script></html>";
  const auto detail = parse_shop_product_html(page, kUrl);
  ASSERT_TRUE(detail.has_value());
  // Dumped text is compared, so the order of the keys is checked along with the values.
  EXPECT_EQ(Json(*detail).dump(), R"({"name":"仓鼠跑轮/计圈器","price":"¥59.00","shipFrom":"浙江 杭州",)"
                                  R"("shippingNote":"免邮","images":["https://)" + kImg1 + R"(/a.jpg"],"purchaseUrl":")" +
                                      kUrl + R"(","fromFallback":false})");

  // The fallback keeps the caller's address and sets `fromFallback`, which is how a reader of the
  // JSON tells it from a parsed record.
  EXPECT_EQ(Json(fallback_shop_product(kUrl)).dump(),
            R"({"name":")" + std::string(settings::kShopFallbackTitle) + R"(","price":"¥ —","shipFrom":")" +
                std::string(settings::kShopFallbackShipFrom) + R"(","shippingNote":"包邮","images":[],"purchaseUrl":")" +
                kUrl + R"(","fromFallback":true})");
}

}  // namespace
}  // namespace collector::shop_product
