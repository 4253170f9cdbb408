// The hardware-codec configuration an IPC peer hands over: any text is
// taken (one that does not parse gives the empty configuration), and the
// text written for what was taken gives the same configuration again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hwcodec/hwcodec.h"

namespace hwcodec = libkelvoran::hwcodec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hwcodec::set_config(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto first = hwcodec::get_config();
  if (!first) std::abort();
  const std::string text = libkelvoran::ipc::hwcodec_config_text(*first);
  hwcodec::set_config(text);
  const auto second = hwcodec::get_config();
  if (!second || libkelvoran::ipc::hwcodec_config_text(*second) != text) std::abort();
  return 0;
}
