/*
 * Runs one asynchronous query to its end on a temporary thread pool and hands the blocked caller a
 * plain bool. A failure to create the pool, an exception from the query and an error it returns
 * all meet in one outcome, which is logged and becomes false.
 */
#include "updater/active_session.h"

#include <exception>
#include <optional>
#include <system_error>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "ipc/queries.h"
#include "log.h"

namespace libkelvoran::updater {

namespace {
constexpr std::string_view TARGET = "libkelvoran::updater";
}

bool query_active_session() {
  zqp_common::Result<bool> outcome = zqp_common::fail("no answer");
  std::optional<boost::asio::thread_pool> runtime;
  try {
    runtime.emplace();
  } catch (const std::system_error& e) {
    outcome = zqp_common::fail(std::string("failed to create IPC runtime: ") + e.what());
  }
  if (runtime) {
    auto done = boost::asio::co_spawn(*runtime, ipc::query_user_active_connections(), boost::asio::use_future);
    try {
      outcome = done.get();
    } catch (const std::exception& e) {
      outcome = zqp_common::fail(e.what());
    }
    // The future is settled by now; join waits for the pool's threads to end before the pool is
    // destroyed.
    runtime->join();
    runtime.reset();
  }
  if (outcome) return *outcome;
  zqp_common::log::warn(TARGET, "[root-update] Unable to determine active connection state; deferring update: {}",
                        outcome.error().message);
  return false;
}

}  // namespace libkelvoran::updater
