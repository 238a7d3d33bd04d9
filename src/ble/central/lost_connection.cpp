#include "ble/central/lost_connection.h"

#include "common/text.h"

namespace collector::ble::central {
namespace {

// In test order; the first hit decides (the order does not change the answer).
constexpr std::string_view kLostConnectionMarkers[] = {
    "已关闭",        "已中止",          "closed",       "aborted",          "0x80000013", "0x80004004", "disconnected",
    "断开",          "未找到写特征",    "未找到通知特征", "not connected",   "notconnected", "connection abort",
};

}  // namespace

bool is_lost_connection_text(std::string_view text) {
  for (std::string_view marker : kLostConnectionMarkers)
    if (contains_ascii_ci(text, marker)) return true;
  return false;
}

Error backend_error(std::string text) {
  const auto kind = is_lost_connection_text(text) ? ErrorKind::kNotConnected : ErrorKind::kGeneral;
  return Error{kind, std::move(text)};
}

}  // namespace collector::ble::central
