#pragma once
// What the link makes of a counter's broadcast (central/adv_block.h): the day's increment and the
// texts of the debug trace.
// Pure computation: no I/O, no locks, no state.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "ble/central/adv_block.h"
#include "ble/central/types.h"

namespace collector::ble {

// Laps since an earlier day count: none without one; the difference when the count grew or stayed;
// the count itself when it went back (a new day on the device, or a restart).
std::optional<std::uint16_t> day_count_increment(std::uint16_t current, std::optional<std::uint16_t> earlier);

// "类型=0x01 固件=0x12 日期=20250314 当天圈数=345 广播增量=5" (or "广播增量=—" without an increment).
std::string format_adv_record(const PelmoraAdvRecord& record, std::optional<std::uint16_t> increment);

// The three details of the `mfg_data` trace line.
std::string mfg_detail_counter(std::uint16_t company, const PelmoraAdvRecord& record,
                               std::optional<std::uint16_t> increment);
std::string mfg_detail_too_short(std::uint16_t company, std::size_t byte_count);
std::string mfg_detail_other_company(std::uint16_t company, std::size_t byte_count);

// The first 13 characters of the UUID's lower-case hyphenated form and "…": 14 characters.
std::string short_uuid_label(const central::Uuid& uuid);

}  // namespace collector::ble
