/*
 * Runs cpp-httplib on a thread of its own: start() binds before it spawns the thread, so the port
 * is known by then, and stop() ends listening and joins.
 */
#include "support/http_server.h"

#include <chrono>

#include <gtest/gtest.h>

#include "support/loopback.h"

namespace qexa_test {

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {}

HttpServer::HttpServer(const connect_test::Certificates& certificates)
    : server_(std::make_unique<httplib::SSLServer>(certificates.cert.c_str(), certificates.key.c_str())), tls_(true) {
  EXPECT_TRUE(server_->is_valid()) << "the server certificate or key could not be loaded";
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0) << "no port on 127.0.0.1";
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Giving up leaves start() with the thread still joinable, so stop() can still join it.
  while (!server_->is_running()) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the server did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void HttpServer::stop() {
  // Covers a server never started or already stopped, so the destructor may follow an explicit
  // stop().
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

std::string HttpServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace qexa_test
