/*
 * Runs the append path against fresh in-memory databases and compares the stored tables, rendered
 * as text, with expected strings. One parameterised suite feeds sequences of calls and checks the
 * resulting events and samples; single tests cover timestamps, rollback, malformed times, lap sums
 * at the integer limit and a poisoned lock. A second parameterised suite needs no database: it
 * parses JSON lists and checks either the resulting row or the exact error text.
 */
#include "db/append.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/local_time.h"
#include "db/motion_backfill.h"
#include "db/test_support.h"

namespace collector::db {
namespace {

using testing::kEvents;
using testing::rows;

// Ordering by sample_id makes the result follow insertion order, so expected strings list the rows
// as they were passed in.
constexpr const char* kSamples =
    "SELECT device_id, incremental, today_count, synced, speed, recorded_at FROM pelmora_device_samples "
    "ORDER BY sample_id";

// The time comes right after the increment, unlike in the struct, so that event cases can leave
// out the count, speed and synced flag, which have no influence on events.
DeviceSampleRow row(std::string id, std::int64_t incremental, std::string at, std::int64_t today = 0, double speed = 0,
                    bool synced = false) {
  return DeviceSampleRow{std::move(id), incremental, today, synced, speed, std::move(at)};
}

// Goes through local time resolution, so the clock formats back to the same text in whatever time
// zone the test runs. The argument must be a valid local time, because the parse result is
// dereferenced unchecked.
ManualClock clock_at(const char* local) {
  auto t = parse_local_datetime(local);
  return ManualClock(std::chrono::system_clock::time_point(std::chrono::seconds(resolve_local_time(*t).epoch_seconds)));
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct DerivationCase {
  const char* label;
  const char* seed;                                    // SQL run first
  // Each inner list is one call and thus one transaction; the outer list runs the calls in order
  // on the same database.
  std::vector<std::vector<DeviceSampleRow>> calls;
  // The columns are device, start, end, lap sum, duration in seconds, sample count, closed flag
  // and source, joined by "|" with one event per line. An empty string means that no event may
  // exist.
  const char* events;                                  // kEvents afterwards
  const char* samples;                                 // kSamples afterwards, or nullptr to skip
  // Found by GoogleTest through argument-dependent lookup, so a failure shows the label instead of
  // the raw bytes of the struct.
  friend void PrintTo(const DerivationCase& c, std::ostream* os) { *os << c.label; }
};

class Derivation : public ::testing::TestWithParam<DerivationCase> {};

TEST_P(Derivation, StoresSamplesAndKeepsEvents) {
  auto state = testing::memory_live_state();
  const auto clock = clock_at("2024-03-02 08:00:00");
  if (*GetParam().seed) {
    // The lock guard is a temporary that ends with this statement. A named guard would still be
    // held when append_device_samples takes the same lock below.
    ASSERT_TRUE((*state->conn.lock())->exec(GetParam().seed));
  }
  for (const auto& call : GetParam().calls) {
    auto status = append_device_samples(*state, call, clock);
    ASSERT_TRUE(status) << status.error().text;
  }
  auto conn = state->conn.lock();
  EXPECT_EQ(rows(**conn, kEvents), GetParam().events);
  if (GetParam().samples) {
    EXPECT_EQ(rows(**conn, kSamples), GetParam().samples);
  }
}

// One minute apart, so an event that starts at kT0 lasts 60 seconds at kT1 and 120 at kT2.
const char* const kT0 = "2024-03-01 22:00:00";
const char* const kT1 = "2024-03-01 22:01:00";
const char* const kT2 = "2024-03-01 22:02:00";

// In ThreeTwoZeroAcrossTicks the 3 opens an event, the 2 extends it to 5 laps and 2 samples, and
// the 0 closes it at 120 seconds without counting as a sample. In TwoOpenEventsAlreadyPresent the
// 3 goes to the newer event alone (2 + 3 = 5); the 0 then closes both at 22:02:00, giving 3720
// seconds from 21:00:00 and 1920 from 21:30:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, Derivation,
    ::testing::Values(
        DerivationCase{"ZeroWithoutOpenEventStoresOnlyTheSample", "", {{row("AA", 0, kT0, 7)}}, "",
                       "AA|0|7|0|0.0|2024-03-01 22:00:00"},
        DerivationCase{"ThreeTwoZeroAcrossTicks",
                       "",
                       {{row("AA", 3, kT0)}, {row("AA", 2, kT1)}, {row("AA", 0, kT2)}},
                       "AA|2024-03-01 22:00:00|2024-03-01 22:02:00|5|120|2|1|live",
                       nullptr},
        DerivationCase{"AnOpenEventStaysOpenWithItsExtendDuration",
                       "",
                       {{row("AA", 2, kT0)}, {row("AA", 3, kT1)}},
                       "AA|2024-03-01 22:00:00|2024-03-01 22:01:00|5|60|2|0|live",
                       nullptr},
        DerivationCase{"PositiveAndZeroInOneCall",
                       "",
                       {{row("AA", 4, kT0), row("AA", 0, kT1)}},
                       "AA|2024-03-01 22:00:00|2024-03-01 22:01:00|4|60|1|1|live",
                       nullptr},
        DerivationCase{"TwoDevicesInterleaved",
                       "",
                       {{row("AA", 1, kT0), row("BB", 2, kT0)}, {row("BB", 3, kT1), row("AA", 0, kT1)}, {row("BB", 0, kT2)}},
                       "AA|2024-03-01 22:00:00|2024-03-01 22:01:00|1|60|1|1|live\n"
                       "BB|2024-03-01 22:00:00|2024-03-01 22:02:00|5|120|2|1|live",
                       nullptr},
        DerivationCase{"TwoOpenEventsAlreadyPresent",
                       "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, "
                       "sample_count, closed, source, created_at, updated_at) VALUES "
                       "('AA', '2024-03-01 21:00:00', '2024-03-01 21:00:00', 1, 0, 1, 0, 'live', 'x', 'x'), "
                       "('AA', '2024-03-01 21:30:00', '2024-03-01 21:30:00', 2, 0, 1, 0, 'live', 'x', 'x');",
                       {{row("AA", 3, kT1)}, {row("AA", 0, kT2)}},
                       "AA|2024-03-01 21:00:00|2024-03-01 22:02:00|1|3720|1|1|live\n"
                       "AA|2024-03-01 21:30:00|2024-03-01 22:02:00|5|1920|2|1|live",
                       nullptr},
        DerivationCase{"NegativeValuesAreClampedAndANegativeIncrementCloses",
                       "",
                       {{row("AA", 2, kT0, 5)}, {row("AA", -4, kT1, -3, -1.5)}},
                       "AA|2024-03-01 22:00:00|2024-03-01 22:01:00|2|60|1|1|live",
                       "AA|2|5|0|0.0|2024-03-01 22:00:00\nAA|0|0|0|0.0|2024-03-01 22:01:00"},
        DerivationCase{"SpeedsThatAreNotFinitePositiveNumbersStoreZero",
                       "",
                       {{row("A", 0, kT0, 0, kNaN), row("B", 0, kT0, 0, kInf), row("C", 0, kT0, 0, -kInf),
                         row("D", 0, kT0, 0, -0.0), row("E", 0, kT0, 0, 2.5, true)}},
                       "",
                       "A|0|0|0|0.0|2024-03-01 22:00:00\nB|0|0|0|0.0|2024-03-01 22:00:00\n"
                       "C|0|0|0|0.0|2024-03-01 22:00:00\nD|0|0|0|0.0|2024-03-01 22:00:00\n"
                       "E|0|0|1|2.5|2024-03-01 22:00:00"},
        DerivationCase{"BlanksAroundTheIdAreStoredRawAndTrimmedForTheEvent",
                       "",
                       {{row(" AA\u3000", 2, kT0)}, {row("AA", 1, kT1)}},
                       "AA|2024-03-01 22:00:00|2024-03-01 22:01:00|3|60|2|0|live",
                       " AA\u3000|2|0|0|0.0|2024-03-01 22:00:00\nAA|1|0|0|0.0|2024-03-01 22:01:00"},
        DerivationCase{"AnEmptyIdKeysItsEventsUnderTheEmptyKey",
                       "",
                       {{row("  ", 2, kT0), row("", 0, kT1)}},
                       "|2024-03-01 22:00:00|2024-03-01 22:01:00|2|60|1|1|live",
                       nullptr},
        // A start time SQLite cannot read no longer fails the tick: the duration counts as 0.
        DerivationCase{"AnUnreadableStartClosesWithDurationZero",
                       "INSERT INTO pelmora_motion_events (device_id, start_at, end_at, laps_sum, duration_sec, "
                       "sample_count, closed, source, created_at, updated_at) VALUES "
                       "('AA', 'garbage', 'garbage', 1, 0, 1, 0, 'live', 'x', 'x');",
                       {{row("AA", 0, kT0)}},
                       "AA|garbage|2024-03-01 22:00:00|1|0|1|1|live",
                       nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// The stamps come from the clock and not from the sample times, which lie on the day before.
// Extending the event 90 seconds later moves updated_at to 08:01:30 and leaves created_at alone.
TEST(Append, StampsCreatedAndUpdatedWithTheClock) {
  auto state = testing::memory_live_state();
  auto clock = clock_at("2024-03-02 08:00:00");
  ASSERT_TRUE(append_device_samples(*state, std::vector{row("AA", 1, kT0)}, clock));
  clock.advance(std::chrono::seconds(90));
  ASSERT_TRUE(append_device_samples(*state, std::vector{row("AA", 1, kT1)}, clock));
  EXPECT_EQ(rows(**state->conn.lock(), "SELECT created_at, updated_at FROM pelmora_motion_events"),
            "2024-03-02 08:00:00|2024-03-02 08:01:30");
}

TEST(Append, AFailingRowLeavesNothingOfTheCallStored) {
  auto state = testing::memory_live_state();
  ASSERT_TRUE(append_device_samples(*state, std::vector{row("A", 1, kT0)}));
  // RAISE(ABORT) undoes just the statement that fired it. By the time C is refused, A's event has
  // been extended and B's opened, so their absence below proves that the whole transaction was
  // rolled back.
  ASSERT_TRUE((*state->conn.lock())
                  ->exec("CREATE TRIGGER refuse_c BEFORE INSERT ON pelmora_device_samples WHEN NEW.device_id = 'C' "
                         "BEGIN SELECT RAISE(ABORT, 'test trigger refused C'); END;"));
  const std::vector call{row("A", 2, kT1), row("B", 3, kT1), row("C", 1, kT1), row("D", 1, kT1), row("E", 0, kT1)};
  auto status = append_device_samples(*state, call);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "test trigger refused C");
  auto conn = state->conn.lock();
  EXPECT_EQ(rows(**conn, "SELECT COUNT(*) FROM pelmora_device_samples"), "1");
  // Still one lap and one sample from the first call; a partial commit would show 3 laps for A and
  // an event for B.
  EXPECT_EQ(rows(**conn, kEvents), "A|2024-03-01 22:00:00|2024-03-01 22:00:00|1|0|1|0|live");
}

TEST(Append, AMalformedTimeInAnyRowStoresNothingAndNamesTheValue) {
  // Only the fixed-width form: a sign, blanks or missing zeros would be stored as sent and break
  // the chart's start day or the order of the samples from then on.
  for (const char* bad : {"2024-03-01T22:00:00", "", "   ", "yesterday", "2024-13-01 22:00:00", "2024-03-01 22:00",
                          "2024-03-01 22:00:00.5", "+2024-03-01 10:00:00", " 2024-03-02 10:00:00",
                          "2024-03-02 10:00:00 ", "2024-3-1 9:0:0", "2024-02-30 10:00:00", "２024-03-01 10:00:00"}) {
    auto state = testing::memory_live_state();
    // The bad time sits in the fourth row, behind three valid ones, so a check made row by row
    // while writing would already have inserted samples.
    const std::vector call{row("A", 1, kT0), row("B", 1, kT0), row("C", 1, kT0), row("D", 1, bad), row("E", 1, kT0)};
    auto status = append_device_samples(*state, call);
    ASSERT_FALSE(status) << bad;
    EXPECT_EQ(status.error().text, std::string("采样时间格式无效（应为 YYYY-MM-DD HH:MM:SS）：\"") + bad + "\"");
    EXPECT_EQ(rows(**state->conn.lock(), "SELECT COUNT(*) FROM pelmora_device_samples"), "0");
  }
}

TEST(Append, LapSumsHoldAtTheLimitInTheAppendAndTheRebuildAlike) {
  auto state = testing::memory_live_state();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A starts at the maximum, so adding 5 must leave it there. B adds the maximum to one less than
  // the maximum, which would wrap to a negative number without saturation.
  ASSERT_TRUE(append_device_samples(*state, std::vector{row("A", kMax, kT0), row("A", 5, kT1), row("A", 0, kT2)}));
  ASSERT_TRUE(append_device_samples(*state, std::vector{row("B", kMax - 1, kT0), row("B", kMax, kT1)}));
  EXPECT_EQ(rows(**state->conn.lock(), kEvents),
            "A|2024-03-01 22:00:00|2024-03-01 22:02:00|9223372036854775807|120|2|1|live\n"
            "B|2024-03-01 22:00:00|2024-03-01 22:01:00|9223372036854775807|60|2|0|live");
  // Requiring performed rules out a pass on untouched rows, as does the source column, which
  // changes from live to backfill while sums, durations and closed flags stay equal.
  ASSERT_TRUE(motion_backfill_if_needed(*state)->performed);
  EXPECT_EQ(rows(**state->conn.lock(), kEvents),
            "A|2024-03-01 22:00:00|2024-03-01 22:02:00|9223372036854775807|120|2|1|backfill\n"
            "B|2024-03-01 22:00:00|2024-03-01 22:01:00|9223372036854775807|60|2|0|backfill");
}

TEST(Append, AnEmptyCallTouchesNothingEvenWithAPoisonedLock) {
  auto state = testing::memory_live_state();
  // Poisoning makes later lock attempts fail, so the success of the empty call shows that it
  // returned before locking. The one-row call has a valid time to get past the time check and
  // reach the lock error.
  state->conn.lock()->poison();
  EXPECT_TRUE(append_device_samples(*state, {}));
  EXPECT_EQ(append_device_samples(*state, std::vector{row("A", 1, kT0)}).error().text,
            "poisoned lock: another task failed inside");
}

struct ParseCase {
  const char* label;
  const char* json;
  const char* error;  // nullptr: accepted
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }
};

class ParseRows : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseRows, AcceptsOrNamesTheFault) {
  // Reading through the vector covers both levels: NotAList fails in the list reader, while the
  // other rejected cases fail inside a row or one of its fields.
  auto parsed = JsonRead<std::vector<DeviceSampleRow>>::read(Json::parse(GetParam().json));
  if (!GetParam().error) {
    ASSERT_TRUE(parsed) << parsed.error().text;
    ASSERT_EQ(parsed->size(), 1u);
    const auto& r = (*parsed)[0];
    EXPECT_EQ(r.device_id, "AA");
    EXPECT_EQ(r.incremental, 3);
    // The reader keeps negative counts as sent; clamping to 0 happens when the row is stored.
    EXPECT_EQ(r.today_count, -2);
    EXPECT_TRUE(r.synced);
    EXPECT_DOUBLE_EQ(r.speed, 4.0);
    EXPECT_EQ(r.recorded_at, "2024-03-01 22:00:00");
  } else {
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, GetParam().error);
  }
}

// The arguments are string literals pasted between their neighbours, so each must be JSON text:
// "true" gives a boolean, "\"true\"" a string. The extra argument follows the last field directly
// and must bring its own leading comma.
#define ROW_OBJECT(inc, speed, synced, extra)                                                                  \
  "[{\"deviceId\":\"AA\",\"incremental\":" inc ",\"todayCount\":-2,\"synced\":" synced ",\"speed\":" speed \
  ",\"recordedAt\":\"2024-03-01 22:00:00\"" extra "}]"

// Integer fields go by how the number is written, not by its value: 1e3 is whole but parses as
// floating point and is refused. 9223372036854775808 is one above the signed 64-bit maximum, so it
// fails as an invalid value and not as an invalid type. Speed is looser and takes the integer 4 as
// 4.0, though not null.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRows,
    ::testing::Values(
        ParseCase{"ObjectWithAnExtraKey", ROW_OBJECT("3", "4", "true", ",\"rssi\":-60"), nullptr},
        ParseCase{"IntegerSpeed", ROW_OBJECT("3", "4", "true", ""), nullptr},
        ParseCase{"ArrayOfSix", "[[\"AA\",3,-2,true,4.0,\"2024-03-01 22:00:00\"]]", nullptr},
        ParseCase{"ArrayOfFive", "[[\"AA\",3,-2,true,4.0]]",
                  "invalid length 5, expected struct DeviceSampleRow with 6 elements"},
        ParseCase{"MissingKey", "[{\"deviceId\":\"AA\",\"incremental\":1,\"todayCount\":1,\"synced\":true,\"speed\":1}]",
                  "missing field `recordedAt`"},
        ParseCase{"FractionalIncrement", ROW_OBJECT("2.5", "4", "true", ""),
                  "invalid type: floating point `2.5`, expected i64"},
        ParseCase{"ExponentIncrement", ROW_OBJECT("1e3", "4", "true", ""),
                  "invalid type: floating point `1000.0`, expected i64"},
        ParseCase{"IncrementBeyondI64", ROW_OBJECT("9223372036854775808", "4", "true", ""),
                  "invalid value: integer `9223372036854775808`, expected i64"},
        ParseCase{"SyncedAsText", ROW_OBJECT("3", "4", "\"true\"", ""),
                  "invalid type: string \"true\", expected a boolean"},
        ParseCase{"SpeedNull", ROW_OBJECT("3", "null", "true", ""), "invalid type: null, expected f64"},
        ParseCase{"NotAList", "null", "invalid type: null, expected a sequence"},
        ParseCase{"ElementNotARecord", "[\"AA\"]", "invalid type: string \"AA\", expected struct DeviceSampleRow"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace collector::db
