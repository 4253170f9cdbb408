// Any text read as a server settings file: the reader never crashes, and a
// record it accepts is written and read back unchanged (the grants field
// only when it is a text, the only form ever written).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config2.h"
#include "config/toml_read.h"

using namespace zqp_common::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = parse_config2(text);
  if (!first) return 0;
  if (first->trusted_devices_v2 && !std::holds_alternative<std::string>(first->trusted_devices_v2->value))
    first->trusted_devices_v2.reset();
  auto written = to_toml(to_toml_table(*first));
  if (!written) std::abort();  // everything read is UTF-8, so it can be written
  auto second = parse_config2(*written);
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
