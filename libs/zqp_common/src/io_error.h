// Transport failures: an I/O error with a kind and a text. Higher layers carry
// them on as the general error with the same text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "error.h"

namespace zqp_common {

enum class IoErrorKind : uint8_t { InvalidData, InvalidInput, TimedOut, WriteZero, BrokenPipe, Other };

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  Error to_error() const { return Error{message}; }
  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

inline std::unexpected<IoError> io_fail(IoErrorKind kind, std::string message) {
  return std::unexpected(IoError{kind, std::move(message)});
}

std::string_view to_string(IoErrorKind kind);

}  // namespace zqp_common
