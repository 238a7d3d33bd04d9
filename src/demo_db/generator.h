#pragma once
// The demo data model: a deterministic generator of 10 devices with three days of samples each.
// Every value follows from the device index, the day, the sample's position and the constants in
// generator.cpp, through one integer mixer and uniform and normal draws derived from it; no clock
// or random source feeds it. The values are fixed bit for bit (the mixer, fused multiply-adds,
// saturating conversions), so the file is compiled without floating-point contraction.

#include <cstdint>
#include <string>
#include <vector>

namespace collector::demo_db {

inline constexpr int kDemoDeviceCount = 10;
inline constexpr int kDemoDayCount = 3;

// "demo-device-01" ... "demo-device-10" and "演示设备 #01" ... for device index 0 ... 9.
std::string demo_device_id(int device_index);
std::string demo_device_name(int device_index);

// The integer mixer all draws come from. Not the standard 64-bit finaliser: its middle step XORs
// the shifts by 31 and by 33, and it has no final shift.
std::uint64_t demo_mix(std::uint64_t t);

// `count` distinct night offsets (milliseconds after the day's start, ascending, 520 ... 14391400),
// drawn around a night shift of `shift_ms`; `state` is advanced by the draws.
std::vector<std::int64_t> demo_generate_samples(std::uint64_t& state, std::int64_t count, std::int64_t shift_ms);

// `count` distinct daytime offsets (ascending, 14401600 ... 86388500); `state` is advanced.
std::vector<std::int64_t> demo_generate_bursts(std::uint64_t& state, std::int64_t count);

struct GeneratedSample {
  int day = 0;                   // 0: the day before yesterday, 1: yesterday, 2: today
  std::int64_t offset_ms = 0;    // after the day's start
  std::int64_t incremental = 0;  // laps of this sample
  std::int64_t today_count = 0;  // the running day count after it
  bool night = false;
};

// Every sample of one device in the order it is stored: day 0 to 2, each day's night samples,
// then its daytime ones, each ascending in time.
std::vector<GeneratedSample> demo_device_samples(int device_index);

}  // namespace collector::demo_db
