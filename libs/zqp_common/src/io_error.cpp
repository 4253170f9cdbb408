#include "io_error.h"

namespace zqp_common {

std::string_view to_string(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::InvalidData: return "invalid data";
    case IoErrorKind::InvalidInput: return "invalid input";
    case IoErrorKind::TimedOut: return "timed out";
    case IoErrorKind::WriteZero: return "write zero";
    case IoErrorKind::BrokenPipe: return "broken pipe";
    case IoErrorKind::Other: return "other";
  }
  return "other";
}

}  // namespace zqp_common
