// A real HTTP or HTTPS server for tests (cpp-httplib): bound to 127.0.0.1 on
// an ephemeral port and served by a thread of its own. The test registers
// its routes on routes() before start(); HTTPS serves the throwaway CA's
// certificate for localhost and 127.0.0.1 (connect_test::Certificates).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace connect_test {
struct Certificates;
}

namespace qexa_test {

class HttpServer {
 public:
  HttpServer();  // plain HTTP
  explicit HttpServer(const connect_test::Certificates& certificates);  // HTTPS
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Where the test adds its handlers; not to be changed once started.
  httplib::Server& routes() { return *server_; }
  // Binds and serves; returns once the server accepts connections.
  void start();
  // Stops serving and joins the thread (a handler that still waits must be
  // released first). The destructor stops too.
  void stop();

  int port() const { return port_; }
  bool tls() const { return tls_; }
  // "http://127.0.0.1:<port><path>" (https for TLS).
  std::string url(std::string_view path = "") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace qexa_test
