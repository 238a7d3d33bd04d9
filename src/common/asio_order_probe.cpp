// Includes Asio before any standard header on purpose: Asio guesses parts of its configuration
// from macros that standard headers define, so a file that includes it first used to see another
// configuration than the rest (memory allocated one way and freed another).
#include <asio.hpp>

namespace collector::testing {

bool asio_aligned_alloc_when_included_first() {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  return true;
#else
  return false;
#endif
}

}  // namespace collector::testing
