#pragma once
// Sums of counts that come from outside (lap counts a device reports) must not wrap around.

#include <cstdint>
#include <limits>

namespace collector {

// a + b, held at the signed 64-bit limits instead of overflowing.
constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace collector
