#pragma once
// The one injectable clock. Production code reads time only through a Clock so that tests can fix
// "now" and advance it without sleeping.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace collector {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
  virtual std::chrono::steady_clock::time_point mono_now() const = 0;
};

// The real clocks of the machine.
Clock& system_clock();

// A clock that moves only when told to; safe to read from several threads.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point wall = {}) : wall_ns_(wall.time_since_epoch().count()) {}
  std::chrono::system_clock::time_point wall_now() const override {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wall_ns_.load()));
  }
  std::chrono::steady_clock::time_point mono_now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(mono_ns_.load()));
  }
  void set_wall(std::chrono::system_clock::time_point t) { wall_ns_ = t.time_since_epoch().count(); }
  void advance(std::chrono::nanoseconds d) {
    wall_ns_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d).count();
    mono_ns_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count();
  }

 private:
  std::atomic<std::int64_t> wall_ns_;
  std::atomic<std::int64_t> mono_ns_{0};
};

}  // namespace collector
