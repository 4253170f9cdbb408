#include "trusted_devices/config.h"

#include <mutex>

namespace libkelvoran::trusted_devices::config {

namespace {
std::mutex& storage_lock() {
  static auto* m = new std::mutex;
  return *m;
}
}  // namespace

zqp_common::Result<void> apply_sync_config(const zqp_common::config::Config& config,
                                           const zqp_common::config::Config2& config2) {
  std::lock_guard lock(storage_lock());
  zqp_common::config::Config::set(config);
  zqp_common::config::Config2::set(config2.clone());
  return {};
}

zqp_common::Result<zqp_common::config::Config2> read_sync_config() {
  std::lock_guard lock(storage_lock());
  return zqp_common::config::CURRENT_CONFIG2().get();
}

}  // namespace libkelvoran::trusted_devices::config
