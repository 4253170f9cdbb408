// The hardware-codec configuration an IPC peer hands over: any text is
// taken (one that cannot be read gives the default configuration), and each
// layout written for what was taken reads back as the same configuration.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/hwcodec/hwcodec.h"
#include "private_home.h"

namespace hwcodec = mediakit::common::hwcodec;

namespace {
// The delivery stores its file under HOME.
const bool private_home = [] {
  fuzz_support::private_home("qexa-fuzz-hwcodec");
  return true;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)private_home;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const hwcodec::HwCodecConfig taken = hwcodec::read_config(text).value_or(hwcodec::HwCodecConfig{});
  for (auto layout : {hwcodec::Layout::Compact, hwcodec::Layout::Pretty}) {
    const auto written = hwcodec::write_config(taken, layout);
    if (!written) std::abort();
    const auto again = hwcodec::read_config(*written);
    if (!again || *again != taken) std::abort();
  }
  // The delivery itself, now and then (it writes a file each time).
  if (size % 64 == 0) {
    hwcodec::set_config(text);
    const auto kept = hwcodec::get_config();
    if (!kept || *kept != taken) std::abort();
  }
  return 0;
}
