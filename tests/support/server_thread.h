// An io_context served by one thread for the lifetime of the object: the
// home of the test servers that run beside the code under test.
#pragma once

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace qexa_test {

class ServerThread {
 public:
  ServerThread() : guard_(boost::asio::make_work_guard(io)), thread_([this] { io.run(); }) {}
  ~ServerThread() { stop(); }
  // Stops serving; objects bound to `io` may then go away safely.
  void stop() {
    io.stop();
    if (thread_.joinable()) thread_.join();
  }
  boost::asio::io_context io;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

}  // namespace qexa_test
