#include "shell/command_table.h"

#include <algorithm>

namespace collector::shell {
namespace {

// Stand-ins when the platform gives no dialog or opener (a headless run): a save is cancelled,
// an open fails with a text that says why.
class NoSaveDialog final : public ports::SaveDialog {
 public:
  std::optional<std::filesystem::path> choose_save_path(const ports::SaveDialogRequest&) override {
    return std::nullopt;
  }
};

class NoOpener final : public ports::Opener {
 public:
  Status open_folder(const std::filesystem::path&) override { return fail("no opener is available in this run"); }
  Status open_url(std::string_view) override { return fail("no opener is available in this run"); }
};

}  // namespace

const Json* find_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

Result<SaveDialogParam::Value> SaveDialogParam::read(const Invocation& call) const {
  static NoSaveDialog none;
  if (auto* dialog = call.app->save_dialog()) return Value(*dialog);
  return Value(none);
}

Result<OpenerParam::Value> OpenerParam::read(const Invocation& call) const {
  static NoOpener none;
  if (auto* opener = call.app->opener()) return Value(*opener);
  return Value(none);
}

const Command* CommandTable::find(std::string_view name) const {
  const auto it = std::find_if(commands_.begin(), commands_.end(), [&](const Command& c) { return c.name == name; });
  return it == commands_.end() ? nullptr : &*it;
}

void CommandTable::add(Command command) {
  // A second registration of one name is a wiring mistake that would leave one body unreachable.
  if (find(command.name)) throw std::logic_error("command registered twice: " + command.name);
  commands_.push_back(std::move(command));
}

}  // namespace collector::shell
