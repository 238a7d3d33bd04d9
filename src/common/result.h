#pragma once
// Fallible results: a value or one display text. The text travels unchanged to the page, so it is
// written for a person, not for a log parser.

#include <expected>
#include <string>
#include <utility>

namespace collector {

template <class T>
using Result = std::expected<T, std::string>;

using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace collector

// Propagates the error of a Result-returning expression, or yields its value (GNU statement
// expression, which g++ and clang both accept).
#define COLLECTOR_TRY(expr)                                             \
  ({                                                                    \
    auto&& collector_try_result_ = (expr);                              \
    if (!collector_try_result_) return ::collector::fail(std::move(collector_try_result_).error()); \
    std::move(collector_try_result_).value();                           \
  })

#define COLLECTOR_TRY_STATUS(expr)                                      \
  do {                                                                  \
    auto&& collector_try_result_ = (expr);                              \
    if (!collector_try_result_) return ::collector::fail(std::move(collector_try_result_).error()); \
  } while (false)
