// The hardware-codec configuration of this process: a configuration
// delivered as JSON text is stored in the "_hwcodec" configuration file and
// kept in memory, and a probe child of our own executable is started at most
// once per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace mediakit::common::hwcodec {

enum class CodecFormat : std::uint8_t { H264, H265, VP8, VP9, AV1 };

// FFmpeg's hardware-device types, in their numeric order.
enum class AVHWDeviceType : std::uint8_t {
  AV_HWDEVICE_TYPE_NONE,
  AV_HWDEVICE_TYPE_VDPAU,
  AV_HWDEVICE_TYPE_CUDA,
  AV_HWDEVICE_TYPE_VAAPI,
  AV_HWDEVICE_TYPE_DXVA2,
  AV_HWDEVICE_TYPE_QSV,
  AV_HWDEVICE_TYPE_VIDEOTOOLBOX,
  AV_HWDEVICE_TYPE_D3D11VA,
  AV_HWDEVICE_TYPE_DRM,
  AV_HWDEVICE_TYPE_OPENCL,
  AV_HWDEVICE_TYPE_MEDIACODEC,
  AV_HWDEVICE_TYPE_VULKAN,
};

struct CodecInfo {
  std::string name;
  std::optional<std::string> mc_name;  // never written, never read
  CodecFormat format = CodecFormat::H264;
  std::int32_t priority = 0;
  AVHWDeviceType hwdevice = AVHWDeviceType::AV_HWDEVICE_TYPE_NONE;
  bool operator==(const CodecInfo&) const = default;
};

struct HwCodecConfig {
  std::uint64_t signature = 0;  // the producer's; carried unchanged
  std::vector<CodecInfo> ram_encode;
  std::vector<CodecInfo> ram_decode;
  bool operator==(const HwCodecConfig&) const = default;
};

// The JSON text of a configuration, strictly (an object or its array form;
// duplicate, missing and unknown values and trailing text are errors).
zqp_common::Result<HwCodecConfig> read_config(std::string_view text);

// Compact: no whitespace (the IPC reply). Pretty: a line per key and per
// element, two spaces per level (the stored file).
enum class Layout { Compact, Pretty };
zqp_common::Result<std::string> write_config(const HwCodecConfig& config, Layout layout);

// Type and field names with their values, for log lines.
std::string debug_form(const HwCodecConfig& config);

// Reads the delivered text (the default configuration when it cannot be
// read), stores it in the "_hwcodec" file, keeps it and marks the
// configuration received.
void set_config(std::string_view text);
// A copy of the kept configuration; none before the first delivery.
std::optional<HwCodecConfig> get_config();
bool is_config_received();
// Starts the probe thread, once per process, unless "enable-hwcodec" is "N"
// or a configuration was delivered. Returns at once.
void start_check_once();
// The probe: runs our executable with "--check-hwcodec-config", polls it 30
// times a second apart, kills it when it overstays, and logs how it ended.
void check_thread();

// The probe's dependencies, replaceable by tests.
struct ProbeSeams {
  // Our own executable; none when the system cannot tell.
  std::function<std::optional<std::filesystem::path>()> executable;
  std::function<void(std::chrono::milliseconds)> sleep;
};
// Empty members keep the real ones.
void set_probe_seams(ProbeSeams seams);

}  // namespace mediakit::common::hwcodec
