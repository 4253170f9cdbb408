// The identity-file reader on arbitrary text: whatever it accepts is
// written back as the file would be, and that text reads as the same
// record (the clear "id", read from older files, is never written).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/identity.h"

using zqp_common::config::Config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = Config::parse(text);
  if (!record) return 0;
  auto written = zqp_common::config::to_toml(record->to_toml_table());
  if (!written) std::abort();  // the reader only takes UTF-8, so every text it read can be written
  auto again = Config::parse(*written);
  if (!again) std::abort();
  if (!again->id.empty()) std::abort();
  again->id = record->id;
  if (!(*again == *record)) std::abort();
  return 0;
}
