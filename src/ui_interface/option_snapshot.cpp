/*
 * Answers option lookups from one copy of the merged options, filled under the mutex by the first
 * lookup and reused by later ones until a reset empties it.
 */
#include "ui_interface/option_snapshot.h"

#include <mutex>
#include <optional>

#include "config/config2.h"

namespace libkelvoran::ui_interface {

namespace {

struct Snapshot {
  std::mutex mutex;
  std::optional<zqp_common::config::OptionMap> options;
};

Snapshot& OPTION_SNAPSHOT() {
  // Allocated once and not deleted, so a lookup made during static destruction still finds a live
  // mutex.
  static auto* s = new Snapshot();
  return *s;
}

}  // namespace

std::string snapshot_option(std::string_view key) {
  auto& s = OPTION_SNAPSHOT();
  std::lock_guard lock(s.mutex);
  if (!s.options) s.options = zqp_common::config::Config2::get_options();
  auto it = s.options->find(std::string(key));
  return it == s.options->end() ? std::string() : it->second;
}

namespace detail {
void reset_option_snapshot() {
  auto& s = OPTION_SNAPSHOT();
  std::lock_guard lock(s.mutex);
  s.options.reset();
}
}  // namespace detail

}  // namespace libkelvoran::ui_interface
