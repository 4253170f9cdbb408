/*
 * Runs the asynchronous WebRTC work on one io_context driven by two detached threads, created on
 * the first WEBRTC_IO_RUNTIME call and kept until the process ends.
 */
#include "webrtc/runtime.h"

#include <mutex>
#include <optional>
#include <system_error>

#include <boost/asio/executor_work_guard.hpp>
#include <pthread.h>

#include "log.h"

namespace zqp_common::webrtc {

namespace {

class ThreadRuntime final : public IoRuntime {
 public:
  // The work guard keeps run() from returning while nothing is queued; without it the threads
  // would end at once.
  ThreadRuntime() : work_(boost::asio::make_work_guard(io_)) {}
  void start() {
    for (int i = 0; i < 2; ++i) {
      std::thread thread([this] { io_.run(); });
      pthread_setname_np(thread.native_handle(), "webrtc-io");
      thread.detach();
    }
  }
  boost::asio::any_io_executor executor() override { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

std::optional<std::string>& build_failure() {
  static auto* failure = new std::optional<std::string>;
  return *failure;
}

}  // namespace

void fail_runtime_build_for_testing(std::string error) { build_failure() = std::move(error); }

IoRuntime* WEBRTC_IO_RUNTIME() {
  // The initializer runs once, even under concurrent first calls, so a failed build stays null and
  // a test must set its error beforehand.
  static IoRuntime* runtime = [] () -> IoRuntime* {
    try {
      if (build_failure()) throw std::runtime_error(*build_failure());
      auto* built = new ThreadRuntime;
      built->start();
      return built;
    } catch (const std::exception& e) {
      log::error("zqp_common::webrtc", "failed to build the WebRTC I/O runtime: {}", e.what());
      return nullptr;
    }
  }();
  return runtime;
}

}  // namespace zqp_common::webrtc
