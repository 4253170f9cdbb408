#include <gtest/gtest.h>

#include "config/settings.h"
#include "frame_judge.h"
#include "proxy.h"
#include "socket_client.h"
#include "support/capture_log.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace zqp_common::proxy {
namespace {

using namespace connect_test;

// A fake HTTP proxy: keeps the request head, answers `reply`, then closes or
// holds the connection.
struct FakeHttpProxy {
  std::shared_ptr<std::string> request = std::make_shared<std::string>();
  Handler handler(std::string reply, bool close_after) {
    auto seen = request;
    return [seen, reply, close_after](Tcp::socket socket) -> asio::awaitable<void> {
      std::string head;
      auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", use_tuple);
      *seen = head;
      if (ec) co_return;
      co_await asio::async_write(socket, asio::buffer(reply), use_tuple);
      if (close_after) co_return;
      co_await echo(socket);
    };
  }
};

asio::awaitable<std::string> read_some_text(stream::ByteStream& s) {
  std::array<std::uint8_t, 64> buf{};
  auto n = co_await s.read_some(buf);
  co_return n ? std::string(reinterpret_cast<char*>(buf.data()), *n) : "error: " + n.error().message;
}

asio::awaitable<std::string> connect_and_read(std::string proxy_url, std::string target, std::uint64_t ms = 2000) {
  auto proxy = co_await parse_proxy_url(proxy_url, ms);
  if (!proxy) co_return proxy.error().message();
  auto tunnel = co_await std::move(*proxy).connect(target, std::nullopt);
  if (!tunnel) co_return tunnel.error().message();
  co_return "ok " + co_await read_some_text(*tunnel->stream);
}

TEST(HttpProxy, RepliesDecideTheOutcome) {
  const std::string no_blank_line = "HTTP/1.1 200 OK\r\n" + std::string(5000, 'x');
  std::string head_4096 = "HTTP/1.1 200 OK\r\nX: ";
  head_4096 += std::string(4096 - head_4096.size() - 4, 'v') + "\r\n\r\n";
  std::string head_4097 = "HTTP/1.1 200 OK\r\nX: ";
  head_4097 += std::string(4097 - head_4097.size() - 4, 'v') + "\r\n\r\n";
  std::string seventeen = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 17; ++i) seventeen += fmt::format("H{}: v\r\n", i);
  seventeen += "\r\n";
  std::string lf_only_long = "HTTP/1.1 200 OK\n";
  while (lf_only_long.size() < 5000) lf_only_long += "X-Pad: vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\n";

  const struct {
    std::string reply;
    bool close;
    std::string want;
  } cases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\nFIRST", false, "ok FIRST"},
      {"HTTP/1.0 200 OK\r\n\r\n", false, "ok ping"},
      {head_4096 + "after", false, "ok after"},
      {head_4097, false, "The maximum response header length is exceeded: 4097"},
      {no_blank_line, false, "The maximum response header length is exceeded: 4097"},
      {std::string(5000, 'y'), false, "The maximum response header length is exceeded: 4097"},
      {lf_only_long, false, "The maximum response header length is exceeded: 4097"},
      {"HTTP/1.1 200 OK\nX: y\n\n", true, "The end of file is reached"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", false,
       "The HTTP code is not equal 200: 407"},
      {"HTTP/1.1 200 OK\r\n", true, "The end of file is reached"},
      {seventeen, false, "HTTP parse error: too many headers"},
      {"SSH-2.0-nope\r\n\r\n", false, "HTTP parse error: invalid HTTP version"},
      {"HTTP/1.1 200 \xff\r\n\r\n", false, "IO Error: stream did not contain valid UTF-8"},
      // Text is judged before the length and the end of input.
      {std::string(5000, '\xff'), false, "IO Error: stream did not contain valid UTF-8"},
      {"HTTP/1.1 200 OK\r\nX: \xc3(", true, "IO Error: stream did not contain valid UTF-8"},
      // A sequence cut only by the read cap is left to the length check.
      {std::string(4096, 'a') + "\xc3\xa9\r\n\r\n", false, "The maximum response header length is exceeded: 4097"},
      {std::string(4095, 'a') + "\xf0\x9f\x98\x80\r\n\r\n", false,
       "The maximum response header length is exceeded: 4097"},
      {std::string(4096, 'a') + "\xc3(\r\n\r\n", false, "The maximum response header length is exceeded: 4097"},
  };
  for (const auto& c : cases) {
    Loop loop;
    FakeHttpProxy fake;
    Server proxy(loop.io, fake.handler(c.reply, c.close));
    Server target(loop.io, echo_handler());
    const auto got = loop.run([&]() -> asio::awaitable<std::string> {
      auto p = co_await parse_proxy_url(fmt::format("http://127.0.0.1:{}", proxy.port()), 2000);
      auto tunnel = co_await std::move(*p).connect(fmt::format("127.0.0.1:{}", target.port()), std::nullopt);
      if (!tunnel) co_return tunnel.error().message();
      if (c.want == "ok ping") {
        const std::string ping = "ping";
        co_await stream::write_all(*tunnel->stream, std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), 4));
        co_await tunnel->stream->flush();
      }
      co_return "ok " + co_await read_some_text(*tunnel->stream);
    }());
    EXPECT_EQ(got, c.want) << c.reply.substr(0, 60);
  }
}

TEST(HttpProxy, SendsExactConnectRequestWithCredentials) {
  Loop loop;
  FakeHttpProxy fake;
  Server proxy(loop.io, fake.handler("HTTP/1.1 200 OK\r\n\r\nx", false));
  const auto got = loop.run(connect_and_read(fmt::format("http://alice:s3cret@127.0.0.1:{}", proxy.port()),
                                             "[2001:db8::1]:443"));
  EXPECT_EQ(got, "ok x");
  EXPECT_EQ(*fake.request,
            "CONNECT [2001:db8::1]:443 HTTP/1.1\r\nHost: [2001:db8::1]:443\r\n"
            "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n");
}

TEST(HttpProxy, BadTargetFailsBeforeContactingTheProxy) {
  Loop loop;
  FakeHttpProxy fake;
  Server proxy(loop.io, fake.handler("HTTP/1.1 200 OK\r\n\r\n", false));
  const std::string url = fmt::format("http://127.0.0.1:{}", proxy.port());
  EXPECT_EQ(loop.run(connect_and_read(url, "no-port")),
            "Target parse error: Target address is invalid: invalid address format");
  EXPECT_EQ(loop.run(connect_and_read(url, "evil.test:80\r\nX-Injected: yes\r\n:80")),
            "Target parse error: Target address is invalid: invalid address format");
  EXPECT_EQ(proxy.connections(), 0);
}

TEST(HttpProxy, SilentProxyIsCutOffByTheTimeout) {
  Loop loop;
  Server proxy(loop.io, [](Tcp::socket socket) -> asio::awaitable<void> {
    asio::steady_timer t(socket.get_executor(), std::chrono::seconds(10));
    co_await t.async_wait(use_tuple);
  });
  EXPECT_EQ(loop.run(connect_and_read(fmt::format("http://127.0.0.1:{}", proxy.port()), "h.test:1", 100)),
            "deadline has elapsed");
}

// SOCKS5 server that records what it receives and answers from a script.
struct FakeSocks {
  std::shared_ptr<std::vector<std::uint8_t>> received = std::make_shared<std::vector<std::uint8_t>>();
  Handler handler(std::vector<std::uint8_t> method_reply, std::vector<std::uint8_t> connect_reply) {
    auto seen = received;
    return [=](Tcp::socket socket) -> asio::awaitable<void> {
      std::array<std::uint8_t, 512> buf;
      const auto take = [&](std::size_t want) -> asio::awaitable<bool> {
        std::size_t got = 0;
        while (got < want) {
          auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), use_tuple);
          if (ec) co_return false;
          seen->insert(seen->end(), buf.begin(), buf.begin() + n);
          got += n;
        }
        co_return true;
      };
      if (!co_await take(3)) co_return;
      co_await asio::async_write(socket, asio::buffer(method_reply), use_tuple);
      if (method_reply.size() == 2 && method_reply[1] == 2) {
        if (!co_await take(3)) co_return;
        const std::uint8_t ok[] = {1, 0};
        co_await asio::async_write(socket, asio::buffer(ok), use_tuple);
      }
      if (!co_await take(7)) co_return;
      co_await asio::async_write(socket, asio::buffer(connect_reply), use_tuple);
      co_await echo(socket);
    };
  }
};

std::string hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

TEST(Socks5Proxy, WireBytesAndReplies) {
  const std::vector<std::uint8_t> granted = {5, 0, 0, 1, 127, 0, 0, 1, 0, 80};
  const struct {
    std::string url_auth;
    std::vector<std::uint8_t> method;
    std::vector<std::uint8_t> reply;
    std::string target;
    std::string want;
    std::string wire_prefix;
  } cases[] = {
      {"", {5, 0}, granted, "example.test:80", "ok ", "050100" "050100030c6578616d706c652e746573740050"},
      {"u:pw@", {5, 2}, granted, "10.1.2.3:258", "ok ", "05020002" "010175027077" "050100010a010203" "0102"},
      {"", {5, 0}, {5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}, "[::1]:9", "ok ",
       "050100" "05010004" "00000000000000000000000000000001" "0009"},
      {"", {5, 0xFF}, granted, "h.test:1", "SOCKS5 server accepted none of the offered authentication methods", "050100"},
      {"", {5, 2}, granted, "h.test:1", "SOCKS5 server chose an unoffered authentication method 2", "050100"},
      {"", {4, 0}, granted, "h.test:1", "SOCKS5 server answered with an invalid version", "050100"},
      {"", {5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}, "h.test:1", "SOCKS5 server refused the connection: connection refused", ""},
      {"", {5, 0}, {5, 0, 0, 9, 0, 0}, "h.test:1", "SOCKS5 reply has an unknown address type", ""},
      {":pw@", {5, 2}, granted, "h.test:1", "SOCKS5 user name must be 1 to 255 bytes", "-"},
  };
  for (const auto& c : cases) {
    Loop loop;
    FakeSocks fake;
    Server proxy(loop.io, fake.handler(c.method, c.reply));
    const auto got = loop.run([&]() -> asio::awaitable<std::string> {
      auto p = co_await parse_proxy_url(fmt::format("socks5://{}127.0.0.1:{}", c.url_auth, proxy.port()), 2000);
      auto tunnel = co_await std::move(*p).connect(c.target, std::nullopt);
      if (!tunnel) co_return tunnel.error().message();
      co_return std::string("ok ");
    }());
    EXPECT_EQ(got, c.want) << c.target;
    if (c.wire_prefix == "-") { EXPECT_TRUE(fake.received->empty()); }
    else EXPECT_TRUE(hex(*fake.received).starts_with(c.wire_prefix)) << hex(*fake.received) << " vs " << c.wire_prefix;
  }
}

// Real proxies from the distribution, on loopback.
class RealProxies : public ::testing::Test {
 protected:
  void TearDown() override { socket_client::set_proxy_source(nullptr); }

  // Starts tinyproxy on a free port; 0 when it does not come up.
  std::uint16_t start_tinyproxy() {
    const auto port = free_port();
    qexa_test::write_file(dir_.path() / "tinyproxy.conf",
                          fmt::format("Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nAllow 127.0.0.1\n", port));
    tinyproxy_.emplace(std::vector<std::string>{"tinyproxy", "-d", "-c", (dir_.path() / "tinyproxy.conf").string()});
    return tinyproxy_->started() && wait_listening(port) ? port : 0;
  }
  qexa_test::TempDir dir_;
  std::optional<Child> tinyproxy_;

  asio::awaitable<std::string> framed_round_trip(std::string target) {
    auto stream = co_await socket_client::connect_tcp_local(std::nullopt, target, 3000);
    if (!stream) co_return stream.error().message;
    auto sent = co_await stream->send_bytes(Bytes::copy_from(std::string_view("through the proxy")));
    if (!sent) co_return sent.error().message;
    auto frame = co_await stream->next_timeout(3000);
    if (!frame || !*frame) co_return "no frame";
    co_return std::string((*frame)->view());
  }
};

TEST_F(RealProxies, TinyproxyTunnelsFrames) {
  const auto port = start_tinyproxy();
  ASSERT_NE(port, 0);
  Loop loop;
  Server target(loop.io, echo_handler());
  socket_client::set_proxy_source([port] { return config::Socks5Server{fmt::format("http://127.0.0.1:{}", port), "", ""}; });
  EXPECT_EQ(loop.run(framed_round_trip(fmt::format("127.0.0.1:{}", target.port()))), "through the proxy");
  EXPECT_EQ(loop.run(framed_round_trip(fmt::format("localhost:{}", target.port()))), "through the proxy");
}

// A send that times out inside tinyproxy's tunnel (our write buffer over
// the socket) is finished before the next frame, never sent twice.
TEST_F(RealProxies, SendTimeoutKeepsTheTinyproxyTunnelWhole) {
  const auto port = start_tinyproxy();
  ASSERT_NE(port, 0);
  Loop loop;
  Server target(loop.io, [](Tcp::socket socket) -> asio::awaitable<void> { co_await judge_frames(socket); });
  socket_client::set_proxy_source([port] { return config::Socks5Server{fmt::format("http://127.0.0.1:{}", port), "", ""}; });
  const auto got = loop.run([&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream = co_await socket_client::connect_tcp_local(std::nullopt, fmt::format("127.0.0.1:{}", target.port()), 3000);
    if (!stream) {
      std::vector<std::string> failed{stream.error().message};
      co_return failed;
    }
    co_return co_await send_until_timeout(*stream);
  }());
  ASSERT_EQ(got.size(), 4u) << got[0];
  EXPECT_EQ(got[0], "deadline has elapsed");
  EXPECT_EQ(got[1], "end sent");
  EXPECT_EQ(got[2], got[3]);
}

TEST_F(RealProxies, MicrosocksWithPasswordTunnelsFrames) {
  const auto port = free_port();
  Child microsocks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "qexa", "-P", "pa55"});
  ASSERT_TRUE(microsocks.started());
  ASSERT_TRUE(wait_listening(port));
  Loop loop;
  Server target(loop.io, echo_handler());
  const std::string to = fmt::format("localhost:{}", target.port());
  socket_client::set_proxy_source([port] { return config::Socks5Server{fmt::format("127.0.0.1:{}", port), "qexa", "pa55"}; });
  EXPECT_EQ(loop.run(framed_round_trip(to)), "through the proxy");
  socket_client::set_proxy_source([port] { return config::Socks5Server{fmt::format("127.0.0.1:{}", port), "qexa", "wrong"}; });
  EXPECT_EQ(loop.run(framed_round_trip(to)), "SOCKS5 password authentication failed");
  socket_client::set_proxy_source([port] { return config::Socks5Server{fmt::format("socks5://127.0.0.1:{}", port), "", ""}; });
  EXPECT_EQ(loop.run(framed_round_trip(to)), "SOCKS5 server accepted none of the offered authentication methods");
}

TEST_F(RealProxies, ProxyFromOverrideSettingsIsUsed) {
  qexa_test::TempHome home;
  const auto port = free_port();
  Child microsocks({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "qexa", "-P", "pa55"});
  ASSERT_TRUE(wait_listening(port));
  config::OVERRIDE_SETTINGS().write([&](auto& map) {
    map["proxy-url"] = fmt::format("socks5://127.0.0.1:{}", port);
    map["proxy-username"] = "qexa";
    map["proxy-password"] = "pa55";
  });
  Loop loop;
  Server target(loop.io, echo_handler());
  EXPECT_EQ(loop.run(framed_round_trip(fmt::format("127.0.0.1:{}", target.port()))), "through the proxy");
  config::OVERRIDE_SETTINGS().write([](auto& map) {
    map.erase("proxy-url");
    map.erase("proxy-username");
    map.erase("proxy-password");
  });
}

TEST_F(RealProxies, UnreachableProxyFailsWithoutDirectAttempt) {
  Loop loop;
  Server target(loop.io, echo_handler());
  const RefusingPort refusing;
  const auto dead = refusing.port();
  socket_client::set_proxy_source([dead] { return config::Socks5Server{fmt::format("http://127.0.0.1:{}", dead), "", ""}; });
  EXPECT_EQ(loop.run(framed_round_trip(fmt::format("127.0.0.1:{}", target.port()))), "Connection refused");
  EXPECT_EQ(target.connections(), 0);
}

TEST_F(RealProxies, ProxyLogsItsSteps) {
  qexa_test::CaptureLog log;
  Loop loop;
  FakeHttpProxy fake;
  Server proxy(loop.io, fake.handler("HTTP/1.1 200 OK\r\n\r\nx", false));
  EXPECT_EQ(loop.run(connect_and_read(fmt::format("http://127.0.0.1:{}", proxy.port()), "h.test:1")), "ok x");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Connect to proxy server", "Resolving socket address",
                                                      fmt::format("Connect to remote http proxy server: 127.0.0.1:{}",
                                                                  proxy.port())}));
}

}  // namespace
}  // namespace zqp_common::proxy
