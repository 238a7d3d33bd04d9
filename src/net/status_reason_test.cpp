/*
 * Checks status_text against a table of codes: those with a standard phrase give number and
 * phrase, while 299, 306 and 599 keep their number and get the placeholder.
 */
#include "net/status_reason.h"

#include <gtest/gtest.h>

namespace collector::net {
namespace {

TEST(StatusText, CodeAndStandardPhraseOrUnknown) {
  const std::pair<int, const char*> cases[] = {
      {200, "200 OK"},          {204, "204 No Content"},         {304, "304 Not Modified"},
      {404, "404 Not Found"},   {503, "503 Service Unavailable"}, {418, "418 I'm a teapot"},
      {299, "299 <unknown status code>"}, {599, "599 <unknown status code>"}, {306, "306 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(status_text(code), text) << code;
}

}  // namespace
}  // namespace collector::net
