// Every command the page calls must be served by the core under the same name, and every argument
// key the page sends must be one the core reads for that command. The page's side is the
// `CommandArgs` interface of web/src/bridge/commands.ts, one command per line:
//
//   ble_set_device_name: { deviceId: string; name: string };
//   get_log_enabled: NoArgs;

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "shell/command_table.h"
#include "ts_declarations.h"

namespace collector {
namespace {

struct PageCommand {
  std::string name;
  std::vector<std::string> keys;
};

// The entries of the `CommandArgs` interface, in the file's order.
std::vector<PageCommand> parse_page_commands(const std::string& source) {
  const auto interfaces = page_types::read_interfaces(source);
  const auto args = interfaces.find("CommandArgs");
  if (args == interfaces.end()) return {};
  static const std::regex key(R"(([A-Za-z][A-Za-z0-9]*)\??:)");
  std::vector<PageCommand> commands;
  for (const auto& entry : args->second.fields) {
    PageCommand command{entry.name, {}};
    for (auto it = std::sregex_iterator(entry.type.begin(), entry.type.end(), key); it != std::sregex_iterator(); ++it) {
      command.keys.push_back((*it)[1].str());
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

TEST(PageCommands, TheParserReadsArgumentKeys) {
  const auto commands = parse_page_commands(
      "export interface CommandArgs {\n"
      "  ble_stop_scan: NoArgs;\n"
      "  ble_set_device_name: { deviceId: string; name: string };\n"
      "  get_live_motion_events: { deviceIds: string[] | null; minLaps?: number };\n"
      "}\n"
      "export interface CommandResults {\n"
      "  not_a_page_command: null;\n"
      "}\n");
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].name, "ble_stop_scan");
  EXPECT_TRUE(commands[0].keys.empty());
  EXPECT_THAT(commands[1].keys, testing::ElementsAre("deviceId", "name"));
  EXPECT_THAT(commands[2].keys, testing::ElementsAre("deviceIds", "minLaps"));
}

TEST(PageCommands, EveryPageCommandIsServedWithTheKeysThePageSends) {
  const auto page = parse_page_commands(page_types::read_file(COLLECTOR_PAGE_COMMANDS_FILE));
  // A guard against a table the parser no longer understands, which would pass vacuously.
  ASSERT_EQ(page.size(), 37u) << "commands read from " << COLLECTOR_PAGE_COMMANDS_FILE;

  const auto core = shell::build_command_table();
  for (const auto& command : page) {
    const shell::Command* served = core.find(command.name);
    if (!served) {
      ADD_FAILURE() << "the page calls " << command.name << ", which the core does not serve";
      continue;
    }
    for (const auto& key : command.keys) {
      EXPECT_TRUE(std::any_of(served->params.begin(), served->params.end(),
                              [&](const shell::ParamInfo& p) { return p.kind == shell::ParamKind::kArg && p.key == key; }))
          << command.name << " does not read the argument " << key << " that the page sends";
    }
  }
}

}  // namespace
}  // namespace collector
