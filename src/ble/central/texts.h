#pragma once
// The fixed texts of the layer below the link: the counters' own protocol (their company id and
// the GATT requests and replies), which the simulated counters speak as well as the link, the
// advertisement key setting's errors, and the central's own wording. The link's texts.h includes
// this file, so the link reads one `ble::texts`.

#include <cstdint>
#include <string_view>

namespace collector::ble::texts {

// ---- The counters' broadcast ------------------------------------------------------------------

inline constexpr std::uint16_t kPelmoraCompanyId = 0x07D7;

// ---- The counters' GATT text protocol-------------------------------------------------------

inline constexpr std::string_view kServiceUuid = "0000ffe0-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kWriteCharUuid = "0000ffe1-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kNotifyCharUuid = "0000ffe4-0000-1000-8000-00805f9b34fb";

inline constexpr std::string_view kRequestSetDate = "@date{}/";  // local time "%Y%m%d%H%M%S"
inline constexpr std::string_view kRequestSetName = "@setname{}/";
inline constexpr std::string_view kRequestGetName = "@getname/";
inline constexpr std::string_view kRequestFlashLed = "@flashled/";

inline constexpr std::string_view kReplySetDate = "SetDateOK";
inline constexpr std::string_view kReplySetName = "SetNameOK";
inline constexpr std::string_view kReplyFlashLed = "flashledOK";
inline constexpr std::string_view kReplyGetNameExpected = "[n]名称[/n]";
inline constexpr std::string_view kNameOpenTag = "[n]";
inline constexpr std::string_view kNameCloseTag = "[/n]";

// ---- The advertisement key setting (start-up errors; they never echo the value read) ----------

inline constexpr std::string_view kKeyEnvInvalid = "COLLECTOR_ADV_KEY must be 32 hexadecimal digits";
inline constexpr std::string_view kKeyFileInvalid = "the advertisement key file {} must hold 32 hexadecimal digits";
inline constexpr std::string_view kKeyFileUnreadable = "cannot read the advertisement key file {}: {}";

// ---- The central's own wording ----------------------------------------------------------------

// Adapter power states in the central library's own wording.
inline constexpr std::string_view kPowerUnknown = "Unknown";
inline constexpr std::string_view kPowerOn = "PoweredOn";
inline constexpr std::string_view kPowerOff = "PoweredOff";

// What a backend call that ran out of time, or whose caller gave up, answers in place of the
// backend's own text: the operation ("connect", "write", …) and the bound in milliseconds.
inline constexpr std::string_view kCallTimedOut = "{} did not answer within {} ms";
inline constexpr std::string_view kCallCancelled = "{} was cancelled";

}  // namespace collector::ble::texts
