#include "ipc/hwcodec_text.h"

#include "build_settings.h"
#include "config/config2.h"
#include "config/local_config.h"

#include <fmt/format.h>

#include <array>
#include <span>

namespace libkelvoran::ipc {

namespace {

constexpr std::array<std::string_view, 5> FORMATS{"H264", "H265", "VP8", "VP9", "AV1"};
constexpr std::array<std::string_view, 12> HWDEVICES{
    "AV_HWDEVICE_TYPE_NONE",         "AV_HWDEVICE_TYPE_VDPAU",   "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",        "AV_HWDEVICE_TYPE_DXVA2",   "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA", "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",       "AV_HWDEVICE_TYPE_MEDIACODEC", "AV_HWDEVICE_TYPE_VULKAN"};

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += ch;
    }
  }
  out += '"';
}

// Names outside the tables cannot come from a real check; written as numbers' text.
std::string_view name_of(std::span<const std::string_view> table, int value, std::string& spare) {
  if (value >= 0 && static_cast<size_t>(value) < table.size()) return table[static_cast<size_t>(value)];
  spare = std::to_string(value);
  return spare;
}

void write_list(std::string& out, const std::vector<CodecInfo>& list) {
  out += '[';
  bool first = true;
  for (const auto& c : list) {
    if (!first) out += ',';
    first = false;
    std::string spare;
    out += "{\"name\":";
    write_string(out, c.name);
    out += ",\"format\":";
    write_string(out, name_of(FORMATS, c.format, spare));
    out += fmt::format(",\"priority\":{},\"hwdevice\":", c.priority);
    write_string(out, name_of(HWDEVICES, c.hwdevice, spare));
    out += '}';
  }
  out += ']';
}

std::string_view host_of(std::string_view address) {
  if (auto p = address.find("://"); p != std::string_view::npos) address.remove_prefix(p + 3);
  if (auto at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
  address = address.substr(0, address.find_first_of("/?#"));
  if (!address.empty() && address.front() == '[') return address.substr(0, address.find(']') + 1);
  address = address.substr(0, address.find(':'));
  if (!address.empty() && address.back() == '.') address.remove_suffix(1);
  return address;
}

}  // namespace

std::string hwcodec_config_text(const HwCodecConfig& config) {
  std::string out;
  out.reserve(128);
  out += fmt::format("{{\"signature\":{},\"ram_encode\":", config.signature);
  write_list(out, config.ram_encode);
  out += ",\"ram_decode\":";
  write_list(out, config.ram_decode);
  out += '}';
  return out;
}

bool is_public_server(std::string_view address) {
  const std::string_view host = host_of(address);
  const std::string_view domain = zqp_common::build::DEFAULT_RENDEZVOUS_SERVER;
  if (host.empty() || domain.empty()) return false;
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::string derived_local_option(std::string key) {
  std::string value = zqp_common::config::LocalConfig::get_option(key);
  if (key == "lang" && (value == "pt" || value == "br")) return "pt-br";
  if ((key == "enable-webrtc" || key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty()) {
    if (!is_public_server(zqp_common::config::Config2::get_rendezvous_server())) return "N";
  }
  return value;
}

}  // namespace libkelvoran::ipc
