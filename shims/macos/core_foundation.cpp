#include "core_foundation.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cf_object.h"
#include "main_queue.h"
#include "text.h"

namespace macos_shims::detail {
namespace {
std::atomic<long> live{0};
}

CFObject::CFObject(CFKind k, bool i) : kind(k), immortal(i) {
  if (!immortal) live.fetch_add(1, std::memory_order_relaxed);
}

CFObject::~CFObject() {
  if (!immortal) live.fetch_sub(1, std::memory_order_relaxed);
}

void fatal(const char* what) {
  std::fprintf(stderr, "macOS stand-in: %s\n", what);
  std::abort();
}

std::mutex& tap_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace macos_shims::detail

namespace dt = macos_shims::detail;

struct CFStringOpaque : dt::CFObject {
  explicit CFStringOpaque(std::u16string t, bool immortal = false) : CFObject(dt::CFKind::String, immortal), text(std::move(t)) {}
  std::u16string text;
};

namespace {
struct DataRegistry {
  std::mutex mutex;
  std::map<const uint8_t*, size_t> lengths;
};
DataRegistry& data_registry() {
  static auto* r = new DataRegistry;
  return *r;
}
}  // namespace

struct CFDataOpaque : dt::CFObject {
  explicit CFDataOpaque(std::vector<uint8_t> b) : CFObject(dt::CFKind::Data), bytes(std::move(b)) {
    if (bytes.empty()) return;
    std::lock_guard lock(data_registry().mutex);
    data_registry().lengths[bytes.data()] = bytes.size();
  }
  ~CFDataOpaque() override {
    if (bytes.empty()) return;
    std::lock_guard lock(data_registry().mutex);
    data_registry().lengths.erase(bytes.data());
  }
  std::vector<uint8_t> bytes;
};

bool macos_shims::detail::data_length(const uint8_t* bytes, size_t& length) {
  std::lock_guard lock(data_registry().mutex);
  const auto it = data_registry().lengths.find(bytes);
  if (it == data_registry().lengths.end()) return false;
  length = it->second;
  return true;
}

struct CFUUIDOpaque : dt::CFObject {
  explicit CFUUIDOpaque(std::string t) : CFObject(dt::CFKind::UUID), text(std::move(t)) {}
  std::string text;
};

CFUUIDRef macos_shims::detail::new_uuid(std::string text) { return new CFUUIDOpaque(std::move(text)); }

// The main run loop: which sources are in it, in which modes.
struct CFRunLoopOpaque {
  std::map<CFRunLoopSourceRef, std::set<CFRunLoopMode>> sources;
};

extern "C" {

const CFRunLoopMode kCFRunLoopCommonModes = new CFStringOpaque(u"kCFRunLoopCommonModes", true);
const CFRunLoopMode kCFRunLoopDefaultMode = new CFStringOpaque(u"kCFRunLoopDefaultMode", true);

CFTypeRef CFRetain(CFTypeRef cf) {
  if (!cf) dt::fatal("CFRetain(NULL)");
  auto* o = static_cast<const dt::CFObject*>(cf);
  if (!o->immortal) const_cast<dt::CFObject*>(o)->refs.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  if (!cf) dt::fatal("CFRelease(NULL)");
  auto* o = const_cast<dt::CFObject*>(static_cast<const dt::CFObject*>(cf));
  if (o->immortal) return;
  const long before = o->refs.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 0) dt::fatal("CFRelease of an object already freed");
  if (before == 1) delete o;
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  if (!cf) dt::fatal("CFGetRetainCount(NULL)");
  return static_cast<const dt::CFObject*>(cf)->refs.load(std::memory_order_relaxed);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (!text || encoding != kCFStringEncodingUTF8) return nullptr;
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    char32_t c;
    int extra;
    if (*p < 0x80) { c = *p; extra = 0; }
    else if ((*p & 0xE0) == 0xC0) { c = *p & 0x1F; extra = 1; }
    else if ((*p & 0xF0) == 0xE0) { c = *p & 0x0F; extra = 2; }
    else if ((*p & 0xF8) == 0xF0) { c = *p & 0x07; extra = 3; }
    else return nullptr;
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return nullptr;
      c = (c << 6) | (*p & 0x3F);
    }
    static constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return nullptr;
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return new CFStringOpaque(std::move(out));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex count) {
  if (count < 0 || (count > 0 && !chars)) return nullptr;
  return new CFStringOpaque(std::u16string(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(count)));
}

CFIndex CFStringGetLength(CFStringRef string) {
  return static_cast<CFIndex>(dt::object<CFStringOpaque>(string, dt::CFKind::String)->text.size());
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding) {
  const auto& text = dt::object<CFStringOpaque>(string, dt::CFKind::String)->text;
  if (encoding != kCFStringEncodingUTF8 || !buffer || size <= 0) return false;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      return false;
    }
    zqp_common::text::append_utf8(out, c);
  }
  if (out.size() + 1 > static_cast<size_t>(size)) return false;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return true;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  return new CFDataOpaque(std::vector<uint8_t>(bytes, bytes + length));
}

const uint8_t* CFDataGetBytePtr(CFDataRef data) {
  const auto& b = dt::object<CFDataOpaque>(data, dt::CFKind::Data)->bytes;
  return b.empty() ? nullptr : b.data();
}

CFIndex CFDataGetLength(CFDataRef data) {
  return static_cast<CFIndex>(dt::object<CFDataOpaque>(data, dt::CFKind::Data)->bytes.size());
}

CFStringRef CFUUIDCreateString(CFAllocatorRef allocator, CFUUIDRef uuid) {
  return CFStringCreateWithCString(allocator, dt::object<CFUUIDOpaque>(uuid, dt::CFKind::UUID)->text.c_str(),
                                   kCFStringEncodingUTF8);
}

CFRunLoopRef CFRunLoopGetMain() {
  static auto* loop = new CFRunLoopOpaque;
  return loop;
}

CFRunLoopSourceRef CFMachPortCreateRunLoopSource(CFAllocatorRef, CFMachPortRef port, CFIndex) {
  if (!port) return nullptr;
  CFRetain(port);
  return new CFRunLoopSourceOpaque(port);
}

void CFRunLoopAddSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  if (!loop || !source || !mode) return;
  dt::object<CFRunLoopSourceOpaque>(source, dt::CFKind::RunLoopSource);
  std::lock_guard lock(dt::tap_mutex());
  auto& modes = loop->sources[source];
  if (!modes.insert(mode).second) return;
  if (modes.size() == 1) {
    source->refs.fetch_add(1, std::memory_order_relaxed);  // the loop's reference
    ++source->port->sources_in_main_loop;
  }
}

void CFRunLoopRemoveSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  if (!loop || !source || !mode) return;
  {
    std::lock_guard lock(dt::tap_mutex());
    const auto it = loop->sources.find(source);
    if (it == loop->sources.end() || it->second.erase(mode) == 0 || !it->second.empty()) return;
    loop->sources.erase(it);
    --source->port->sources_in_main_loop;
  }
  CFRelease(source);
}

Boolean CFRunLoopContainsSource(CFRunLoopRef loop, CFRunLoopSourceRef source, CFRunLoopMode mode) {
  if (!loop || !source || !mode) return false;
  std::lock_guard lock(dt::tap_mutex());
  const auto it = loop->sources.find(source);
  return it != loop->sources.end() && it->second.contains(mode);
}

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  return std::chrono::duration<double>(macos_shims::clock::absolute_time()).count();
}

}  // extern "C"

CFRunLoopSourceOpaque::~CFRunLoopSourceOpaque() { CFRelease(port); }

namespace macos_shims::cf {

long live_objects() { return detail::live.load(std::memory_order_relaxed); }

}  // namespace macos_shims::cf
