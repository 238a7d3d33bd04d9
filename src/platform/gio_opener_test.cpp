/*
 * Opens an address whose scheme should have no handler and expects a failure that carries some
 * text.
 */
#include "platform/gio_opener.h"

#include <gtest/gtest.h>

namespace collector::platform {
namespace {

TEST(GioOpener, AnAddressWithoutHandlerFailsWithTheHandlersText) {
  GioOpener opener;
  const auto opened = opener.open_url("collector-test-no-such-scheme://x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().text.empty());
}

}  // namespace
}  // namespace collector::platform
