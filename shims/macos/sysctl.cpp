#include "sysctl.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include <unistd.h>

namespace macos_shim::sysctl {
namespace {

template <class T>
std::string raw(T v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

std::string cpuinfo_value(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) != 0) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string v = line.substr(colon + 1);
    v.erase(0, v.find_first_not_of(" \t"));
    return v;
  }
  return {};
}

int32_t physical_cores() {
  std::ifstream in("/proc/cpuinfo");
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical, line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (line.rfind("physical id", 0) == 0) physical = value;
    if (line.rfind("core id", 0) == 0) cores.emplace(physical, value);
  }
  if (!cores.empty()) return static_cast<int32_t>(cores.size());
  return static_cast<int32_t>(::sysconf(_SC_NPROCESSORS_ONLN));
}

std::map<std::string, std::string> host_values() {
  std::map<std::string, std::string> v;
  const long logical = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (logical > 0) v["hw.logicalcpu"] = raw(static_cast<int32_t>(logical));
  v["hw.physicalcpu"] = raw(physical_cores());
  if (std::string brand = cpuinfo_value("model name"); !brand.empty()) v["machdep.cpu.brand_string"] = brand + '\0';
  int64_t hz = 0;
  if (std::ifstream f("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"); f >> hz) {
    hz *= 1000;  // kHz
  } else if (std::string mhz = cpuinfo_value("cpu MHz"); !mhz.empty()) {
    hz = static_cast<int64_t>(std::stod(mhz) * 1e6);
  }
  if (hz > 0) v["hw.cpufrequency_max"] = raw(hz);
  return v;
}

struct Values {
  std::mutex mutex;
  std::map<std::string, std::string> map = host_values();
};

Values& values() {
  static auto* v = new Values();
  return *v;
}

}  // namespace

void set_bytes(const std::string& name, std::string bytes) {
  auto& v = values();
  std::lock_guard lock(v.mutex);
  v.map[name] = std::move(bytes);
}
void set_int32(const std::string& name, int32_t value) { set_bytes(name, raw(value)); }
void set_int64(const std::string& name, int64_t value) { set_bytes(name, raw(value)); }
void set_string(const std::string& name, const std::string& value) { set_bytes(name, value + '\0'); }

void remove(const std::string& name) {
  auto& v = values();
  std::lock_guard lock(v.mutex);
  v.map.erase(name);
}

void reset() {
  auto fresh = host_values();
  auto& v = values();
  std::lock_guard lock(v.mutex);
  v.map = std::move(fresh);
}

}  // namespace macos_shim::sysctl

extern "C" int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) {
  if (!name) {
    errno = EINVAL;
    return -1;
  }
  if (newp || newlen) {
    errno = EPERM;
    return -1;
  }
  auto& v = macos_shim::sysctl::values();
  std::lock_guard lock(v.mutex);
  const auto it = v.map.find(name);
  if (it == v.map.end()) {
    errno = ENOENT;
    return -1;
  }
  const std::string& bytes = it->second;
  if (!oldlenp) return 0;
  if (!oldp) {
    *oldlenp = bytes.size();
    return 0;
  }
  if (*oldlenp < bytes.size()) {
    *oldlenp = bytes.size();
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(oldp, bytes.data(), bytes.size());
  *oldlenp = bytes.size();
  return 0;
}
