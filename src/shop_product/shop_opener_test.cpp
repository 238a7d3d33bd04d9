// The opener through GIO, as the application uses it, with a recording handler installed as this
// process's default for https addresses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/gio_opener.h"
#include "shop_product/settings.h"
#include "shop_product/shop_url.h"

namespace collector::shop_product {
namespace {

namespace fs = std::filesystem;

// The temporary stream is closed at the end of its statement, so the script is complete and no
// longer open for writing when it is run.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A missing file reads as empty text, so a handler that never ran shows up as a mismatch in the
// final comparison.
std::string read(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(ShopOpener, HandsTheNormalisedAddressToTheDefaultHttpsHandlerAsOneArgument) {
  std::string pattern = (fs::temp_directory_path() / "collector-opener-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const fs::path out = dir / "opened";
  // The script writes to a side file and then renames it, so the waiting loop cannot see a
  // half-written result.
  write(dir / "record.sh", "#!/bin/sh\n{ echo \"argc=$#\"; printf '%s\\n' \"$1\"; } > '" + out.string() +
                               ".part'\nmv '" + out.string() + ".part' '" + out.string() + "'\n");
  ::chmod((dir / "record.sh").c_str(), 0755);
  write(dir / "data/applications/collector-recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" + (dir / "record.sh").string() +
            " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
  // Names the recorder as the default for https; together with the XDG variables it keeps the
  // machine's own handlers out.
  write(dir / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=collector-recorder.desktop\n");
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (dir / "no-system-data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (dir / "no-system-config").c_str(), 1);

  // Characters a shell would act on stay part of the one argument.
  const std::string address = std::string(settings::kShopItemPagePrefix) + "item.htm?id=7&q=$(touch " +
                              (dir / "pwned").string() + ");x='1'|y";
  // GLib reads the XDG directories once and keeps them, so the variables have to be set before the
  // opener's first use of GIO.
  platform::GioOpener opener;
  const Status opened = open_shop_url_in_browser(" \n" + address + " ", opener);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;

  // The handler is a process of its own and may still be running when the open call returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(read(out), "argc=1\n" + address + "\n");
  // This file would exist if a shell had expanded the `$(touch ...)` in the address.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace collector::shop_product
