/*
 * Wires Clock to the standard library's clocks through one shared object.
 */
#include "common/clock.h"

namespace collector {
namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point mono_now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

Clock& system_clock() {
  // Built on the first call; concurrent first callers wait for it.
  static SystemClock clock;
  return clock;
}

}  // namespace collector
