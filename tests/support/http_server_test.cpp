// The shared test server: routes of the test over plain HTTP and over HTTPS
// with the throwaway CA, which a client trusts only when given that CA.
#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/loopback.h"

namespace {

// Echoes the `who` parameter, so a body such as "hello test" shows that this route ran and that
// the query reached it.
void addHello(qexa_test::HttpServer& server) {
  server.routes().Get("/hello", [](const httplib::Request& r, httplib::Response& res) {
    res.set_content("hello " + r.get_param_value("who"), "text/plain");
  });
}

TEST(HttpServer, ServesTheTestsRoutesOnLoopback) {
  qexa_test::HttpServer server;
  addHello(server);
  server.start();
  EXPECT_EQ(server.url("/hello"), "http://127.0.0.1:" + std::to_string(server.port()) + "/hello");
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Get("/hello?who=test");
  // The result is empty when the request got no response at all, so this has to hold before res is
  // dereferenced.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello test");
  EXPECT_EQ(client.Get("/elsewhere")->status, 404);
}

TEST(HttpServer, ServesHttpsWithTheThrowawayCa) {
  connect_test::Certificates certificates;
  qexa_test::HttpServer server(certificates);
  addHello(server);
  server.start();
  EXPECT_TRUE(server.url().starts_with("https://127.0.0.1:"));
  // Both cases ask the same server. With the CA that signed its certificate the client gets its
  // answer; with an empty bundle nothing vouches for the certificate, the handshake fails and the
  // result is empty.
  struct Case {
    std::filesystem::path ca;
    bool answers;
  } cases[] = {{certificates.ca, true}, {certificates.empty_bundle, false}};
  for (const auto& c : cases) {
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(c.ca.c_str());
    client.enable_server_certificate_verification(true);
    auto res = client.Get("/hello?who=tls");
    ASSERT_EQ(static_cast<bool>(res), c.answers) << c.ca;
    if (res) {
      EXPECT_EQ(res->body, "hello tls");
    }
  }
}

}  // namespace
