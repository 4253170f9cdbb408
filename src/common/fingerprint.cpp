#include "common/fingerprint.h"

#include <fmt/format.h>

namespace libkelvoran::common {

std::string pk_to_fingerprint(std::span<const std::uint8_t> key) {
  std::string hex;
  for (const auto b : key) hex += fmt::format("{:02x}", b);
  std::string out;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (i > 0 && i % 4 == 0) out += ' ';
    out += hex[i];
  }
  return out;
}

}  // namespace libkelvoran::common
