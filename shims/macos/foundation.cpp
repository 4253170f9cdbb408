#include "foundation.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

struct ObjcClassOpaque {
  std::string name;
};
struct ObjcSelectorOpaque {
  std::string name;
};
struct ObjcObjectOpaque {
  std::string class_name;
};

namespace {

struct Runtime {
  std::mutex mutex;
  std::map<std::string, ObjcClassOpaque*> classes;
  std::set<std::string> unloaded;
  std::map<std::string, ObjcSelectorOpaque*> selectors;
  double double_click_interval = 0.5;
  ObjcObjectOpaque process_info{"NSProcessInfo"};
  bool process_info_missing = false;
  NSOperatingSystemVersion os_version{14, 5, 0};
  std::vector<std::string> log;
};

Runtime& runtime() {
  static auto* r = [] {
    auto* r = new Runtime;
    r->classes["NSEvent"] = new ObjcClassOpaque{"NSEvent"};
    r->classes["NSProcessInfo"] = new ObjcClassOpaque{"NSProcessInfo"};
    return r;
  }();
  return *r;
}

}  // namespace

extern "C" {

Class objc_getClass(const char* name) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  const auto it = r.classes.find(name ? name : "");
  if (it == r.classes.end() || r.unloaded.contains(it->first)) return nullptr;
  return it->second;
}

SEL sel_registerName(const char* name) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  auto& sel = r.selectors[name ? name : ""];
  if (!sel) sel = new ObjcSelectorOpaque{name ? name : ""};
  return sel;
}

void NSLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string line(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(line.data(), line.size() + 1, format, args);
  va_end(args);
  std::fprintf(stderr, "%s\n", line.c_str());
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  r.log.push_back(std::move(line));
}

}  // extern "C"

namespace macos_shims::objc {

double send_double(Class cls, SEL sel) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  if (cls && sel && cls->name == "NSEvent" && sel->name == "doubleClickInterval") return r.double_click_interval;
  return 0;
}

id send_id(Class cls, SEL sel) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  if (cls && sel && cls->name == "NSProcessInfo" && sel->name == "processInfo" && !r.process_info_missing) {
    return &r.process_info;
  }
  return nullptr;
}

NSOperatingSystemVersion send_os_version(id obj, SEL sel) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  if (obj == &r.process_info && sel && sel->name == "operatingSystemVersion") return r.os_version;
  return {0, 0, 0};
}

void set_process_info_missing(bool missing) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  r.process_info_missing = missing;
}

void set_os_version(NSOperatingSystemVersion version) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  r.os_version = version;
}

void set_class_loaded(const std::string& name, bool loaded) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  if (loaded) r.unloaded.erase(name);
  else r.unloaded.insert(name);
}

void set_double_click_interval(double seconds) {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  r.double_click_interval = seconds;
}

}  // namespace macos_shims::objc

namespace macos_shims::system_log {

std::vector<std::string> lines() {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  return r.log;
}

void clear() {
  auto& r = runtime();
  std::lock_guard lock(r.mutex);
  r.log.clear();
}

}  // namespace macos_shims::system_log
