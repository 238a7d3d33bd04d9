/*
 * Runs a table of made-up environments through the path rules and compares the data, state and log
 * folders.
 */
#include "shell/paths.h"

#include <gtest/gtest.h>

#include <map>

namespace collector::shell {
namespace {

TEST(Paths, FromTheXdgVariablesOrBelowHome) {
  using Env = std::map<std::string, std::string>;
  // Each case starts from its own map, so variables of the real process cannot leak in.
  const struct {
    Env env;
    const char* data;   // "" for none
    const char* state;
    const char* logs;
  } cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.ravelkit.kestrova",
       "/home/u/.local/state/com.ravelkit.kestrova", "/home/u/.local/state/com.ravelkit.kestrova/logs"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}}, "/d/com.ravelkit.kestrova",
       "/s/com.ravelkit.kestrova", "/s/com.ravelkit.kestrova/logs"},
      // A relative or empty XDG value is ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_STATE_HOME", ""}},
       "/home/u/.local/share/com.ravelkit.kestrova", "/home/u/.local/state/com.ravelkit.kestrova",
       "/home/u/.local/state/com.ravelkit.kestrova/logs"},
      // Without a state folder the log goes below the data folder.
      {{{"XDG_DATA_HOME", "/d"}}, "/d/com.ravelkit.kestrova", "", "/d/com.ravelkit.kestrova/logs"},
      {{}, "", "", ""},
  };
  for (const auto& c : cases) {
    // A name missing from the map counts as unset. The password database is not asked either, as
    // that step belongs to the process lookup replaced here; the cases without HOME therefore
    // really have no home folder.
    const auto paths = resolve_user_paths([&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    });
    // An absent folder becomes "", which matches the table's mark for none.
    EXPECT_EQ(paths.app_data_dir.value_or(""), c.data);
    EXPECT_EQ(paths.local_data_dir.value_or(""), c.state);
    EXPECT_EQ(log_dir_for(paths).value_or(""), c.logs);
  }
}

}  // namespace
}  // namespace collector::shell
