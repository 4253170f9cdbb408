/*
 * Holds a single cache text in memory, shared by core calls and direct C++ callers. Each access
 * takes the store's mutex: answer() serves the save, load and clear calls, groupCache() and
 * setGroupCache() reach the same text, and forget() empties it on reset. A call of another name
 * gets nullopt.
 */
#include "groups.h"

#include <mutex>
#include <utility>

#include "core_areas.h"

namespace stand_in::core {

namespace {

struct GroupStore {
  std::mutex mutex;
  std::string cache;
};

GroupStore& store() {
  static auto* s = new GroupStore();  // never destroyed: core threads outlive main
  return *s;
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "main_save_group") {
    std::lock_guard lock(store().mutex);
    // A missing or non-string "json" stores the empty text, the same state a clear leaves.
    store().cache = args.contains("json") && args["json"].is_string() ? args["json"].get<std::string>() : std::string();
    return null();
  }
  if (call == "main_load_group") {
    std::lock_guard lock(store().mutex);
    return str(store().cache);
  }
  if (call == "main_clear_group") {
    std::lock_guard lock(store().mutex);
    store().cache.clear();
    return null();
  }
  return std::nullopt;
}

void forget() {
  std::lock_guard lock(store().mutex);
  store().cache.clear();
}

}  // namespace

const Area kGroupsArea{.answer = answer, .reset = forget};

std::string groupCache() {
  std::lock_guard lock(store().mutex);
  return store().cache;
}

void setGroupCache(std::string value) {
  std::lock_guard lock(store().mutex);
  store().cache = std::move(value);
}

}  // namespace stand_in::core
