/*
 * Feeds a table of failure texts to the marker test and to the error builder, so that each row
 * checks the yes-or-no answer, the error kind that follows from it and the unchanged text.
 */
#include "ble/central/lost_connection.h"

#include <gtest/gtest.h>

namespace collector::ble::central {
namespace {

// Every platform text the backends meet is classified here, once; the link decides on the kind.
TEST(LostConnection, BackendTextsAndTheirKind) {
  // The false rows guard near misses: "le-connection-abort-by-local" has hyphens where the marker
  // "connection abort" has a space, so it stays a general error. The row with "0X80000013" needs
  // the folding of its capital X to match.
  const struct {
    const char* text;
    bool lost;
  } cases[] = {
      {"设备连接已关闭", true},
      {"操作已中止", true},
      {"The object has been CLOSED.", true},
      {"Operation ABORTED", true},
      {"HRESULT 0X80000013", true},
      {"error 0x80004004", true},
      {"Device Disconnected", true},
      {"连接断开", true},
      {"未找到写特征 0000ffe1-0000-1000-8000-00805f9b34fb", true},
      {"未找到通知特征 0000ffe4-0000-1000-8000-00805f9b34fb", true},
      {"Not Connected", true},
      {"org.bluez.Error.NotConnected: Not Connected", true},
      {"org.bluez.Error.Failed: Software caused connection abort", true},
      {"the connection to the system bus is closed", true},
      {"Connection refused", false},
      {"le-connection-abort-by-local", false},
      {"org.bluez.Error.InProgress: Operation already in progress", false},
      {"Operation was cancelled", false},
      {"write did not answer within 30000 ms", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_lost_connection_text(c.text), c.lost) << c.text;
    const Error error = backend_error(c.text);
    EXPECT_EQ(error.kind, c.lost ? ErrorKind::kNotConnected : ErrorKind::kGeneral) << c.text;
    EXPECT_EQ(error.text, c.text) << "the text is kept as it is";
  }
}

}  // namespace
}  // namespace collector::ble::central
