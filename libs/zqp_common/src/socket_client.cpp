#include "socket_client.h"

#include <mutex>

#include <re2/re2.h>

#include "server_url.h"
#include "webrtc/session.h"
#include "websocket.h"

namespace zqp_common::socket_client {

namespace {

struct Source {
  std::mutex mutex;
  ProxySource source;
};
Source& source() {
  static auto* s = new Source();
  return *s;
}

}  // namespace

void set_proxy_source(ProxySource reader) {
  std::lock_guard lock(source().mutex);
  source().source = std::move(reader);
}

std::optional<config::Socks5Server> proxy_setting() {
  ProxySource reader;
  {
    std::lock_guard lock(source().mutex);
    reader = source().source;
  }
  return reader ? reader() : config::Config2::get_socks();
}

asio::awaitable<Result<stream::Stream>> connect_tcp_local(std::optional<tcp::Endpoint> local, std::string target,
                                                          std::uint64_t timeout_ms) {
  auto setting = proxy_setting();
  if (!setting) {
    auto direct = co_await tcp::connect_direct(std::move(target), local, timeout_ms);
    if (!direct) co_return std::unexpected(direct.error());
    co_return stream::Stream(stream::FramedTcpStream(std::move(direct->stream), direct->local_address));
  }
  auto proxy = co_await proxy::proxy_from_settings(std::move(*setting), timeout_ms);
  if (!proxy) co_return fail(proxy.error().message());
  auto tunnel = co_await std::move(*proxy).connect(std::move(target), local);
  if (!tunnel) co_return fail(tunnel.error().message());
  co_return stream::Stream(stream::FramedTcpStream(std::move(tunnel->stream), tunnel->local_address));
}

asio::awaitable<Result<stream::Stream>> connect_tcp(std::string target, std::uint64_t timeout_ms) {
  if (target.starts_with("webrtc://")) {
    auto rtc = co_await webrtc::connect_stream(std::move(target), timeout_ms, false);
    if (!rtc) co_return fail(rtc.error().message);
    co_return stream::Stream(std::move(*rtc));
  }
  // A target that already is a WebSocket URL stays one, whatever the option says.
  std::string url = websocket::build_server_url(target);
  if (url.starts_with("ws://") || url.starts_with("wss://")) {
    auto ws = co_await websocket::connect_stream(std::move(url), timeout_ms);
    if (!ws) co_return std::unexpected(ws.error());
    co_return stream::Stream(std::move(*ws));
  }
  co_return co_await connect_tcp_local(std::nullopt, std::move(target), timeout_ms);
}

std::string add_default_port(std::string_view host, std::int32_t port) {
  const RE2 ipv6(R"(^((([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4})|(\[([a-fA-F0-9]{1,4}:{1,2})+[a-fA-F0-9]{1,4}\]:\d+))$)",
                 RE2::Quiet);
  if (ipv6.ok() && RE2::FullMatch(host, ipv6)) {
    if (host.starts_with('[')) return std::string(host);
    return fmt::format("[{}]:{}", host, port);
  }
  if (host.find(':') != std::string_view::npos) return std::string(host);
  return fmt::format("{}:{}", host, port);
}

}  // namespace zqp_common::socket_client
