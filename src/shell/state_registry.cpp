/*
 * Builds the text for a state type registered twice, naming the type readably.
 */
#include "shell/state_registry.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace collector::shell {

std::string type_display_name(const std::type_info& type) {
  int status = 0;
  // The demangler allocates with malloc, hence std::free. On failure the raw name serves.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string already_managed_text(const std::type_info& type) {
  return "state for type '" + type_display_name(type) + "' is already being managed";
}

}  // namespace collector::shell
