#include "websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "log.h"
#include "proxy.h"
#include "tcp/connect.h"
#include "timeout.h"
#include "verifier.h"

namespace zqp_common::websocket {

namespace detail {

std::string bare_host(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::expected<ParsedUrl, std::string> parse_ws_url(std::string_view url, bool through_proxy) {
  auto parsed = proxy::parse_whatwg_url(url);
  if (!parsed) return std::unexpected("URL error: " + parsed.error());
  ParsedUrl out;
  out.scheme = parsed->scheme;
  if (!parsed->has_host() || parsed->host.empty()) {
    if (through_proxy) return std::unexpected(std::string("Invalid WebSocket URL: no host"));
    return std::unexpected(std::string("URL error: no host"));
  }
  out.host = parsed->host;
  if (parsed->port) {
    out.port = *parsed->port;
  } else if (out.scheme == "ws") {
    out.port = 80;
  } else if (out.scheme == "wss") {
    out.port = 443;
  } else if (through_proxy) {
    return std::unexpected(std::string("Invalid WebSocket URL scheme"));
  } else {
    return std::unexpected("URL error: unsupported scheme " + out.scheme);
  }
  if (!through_proxy && out.scheme != "ws" && out.scheme != "wss")
    return std::unexpected("URL error: unsupported scheme " + out.scheme);
  out.authority = parsed->port ? out.host + ":" + std::to_string(*parsed->port) : out.host;
  out.target = parsed->path.empty() ? "/" : parsed->path;
  if (!out.target.starts_with('/') && !out.target.starts_with('?')) out.target = "/" + out.target;
  if (out.target.starts_with('?')) out.target = "/" + out.target;
  if (const auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
  return out;
}

std::string http_error_text(const boost::beast::http::response<boost::beast::http::string_body>& response) {
  return fmt::format("HTTP error: {} {}", response.result_int(), std::string(response.reason()));
}

}  // namespace detail

namespace {

using detail::bare_host;
using detail::http_error_text;
using detail::parse_ws_url;

namespace beast = boost::beast;
namespace http = boost::beast::http;
using tls::TlsType;
constexpr std::string_view TARGET = "zqp_common::websocket";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// TLS over any byte stream (a direct socket or a proxy tunnel).
class SslByteStream final : public stream::ByteStream {
 public:
  SslByteStream(AsyncByteStream inner, std::shared_ptr<asio::ssl::context> context)
      : context_(std::move(context)), stream_(std::move(inner), *context_) {
    tls::keep_record_buffers(stream_.native_handle());
  }

  asio::awaitable<IoResult<void>> handshake(const std::string& server_name, bool verify) {
    SSL* ssl = stream_.native_handle();
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(server_name, ec);
    if (ec) SSL_set_tlsext_host_name(ssl, server_name.c_str());
    if (verify) {
      if (ec) SSL_set1_host(ssl, server_name.c_str());
      else X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str());
    }
    auto [hec] = co_await stream_.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (hec) co_return std::unexpected(describe(hec));
    co_return IoResult<void>{};
  }
  asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) override {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return std::size_t{0};
    if (ec) co_return std::unexpected(describe(ec));
    co_return n;
  }
  asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override {
    auto [ec, n] = co_await stream_.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
    if (ec) co_return std::unexpected(describe(ec));
    co_return n;
  }
  asio::awaitable<IoResult<void>> flush() override { co_return IoResult<void>{}; }
  void close() override { stream_.next_layer().close(); }

 private:
  IoError describe(const boost::system::error_code& ec) {
    const auto& below = stream_.next_layer().last_error();
    return IoError{IoErrorKind::Other, below.empty() ? ec.message() : below};
  }
  std::shared_ptr<asio::ssl::context> context_;
  asio::ssl::stream<AsyncByteStream> stream_;
};

// How an attempt failed: `fallback` marks TLS and WebSocket handshake
// failures; `status` is the HTTP status of a refused upgrade.
struct AttemptError {
  explicit AttemptError(std::string t, bool f = false) : text(std::move(t)), fallback(f) {}
  std::string text;
  bool fallback;
  std::optional<unsigned> status;
};

// Resolution, TCP (or the proxy tunnel), TLS and the opening handshake.
asio::awaitable<std::expected<Connection, AttemptError>> attempt(const std::string& url,
                                                                 const std::optional<config::Socks5Server>& socks,
                                                                 std::uint64_t timeout_ms, TlsType tls_type,
                                                                 bool accept_invalid) {
  auto parsed = parse_ws_url(url, socks.has_value());
  if (!parsed) co_return std::unexpected(AttemptError{parsed.error()});
  const bool secure = parsed->scheme == "wss";

  // Connector first: a failure here ends the attempt without fallback.
  std::shared_ptr<asio::ssl::context> context;
  if (secure) {
    if (tls_type == TlsType::SystemTls) {
      auto c = tls::system_config(accept_invalid);
      if (!c) co_return std::unexpected(AttemptError{c.error().message});
      context = *c;
    } else {
      auto c = verifier::client_config(accept_invalid);
      if (!c) {
        log::warn(TARGET, "Failed to get client config: {}, fallback to default connector", c.error().message);
        auto d = tls::system_config(false);
        if (!d) co_return std::unexpected(AttemptError{d.error().message});
        context = *d;
        accept_invalid = false;
      } else {
        context = *c;
      }
    }
  }

  const std::string target = parsed->host + ":" + std::to_string(parsed->port);
  std::unique_ptr<stream::ByteStream> bytes;
  Endpoint local;
  if (socks) {
    config::Socks5Server setting = *socks;
    auto p = co_await proxy::proxy_from_settings(std::move(setting), timeout_ms);
    if (!p) co_return std::unexpected(AttemptError{p.error().message()});
    auto tunnel = co_await std::move(*p).connect(target, std::nullopt);
    if (!tunnel) co_return std::unexpected(AttemptError{tunnel.error().message()});
    bytes = std::move(tunnel->stream);
    local = tunnel->local_address;
  } else {
    // Resolution and connect failures take the fallback path like TLS and
    // handshake failures; only a failing proxy connection does not.
    auto direct = co_await tcp::connect_direct(target, std::nullopt, timeout_ms);
    if (!direct) co_return std::unexpected(AttemptError{direct.error().message, true});
    bytes = std::move(direct->stream);
    local = direct->local_address;
  }

  const auto executor = co_await asio::this_coro::executor;
  if (secure) {
    auto ssl = std::make_unique<SslByteStream>(AsyncByteStream(executor, std::move(bytes)), context);
    auto shaken = co_await ssl->handshake(bare_host(parsed->host), !accept_invalid);
    if (!shaken) co_return std::unexpected(AttemptError{shaken.error().message, true});
    bytes = std::move(ssl);
  }

  auto ws = std::make_unique<WsConnection>(AsyncByteStream(executor, std::move(bytes)));
  // Any frame the TCP path takes is taken here too.
  ws->read_message_max(BytesCodec::MAX_FRAME_LENGTH);
  ws->set_option(beast::websocket::stream_base::decorator(
      [](beast::websocket::request_type& req) { req.erase(http::field::user_agent); }));
  beast::websocket::response_type response;
  auto [ec] = co_await ws->async_handshake(response, parsed->authority, parsed->target, use_tuple);
  if (ec) {
    AttemptError error(ec.message(), true);
    if (ec == beast::websocket::error::upgrade_declined && response.result_int() != 0) {
      error.status = response.result_int();
      error.text = http_error_text(response);
    } else if (!ws->next_layer().last_error().empty()) {
      error.text = ws->next_layer().last_error();
    }
    co_return std::unexpected(std::move(error));
  }
  ws->binary(true);
  co_return Connection{std::move(ws), local};
}

}  // namespace

AsyncByteStream::State::State(executor_type e, std::unique_ptr<stream::ByteStream> i)
    : executor(std::move(e)),
      inner(std::move(i)),
      read_buf(READ_AHEAD),
      // Never expires: waiters sleep until the drain cancels the wait.
      wake(executor, std::chrono::steady_clock::time_point::max()) {}

AsyncByteStream::AsyncByteStream(executor_type executor, std::unique_ptr<stream::ByteStream> inner)
    : state_(std::make_shared<State>(std::move(executor), std::move(inner))) {}

namespace {
boost::system::error_code io_failure() { return make_error_code(boost::system::errc::io_error); }
}  // namespace

asio::awaitable<AsyncByteStream::Outcome> AsyncByteStream::read_op(std::shared_ptr<State> s,
                                                                   asio::mutable_buffer buffer) {
  if (buffer.size() == 0) co_return Outcome{{}, 0};
  // A large read goes straight to the caller's buffer; a small one fills
  // the read-ahead buffer first.
  const bool direct = buffer.size() >= READ_AHEAD;
  auto r = co_await s->inner->read_some(direct ? std::span(static_cast<std::uint8_t*>(buffer.data()), buffer.size())
                                               : std::span(s->read_buf));
  if (!r) {
    s->last_error = r.error().message;
    co_return Outcome{io_failure(), 0};
  }
  if (*r == 0) co_return Outcome{asio::error::eof, 0};
  if (direct) co_return Outcome{{}, *r};
  const std::size_t n = std::min(*r, buffer.size());
  std::memcpy(buffer.data(), s->read_buf.data(), n);
  s->read_pos = n;
  s->read_end = *r;
  co_return Outcome{{}, n};
}

void AsyncByteStream::start_drain(const std::shared_ptr<State>& state) {
  if (state->draining) return;
  state->draining = true;
  asio::co_spawn(state->executor, drain(state), asio::detached);
}

// Writes the taken bytes out in as few writes as there are batches; a
// failure ends the drain and is what every later write and flush answer.
asio::awaitable<void> AsyncByteStream::drain(std::shared_ptr<State> s) {
  while (!s->pending.empty() && !s->write_failed && (!s->holding || s->pending.size >= DRAIN_AT)) {
    std::swap(s->writing, s->pending);
    s->pending.size = 0;
    s->wake.cancel();  // room again for writers waiting for it
    std::span<const std::uint8_t> rest(s->writing.data(), s->writing.size);
    IoResult<void> written;
    while (written && !rest.empty()) {
      auto n = co_await s->inner->write_some(rest);
      if (n && *n == 0) n = std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer"});
      if (!n) written = std::unexpected(n.error());
      else rest = rest.subspan(*n);
    }
    if (written) written = co_await s->inner->flush();
    if (!written) {
      s->last_error = written.error().message;
      s->write_failed = io_failure();
    }
    s->writing.size = 0;
  }
  s->draining = false;
  s->wake.cancel();
}

asio::awaitable<AsyncByteStream::Outcome> AsyncByteStream::write_op(std::shared_ptr<State> s,
                                                                    std::vector<std::uint8_t> bytes) {
  while (!s->write_failed && s->pending.size >= WRITE_ROOM) (void)co_await s->wake.async_wait(use_tuple);
  if (s->write_failed) co_return Outcome{s->write_failed, 0};
  co_return Outcome{{}, take(s, asio::buffer(bytes))};
}

asio::awaitable<AsyncByteStream::Outcome> AsyncByteStream::flush_op(std::shared_ptr<State> s) {
  s->holding = false;
  // With no drain running, this task is the drain: one task less to wait on.
  if (!s->draining && !s->pending.empty()) {
    s->draining = true;
    co_await drain(s);
  }
  while (!s->write_failed && s->draining) (void)co_await s->wake.async_wait(use_tuple);
  co_return Outcome{s->write_failed, 0};
}

void teardown(boost::beast::role_type, AsyncByteStream&, boost::system::error_code& ec) { ec = {}; }
void beast_close_socket(AsyncByteStream&) {}

std::string_view log_word(TlsType type) { return type == TlsType::SystemTls ? "system TLS" : "built-in TLS"; }

asio::awaitable<Result<Connection>> connect_with_tls(std::string url, std::optional<config::Socks5Server> proxy,
                                                     std::uint64_t timeout_ms, bool from_cache, TlsType tls_type,
                                                     std::optional<bool> accept_invalid,
                                                     std::optional<bool> first_accept_invalid) {
  auto outcome = co_await zqp_common::timeout(
      timeout_ms, attempt(url, proxy, timeout_ms, tls_type, accept_invalid.value_or(false)));
  if (!outcome) co_return fail(std::string(ELAPSED_TEXT));  // no log, no fallback
  if (*outcome) {
    tls::remember_tls_type(url, tls_type, accept_invalid.value_or(false));
    co_return std::move(**outcome);
  }
  const AttemptError error = std::move(outcome->error());
  if (error.fallback) {
    if (tls_type == TlsType::BuiltinTls && !accept_invalid) {
      log::warn(TARGET, "WebSocket connection with {} failed, try accept invalid certs: {}, {}",
                log_word(TlsType::BuiltinTls), url, error.text);
      co_return co_await connect_with_tls(url, proxy, timeout_ms, from_cache, TlsType::BuiltinTls, true,
                                          first_accept_invalid);
    }
    if (tls_type == TlsType::BuiltinTls && !from_cache) {
      log::warn(TARGET, "WebSocket connection with {} failed, try {}: {}, {}", log_word(TlsType::BuiltinTls),
                log_word(TlsType::SystemTls), url, error.text);
      co_return co_await connect_with_tls(url, proxy, timeout_ms, false, TlsType::SystemTls, first_accept_invalid,
                                          first_accept_invalid);
    }
    if (tls_type == TlsType::SystemTls && !accept_invalid) {
      log::warn(TARGET, "WebSocket connection with {} failed, try accept invalid certs: {}, {}",
                log_word(TlsType::SystemTls), url, error.text);
      co_return co_await connect_with_tls(url, proxy, timeout_ms, from_cache, TlsType::SystemTls, true,
                                          first_accept_invalid);
    }
  }
  log::error(TARGET, "WebSocket connection failed with tls_type {}: {}, {}", tls::label(tls_type), url, error.text);
  if (error.status && *error.status >= 300 && *error.status <= 399)
    co_return fail(fmt::format("WebSocket connection failed ({}). The server may not support WebSocket.", error.text));
  co_return fail("WebSocket error: " + error.text);
}

// A message as the read task got it; opened and judged when taken, so that a
// cipher installed meanwhile applies to it.
struct Incoming {
  boost::system::error_code ec;
  std::string error_text;
  bool binary = false;
  BytesMut bytes;
};

namespace {

// A `BytesMut` as the dynamic buffer that Beast reads a message into.
class ReceiveBuffer {
 public:
  using const_buffers_type = asio::const_buffer;
  using mutable_buffers_type = asio::mutable_buffer;

  explicit ReceiveBuffer(BytesMut& bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  std::size_t max_size() const { return BytesCodec::MAX_FRAME_LENGTH; }
  std::size_t capacity() const { return bytes_.capacity(); }
  const_buffers_type data() const { return {bytes_.data(), bytes_.size()}; }
  mutable_buffers_type prepare(std::size_t n) {
    if (n > max_size() - size()) throw std::length_error("WebSocket message too large");
    bytes_.reserve(n);
    return {bytes_.spare().data(), n};
  }
  void commit(std::size_t n) { bytes_.commit(std::min(n, bytes_.free_capacity())); }
  void consume(std::size_t n) { bytes_.advance(std::min(n, bytes_.size())); }

 private:
  BytesMut& bytes_;
};

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;
constexpr Clock::time_point NEVER = Clock::time_point::max();

// A sleeper and what wakes it: a waiter sleeps on `wake` until `notify`, or
// until the clock of `watch` goes off. Waking costs no clock: the clock is
// armed only for a deadline, and may be left armed for the next waiter
// (`stop_watch` stops it).
struct Doze {
  explicit Doze(const asio::any_io_executor& executor) : wake(executor, 0), watch(executor) {}

  void notify() { (void)wake.try_send(boost::system::error_code{}); }
  void stop_watch() {
    if (watch_at == NEVER) return;
    watch_at = NEVER;
    watch.cancel();
  }

  asio::experimental::channel<void(boost::system::error_code)> wake;
  asio::steady_timer watch;
  Clock::time_point watch_at = NEVER;  // when `watch` goes off; NEVER while stopped
};

}  // namespace

// What the stream shares with its running read and write. Everything here
// is touched on the connection's executor only.
//
// A read or a write runs as a chain of completion handlers that holds this
// state, so a caller that stops waiting leaves it to finish. The send limit's
// clock is armed at the first limited send and left armed while sends follow
// one another, so a run of messages arms it once per limit rather than once
// per message; it stops as soon as the stream is idle, so that nothing keeps
// the executor busy after the last send.
struct WebSocketStream::Shared {
  explicit Shared(std::unique_ptr<WsConnection> connection)
      : ws(std::move(connection)), read_doze(ws->get_executor()), write_doze(ws->get_executor()),
        receive_buffer(receive) {}

  std::unique_ptr<WsConnection> ws;
  Doze read_doze;
  Doze write_doze;
  bool reading = false;
  std::optional<Incoming> incoming;  // read, not yet taken
  bool ended = false;                // the connection ended or failed
  bool writing = false;
  bool dropped = false;
  // Every write started gets the next number; the outcome is that of the
  // write numbered `written`.
  std::uint64_t writes = 0;
  std::uint64_t written = 0;
  Result<void> write_outcome;
  // Messages are read into `receive` and split off it, so its storage is
  // reused once the caller has let the last message go; a sealed frame is
  // sealed into `sealed`, and a plain one is held in `plain`, while written.
  BytesMut receive;
  ReceiveBuffer receive_buffer;
  BytesMut sealed;
  Bytes plain;
};

namespace {

using Shared = WebSocketStream::Shared;

// Reads the next message into `incoming`. Started by the reader, it is
// answered in place below: a message already read ahead is there before
// the reader sleeps.
void start_read(const std::shared_ptr<Shared>& s) {
  s->reading = true;
  auto done = [s](boost::system::error_code ec, std::size_t) {
    Incoming in;
    in.ec = ec;
    if (ec) {
      const auto& below = s->ws->next_layer().last_error();
      in.error_text = below.empty() ? ec.message() : below;
      s->receive.clear();
    } else {
      in.binary = s->ws->got_binary();
      in.bytes = s->receive.split_to(s->receive.size());
    }
    s->reading = false;
    if (!s->dropped) s->incoming = std::move(in);
    s->read_doze.notify();
  };
  s->ws->next_layer().in_place([&] { s->ws->async_read(s->receive_buffer, std::move(done)); });
}

void end_write(const std::shared_ptr<Shared>& s, boost::system::error_code ec) {
  if (ec) {
    const auto& below = s->ws->next_layer().last_error();
    s->write_outcome = fail(below.empty() ? ec.message() : below);
  } else {
    s->write_outcome = Result<void>{};
  }
  s->written = s->writes;
  s->writing = false;
  s->plain = Bytes();
  s->write_doze.notify();
  // Once the woken sender had its turn and sent nothing more, the stream
  // is idle and the send limit's clock stops.
  asio::post(s->ws->get_executor(), [s] {
    if (!s->writing) s->write_doze.stop_watch();
  });
}

// Writes the held frame (or, when none is held, the sealed frame) as one
// binary message and flushes it. Started by the sender, it is answered in
// place below, which saves a trip through the scheduler per piece.
void start_write(const std::shared_ptr<Shared>& s) {
  s->writing = true;
  ++s->writes;
  s->ws->binary(true);
  auto& below = s->ws->next_layer();
  below.hold();
  const auto message = s->plain.empty() ? asio::const_buffer(s->sealed.data(), s->sealed.size())
                                        : asio::const_buffer(s->plain.data(), s->plain.size());
  below.in_place([&] {
    s->ws->async_write(message, [s](boost::system::error_code ec, std::size_t) {
      // Flushed on failure too, which ends the hold.
      s->ws->next_layer().async_flush([s, ec](boost::system::error_code fec, std::size_t) {
        end_write(s, ec ? ec : fec);
      });
    });
  });
}

// Sleeps on `which` of the shared state until it is woken or `deadline`
// passes; the clock goes off at the deadline (or earlier) and wakes it.
asio::awaitable<void> doze(const std::shared_ptr<Shared>& s, Doze Shared::*which, Clock::time_point deadline) {
  Doze& d = (*s).*which;
  if (deadline < d.watch_at) {
    d.watch_at = deadline;
    d.watch.expires_at(deadline);
    d.watch.async_wait([weak = std::weak_ptr<Shared>(s), which](boost::system::error_code ec) {
      auto s = weak.lock();
      if (ec || !s) return;  // stopped, or a newer wait stands
      Doze& d = (*s).*which;
      d.watch_at = NEVER;
      d.notify();
    });
  }
  (void)co_await d.wake.async_receive(use_tuple);
}

Clock::time_point send_deadline(std::uint64_t ms) { return ms == 0 ? NEVER : deadline_after(ms); }

}  // namespace

WebSocketStream::WebSocketStream(Connection connection, std::uint64_t send_timeout_ms)
    : shared_(std::make_shared<Shared>(std::move(connection.ws))),
      local_address_(connection.local_address),
      send_timeout_ms_(send_timeout_ms) {}

WebSocketStream& WebSocketStream::operator=(WebSocketStream&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    local_address_ = other.local_address_;
    cipher_ = std::move(other.cipher_);
    send_timeout_ms_ = other.send_timeout_ms_;
  }
  return *this;
}

WebSocketStream::~WebSocketStream() { release(); }

// A task still running holds the shared state; closing the connection ends
// it, and it drops what it got.
void WebSocketStream::release() {
  if (!shared_) return;
  shared_->dropped = true;
  shared_->ws->next_layer().close();
  shared_->read_doze.stop_watch();
  shared_->write_doze.stop_watch();
  shared_.reset();
}

WsConnection& WebSocketStream::connection() { return *shared_->ws; }

asio::awaitable<stream::ReadResult> WebSocketStream::next_frame() {
  co_return co_await next_until(std::chrono::steady_clock::time_point::max());
}

asio::awaitable<stream::ReadResult> WebSocketStream::next_frame_within(std::uint64_t ms) {
  co_return co_await next_until(deadline_after(ms));
}

asio::awaitable<stream::ReadResult> WebSocketStream::next_until(std::chrono::steady_clock::time_point deadline) {
  const auto s = shared_;
  // A read's clock is its caller's alone.
  struct StopWatch {
    Doze& doze;
    ~StopWatch() { doze.stop_watch(); }
  } stop_watch{s->read_doze};
  while (!s->incoming) {
    if (s->ended) co_return std::nullopt;
    if (!s->reading) {
      start_read(s);
      if (s->incoming) break;  // it was read ahead
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return std::nullopt;
    co_await doze(s, &Shared::read_doze, deadline);
  }
  Incoming in = std::move(*s->incoming);
  s->incoming.reset();
  if (in.ec) {
    s->ended = true;
    if (in.ec == beast::websocket::error::closed || in.ec == asio::error::eof) co_return std::nullopt;
    log::error(TARGET, "{}", in.error_text);
    co_return IoResult<BytesMut>(std::unexpected(IoError{IoErrorKind::Other, in.error_text}));
  }
  if (in.binary) {
    if (cipher_) {
      auto opened = cipher_->open(in.bytes);
      if (!opened) co_return IoResult<BytesMut>(std::unexpected(opened.error()));
    }
    co_return IoResult<BytesMut>(std::move(in.bytes));
  }
  if (cipher_) {
    co_return IoResult<BytesMut>(std::unexpected(
        IoError{IoErrorKind::InvalidData, "WebSocket text frame received after encryption was enabled"}));
  }
  co_return IoResult<BytesMut>(std::move(in.bytes));
}

asio::awaitable<Result<void>> WebSocketStream::send_frame(Bytes frame) {
  const auto s = shared_;
  const auto deadline = send_deadline(send_timeout_ms_);
  // A write given up earlier goes out whole first; this frame is sealed only
  // once its own write starts, so a frame that never left uses no counter.
  while (s->writing) {
    if (std::chrono::steady_clock::now() >= deadline) co_return fail(std::string(ELAPSED_TEXT));
    co_await doze(s, &Shared::write_doze, deadline);
  }
  s->sealed.clear();
  if (cipher_) {
    const std::size_t n = frame.size() + tcp::SEAL_OVERHEAD;
    s->sealed.reserve(n);
    cipher_->seal_to(frame.span(), s->sealed.spare().data());
    s->sealed.commit(n);
  } else {
    s->plain = std::move(frame);
  }
  start_write(s);
  const std::uint64_t mine = s->writes;
  while (s->written != mine) {
    if (std::chrono::steady_clock::now() >= deadline) co_return fail(std::string(ELAPSED_TEXT));
    co_await doze(s, &Shared::write_doze, deadline);
  }
  co_return std::move(s->write_outcome);
}

asio::awaitable<Result<WebSocketStream>> connect_stream(std::string url, std::uint64_t timeout_ms) {
  const auto socks = config::Config2::get_socks();
  const auto cached = tls::get_cached_tls_type(url);
  const auto accept_invalid = tls::get_cached_insecure_fallback(url);
  auto connection = co_await connect_with_tls(url, socks, timeout_ms, cached.has_value(),
                                              cached.value_or(TlsType::BuiltinTls), accept_invalid, accept_invalid);
  if (!connection) co_return std::unexpected(connection.error());
  co_return WebSocketStream(std::move(*connection), timeout_ms);
}

}  // namespace zqp_common::websocket
