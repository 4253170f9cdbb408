// WebSocket transport of the rendezvous connection: the client handshake
// over plain TCP, TLS or a proxy tunnel with its TLS fallbacks, and the
// stream that carries one frame per binary message.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "bytes.h"
#include "config/config2.h"
#include "error.h"
#include "server_url.h"
#include "stream.h"
#include "tcp/stream_cipher.h"
#include "tls.h"

namespace zqp_common::websocket {

namespace asio = boost::asio;
using Endpoint = asio::ip::tcp::endpoint;

// Any `stream::ByteStream` as an asynchronous stream for Beast and Asio SSL.
// The text of the last failure is kept, since the error code is generic.
//
// Beast moves a message as many small pieces (a frame header, then at most
// 4 KiB of payload per frame), so both directions are buffered. Reads fill
// a read-ahead buffer and small reads are served from it. A write is taken
// into the write buffer (all of its buffers, up to the buffer's room) and
// answered at once; one drain task writes the buffer out behind it. While
// a message is written the writes are held until DRAIN_AT bytes wait (so
// they go out in large writes); `async_flush` ends the hold, waits until
// everything taken is written and answers the first failure of the drain,
// which every later write answers too. An operation done at once is
// answered through the executor, or in place when it is asked for by a
// handler this layer is answering (a composed operation's next step), a
// few levels deep at most. All of it runs on the stream's executor.
class AsyncByteStream {
 public:
  using executor_type = asio::any_io_executor;
  static constexpr std::size_t READ_AHEAD = 64 * 1024;
  static constexpr std::size_t WRITE_ROOM = 256 * 1024;
  static constexpr std::size_t DRAIN_AT = 64 * 1024;
  static constexpr int MAX_NESTED = 8;

  AsyncByteStream(executor_type executor, std::unique_ptr<stream::ByteStream> inner);

  executor_type get_executor() const noexcept { return state_->executor; }
  using lowest_layer_type = AsyncByteStream;
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }
  const std::string& last_error() const { return state_->last_error; }
  // Closes the connection below; pending reads and writes then fail.
  void close() {
    if (state_->inner) state_->inner->close();
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [state = state_](auto handler, const MutableBuffers& buffers) {
          if (state->read_pos < state->read_end) {
            const std::size_t n = asio::buffer_copy(
                buffers, asio::buffer(state->read_buf.data() + state->read_pos, state->read_end - state->read_pos));
            state->read_pos += n;
            return answer(state, std::move(handler), {}, n);
          }
          start(state, read_op(state, first_buffer<asio::mutable_buffer>(buffers)), std::move(handler));
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [state = state_](auto handler, const ConstBuffers& buffers) {
          if (state->write_failed) return answer(state, std::move(handler), state->write_failed, 0);
          if (asio::buffer_size(buffers) == 0) return answer(state, std::move(handler), {}, 0);
          if (state->pending.size < WRITE_ROOM) return answer(state, std::move(handler), {}, take(state, buffers));
          // No room: wait for the drain to make some.
          std::vector<std::uint8_t> copy(std::min(asio::buffer_size(buffers), WRITE_ROOM));
          asio::buffer_copy(asio::buffer(copy), buffers);
          start(state, write_op(state, std::move(copy)), std::move(handler));
        },
        token, buffers);
  }

  // Holds the writes that follow until a flush (see above).
  void hold() { state_->holding = true; }
  // Runs `start` as a continuation of an answer: what it starts and can be
  // answered at once is answered in place, as a composed operation's next
  // step is. For a caller that is prepared to be called back before `start`
  // returns.
  template <class Start>
  void in_place(Start&& start) {
    ++state_->answering;
    std::forward<Start>(start)();
    --state_->answering;
  }
  // Ends a hold and waits until every byte taken is written (and the stream
  // below flushed).
  template <class Token>
  auto async_flush(Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [state = state_](auto handler) { start(state, flush_op(state), std::move(handler)); }, token);
  }

 private:
  using Outcome = std::pair<boost::system::error_code, std::size_t>;

  // WRITE_ROOM bytes made once (and not cleared first: only what is taken
  // is written out).
  struct Room {
    std::unique_ptr<std::uint8_t[]> bytes = std::make_unique_for_overwrite<std::uint8_t[]>(WRITE_ROOM);
    std::size_t size = 0;
    std::uint8_t* data() { return bytes.get(); }
    bool empty() const { return size == 0; }
  };

  struct State {
    State(executor_type e, std::unique_ptr<stream::ByteStream> i);
    executor_type executor;
    std::unique_ptr<stream::ByteStream> inner;
    std::string last_error;
    std::vector<std::uint8_t> read_buf;
    std::size_t read_pos = 0;
    std::size_t read_end = 0;
    Room pending;  // taken, not yet handed to the drain
    Room writing;  // what the drain writes now
    bool draining = false;
    bool holding = false;
    int answering = 0;  // depth of answers being delivered
    boost::system::error_code write_failed;
    asio::steady_timer wake;  // cancelled whenever the drain made progress
  };

  template <class Buffer, class Buffers>
  static Buffer first_buffer(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }

  // Copies as much of `buffers` as there is room for and starts the drain.
  template <class ConstBuffers>
  static std::size_t take(const std::shared_ptr<State>& state, const ConstBuffers& buffers) {
    const std::size_t n = std::min(asio::buffer_size(buffers), WRITE_ROOM - state->pending.size);
    asio::buffer_copy(asio::buffer(state->pending.data() + state->pending.size, n), buffers);
    state->pending.size += n;
    if (!state->holding || state->pending.size >= DRAIN_AT) start_drain(state);
    return n;
  }

  // The answer of an operation done at once, delivered through the executor
  // as an asynchronous operation's must be.
  template <class Handler>
  static void answer(const std::shared_ptr<State>& state, Handler handler, boost::system::error_code ec,
                     std::size_t n) {
    // Inside an answer this layer delivered, the caller is a continuation
    // of a composed operation: up to a few levels deep it is answered in
    // place, which saves a trip through the scheduler per piece.
    if (state->answering > 0 && state->answering < MAX_NESTED) {
      ++state->answering;
      std::move(handler)(ec, n);
      --state->answering;
      return;
    }
    asio::post(state->executor, Answer<Handler>{state, std::move(handler), ec, n});
  }

  // A posted answer; it keeps the handler's executor and allocator.
  template <class Handler>
  struct Answer {
    std::shared_ptr<State> state;
    Handler handler;
    boost::system::error_code ec;
    std::size_t n;

    using executor_type = asio::associated_executor_t<Handler, AsyncByteStream::executor_type>;
    executor_type get_executor() const noexcept { return asio::get_associated_executor(handler, state->executor); }
    using allocator_type = asio::associated_allocator_t<Handler>;
    allocator_type get_allocator() const noexcept { return asio::get_associated_allocator(handler); }

    void operator()() {
      ++state->answering;
      std::move(handler)(ec, n);
      --state->answering;
    }
  };

  template <class Handler>
  static void start(const std::shared_ptr<State>& state, asio::awaitable<Outcome> op, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    // The task's end is an answer of this layer too (see `answer`).
    asio::co_spawn(state->executor, std::move(op),
                   asio::bind_cancellation_slot(
                       slot, [state, h = std::move(handler)](std::exception_ptr e, Outcome r) mutable {
                         if (e) r = {asio::error::operation_aborted, 0};
                         ++state->answering;
                         std::move(h)(r.first, r.second);
                         --state->answering;
                       }));
  }

  static void start_drain(const std::shared_ptr<State>& state);
  static asio::awaitable<void> drain(std::shared_ptr<State> state);
  static asio::awaitable<Outcome> read_op(std::shared_ptr<State> state, asio::mutable_buffer buffer);
  static asio::awaitable<Outcome> write_op(std::shared_ptr<State> state, std::vector<std::uint8_t> bytes);
  static asio::awaitable<Outcome> flush_op(std::shared_ptr<State> state);

  // Shared with the operations and the drain, which may outlive the stream.
  std::shared_ptr<State> state_;
};

// Beast closes the layer below a WebSocket with these; dropping the stream
// closes the connection.
void teardown(boost::beast::role_type, AsyncByteStream&, boost::system::error_code& ec);
void beast_close_socket(AsyncByteStream&);
template <class Handler>
void async_teardown(boost::beast::role_type, AsyncByteStream& stream, Handler&& handler) {
  asio::post(stream.get_executor(),
             [h = std::forward<Handler>(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
}

using WsConnection = boost::beast::websocket::stream<AsyncByteStream>;

// An upgraded connection and the local address of its TCP connection.
struct Connection {
  std::unique_ptr<WsConnection> ws;
  Endpoint local_address;
};

namespace detail {

struct ParsedUrl {
  std::string scheme;
  std::string host;       // as in the URL (IPv6 in brackets)
  std::string authority;  // host plus an explicit port
  std::uint16_t port;
  std::string target;     // path and query
};

// The parts of a "ws://" or "wss://" URL a connection needs; through a proxy
// another scheme with an explicit port is let through.
std::expected<ParsedUrl, std::string> parse_ws_url(std::string_view url, bool through_proxy);
// A host without the brackets of an IPv6 literal.
std::string bare_host(const std::string& host);
// "HTTP error: " + status + reason of a refused upgrade.
std::string http_error_text(const boost::beast::http::response<boost::beast::http::string_body>& response);

}  // namespace detail

// Log words of the two TLS kinds in the fallback warnings.
std::string_view log_word(tls::TlsType type);

// One handshake attempt with the fallbacks that follow a TLS or WebSocket
// failure. `first_accept_invalid` is the caller's setting, kept through the
// fallbacks.
asio::awaitable<Result<Connection>> connect_with_tls(std::string url, std::optional<config::Socks5Server> proxy,
                                                     std::uint64_t timeout_ms, bool from_cache, tls::TlsType tls_type,
                                                     std::optional<bool> accept_invalid,
                                                     std::optional<bool> first_accept_invalid);

// One frame per binary message; text messages are frames only until a
// cipher is installed. Used by one task at a time, on the executor it was
// connected on.
//
// WebSocket reads and writes are never cancelled half-way (the WebSocket
// layer cannot take that): each runs as a chain of completions that holds
// the connection's shared state, and a caller that stops waiting leaves it
// to finish. A message read after its caller gave up is the next call's frame;
// a write given up is finished before the next one starts. Dropping the
// stream closes the connection, which ends whatever task is still running.
class WebSocketStream {
 public:
  WebSocketStream(Connection connection, std::uint64_t send_timeout_ms);
  WebSocketStream(WebSocketStream&&) noexcept = default;
  WebSocketStream& operator=(WebSocketStream&&) noexcept;
  ~WebSocketStream();

  asio::awaitable<stream::ReadResult> next_frame();
  // The same within `ms`: nothing when the limit passed first.
  asio::awaitable<stream::ReadResult> next_frame_within(std::uint64_t ms);
  asio::awaitable<Result<void>> send_frame(Bytes frame);

  std::optional<tcp::StreamCipher>& cipher() { return cipher_; }
  const Endpoint& local_address() const { return local_address_; }
  std::uint64_t send_timeout_ms() const { return send_timeout_ms_; }
  void set_send_timeout_ms(std::uint64_t ms) { send_timeout_ms_ = ms; }
  WsConnection& connection();

  struct Shared;

 private:
  asio::awaitable<stream::ReadResult> next_until(std::chrono::steady_clock::time_point deadline);
  void release();

  std::shared_ptr<Shared> shared_;
  Endpoint local_address_;
  std::optional<tcp::StreamCipher> cipher_;
  std::uint64_t send_timeout_ms_;
};

// The connect entry for a "ws://" or "wss://" URL: the proxy in force, the
// remembered TLS choice, the handshake; the connect timeout becomes the
// send timeout.
asio::awaitable<Result<WebSocketStream>> connect_stream(std::string url, std::uint64_t timeout_ms);

}  // namespace zqp_common::websocket
