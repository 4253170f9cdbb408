#include "config/random.h"

#include <cstdint>

#include <sodium.h>

namespace zqp_common::config {

std::string random_chars(size_t n, std::string_view set) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  std::string out;
  if (set.empty()) return out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    randombytes_buf(&v, sizeof v);
    out += set[v % set.size()];
  }
  return out;
}

}  // namespace zqp_common::config
