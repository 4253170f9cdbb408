// The process-wide runtime of all WebRTC work: two worker threads named
// "webrtc-io", built at first use and never shut down.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace zqp_common::webrtc {

class IoRuntime {
 public:
  virtual ~IoRuntime() = default;
  virtual boost::asio::any_io_executor executor() = 0;
};

// The runtime, or null when it could not be built (logged once).
IoRuntime* WEBRTC_IO_RUNTIME();

// Test seam: the first build fails with this text instead of starting threads.
void fail_runtime_build_for_testing(std::string error);

}  // namespace zqp_common::webrtc
