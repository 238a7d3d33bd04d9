#pragma once
// The command table: every command the page can call, with its kind, its parameters in reading
// order and its body. Bodies live in their modules; the table only reads the parameters and
// turns the body's answer into JSON. A registration reads like the command's signature:
//
//   table.sync("hide_device_from_list", db::hide_device_from_list,
//              State<db::DbState>{"db"}, Arg<std::string>{"deviceId"});
//
// Parameter kinds:
//   AppParam{}                  the application handle (`app`); the body takes App&, AppHandle or
//                               const AppHandle&
//   State<T>{"key"}             a managed state, found by type; the body takes T&, const T& or
//                               std::shared_ptr<T>; the key only names it in the error text
//   InternalState<T>{"key"}     the same for a state of the core's own plumbing (the BLE link),
//                               which is not part of the command's page-visible signature
//   Arg<T>{"key"}               a JSON argument read with JsonRead<T> (common/json.h);
//                               Arg<T>{"key", reader} reads it with `reader` instead.
//                               std::optional<U> treats an absent key and null alike as none
//   SaveDialogParam{}, OpenerParam{}
//                               the platform's save dialog and opener (cannot fail); the body
//                               takes ports::SaveDialog& / ports::Opener&
//
// Sync bodies return Result<R> or R; async bodies return awaitable<Result<R>> or awaitable<R>
// (they run on the async pool, so they may co_await). R may be void (answered as null), a JSON
// value, or anything nlohmann can convert through a `to_json(Json&, const R&)` found by ADL;
// std::optional<R> answers null for none.

#include <asio/awaitable.hpp>

#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "shell/app.h"
#include "shell/texts.h"

namespace collector::shell {

// One call as the parameter readers see it.
struct Invocation {
  const AppHandle& app;
  const Json& args;  // read as an object; anything else counts as an object without keys
  std::string_view command;
};

// The argument under `key`, or null when it is absent (or the arguments are no object).
const Json* find_argument(const Json& args, std::string_view key);

// A shared value handed to a body: converts to T& and to std::shared_ptr<T>.
template <class T>
struct Shared {
  std::shared_ptr<T> ptr;
  operator T&() const { return *ptr; }
  operator std::shared_ptr<T>() const { return ptr; }
};

// What a parameter is, for callers that list a command's signature.
enum class ParamKind { kApp, kState, kArg, kService };

struct AppParam {
  using Value = Shared<App>;
  static constexpr ParamKind kind = ParamKind::kApp;
  static constexpr std::string_view key() { return "app"; }
  Result<Value> read(const Invocation& call) const { return Value{call.app}; }
};

template <class T>
struct State {
  using Value = Shared<T>;
  static constexpr ParamKind kind = ParamKind::kState;
  const char* name;
  std::string_view key() const { return name; }
  Result<Value> read(const Invocation& call) const {
    auto value = call.app->template state<T>();
    if (!value) return fail(texts::state_not_managed(name, call.command));
    return Value{std::move(value)};
  }
};

template <class T>
struct InternalState : State<T> {
  static constexpr ParamKind kind = ParamKind::kService;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

template <class T>
struct Arg {
  using Value = T;
  static constexpr ParamKind kind = ParamKind::kArg;
  using Reader = Result<T> (*)(const Json&);
  const char* name;
  Reader reader = nullptr;  // null: JsonRead<T>
  std::string_view key() const { return name; }

  Result<T> read(const Invocation& call) const {
    const Json* value = find_argument(call.args, name);
    if constexpr (detail::IsOptional<T>::value) {
      if (!value || value->is_null()) return T{};
    } else if (!value) {
      return fail(texts::invalid_args(name, call.command, texts::missing_required_key(call.command, name)));
    }
    Result<T> read = convert(*value);
    if (!read) return fail(texts::invalid_args(name, call.command, read.error().text));
    return read;
  }

 private:
  Result<T> convert(const Json& value) const {
    if constexpr (JsonReadable<T>) {
      if (!reader) return JsonRead<T>::read(value);
    }
    if (!reader) return fail("no reader for this argument");
    return reader(value);
  }
};

struct SaveDialogParam {
  using Value = std::reference_wrapper<ports::SaveDialog>;
  static constexpr ParamKind kind = ParamKind::kService;
  static constexpr std::string_view key() { return "dialog"; }
  Result<Value> read(const Invocation& call) const;
};

struct OpenerParam {
  using Value = std::reference_wrapper<ports::Opener>;
  static constexpr ParamKind kind = ParamKind::kService;
  static constexpr std::string_view key() { return "opener"; }
  Result<Value> read(const Invocation& call) const;
};

template <class P>
concept Param = requires(const P& p, const Invocation& call) {
  typename P::Value;
  { p.read(call) } -> std::same_as<Result<typename P::Value>>;
  { p.key() } -> std::convertible_to<std::string_view>;
  { P::kind } -> std::convertible_to<ParamKind>;
};

namespace detail {

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<asio::awaitable<T, E>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class T>
Json to_json_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (IsOptional<V>::value) {
    if (!value) return nullptr;
    return to_json_value(*std::forward<T>(value));
  } else {
    return Json(std::forward<T>(value));
  }
}

// A body's answer as the call's answer: a value becomes its JSON form, an error text stays as it is.
template <class R>
Result<Json> to_answer(R&& answer) {
  using V = std::remove_cvref_t<R>;
  if constexpr (IsResult<V>::value) {
    if (!answer) return fail(std::forward<R>(answer).error());
    if constexpr (std::is_void_v<typename V::value_type>) {
      return Json(nullptr);
    } else {
      return to_json_value(*std::forward<R>(answer));
    }
  } else {
    return to_json_value(std::forward<R>(answer));
  }
}

// Reads the parameters in order; the first that fails ends the reading with its error.
template <class... Params>
Result<std::tuple<typename Params::Value...>> read_params(const Invocation& call, const std::tuple<Params...>& params) {
  std::tuple<std::optional<typename Params::Value>...> slots;
  Error error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    auto read_one = [&](const auto& param, auto& slot) {
      auto value = param.read(call);
      if (!value) {
        error = std::move(value).error();
        return false;
      }
      slot.emplace(std::move(*value));
      return true;
    };
    (void)read_one;  // unused by commands without parameters
    return (read_one(std::get<I>(params), std::get<I>(slots)) && ...);
  }(std::index_sequence_for<Params...>{});
  if (!ok) return fail(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<typename Params::Value...>(std::move(*slot)...); }, slots);
}

}  // namespace detail

struct ParamInfo {
  std::string key;
  ParamKind kind;
  friend bool operator==(const ParamInfo&, const ParamInfo&) = default;
};

struct Command {
  enum class Kind { kSync, kAsync };
  std::string name;
  Kind kind = Kind::kSync;
  std::vector<ParamInfo> params;  // in reading order
  // kSync: reads the parameters and runs the body on the calling thread.
  std::function<Result<Json>(const Invocation&)> run;
  // kAsync: a task that reads the parameters and runs the body; nothing happens before it starts.
  std::function<asio::awaitable<Result<Json>>(AppHandle, Json, std::string)> start;
};

namespace detail {

template <class Body, class... Params>
asio::awaitable<Result<Json>> run_async_command(std::shared_ptr<const std::pair<Body, std::tuple<Params...>>> binding,
                                                AppHandle app, Json args, std::string name) {
  const Invocation call{app, args, name};
  auto values = read_params(call, binding->second);
  if (!values) co_return fail(std::move(values).error());
  using Answer = decltype(std::apply(binding->first, std::move(*values)));
  if constexpr (IsAwaitable<Answer>::value) {
    auto answer = co_await std::apply(binding->first, std::move(*values));
    co_return to_answer(std::move(answer));
  } else {
    co_return to_answer(std::apply(binding->first, std::move(*values)));
  }
}

}  // namespace detail

class CommandTable {
 public:
  // A command answered on the command lane, one at a time in arrival order.
  template <class Body, Param... Params>
  void sync(std::string name, Body body, Params... params) {
    Command command{std::move(name), Command::Kind::kSync, {ParamInfo{std::string(params.key()), Params::kind}...}, {}, {}};
    command.run = [body = std::move(body), params = std::make_tuple(params...)](const Invocation& call) -> Result<Json> {
      auto values = detail::read_params(call, params);
      if (!values) return fail(std::move(values).error());
      return detail::to_answer(std::apply(body, std::move(*values)));
    };
    add(std::move(command));
  }

  // A command answered by its own task on the async pool; it reads its parameters in the task.
  template <class Body, Param... Params>
  void async(std::string name, Body body, Params... params) {
    Command command{std::move(name), Command::Kind::kAsync, {ParamInfo{std::string(params.key()), Params::kind}...}, {}, {}};
    auto binding = std::make_shared<const std::pair<Body, std::tuple<Params...>>>(std::move(body),
                                                                                  std::make_tuple(params...));
    command.start = [binding](AppHandle app, Json args, std::string command_name) {
      return detail::run_async_command(binding, std::move(app), std::move(args), std::move(command_name));
    };
    add(std::move(command));
  }

  // The command of exactly this name (byte for byte), or null.
  const Command* find(std::string_view name) const;
  const std::vector<Command>& commands() const { return commands_; }

 private:
  void add(Command command);

  std::vector<Command> commands_;
};

// The product's table of the 40 commands.
CommandTable build_command_table();

}  // namespace collector::shell
