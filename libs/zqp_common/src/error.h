// The general error of the service's operations: a message text. Callers log
// it with context and carry on or give up.
#pragma once

#include <expected>
#include <string>

#include <fmt/format.h>

namespace zqp_common {

struct Error {
  std::string message;

  template <class... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error{fmt::format(f, std::forward<Args>(args)...)};
  }
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace zqp_common
