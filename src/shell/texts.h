#pragma once
// The fixed texts of the application shell, byte for byte as the page and the user see them.

#include <string>
#include <string_view>

namespace collector::shell::texts {

inline constexpr std::string_view kTitlePrefix = "Pelmora Counter Collector v";
inline constexpr std::string_view kStartLinePrefix = "application started v";
inline constexpr std::string_view kLiveDbFileName = "collector.db";
inline constexpr std::string_view kDemoDbFileName = "demo-collector.db";
inline constexpr std::string_view kLogDirName = "logs";
inline constexpr std::string_view kAppId = "com.ravelkit.kestrova";

inline constexpr std::string_view kFatalInMemoryOpen = "sqlite open in-memory";
inline constexpr std::string_view kFatalInMemorySchema = "sqlite schema";
inline constexpr std::string_view kFatalNoLogDir = "cannot resolve the application log directory";
inline constexpr std::string_view kFatalDemoInMemoryOpen = "demo sqlite in-memory open";
inline constexpr std::string_view kFatalDemoSchemaInit = "demo sqlite schema init";

inline constexpr std::string_view kSaveChartTitle = "保存图表图片";
inline constexpr std::string_view kInvalidPngBase64 = "无效的 PNG Base64：";

inline std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

inline std::string state_not_managed(std::string_view key, std::string_view command) {
  return "state not managed for field `" + std::string(key) + "` on command `" + std::string(command) +
         "`. You must call `.manage()` before using this command";
}

inline std::string invalid_args(std::string_view key, std::string_view command, std::string_view description) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(description);
}

inline std::string missing_required_key(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

// A body that threw instead of answering: the call is still answered, once.
inline std::string body_threw(std::string_view command, std::string_view what) {
  return "command " + std::string(command) + " failed unexpectedly: " + std::string(what);
}

// The live database could not be opened on its file. Said on standard error and in the file log,
// because no sample is kept until the file can be used again.
inline std::string live_db_in_memory(std::string_view reason) {
  return "collector.db cannot be used (" + std::string(reason) +
         "); nothing is stored until it can be opened again, the history shows only where the file can still be "
         "read, and a factory reset sets the file aside for a new one";
}

// The same for the demo database: demo mode keeps working, but a generated data set is lost at exit.
inline std::string demo_db_in_memory(std::string_view reason) {
  return "demo-collector.db cannot be used (" + std::string(reason) +
         "); the demo database runs in memory and its data will be lost at exit";
}

}  // namespace collector::shell::texts
