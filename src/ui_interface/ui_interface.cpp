/*
 * Looks options up in one map copied when the first lookup builds the cache; later configuration
 * changes do not reach it.
 */
#include "ui_interface/ui_interface.h"

#include <mutex>

#include "config/config2.h"

namespace libkelvoran::ui_interface {

namespace {
struct OptionCache {
  std::mutex mutex;
  zqp_common::config::OptionMap options;
};

OptionCache& cache() {
  // Left undeleted, so lookups during static destruction still work.
  static auto* c = new OptionCache{{}, zqp_common::config::Config2::get_options()};
  return *c;
}
}  // namespace

std::string cached_option(const std::string& key) {
  auto& c = cache();
  std::lock_guard lock(c.mutex);
  const auto it = c.options.find(key);
  return it == c.options.end() ? std::string() : it->second;
}

}  // namespace libkelvoran::ui_interface
