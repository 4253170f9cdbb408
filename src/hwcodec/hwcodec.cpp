#include "hwcodec/hwcodec.h"

#include "config/config2.h"
#include "log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <array>
#include <atomic>
#include <mutex>
#include <span>
#include <thread>

namespace libkelvoran::hwcodec {

namespace {

constexpr std::string_view TARGET = "libkelvoran::hwcodec";

constexpr std::array<std::string_view, 5> FORMATS{"H264", "H265", "VP8", "VP9", "AV1"};
constexpr std::array<std::string_view, 12> HWDEVICES{
    "AV_HWDEVICE_TYPE_NONE",         "AV_HWDEVICE_TYPE_VDPAU",      "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",        "AV_HWDEVICE_TYPE_DXVA2",      "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA",    "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",       "AV_HWDEVICE_TYPE_MEDIACODEC", "AV_HWDEVICE_TYPE_VULKAN"};

struct State {
  std::mutex mutex;
  std::optional<ipc::HwCodecConfig> cached;
  Check check;
  bool started = false;
  std::atomic<bool> finished{false};
};

State& state() {
  static auto* s = new State;
  return *s;
}

// A name of `table` or its index as a number; anything else (an index
// outside the table too, which could not be written back) fails.
std::optional<int> index_of(const nlohmann::json& v, std::span<const std::string_view> table) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() >= table.size()) return std::nullopt;
    const int64_t i = v.get<int64_t>();
    if (i < 0 || static_cast<uint64_t>(i) >= table.size()) return std::nullopt;
    return static_cast<int>(i);
  }
  if (!v.is_string()) return std::nullopt;
  const auto& s = v.get_ref<const std::string&>();
  const auto it = std::find(table.begin(), table.end(), s);
  if (it == table.end()) return std::nullopt;
  return static_cast<int>(it - table.begin());
}

std::optional<std::vector<ipc::CodecInfo>> read_list(const nlohmann::json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<ipc::CodecInfo> out;
  for (const auto& e : v) {
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) return std::nullopt;
    ipc::CodecInfo c;
    c.name = e["name"].get<std::string>();
    const auto format = e.contains("format") ? index_of(e["format"], FORMATS) : std::nullopt;
    const auto device = e.contains("hwdevice") ? index_of(e["hwdevice"], HWDEVICES) : std::nullopt;
    if (!format || !device || !e.contains("priority") || !e["priority"].is_number_integer()) return std::nullopt;
    const auto& priority = e["priority"];
    if (priority.is_number_unsigned() ? priority.get<uint64_t>() > INT32_MAX
                                      : priority.get<int64_t>() < INT32_MIN || priority.get<int64_t>() > INT32_MAX)
      return std::nullopt;
    c.format = *format;
    c.hwdevice = *device;
    c.priority = static_cast<int32_t>(priority.get<int64_t>());
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<ipc::HwCodecConfig> parse(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("signature") || !j["signature"].is_number_unsigned()) return std::nullopt;
  ipc::HwCodecConfig config;
  config.signature = j["signature"].get<uint64_t>();
  auto enc = j.contains("ram_encode") ? read_list(j["ram_encode"]) : std::nullopt;
  auto dec = j.contains("ram_decode") ? read_list(j["ram_decode"]) : std::nullopt;
  if (!enc || !dec) return std::nullopt;
  config.ram_encode = std::move(*enc);
  config.ram_decode = std::move(*dec);
  return config;
}

}  // namespace

void set_config(std::string_view text) {
  auto config = parse(text).value_or(ipc::HwCodecConfig{});
  {
    std::lock_guard lock(state().mutex);
    state().cached = std::move(config);
  }
  zqp_common::log::info(TARGET, "set hwcodec config");
}

std::optional<ipc::HwCodecConfig> get_config() {
  std::lock_guard lock(state().mutex);
  return state().cached;
}

void start_check_once() {
  if (zqp_common::config::Config2::get_option("enable-hwcodec") == "N") return;
  auto& s = state();
  Check check;
  {
    std::lock_guard lock(s.mutex);
    if (s.started || s.finished.load()) return;
    s.started = true;
    check = s.check;
  }
  std::thread([check = std::move(check)] {
    auto found = check ? check() : std::nullopt;
    auto& st = state();
    {
      std::lock_guard lock(st.mutex);
      if (found) st.cached = std::move(found);
    }
    st.finished.store(true);
    zqp_common::log::debug(TARGET, "hwcodec check finished");
  }).detach();
}

void set_check(Check check) {
  std::lock_guard lock(state().mutex);
  state().check = std::move(check);
}

void reset_for_tests() {
  std::lock_guard lock(state().mutex);
  state().cached.reset();
  state().started = false;
  state().finished.store(false);
}

}  // namespace libkelvoran::hwcodec
