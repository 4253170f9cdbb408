#include "common/hwcodec/hwcodec.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <signal.h>
#include <source_location>
#include <span>
#include <string.h>
#include <thread>

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config2.h"
#include "config/config_file.h"
#include "config/paths.h"
#include "ipc/json/forms.h"
#include "ipc/json/reader.h"
#include "ipc/json/writer.h"
#include "log.h"

extern char** environ;

namespace mediakit::common::hwcodec {

namespace {

namespace json = libkelvoran::ipc::json;
using zqp_common::Result;

constexpr std::string_view TARGET = "mediakit::common::hwcodec";
constexpr std::string_view CHECK_ARGUMENT = "--check-hwcodec-config";
constexpr int PROBE_POLLS = 30;

constexpr std::array<std::string_view, 5> FORMATS{"H264", "H265", "VP8", "VP9", "AV1"};
constexpr std::array<std::string_view, 12> HWDEVICES{
    "AV_HWDEVICE_TYPE_NONE",         "AV_HWDEVICE_TYPE_VDPAU",      "AV_HWDEVICE_TYPE_CUDA",
    "AV_HWDEVICE_TYPE_VAAPI",        "AV_HWDEVICE_TYPE_DXVA2",      "AV_HWDEVICE_TYPE_QSV",
    "AV_HWDEVICE_TYPE_VIDEOTOOLBOX", "AV_HWDEVICE_TYPE_D3D11VA",    "AV_HWDEVICE_TYPE_DRM",
    "AV_HWDEVICE_TYPE_OPENCL",       "AV_HWDEVICE_TYPE_MEDIACODEC", "AV_HWDEVICE_TYPE_VULKAN"};
constexpr std::array<std::string_view, 3> CONFIG_FIELDS{"signature", "ram_encode", "ram_decode"};
constexpr std::array<std::string_view, 4> CODEC_FIELDS{"name", "format", "priority", "hwdevice"};

// ---------------------------------------------------------------- reading

template <size_t N>
std::string names_of(const std::array<std::string_view, N>& table) {
  return json::one_of(std::vector<std::string_view>(table.begin(), table.end()));
}

// A name of `table`, as a string or as {"Name": null}.
template <size_t N>
Result<size_t> read_variant(json::Reader& r, const std::array<std::string_view, N>& table, std::string_view what) {
  std::string name;
  if (r.peek() == '"') {
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    name = std::move(*s);
  } else if (r.peek() == '{') {
    if (auto b = r.begin_object(what); !b) return std::unexpected(b.error());
    bool first = true;
    std::string_view key;
    auto more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return std::unexpected(r.invalid_value("empty map", what));
    name = std::string(key);
    if (auto n = r.read_null(); !n) return std::unexpected(n.error());
    more = r.next_key(first, key);
    if (!more) return std::unexpected(more.error());
    if (*more) return std::unexpected(r.invalid_value("map with more than one key", what));
  } else {
    return std::unexpected(r.invalid_type_here(what));
  }
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == name) return i;
  }
  return std::unexpected(r.unknown_variant(name, names_of(table)));
}

Result<void> read_codec_field(json::Reader& r, int field, CodecInfo& c) {
  switch (field) {
    case 0: {
      auto s = r.read_string();
      if (!s) return std::unexpected(s.error());
      c.name = std::move(*s);
      return {};
    }
    case 1: {
      auto v = read_variant(r, FORMATS, "enum CodecFormat");
      if (!v) return std::unexpected(v.error());
      c.format = static_cast<CodecFormat>(*v);
      return {};
    }
    case 2: {
      auto v = r.read_i32();
      if (!v) return std::unexpected(v.error());
      c.priority = *v;
      return {};
    }
    default: {
      auto v = read_variant(r, HWDEVICES, "enum AVHWDeviceType");
      if (!v) return std::unexpected(v.error());
      c.hwdevice = static_cast<AVHWDeviceType>(*v);
      return {};
    }
  }
}

Result<CodecInfo> read_codec(json::Reader& r) {
  CodecInfo c;
  const auto field = [&](int i) { return read_codec_field(r, i, c); };
  if (r.peek() == '[') {
    const auto element = [&](int i) { return [&, i](json::Reader&) { return field(i); }; };
    if (auto t = json::read_tuple(r, "struct CodecInfo with 4 elements", element(0), element(1), element(2), element(3));
        !t) {
      return std::unexpected(t.error());
    }
    return c;
  }
  json::FieldSet seen;
  if (auto o = json::read_object_fields(r, "struct CodecInfo", CODEC_FIELDS, seen, field); !o) {
    return std::unexpected(o.error());
  }
  if (const int missing = seen.first_missing(static_cast<int>(CODEC_FIELDS.size())); missing >= 0) {
    return std::unexpected(r.missing_field(CODEC_FIELDS[static_cast<size_t>(missing)]));
  }
  return c;
}

Result<void> read_codecs(json::Reader& r, std::vector<CodecInfo>& out) {
  if (auto b = r.begin_array("a sequence"); !b) return b;
  bool first = true;
  while (true) {
    auto more = r.next_element(first);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto c = read_codec(r);
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
}

Result<void> read_config_field(json::Reader& r, int field, HwCodecConfig& config) {
  if (field == 0) {
    auto v = r.read_u64();
    if (!v) return std::unexpected(v.error());
    config.signature = *v;
    return {};
  }
  return read_codecs(r, field == 1 ? config.ram_encode : config.ram_decode);
}

Result<HwCodecConfig> read_value(json::Reader& r) {
  HwCodecConfig config;
  if (r.peek() == '[') {
    if (auto b = r.begin_array("struct HwCodecConfig"); !b) return std::unexpected(b.error());
    bool first = true;
    for (int i = 0;; ++i) {
      auto more = r.next_element(first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return config;
      if (i == 3) return std::unexpected(r.invalid_length(4, "fewer elements in array"));
      if (auto f = read_config_field(r, i, config); !f) return std::unexpected(f.error());
    }
  }
  json::FieldSet seen;
  const auto field = [&](int i) { return read_config_field(r, i, config); };
  if (auto o = json::read_object_fields(r, "struct HwCodecConfig", CONFIG_FIELDS, seen, field); !o) {
    return std::unexpected(o.error());
  }
  return config;
}

// ---------------------------------------------------------------- writing

void write_codecs(json::Writer& w, const std::vector<CodecInfo>& list) {
  w.begin_array();
  for (const auto& c : list) {
    w.element();
    w.begin_object();
    w.key("name");
    w.string(c.name);
    w.key("format");
    const auto format = static_cast<size_t>(c.format);
    if (format < FORMATS.size()) w.string(FORMATS[format]);
    else w.fail(fmt::format("unknown codec format {}", format));
    w.key("priority");
    w.i64(c.priority);
    w.key("hwdevice");
    const auto device = static_cast<size_t>(c.hwdevice);
    if (device < HWDEVICES.size()) w.string(HWDEVICES[device]);
    else w.fail(fmt::format("unknown hardware device type {}", device));
    w.end_object();
  }
  w.end_array();
}

std::string debug_codecs(const std::vector<CodecInfo>& list) {
  std::string out = "[";
  for (const auto& c : list) {
    if (out.size() > 1) out += ", ";
    std::string name, mc_name;
    json::append_escaped(name, c.name);
    if (c.mc_name) json::append_escaped(mc_name, *c.mc_name);
    const auto format = static_cast<size_t>(c.format);
    const auto device = static_cast<size_t>(c.hwdevice);
    out += fmt::format("CodecInfo {{ name: {}, mc_name: {}, format: {}, priority: {}, hwdevice: {} }}", name,
                       c.mc_name ? fmt::format("Some({})", mc_name) : "None",
                       format < FORMATS.size() ? FORMATS[format] : "?", c.priority,
                       device < HWDEVICES.size() ? HWDEVICES[device] : "?");
  }
  return out + "]";
}

// ---------------------------------------------------------------- state

struct Cache {
  std::mutex mutex;
  std::optional<HwCodecConfig> config;
};
Cache& config_cache() {
  static auto* c = new Cache;
  return *c;
}

struct Received {
  std::mutex mutex;
  bool received = false;
};
Received& config_received() {
  static auto* r = new Received;
  return *r;
}

std::once_flag& check_once() {
  static auto* once = new std::once_flag;
  return *once;
}

struct Seams {
  std::mutex mutex;
  ProbeSeams seams;
};
Seams& probe_seams() {
  static auto* s = new Seams;
  return *s;
}

ProbeSeams current_seams() {
  auto& s = probe_seams();
  std::lock_guard lock(s.mutex);
  ProbeSeams out = s.seams;
  if (!out.executable) {
    out.executable = []() -> std::optional<std::filesystem::path> {
      std::error_code ec;
      auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
      if (ec) return std::nullopt;
      return path;
    };
  }
  if (!out.sleep) out.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return out;
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status: {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev ? fmt::format("signal: {} (SIG{})", sig, abbrev) : fmt::format("signal: {}", sig);
  }
  return fmt::format("unrecognised wait status: {}", status);
}

std::string errno_text(int e) { return fmt::format("{} (os error {})", ::strerror(e), e); }

void log_exit(int status) { zqp_common::log::info(TARGET, "Check hwcodec config, exit with: {}", status_text(status)); }

// An error that we only note, with where it happened.
void log_ignored(const std::string& error, std::source_location at = std::source_location::current()) {
  zqp_common::log::debug(TARGET, "{}, {}:libs/mediakit/src/common/hwcodec/hwcodec.cpp:{}:{}", error, TARGET, at.line(),
                         at.column());
}

}  // namespace

Result<HwCodecConfig> read_config(std::string_view text) {
  json::Reader r(text);
  auto config = read_value(r);
  if (!config) return config;
  if (auto f = r.finish(); !f) return std::unexpected(f.error());
  return config;
}

Result<std::string> write_config(const HwCodecConfig& config, Layout layout) {
  json::Writer w;
  w.begin_object();
  w.key("signature");
  w.u64(config.signature);
  w.key("ram_encode");
  write_codecs(w, config.ram_encode);
  w.key("ram_decode");
  write_codecs(w, config.ram_decode);
  w.end_object();
  auto text = std::move(w).finish();
  if (!text || layout == Layout::Compact) return text;
  return json::pretty_text(*text);
}

std::string debug_form(const HwCodecConfig& config) {
  return fmt::format("HwCodecConfig {{ signature: {}, ram_encode: {}, ram_decode: {} }}", config.signature,
                     debug_codecs(config.ram_encode), debug_codecs(config.ram_decode));
}

void set_config(std::string_view text) {
  HwCodecConfig config = read_config(text).value_or(HwCodecConfig{});
  zqp_common::log::info(TARGET, "set hwcodec config");
  zqp_common::log::debug(TARGET, "{}", debug_form(config));
  std::string pretty = write_config(config, Layout::Pretty).value_or(std::string());
  zqp_common::config::TomlTable record;
  record.add("config", std::move(pretty));
  constexpr std::string_view SUFFIX = "_hwcodec";
  if (auto stored = zqp_common::config::store_config_file(zqp_common::config::config_file_path(SUFFIX), record);
      !stored) {
    zqp_common::log::error("zqp_common::config", "Failed to store {} config: {}", SUFFIX, stored.error().message());
  }
  {
    auto& cache = config_cache();
    std::lock_guard lock(cache.mutex);
    cache.config = std::move(config);
  }
  auto& received = config_received();
  std::lock_guard lock(received.mutex);
  received.received = true;
}

std::optional<HwCodecConfig> get_config() {
  if (!is_config_received()) return std::nullopt;
  auto& cache = config_cache();
  std::lock_guard lock(cache.mutex);
  return cache.config;
}

bool is_config_received() {
  auto& received = config_received();
  std::lock_guard lock(received.mutex);
  return received.received;
}

void start_check_once() {
  if (zqp_common::config::Config2::get_option("enable-hwcodec") == "N") return;
  if (is_config_received()) return;
  std::call_once(check_once(), [] { std::thread(check_thread).detach(); });
}

void check_thread() {
  const ProbeSeams seams = current_seams();
  const auto exe = seams.executable();
  if (!exe || !exe->has_filename()) return;
  const std::string program = exe->string();
  std::string argument(CHECK_ARGUMENT);
  char* argv[] = {const_cast<char*>(program.c_str()), argument.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return;

  // Each poll: the wait status once the child has exited; a failed poll
  // counts as still running.
  const auto poll = [&](int& status) -> Result<bool> {
    const pid_t r = ::waitpid(child, &status, WNOHANG);
    if (r < 0) return zqp_common::fail(errno_text(errno));
    return r == child;
  };
  int status = 0;
  bool exited = false;
  for (int i = 0; i < PROBE_POLLS && !exited; ++i) {
    seams.sleep(std::chrono::seconds(1));
    exited = poll(status).value_or(false);
  }
  if (!exited && ::kill(child, SIGKILL) != 0) log_ignored(errno_text(errno));
  seams.sleep(std::chrono::milliseconds(30));
  if (exited) {
    log_exit(status);
    return;
  }
  auto now = poll(status);
  if (!now) {
    zqp_common::log::error(TARGET, "Check hwcodec config, error attempting to wait: {}", now.error().message);
    // The killed child is reaped all the same: it must not stay a zombie.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  if (*now) {
    log_exit(status);
    return;
  }
  zqp_common::log::info(TARGET, "Check hwcodec config, status not ready yet, let's really wait");
  pid_t r;
  while ((r = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  zqp_common::log::info(TARGET, "Check hwcodec config, wait result: {}",
                        r == child ? fmt::format("Ok({})", status_text(status)) : fmt::format("Err({})", errno_text(errno)));
}

void set_probe_seams(ProbeSeams seams) {
  auto& s = probe_seams();
  std::lock_guard lock(s.mutex);
  s.seams = std::move(seams);
}

}  // namespace mediakit::common::hwcodec
