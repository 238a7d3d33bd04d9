#pragma once
// The managed-state registry: at most one shared value per type, found by the type's identity.
// Every state is a type of its own (an alias would make two registrations collide, and the
// second would be dropped or resolve to the first). Values live until the registry goes away;
// nothing replaces or removes one.

#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "common/result.h"

namespace collector::shell {

// The readable name of a type, e.g. "collector::db::DbState".
std::string type_display_name(const std::type_info& type);

// "state for type '{}' is already being managed"
std::string already_managed_text(const std::type_info& type);

class StateRegistry {
 public:
  // Adds `value` unless its type is managed already; then the new value is discarded and the
  // first one stays. Answers whether `value` was added.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The strict form used while the application is being built: a duplicate is an error with the
  // text of already_managed_text, which the caller treats as fatal.
  template <class T>
  Status manage_unique(std::shared_ptr<T> value) {
    if (!manage(std::move(value))) return fail(already_managed_text(typeid(T)));
    return {};
  }

  // The managed value of type T, or null when none is managed.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace collector::shell
