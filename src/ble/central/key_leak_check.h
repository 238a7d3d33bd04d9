#pragma once
// For tests and scripted checks: does a text (a log line, a trace entry, an error) show the
// advertisement key? Looks for its hexadecimal form in either letter case, also with separators
// between the digits, and for its raw bytes.

#include <string>
#include <string_view>

#include "ble/central/adv_key.h"

namespace collector::ble {

inline bool reveals_advertisement_key(std::string_view text, const AdvertisementKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (auto b : key.bytes()) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 0xF]);
  }
  std::string digits;  // the text's hexadecimal digits only, lower-cased
  for (char c : text) {
    if (c >= 'A' && c <= 'F') digits.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) digits.push_back(c);
  }
  const std::string raw(key.bytes().begin(), key.bytes().end());
  return digits.find(hex) != std::string::npos || text.find(raw) != std::string_view::npos;
}

}  // namespace collector::ble
