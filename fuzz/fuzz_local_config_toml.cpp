// Any text read as a local settings file: the reader never crashes, and a
// record it accepts is written and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/local_config.h"

using namespace zqp_common::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = parse_local_config(text);
  if (!first) return 0;
  auto written = to_toml(to_toml_table(*first));
  if (!written) std::abort();
  auto second = parse_local_config(*written);
  if (!second || !(*second == *first)) std::abort();
  return 0;
}
