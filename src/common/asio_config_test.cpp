/*
 * Compares whether Asio uses std::aligned_alloc here, where a standard header comes first, with
 * the answer from a source that includes Asio first.
 */
#include <cstdlib>

#include <asio.hpp>
#include <gtest/gtest.h>

namespace collector::testing {
bool asio_aligned_alloc_when_included_first();
}

namespace collector {
namespace {

TEST(AsioConfig, EveryFileSeesTheSameConfigurationWhateverItsIncludeOrder) {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  constexpr bool here = true;
#else
  constexpr bool here = false;
#endif
  EXPECT_EQ(testing::asio_aligned_alloc_when_included_first(), here);
}

}  // namespace
}  // namespace collector
