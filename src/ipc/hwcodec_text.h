// The hardware-codec configuration as the compact JSON text that the
// `HwCodecConfig` reply carries, and local option values as reported (with
// derived defaults for a few keys).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace libkelvoran::ipc {

struct CodecInfo {
  std::string name;
  int format = 0;    // 0 H264, 1 H265, 2 VP8, 3 VP9, 4 AV1
  int32_t priority = 0;
  int hwdevice = 0;  // FFmpeg hardware device type, 0 NONE to 11 VULKAN
};

struct HwCodecConfig {
  uint64_t signature = 0;
  std::vector<CodecInfo> ram_encode;
  std::vector<CodecInfo> ram_decode;
};

std::string hwcodec_config_text(const HwCodecConfig& config);

// The local option, with "pt"/"br" as "pt-br" for "lang" and "N" for empty
// punch/WebRTC switches on a server other than the public one.
std::string derived_local_option(std::string key);

// Whether the address names the operator's public server (the built-in
// default rendezvous host, or a subdomain of it).
bool is_public_server(std::string_view address);

}  // namespace libkelvoran::ipc
