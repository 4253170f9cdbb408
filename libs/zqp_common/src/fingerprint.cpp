#include "fingerprint.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <re2/re2.h>
#include <sys/socket.h>
#if defined(__APPLE__)
#include <net/if_dl.h>
#include <sys/sysctl.h>
#else
#include <netpacket/packet.h>

#include "sysctl.h"
#endif

#include <fmt/format.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "config/identity.h"
#include "fingerprint_key.h"
#include "process.h"
#include "text.h"

namespace zqp_common::fingerprint {

namespace {

std::mutex& id_source_mutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::function<std::string()>& id_source() {
  static auto* f = new std::function<std::string()>();
  return *f;
}

std::string device_id() {
  std::function<std::string()> source;
  {
    std::lock_guard lock(id_source_mutex());
    source = id_source();
  }
  return source ? source() : config::Config::get_id();
}

// At most 16 bytes, never ending inside a multi-byte character.
std::string cut_id(std::string id) {
  if (id.size() <= 16) return id;
  size_t n = 16;
  while (n > 0 && (static_cast<unsigned char>(id[n]) & 0xC0) == 0x80) --n;
  id.resize(n);
  return id;
}

template <class T>
std::optional<T> sysctl_value(const char* name) {
  T v{};
  size_t len = sizeof v;
  if (::sysctlbyname(name, &v, &len, nullptr, 0) != 0 || len != sizeof v) return std::nullopt;
  return v;
}

std::optional<std::string> sysctl_text(const char* name) {
  size_t len = 0;
  if (::sysctlbyname(name, nullptr, &len, nullptr, 0) != 0) return std::nullopt;
  std::string buf(len, '\0');
  if (::sysctlbyname(name, buf.data(), &len, nullptr, 0) != 0) return std::nullopt;
  buf.resize(len);
  while (!buf.empty() && buf.back() == '\0') buf.pop_back();
  return buf;
}

struct Cpus {
  std::string brand, speed_max;
  uint32_t count = 0;
};

// The CPU list of the system-information facility: brand and frequency of the first CPU.
Cpus cpu_list() {
  Cpus c;
  const int32_t logical = sysctl_value<int32_t>("hw.logicalcpu").value_or(0);
  if (logical <= 0) return c;
  c.count = static_cast<uint32_t>(logical);
  c.brand = sysctl_text("machdep.cpu.brand_string").value_or("");
  const int64_t hz = sysctl_value<int64_t>("hw.cpufrequency_max").value_or(0);
  c.speed_max = std::to_string(hz > 0 ? hz / 1000000 : 0);
  return c;
}

std::once_flag& collect_once() {
  static auto* f = new std::once_flag();
  return *f;
}

}  // namespace

namespace detail {
void set_id_source(std::function<std::string()> source) {
  std::lock_guard lock(id_source_mutex());
  id_source() = std::move(source);
}
}  // namespace detail

RwLocked<SystemInfo>& SYSTEM_INFO() {
  static auto* v = new RwLocked<SystemInfo>();
  return *v;
}

RwLocked<std::map<std::string, Bytes>>& FINGERPRINT_CACHE() {
  static auto* v = new RwLocked<std::map<std::string, Bytes>>();
  return *v;
}

std::optional<std::string> parse_route_interface(std::string_view output) {
  if (!text::is_valid_utf8(output)) return std::nullopt;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    if (line.find("interface") != std::string_view::npos) {
      const size_t last_end = line.find_last_not_of(" \t\r\f\v");
      const size_t word_start = line.find_last_of(" \t\r\f\v", last_end);
      const size_t from = word_start == std::string_view::npos ? 0 : word_start + 1;
      return std::string(line.substr(from, last_end + 1 - from));
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> parse_mac_address(std::string_view output) {
  if (!text::is_valid_utf8(output)) return std::nullopt;
  static const RE2 pattern(
      "(?i)([0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2}:[0-9A-Fa-f]{2})");
  std::string mac;
  if (!RE2::PartialMatch(output, pattern, &mac)) return std::nullopt;
  if (mac.size() != 17) return std::nullopt;
  for (size_t i = 2; i < 17; i += 3)
    if (mac[i] != ':') return std::nullopt;
  return mac;
}

std::optional<std::string> default_route_mac() {
  auto route = process::run("route", {"-n", "get", "default"});
  if (!route) return std::nullopt;
  auto name = parse_route_interface(route->out);
  if (!name) return std::nullopt;
  auto setup = process::run("networksetup", {"-getmacaddress", *name});
  if (!setup) return std::nullopt;
  return parse_mac_address(setup->out);
}

std::string interface_list_mac() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::string out;
  for (ifaddrs* a = list; a && out.empty(); a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    const uint8_t* mac = nullptr;
#if defined(__APPLE__)
    if (a->ifa_addr->sa_family != AF_LINK) continue;
    const auto* dl = reinterpret_cast<const sockaddr_dl*>(a->ifa_addr);
    if (dl->sdl_alen < 6) continue;
    mac = reinterpret_cast<const uint8_t*>(LLADDR(dl));
#else
    if (a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    if (ll->sll_halen < 6) continue;
    mac = ll->sll_addr;
#endif
    bool all_zero = true;
    for (int i = 0; i < 6; ++i) all_zero &= mac[i] == 0;
    if (all_zero) continue;
    out = fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  }
  ::freeifaddrs(list);
  return out;
}

void collect_system_info() {
  const Cpus cpus = cpu_list();
  std::string addr = default_route_mac().value_or("");
  if (addr.empty()) addr = interface_list_mac();
  std::erase(addr, ':');
  // Made in one piece: assigning short literals to default-made strings
  // trips GCC 12's overlap check at -O2.
  SystemInfo info{
      .eol = "\n",
      .endianness = "LE",
      .brand = cpus.count > 0 ? cpus.brand : std::string(),
      .speed_max = cpus.count > 0 ? cpus.speed_max : std::string(),
      .cores = std::to_string(cpus.count),
      .physical_cores = std::to_string(sysctl_value<int32_t>("hw.physicalcpu").value_or(1)),
      // The memory total of a facility whose memory was never queried.
      .mem_total = "0",
      .platform = "macos",
      .arch = "aarch64",
      .id = cut_id(device_id()),
      .addr = std::move(addr),
  };
  SYSTEM_INFO().set(std::move(info));
  FINGERPRINT_CACHE().set({});
}

std::optional<std::string> field_value(std::string_view name) {
  return SYSTEM_INFO().read([&](const SystemInfo& s) -> std::optional<std::string> {
    const std::string* fields[] = {&s.eol,       &s.endianness, &s.brand,    &s.speed_max,
                                   &s.cores,     &s.physical_cores, &s.mem_total, &s.platform,
                                   &s.arch,      &s.id,         &s.addr};
    for (size_t i = 0; i < FIELD_NAMES.size(); ++i)
      if (FIELD_NAMES[i] == name) return *fields[i];
    return std::nullopt;
  });
}

Block aes128_encrypt_block(const Block& key, const Block& block) {
  Block out{};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  if (ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1) {
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, block.data(), static_cast<int>(block.size()));
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

Bytes fingerprint_of(std::string_view s, const Block& key) {
  const std::string_view head = s.size() > 32 ? s.substr(0, s.size() - 32) : std::string_view();
  const std::string_view tail = s.size() > 32 ? s.substr(s.size() - 32) : s;
  Bytes out(SHA512_DIGEST_LENGTH);
  SHA512(reinterpret_cast<const unsigned char*>(head.data()), head.size(), out.data());
  if (tail.empty()) return out;
  std::array<uint8_t, 32> b{};
  if (tail.size() > 16 && tail.size() < 32) {
    std::memcpy(b.data(), tail.data(), tail.size() - 16);
    std::memcpy(b.data() + 16, tail.data() + tail.size() - 16, 16);
  } else {
    std::memcpy(b.data(), tail.data(), tail.size());
  }
  for (size_t half = 0; half < 2; ++half) {
    Block in{};
    std::memcpy(in.data(), b.data() + 16 * half, 16);
    const Block enc = aes128_encrypt_block(key, in);
    out.insert(out.end(), enc.begin(), enc.end());
  }
  return out;
}

Bytes get_fingerprint(const std::vector<std::string>& names) {
  std::call_once(collect_once(), [] { collect_system_info(); });
  std::string s;
  for (const auto& name : names)
    if (auto v = field_value(name)) s += *v;
  return fingerprint_of(s, FINGERPRINT_KEY);
}

}  // namespace zqp_common::fingerprint
