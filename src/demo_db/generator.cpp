/*
 * Derives every demo sample by hashing, so a device index gives the same rows on each run. A
 * per-device model sets the starting count, night shift and lap levels. For each day, seeds mixed
 * from that model yield distinct night and daytime offsets, and each offset gets a lap increment
 * that is added to one running count. The offset functions advance the caller's state, and the
 * daytime seed comes from what the night draws leave, so the order of draws is part of the output.
 */
#include "demo_db/generator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#include "common/saturating.h"

namespace collector::demo_db {
namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

constexpr u64 kK1 = 0xff51afd7ed558ccdULL;
constexpr u64 kK2 = 0xc4ceb9fe1a85ec53ULL;
constexpr u64 kGolden = 0x9e3779b97f4a7c15ULL;
constexpr double kTwoPi = 6.283185307179586;

// Night offsets: the window after the day's start, and how far a shift may move it.
constexpr i64 kNightLow = 520;
constexpr i64 kNightHigh = 14391200;
constexpr i64 kNightFillHigh = 14391400;
constexpr i64 kShiftLimit = 1650000;
// Daytime offsets.
constexpr i64 kDayLow = 14401600;
constexpr i64 kDayHigh = 86388500;

u64 fold(u64 x) { return x ^ (x >> 31) ^ (x >> 33); }

// The mixer maps 0 to 0, so without the added 1 a chain that starts at zero would stay there.
u64 next(u64 s) { return demo_mix(s + 1); }

// r is taken modulo 64; std::rotl with a count of 0 leaves x unchanged.
u64 rotl(u64 x, u64 r) { return std::rotl(x, static_cast<int>(r % 64)); }

// The conversion to double rounds to nearest; scaling by 2^-64 is exact.
double unit(u64 a) { return std::max(static_cast<double>(a) * 0x1p-64, 1e-12); }
// The upper limit is needed because a value near 2^64 rounds up to exactly 1.0 in the conversion.
double clamped(u64 a) { return std::min(unit(a), 0.999999999999); }

// Box-Muller transform: two uniform draws give one normal value. The lower limit of 1e-12 keeps
// the logarithm finite and the result within about 7.43 of zero.
double normal(u64 a, u64 b) { return std::sqrt(-2.0 * std::log(clamped(a))) * std::cos(kTwoPi * clamped(b)); }

// Truncation toward zero, saturating at the 64-bit limits, not-a-number giving 0.
i64 to_integer(double x) {
  // These checks must precede the cast, since converting a NaN or an out-of-range double to an
  // integer is undefined.
  if (std::isnan(x)) return 0;
  if (x >= 0x1p63) return std::numeric_limits<i64>::max();
  if (x <= -0x1p63) return std::numeric_limits<i64>::min();
  return static_cast<i64>(x);
}

// Raises values below `low + 1` to `low` and lowers values from `high` on to `high`.
i64 limit_offset(i64 v, i64 low, i64 high) {
  if (v < low + 1) v = low;
  if (v >= high) v = high;
  return v;
}

// Values fixed per device and reused for all three days: w is the device index, z its hash, and
// the doubles are base levels for the lap increments.
struct DeviceModel {
  u64 w = 0;
  u64 z = 0;
  i64 start_count = 0;
  i64 night_shift = 0;
  double night_base = 0;
  double day_low = 0;
  double day_mid = 0;
  u64 day_key = 0;
};

DeviceModel device_model(int device_index) {
  DeviceModel m;
  const u64 w = static_cast<u64>(device_index);
  m.w = w;
  m.z = demo_mix((w * 7834810049372192ULL) ^ 0x881);
  const u64 z = m.z;

  const u64 a = demo_mix(w + 11);
  // Gives 120 to 848: at most 639 + 89 + 120.
  m.start_count = static_cast<i64>(((a >> 17) % 640) + (a % 90) + 120);

  // Multiples of 420 up to 3318000 are limited to 1000 ... 3317000 and then centred, giving
  // -1658000 ... 1658000. demo_generate_samples narrows this slightly further to kShiftLimit.
  i64 shift = static_cast<i64>(420 * (demo_mix((913 * w) ^ z) % 7901));
  if (shift < 1001) shift = 1000;
  if (shift >= 3317000) shift = 3317000;
  m.night_shift = shift - 1659000;

  u64 x = 31 * w + demo_mix(z ^ w) % 251;
  // The unsigned subtraction cannot wrap: at index 7, 31 * 7 = 217 already covers 199.
  if (w >= 7) x -= 199;
  const u64 p = (x % 127) + 22;
  m.night_base = static_cast<double>(p) * 0.38 + static_cast<double>((z % 241) + 115) * 0.42;

  const u64 q = demo_mix((997 * w) ^ z) % 79;
  // q is 0 to 78: values up to 42 become 46 to 88, the rest become 18 to 53.
  const u64 level = q < 43 ? q + 46 : q - 25;
  m.day_low = static_cast<double>(level) * 0.42;
  m.day_mid = static_cast<double>(level) * 0.65;

  m.day_key = (511 * w) ^ 0xaa993344bbecdeefULL ^ z;
  return m;
}

// The draws behind one sample's laps: a chain of four from a hash of its position, its day tag
// and its offset; `u` picks the kind of bout.
struct LapDraws {
  double u;
  u64 b2, b3, b4;
};

// Starts its own chain and leaves the offset state alone, so drawing laps does not disturb later
// offsets.
LapDraws lap_draws(u64 position_hash, u64 day_tag, i64 offset) {
  const u64 b1 = next(demo_mix(position_hash ^ day_tag ^ demo_mix(static_cast<u64>(offset))));
  const u64 b2 = next(b1);
  const u64 b3 = next(b2);
  return {clamped(b1), b2, b3, next(b3)};
}

i64 night_increment(const DeviceModel& m, u64 day, i64 offset, u64 position) {
  const auto [u, b2, b3, b4] = lap_draws(55016 * position, (day << 7) | (m.w << 20), offset);
  double v;
  // The four kinds take about 56, 30, 10.8 and 3.2 percent of the draws. This one uses b4 as its
  // uniform draw and b2 and b3 for the normal one, while the others use b2 and then b3 and b4.
  if (u < 0.56) {
    v = std::fma(std::sqrt(-2.0 * std::log(clamped(b2))) * std::cos(kTwoPi * clamped(b3)), 14.2, 52.0 * clamped(b4)) +
        m.night_base;
  } else if (u < 0.86) {
    v = std::fma(m.night_base, 1.22, 94.0 * clamped(b2)) + normal(b3, b4) * 20.5;
  } else if (u < 0.968) {
    v = (clamped(b2) * 205.0 + 58.0) + normal(b3, b4) * 34.0;
  } else {
    v = (clamped(b2) * 28.5 + 8.5) + std::clamp(normal(b3, b4), -3.8, 3.8) * 6.8;
  }
  // The minimum of 6 keeps the running count rising with every night sample.
  return std::clamp<i64>(to_integer(std::floor(v)), 6, 380);
}

i64 day_increment(const DeviceModel& m, u64 day, i64 offset, u64 position) {
  const auto [u, b2, b3, b4] = lap_draws(61203 * position, (day << 9) | (m.w << 18), offset);
  const double w = clamped(b2);
  const double z = normal(b3, b4);
  double v;
  // About 70 percent build on day_low and 23 percent on day_mid; the last 7 percent use no device
  // level.
  if (u < 0.7) {
    v = (w * 58.0 + m.day_low) + 11.0 * z;
  } else if (u < 0.93) {
    v = (w * 82.0 + m.day_mid) + 17.5 * z;
  } else {
    v = (w * 102.0 + 32.0) + 21.0 * z;
  }
  return std::clamp<i64>(to_integer(std::floor(v)), 4, 168);
}

// The device number 1 ... 10 in two digits with a leading zero.
std::string device_number(int device_index) {
  const int n = device_index + 1;
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

}  // namespace

std::uint64_t demo_mix(std::uint64_t t) { return kK2 * fold(kK1 * (t ^ (t >> 33))); }

std::string demo_device_id(int device_index) { return "demo-device-" + device_number(device_index); }

std::string demo_device_name(int device_index) { return "演示设备 #" + device_number(device_index); }

std::vector<std::int64_t> demo_generate_samples(std::uint64_t& state, std::int64_t count, std::int64_t shift_ms) {
  const i64 sh = std::clamp(shift_ms, -kShiftLimit, kShiftLimit);
  const auto wanted = static_cast<std::size_t>(std::max<i64>(count, 0));
  std::set<i64> offsets;
  u64 s = state;
  // The cap keeps a collapsing distribution (many draws on the same clamped value) finite; the
  // uniform fill below tops the set up.
  const i64 max_attempts = std::clamp<i64>(count, 0, std::numeric_limits<i64>::max() / 400) * 400;
  // For 96 offsets the cap is 38400 attempts. Limiting the count before multiplying by 400 keeps
  // the product from overflowing.
  for (i64 attempts = 0; offsets.size() < wanted && attempts < max_attempts; ++attempts) {
    const u64 a1 = next(s);
    const u64 a2 = next(a1);
    const double h = clamped(a1);
    const double base = clamped(a2);
    // c follows the last draw used, because only the two normal branches consume a3 and a4; a5
    // then continues the chain from the right place.
    u64 c = a2;
    double hours;
    // The bands are 28 percent early in the night, 34 percent centred on 0.60 hours, 26 percent on
    // 2.41 hours, and 12 percent spread evenly.
    if (h < 0.28) {
      hours = std::fma(std::pow(base, 1.38), 2.25, 0.0) + 0.02;
    } else if (h < 0.62) {
      const u64 a3 = next(c);
      const u64 a4 = next(a3);
      c = a4;
      hours = std::fma(normal(a3, a4), 1.05, -0.12) + 0.72;
    } else if (h < 0.88) {
      const u64 a3 = next(c);
      const u64 a4 = next(a3);
      c = a4;
      hours = std::fma(normal(a3, a4), 0.52, -0.04) + 2.45;
    } else {
      hours = std::fma(base, 3.92, 0.05);
    }
    const u64 a5 = next(c);
    s = a5;
    const i64 t = to_integer(std::round(std::fmin(std::fmax(hours, 0.01), 3.985) * 3600000.0));
    // Limited here and again after the jitter of up to 190000 ms, since either step can leave the
    // window.
    const i64 anchored = limit_offset(saturating_add(t, sh), kNightLow, kNightHigh);
    const i64 jitter = to_integer((clamped(a5) - 0.5) * 380000.0);
    offsets.insert(limit_offset(anchored + jitter, kNightLow, kNightHigh));
  }
  // Runs only when the attempts ran out. Its draws spread over 760 ... 14391399, so count must
  // stay below that many distinct values for the loop to end.
  while (offsets.size() < wanted) {
    const u64 a = next(s);
    s = a;
    offsets.insert(limit_offset(to_integer(clamped(a) * 14390640.0) + 760, kNightLow, kNightFillHigh));
  }
  state = s;
  return {offsets.begin(), offsets.end()};
}

std::vector<std::int64_t> demo_generate_bursts(std::uint64_t& state, std::int64_t count) {
  const auto wanted = static_cast<std::size_t>(std::max<i64>(count, 0));
  std::set<i64> offsets;
  u64 s = state;
  // Needs no cap for the 4 to 13 offsets requested below, as the window has about 72 million
  // values and duplicates are simply redrawn.
  while (offsets.size() < wanted) {
    const u64 a1 = next(s);
    const u64 a2 = next(a1);
    s = a2;
    const i64 e = to_integer(std::floor(clamped(a1) * 71986900.0)) + kDayLow;
    const i64 f = to_integer((clamped(a2) - 0.5) * 145000.0);
    offsets.insert(limit_offset(e + f, kDayLow, kDayHigh));
  }
  state = s;
  return {offsets.begin(), offsets.end()};
}

std::vector<GeneratedSample> demo_device_samples(int device_index) {
  const DeviceModel m = device_model(device_index);
  std::vector<GeneratedSample> out;
  // Not reset at the start of a day: for device 0 it runs from 479 to 54904 over the three days.
  i64 today = m.start_count;
  for (int day_number = 0; day_number < kDemoDayCount; ++day_number) {
    const auto d = static_cast<u64>(day_number);
    const u64 ds = demo_mix(((997 * d) | (m.w << 41)) ^ rotl(m.z, 3));

    u64 night_state = demo_mix(rotl(m.z, d) ^ kGolden ^ ds);
    // The sum could reach 48 + 46 + 38 = 132, so it is capped at 96.
    const i64 night_count =
        std::min<i64>(static_cast<i64>(48 + (ds % 47) + ((((m.z + 913 * d) >> 9) & 0xFFF) % 39)), 96);
    const auto nights = demo_generate_samples(night_state, night_count, m.night_shift);
    for (std::size_t k = 0; k < nights.size(); ++k) {
      const i64 inc = night_increment(m, d, nights[k], k);
      today = saturating_add(today, inc);
      out.push_back({day_number, nights[k], inc, today, true});
    }

    const i64 day_count = static_cast<i64>(((demo_mix(rotl(ds, 9) ^ (733 * m.w)) ^ (m.w << 5)) % 10) + 4);
    // Must follow the night draws, because night_state now holds the value they left.
    u64 day_state = demo_mix(rotl(night_state, 3) ^ m.day_key);
    const auto bursts = demo_generate_bursts(day_state, day_count);
    for (std::size_t k = 0; k < bursts.size(); ++k) {
      const i64 inc = day_increment(m, d, bursts[k], k);
      today = saturating_add(today, inc);
      out.push_back({day_number, bursts[k], inc, today, false});
    }

    // Adds 41 to 350 laps that belong to no sample, so the next day's first count jumps by more
    // than its own increment.
    today = saturating_add(today, static_cast<i64>((rotl(demo_mix((d << 20) | m.w), 47) % 310) + 41));
  }
  return out;
}

}  // namespace collector::demo_db
