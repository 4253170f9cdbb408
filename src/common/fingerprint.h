// The public-key fingerprint as shown to users: lower-case hex in groups of four.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace libkelvoran::common {

std::string pk_to_fingerprint(std::span<const std::uint8_t> key);

}  // namespace libkelvoran::common
