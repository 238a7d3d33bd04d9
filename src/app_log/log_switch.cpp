/*
 * Keeps the on/off state of the file log in one process-wide atomic and mirrors it in a small flag
 * file. Loading sets the atomic from that file at any content; changing it updates the atomic
 * first, then the file, so a failed save still leaves the new state in force for this process.
 */
#include <fstream>
#include <sstream>
#include <system_error>

#include "app_log/app_log.h"
#include "app_log/texts.h"
#include "common/atomic_file.h"
#include "common/text.h"

namespace collector::app_log {
namespace {

std::atomic<bool> g_log_enabled{true};

}  // namespace

bool log_enabled() { return g_log_enabled.load(); }
void set_log_switch(bool on) { g_log_enabled.store(on); }

std::optional<std::filesystem::path> log_enabled_flag_path(const std::optional<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir) return std::nullopt;
  return *app_data_dir / texts::kSwitchFileName;
}

void load_log_enabled_flag(const std::optional<std::filesystem::path>& flag_path) {
  set_log_switch(true);
  if (!flag_path) return;
  std::ifstream in(*flag_path, std::ios::binary);
  if (!in) return;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return;
  const std::string text = content.str();
  if (!is_valid_utf8(text)) return;
  // Only a trimmed "0" turns logging off: "0\n" does, while "", "1" or "false" leave it on.
  set_log_switch(trim(text) != "0");
}

Status set_log_enabled(const std::optional<std::filesystem::path>& flag_path, LogState& state, bool enabled) {
  // Written before the switch goes off, so the log records its own end.
  if (!enabled) write_app_log_line(state, texts::kLevelInfo, texts::kLoggingDisabled);
  set_log_switch(enabled);
  if (flag_path) {
    std::error_code ec;
    std::filesystem::create_directories(flag_path->parent_path(), ec);
    if (ec) return fail(os_error_text(ec.value()));
    COLLECTOR_TRY_STATUS(write_file_atomically(*flag_path, enabled ? "1" : "0"));
  }
  if (enabled) write_app_log_line(state, texts::kLevelInfo, texts::kLoggingEnabled);
  return {};
}

}  // namespace collector::app_log
