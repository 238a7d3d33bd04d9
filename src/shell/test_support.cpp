/*
 * Gives shell tests their profile paths and turns the shell's callback answer into a plain return
 * value.
 */
#include "shell/test_support.h"

#include <future>

namespace collector::shell::testing {

AppPaths profile_paths(const std::filesystem::path& root) {
  return AppPaths{root / "data" / "com.ravelkit.kestrova", root / "state" / "com.ravelkit.kestrova"};
}

Result<Json> call(Shell& shell, std::string_view command, Json args) {
  auto answer = std::make_shared<std::promise<Result<Json>>>();
  auto future = answer->get_future();
  shell.invoke(command, std::move(args), [answer](Result<Json> result) { answer->set_value(std::move(result)); });
  // Blocks the calling thread, so the answer must come during invoke or from another thread.
  return future.get();
}

}  // namespace collector::shell::testing
