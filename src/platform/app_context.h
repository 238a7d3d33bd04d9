#pragma once
// The compiled-in application context: identity, the one window, the default window icon and the
// embedded page. Nothing of it is read at run time; the window title is the one value the setup
// hook changes later.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/assets.h"

namespace collector::platform {

struct SemanticVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with plain decimal numbers (no leading zeros, no suffix).
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct WindowSettings {
  std::string label;
  std::string page;  // path in the embedded table, relative to the app origin
  std::string title;
  double width = 0;  // logical pixels
  double height = 0;
  double min_width = 0;
  double min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool visible = true;
  bool focused = true;
  bool developer_tools = false;
  bool drag_and_drop = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  SemanticVersion semantic_version;
  std::string identifier;  // names the per-user folders
  std::vector<WindowSettings> windows;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;        // used by installer builds, not at run time
  std::optional<std::string> security_policy;  // none: no policy header or meta element
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
};

inline constexpr int kWindowIconSize = 32;
using WindowIconPixels = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;  // RGBA rows

struct AppContext {
  AppConfig config;
  PackageInfo package;
  const WindowIconPixels* window_icon = nullptr;
  const EmbeddedAssetTable* assets = nullptr;

  // The settings of window "main".
  const WindowSettings& main_window() const;
};

// Builds the context around `assets`. Throws only on a fault in the compiled-in values.
AppContext generated_context(const EmbeddedAssetTable& assets);

using ContextBuilder = std::function<AppContext(const EmbeddedAssetTable&)>;

// Runs `builder` on a thread of its own with an 8 MiB stack and waits for it. Every failure is
// fatal: the text goes to standard error and the process exits with status 101 ("unable to create
// thread with 8MiB stack"; a builder that throws ends the process from inside that thread).
AppContext build_context_on_thread(const ContextBuilder& builder, const EmbeddedAssetTable& assets);

}  // namespace collector::platform
