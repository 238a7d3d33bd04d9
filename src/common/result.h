#pragma once
// Fallible results: a value, or an error with a kind and one display text. The text travels
// unchanged to the page, so it is written for a person, not for a log parser; code that must
// decide something on a failure asks the kind, never the text.

#include <cstdint>
#include <expected>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

namespace collector {

// Only failures that some code treats differently get a kind of their own; everything else is
// kGeneral. A kind survives rewording: a layer that puts its own prefix around a text keeps it.
enum class ErrorKind : std::uint8_t {
  kGeneral,
  // The device did not answer a request within the request's time-out (a flash counts as done).
  kReplyTimedOut,
  // The peripheral is not connected, or its link dropped while the call ran: the GATT connection
  // is worth rebuilding once. Decided where a backend's failure becomes an error (lost_connection.h).
  kNotConnected,
  // The platform is already doing what was asked (a discovery that another client started).
  kInProgress,
  // The database is sound as far as SQLite can tell, but cannot be used just now: another
  // connection holds its lock, the disk is full, or the system failed a read or write. The same
  // call can pass later, so the file must be kept as it is.
  kDatabaseUnavailable,
  // The online services' request failures; each has its fixed phrase (net/texts.h).
  kHttpBuilder,   // the client or the request cannot be built
  kHttpSend,      // no connection, TLS failure, time-out before the response head
  kHttpRedirect,  // too many redirects, or one to a refused scheme
  kHttpBody,      // the body broke off or ran into the time-out
  kHttpDecode,    // the body is not what the caller can read
  kHttpProxy,     // the proxy refused the tunnel
};

struct Error {
  ErrorKind kind = ErrorKind::kGeneral;
  std::string text;

  friend bool operator==(const Error&, const Error&) = default;
  // For test failure messages and logs: the text, with the kind when it is not the general one.
  friend std::ostream& operator<<(std::ostream& out, const Error& error) {
    if (error.kind != ErrorKind::kGeneral) out << "[kind " << static_cast<int>(error.kind) << "] ";
    return out << error.text;
  }
};

// `std::expected` that the compiler will not let a caller drop: an ignored failure is either
// handled or ignored on purpose, with a comment saying why.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  Result(Base base) : Base(std::move(base)) {}  // NOLINT: a plain expected is the same thing

  // Without it, std::expected's comparison with a plain value would take the other Result for one.
  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

using Status = Result<void>;

inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) { return fail(Error{kind, std::move(text)}); }
inline std::unexpected<Error> fail(std::string text) { return fail(ErrorKind::kGeneral, std::move(text)); }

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
