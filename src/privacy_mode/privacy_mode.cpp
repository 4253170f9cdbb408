#include "privacy_mode/privacy_mode.h"

#include <map>
#include <mutex>

namespace libkelvoran::privacy_mode {

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, Impl> impls;
  std::optional<Impl> current;
};
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}
}  // namespace

void register_impl(Impl impl) {
  std::lock_guard lock(registry().mutex);
  std::string key = impl.key;
  registry().impls.insert_or_assign(std::move(key), std::move(impl));
}

void set_current_impl(const std::string& key) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.current && r.current->key == key) return;
  const auto it = r.impls.find(key);
  if (it == r.impls.end()) r.current.reset();
  else r.current = it->second;
}

std::optional<std::string> current_key() {
  std::lock_guard lock(registry().mutex);
  if (!registry().current) return std::nullopt;
  return registry().current->key;
}

std::optional<bool> call_current(int32_t conn_id, State state) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (!r.current || !r.current->turn_off) return std::nullopt;
  return r.current->turn_off(conn_id, state);
}

}  // namespace libkelvoran::privacy_mode
