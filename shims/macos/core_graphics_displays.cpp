#include "core_graphics_displays.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "cf_object.h"
#include "main_queue.h"

namespace md = macos_shims::displays;

namespace {

struct Online {
  md::Display display;
  md::Gamma gamma;
};

struct Shared {
  std::mutex mutex;
  std::vector<Online> online;
  std::vector<std::pair<CGDisplayReconfigurationCallBack, void*>> callbacks;
  std::map<std::pair<md::Call, CGDirectDisplayID>, int> failing;
  int colorsync_restores = 0;
  std::vector<md::GammaSet> gamma_sets;
};

Shared& shared() {
  static auto* s = new Shared;
  return *s;
}

// Under the mutex.
Online* find(CGDirectDisplayID id) {
  auto& online = shared().online;
  const auto it = std::ranges::find_if(online, [&](const Online& o) { return o.display.id == id; });
  return it == online.end() ? nullptr : &*it;
}

// Under the mutex: whether this call fails, using up one of its times.
bool failing(md::Call call, CGDirectDisplayID id) {
  const auto it = shared().failing.find({call, id});
  if (it == shared().failing.end()) return false;
  if (it->second > 0 && --it->second == 0) shared().failing.erase(it);
  return true;
}

// The callbacks registered when the change happened run on the main run loop.
void notify(CGDirectDisplayID id, CGDisplayChangeSummaryFlags flags) {
  std::vector<std::pair<CGDisplayReconfigurationCallBack, void*>> callbacks;
  {
    std::lock_guard lock(shared().mutex);
    callbacks = shared().callbacks;
  }
  macos_shims::dispatch_main_async([callbacks, id, flags] {
    for (const auto& [cb, user] : callbacks) cb(id, kCGDisplayBeginConfigurationFlag, user);
    for (const auto& [cb, user] : callbacks) cb(id, flags, user);
  });
}

}  // namespace

extern "C" {

CGError CGGetOnlineDisplayList(uint32_t max, CGDirectDisplayID* displays, uint32_t* count) {
  std::lock_guard lock(shared().mutex);
  const auto& online = shared().online;
  uint32_t n = static_cast<uint32_t>(online.size());
  if (displays) {
    n = std::min(n, max);
    for (uint32_t i = 0; i < n; ++i) displays[i] = online[i].display.id;
  }
  if (count) *count = n;
  return kCGErrorSuccess;
}

CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID id) {
  std::lock_guard lock(shared().mutex);
  const Online* o = find(id);
  if (!o || o->display.uuid.empty()) return nullptr;
  return macos_shims::detail::new_uuid(o->display.uuid);
}

uint32_t CGDisplayGammaTableCapacity(CGDirectDisplayID id) {
  std::lock_guard lock(shared().mutex);
  const Online* o = find(id);
  return o ? o->display.capacity : 0;
}

CGError CGGetDisplayTransferByTable(CGDirectDisplayID id, uint32_t capacity, CGGammaValue* red, CGGammaValue* green,
                                    CGGammaValue* blue, uint32_t* sample_count) {
  std::lock_guard lock(shared().mutex);
  const Online* o = find(id);
  if (!o) return kCGErrorIllegalArgument;
  if (failing(md::Call::GetTransfer, id)) return kCGErrorFailure;
  const auto n = static_cast<uint32_t>(std::min<size_t>(capacity, o->gamma.red.size()));
  if (n > 0 && (!red || !green || !blue)) return kCGErrorIllegalArgument;
  std::copy_n(o->gamma.red.begin(), n, red);
  std::copy_n(o->gamma.green.begin(), n, green);
  std::copy_n(o->gamma.blue.begin(), n, blue);
  if (sample_count) *sample_count = n;
  return kCGErrorSuccess;
}

CGError CGSetDisplayTransferByTable(CGDirectDisplayID id, uint32_t size, const CGGammaValue* red,
                                    const CGGammaValue* green, const CGGammaValue* blue) {
  std::lock_guard lock(shared().mutex);
  Online* o = find(id);
  if (!o) return kCGErrorIllegalArgument;
  if (failing(md::Call::SetTransfer, id)) return kCGErrorFailure;
  if (size == 0 || size > o->display.capacity) return kCGErrorRangeCheck;
  if (!red || !green || !blue) return kCGErrorIllegalArgument;
  o->gamma = {{red, red + size}, {green, green + size}, {blue, blue + size}};
  shared().gamma_sets.push_back({id, o->gamma});
  return kCGErrorSuccess;
}

void CGDisplayRestoreColorSyncSettings() {
  std::lock_guard lock(shared().mutex);
  for (auto& o : shared().online) o.gamma = md::identity(o.display.capacity);
  ++shared().colorsync_restores;
}

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info) {
  if (!callback) return kCGErrorIllegalArgument;
  std::lock_guard lock(shared().mutex);
  auto& callbacks = shared().callbacks;
  // Registering the same pair again is a no-op, as on a Mac.
  if (std::ranges::find(callbacks, std::pair{callback, user_info}) == callbacks.end()) {
    callbacks.emplace_back(callback, user_info);
  }
  return kCGErrorSuccess;
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* user_info) {
  std::lock_guard lock(shared().mutex);
  std::erase(shared().callbacks, std::pair{callback, user_info});
  return kCGErrorSuccess;
}

}  // extern "C"

namespace macos_shims::displays {

Gamma identity(uint32_t n) {
  Gamma g;
  for (uint32_t i = 0; i < n; ++i) g.red.push_back(n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 1.0f);
  g.green = g.blue = g.red;
  return g;
}

void add_display(const Display& display, bool tell) {
  {
    std::lock_guard lock(shared().mutex);
    if (Online* o = find(display.id)) *o = {display, identity(display.capacity)};
    else shared().online.push_back({display, identity(display.capacity)});
  }
  if (tell) notify(display.id, kCGDisplayAddFlag);
}

void remove_display(CGDirectDisplayID id) {
  {
    std::lock_guard lock(shared().mutex);
    std::erase_if(shared().online, [&](const Online& o) { return o.display.id == id; });
  }
  notify(id, kCGDisplayRemoveFlag);
}

void change_mode(CGDirectDisplayID id) { notify(id, kCGDisplaySetModeFlag); }

void system_restores_gamma(CGDirectDisplayID id) {
  std::lock_guard lock(shared().mutex);
  if (Online* o = find(id)) o->gamma = identity(o->display.capacity);
}

void reset() {
  std::lock_guard lock(shared().mutex);
  auto& s = shared();
  s.online.clear();
  s.callbacks.clear();
  s.failing.clear();
  s.colorsync_restores = 0;
  s.gamma_sets.clear();
}

Gamma gamma(CGDirectDisplayID id) {
  std::lock_guard lock(shared().mutex);
  const Online* o = find(id);
  return o ? o->gamma : Gamma{};
}

bool blacked_out(CGDirectDisplayID id) {
  const Gamma g = gamma(id);
  const auto zero = [](const std::vector<float>& v) { return !v.empty() && std::ranges::all_of(v, [](float x) { return x == 0; }); };
  return zero(g.red) && zero(g.green) && zero(g.blue);
}

void set_failing(Call call, CGDirectDisplayID id, int times) {
  std::lock_guard lock(shared().mutex);
  if (times != 0) shared().failing[{call, id}] = times;
  else shared().failing.erase({call, id});
}

int colorsync_restores() {
  std::lock_guard lock(shared().mutex);
  return shared().colorsync_restores;
}

std::vector<GammaSet> gamma_sets() {
  std::lock_guard lock(shared().mutex);
  return shared().gamma_sets;
}

size_t reconfiguration_callbacks() {
  std::lock_guard lock(shared().mutex);
  return shared().callbacks.size();
}

}  // namespace macos_shims::displays
