#include "stream.h"

#include <algorithm>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace zqp_common::stream {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

IoError io_error(const boost::system::error_code& ec) {
  IoErrorKind kind = IoErrorKind::Other;
  if (ec == boost::system::errc::timed_out) kind = IoErrorKind::TimedOut;
  else if (ec == boost::system::errc::broken_pipe) kind = IoErrorKind::BrokenPipe;
  else if (ec == boost::system::errc::invalid_argument) kind = IoErrorKind::InvalidInput;
  return IoError{kind, ec.message()};
}

asio::awaitable<IoResult<void>> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes,
                                          std::string_view zero_text) {
  while (!bytes.empty()) {
    auto n = co_await stream.write_some(bytes);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return std::unexpected(IoError{IoErrorKind::WriteZero, std::string(zero_text)});
    bytes = bytes.subspan(*n);
  }
  co_return IoResult<void>{};
}

asio::awaitable<IoResult<std::size_t>> TcpByteStream::read_some(std::span<std::uint8_t> into) {
  auto [ec, n] = co_await socket_.async_read_some(asio::buffer(into.data(), into.size()), use_tuple);
  if (ec == asio::error::eof) co_return std::size_t{0};
  if (ec) co_return std::unexpected(io_error(ec));
  co_return n;
}

asio::awaitable<IoResult<std::size_t>> TcpByteStream::write_some(std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
  if (ec) co_return std::unexpected(io_error(ec));
  co_return n;
}

asio::awaitable<IoResult<void>> TcpByteStream::flush() { co_return IoResult<void>{}; }

void TcpByteStream::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

BufferedByteStream::BufferedByteStream(std::unique_ptr<ByteStream> inner, std::size_t capacity)
    : inner_(std::move(inner)), read_buf_(capacity), capacity_(capacity) {
  write_buf_.reserve(capacity);
}

asio::awaitable<IoResult<std::size_t>> BufferedByteStream::fill() {
  read_pos_ = read_end_ = 0;
  auto n = co_await inner_->read_some(std::span(read_buf_));
  if (n) read_end_ = *n;
  co_return n;
}

asio::awaitable<IoResult<std::size_t>> BufferedByteStream::read_some(std::span<std::uint8_t> into) {
  if (into.empty()) co_return std::size_t{0};
  if (read_pos_ == read_end_) {
    // A large read bypasses the buffer, as nothing is buffered.
    if (into.size() >= read_buf_.size()) co_return co_await inner_->read_some(into);
    auto n = co_await fill();
    if (!n || *n == 0) co_return n;
  }
  const std::size_t n = std::min(into.size(), read_end_ - read_pos_);
  std::memcpy(into.data(), read_buf_.data() + read_pos_, n);
  read_pos_ += n;
  co_return n;
}

asio::awaitable<IoResult<std::size_t>> BufferedByteStream::read_line(std::string& line, std::size_t limit) {
  std::size_t appended = 0;
  while (appended < limit) {
    if (read_pos_ == read_end_) {
      auto n = co_await fill();
      if (!n) co_return std::unexpected(n.error());
      if (*n == 0) break;
    }
    const auto* begin = read_buf_.data() + read_pos_;
    const std::size_t avail = std::min(read_end_ - read_pos_, limit - appended);
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(begin, '\n', avail));
    const std::size_t take = lf ? static_cast<std::size_t>(lf - begin) + 1 : avail;
    line.append(reinterpret_cast<const char*>(begin), take);
    read_pos_ += take;
    appended += take;
    if (lf) break;
  }
  co_return appended;
}

asio::awaitable<IoResult<std::size_t>> BufferedByteStream::write_some(std::span<const std::uint8_t> bytes) {
  if (write_buf_.size() + bytes.size() > capacity_) {
    auto flushed = co_await flush();
    if (!flushed) co_return std::unexpected(flushed.error());
  }
  if (bytes.size() >= capacity_) co_return co_await inner_->write_some(bytes);
  write_buf_.insert(write_buf_.end(), bytes.begin(), bytes.end());
  co_return bytes.size();
}

// Each written piece leaves the buffer at once, so that a flush that fails
// or is given up half-way never sends those bytes a second time.
asio::awaitable<IoResult<void>> BufferedByteStream::flush() {
  while (!write_buf_.empty()) {
    auto n = co_await inner_->write_some(std::span<const std::uint8_t>(write_buf_));
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write the buffered data"});
    write_buf_.erase(write_buf_.begin(), write_buf_.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  co_return co_await inner_->flush();
}

}  // namespace zqp_common::stream

#include "timeout.h"
#include "webrtc/session.h"
#include "websocket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <sodium.h>

namespace zqp_common::stream {

struct FramedTcpStream::Writer {
  std::shared_ptr<ByteStream> connection;
  BytesMut send{BUFFER_CAPACITY};
  bool writing = false;                   // a write task runs
  std::optional<IoResult<void>> outcome;  // what the last write task got
  asio::steady_timer* waiter = nullptr;   // a caller waiting for the task
};

FramedTcpStream::WriterHandle& FramedTcpStream::WriterHandle::operator=(WriterHandle&& other) noexcept {
  if (this != &other) {
    release();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

FramedTcpStream::WriterHandle::~WriterHandle() { release(); }

void FramedTcpStream::WriterHandle::release() {
  if (writer_ && writer_->writing) writer_->connection->close();
  writer_.reset();
}

FramedTcpStream::FramedTcpStream(std::unique_ptr<ByteStream> connection, Endpoint local_address)
    : connection_(std::move(connection)),
      receive_(BUFFER_CAPACITY),
      writer_(std::make_shared<Writer>()),
      local_address_(local_address) {
  (*writer_).connection = connection_;
}

asio::awaitable<std::variant<ReadResult, FramedTcpStream::Cancelled>> FramedTcpStream::read_frame() {
  while (true) {
    if (has_errored_) {
      eof_ = readable_ = has_errored_ = false;
      co_return ReadResult{};
    }
    if (readable_) {
      // A whole frame at the front (the usual case) is cut at once.
      BytesMut whole;
      if (codec_.decode_whole(receive_, whole)) co_return ReadResult{std::move(whole)};
      if (eof_) {
        auto frame = codec_.decode(receive_);
        if (!frame) {
          has_errored_ = true;
          co_return ReadResult{std::unexpected(frame.error())};
        }
        if (*frame) co_return ReadResult{std::move(**frame)};
        readable_ = false;
        if (receive_.empty()) co_return ReadResult{};
        has_errored_ = true;
        co_return ReadResult{std::unexpected(IoError{IoErrorKind::Other, "bytes remaining on stream"})};
      }
      auto frame = codec_.decode(receive_);
      if (!frame) {
        has_errored_ = true;
        co_return ReadResult{std::unexpected(frame.error())};
      }
      if (*frame) co_return ReadResult{std::move(**frame)};
      readable_ = false;
    }
    // Nothing follows the end of a TCP input: answer it again without a read.
    if (eof_) co_return ReadResult{};
    if (receive_.free_capacity() == 0) receive_.reserve(BUFFER_CAPACITY);
    auto n = co_await connection_->read_some(receive_.spare());
    if (!n) {
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return Cancelled{};
      has_errored_ = true;
      co_return ReadResult{std::unexpected(n.error())};
    }
    if (*n == 0) {
      if (eof_) co_return ReadResult{};
      eof_ = true;
    } else {
      receive_.commit(*n);
      eof_ = false;
    }
    readable_ = true;
  }
}

asio::awaitable<ReadResult> FramedTcpStream::next_frame() {
  ReadResult frame;
  if (late_) {
    frame = std::move(*late_);
    late_.reset();
  } else {
    auto result = co_await read_frame();
    if (std::holds_alternative<Cancelled>(result)) co_return ReadResult{};
    frame = std::move(std::get<ReadResult>(result));
  }
  if (frame && *frame && cipher_) {
    if (auto opened = cipher_->open(**frame); !opened) co_return ReadResult{std::unexpected(opened.error())};
  }
  co_return frame;
}

namespace {

// Writes the buffer out, dropping each written piece at once: a write given
// up half-way leaves exactly the unwritten bytes for the next send.
asio::awaitable<IoResult<void>> drain(ByteStream& connection, BytesMut& pending) {
  while (!pending.empty()) {
    auto n = co_await connection.write_some(pending.span());
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write frame to transport"});
    pending.advance(*n);
  }
  co_return IoResult<void>{};
}

// A frame's header and its sealed payload, sealed straight into the send
// buffer's free room: no frame-size buffer of its own per frame. Nothing is
// sealed (no nonce used) when the frame is too long for a header.
IoResult<void> encode_sealed(zqp_common::tcp::StreamCipher& cipher, std::span<const std::uint8_t> plain,
                             BytesMut& out) {
  const std::size_t length = plain.size() + zqp_common::tcp::SEAL_OVERHEAD;
  const std::size_t n = BytesCodec::header_size(length);
  if (n == 0) return io_fail(IoErrorKind::InvalidInput, "Overflow");
  out.reserve(n + length);
  std::uint8_t* at = out.spare().data();
  BytesCodec::write_header(length, n, at);
  cipher.seal_to(plain, at + n);
  out.commit(n + length);
  return {};
}

// The send buffer out to the connection, then the connection flushed.
asio::awaitable<IoResult<void>> write_out(FramedTcpStream::Writer& w) {
  if (auto written = co_await drain(*w.connection, w.send); !written) co_return written;
  co_return co_await w.connection->flush();
}

asio::awaitable<void> write_task(std::shared_ptr<FramedTcpStream::Writer> w) {
  auto written = co_await write_out(*w);
  w->writing = false;
  w->outcome = std::move(written);
  if (w->waiter) w->waiter->cancel();
}

// Sleeps until no write task runs; false when the deadline passed first.
asio::awaitable<bool> await_writer(FramedTcpStream::Writer& w, asio::steady_timer& timer,
                                   std::chrono::steady_clock::time_point deadline) {
  struct Registered {
    FramedTcpStream::Writer& w;
    ~Registered() { w.waiter = nullptr; }
  } registered{w};
  while (w.writing) {
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    w.waiter = &timer;
    timer.expires_at(deadline);
    (void)co_await timer.async_wait(use_tuple);
  }
  co_return true;
}

}  // namespace

asio::awaitable<Result<void>> FramedTcpStream::send_frame(Bytes frame) {
  const std::shared_ptr<Writer> w = writer_.get();
  const auto deadline =
      send_timeout_ms_ == 0 ? std::chrono::steady_clock::time_point::max() : deadline_after(send_timeout_ms_);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // A write whose caller gave up goes out whole before this frame.
  if (!co_await await_writer(*w, timer, deadline)) co_return fail(std::string(ELAPSED_TEXT));
  if (w->send.size() >= BUFFER_CAPACITY) {
    if (auto flushed = co_await drain(*w->connection, w->send); !flushed) co_return fail(flushed.error().message);
  }
  // Sealed only now, so that a frame that never left used no nonce.
  auto encoded = cipher_ ? encode_sealed(*cipher_, frame.span(), w->send) : codec_.encode(frame, w->send);
  frame = Bytes();  // its bytes are in the send buffer now
  if (!encoded) co_return fail(encoded.error().message);
  IoResult<void> written;
  if (send_timeout_ms_ == 0) {
    written = co_await write_out(*w);
  } else {
    w->writing = true;
    w->outcome.reset();
    asio::co_spawn(timer.get_executor(), write_task(w), asio::detached);
    if (!co_await await_writer(*w, timer, deadline)) co_return fail(std::string(ELAPSED_TEXT));
    written = std::move(*w->outcome);
  }
  if (!written) co_return fail(written.error().message);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> Stream::send(const rendezvous::RendezvousMessage& message) {
  auto encoded = message.encode();
  if (!encoded) co_return std::unexpected(encoded.error());
  co_return co_await send_bytes(Bytes(std::move(*encoded)));
}

asio::awaitable<std::optional<rendezvous::RendezvousMessage>> next_non_key_exchange_message(
    Stream& stream, std::optional<std::uint64_t> ms) {
  const std::uint64_t limit = ms.value_or(18'000);
  for (int read = 0; read < 2; ++read) {
    auto frame = co_await stream.next_timeout(limit);
    if (!frame || !*frame) co_return std::nullopt;
    auto message = rendezvous::RendezvousMessage::parse((*frame)->span());
    if (!message) co_return std::nullopt;
    if (message->member() == rendezvous::RendezvousMessage::Member::key_exchange) continue;
    co_return std::move(*message);
  }
  co_return std::nullopt;
}

// A WebRTC stream's frames as `ReadResult`s. A timed read keeps its result
// in `late` as TCP does: the data channel's read can be abandoned between
// messages without losing one.
struct WebRtcTransport {
  webrtc::WebRtcStream stream;
  std::optional<ReadResult> late;

  static ReadResult convert(std::optional<IoResult<BytesMut>> frame) {
    if (!frame) return ReadResult{};
    return ReadResult{std::move(*frame)};
  }
  asio::awaitable<ReadResult> next_frame() {
    if (late) {
      ReadResult frame = std::move(*late);
      late.reset();
      co_return frame;
    }
    co_return convert(co_await stream.next_frame());
  }
  asio::awaitable<int> read_to_late() {
    late = convert(co_await stream.next_frame());
    co_return 0;
  }
  asio::awaitable<ReadResult> next_frame_within(std::uint64_t ms) {
    if (!late) (void)co_await timeout(ms, read_to_late());
    if (!late) co_return ReadResult{};
    co_return co_await next_frame();
  }
  asio::awaitable<Result<void>> send_frame(Bytes frame) {
    auto sent = co_await stream.send_frame(std::move(frame));
    if (!sent) co_return fail(sent.error().message);
    co_return Result<void>{};
  }
};

Stream::Stream(FramedTcpStream tcp) : transport_(std::move(tcp)) {}
Stream::Stream(websocket::WebSocketStream ws)
    : transport_(std::make_unique<websocket::WebSocketStream>(std::move(ws))) {}
Stream::Stream(webrtc::WebRtcStream rtc)
    : transport_(std::make_unique<WebRtcTransport>(WebRtcTransport{std::move(rtc), std::nullopt})) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

websocket::WebSocketStream* Stream::websocket_transport() {
  auto* ws = std::get_if<std::unique_ptr<websocket::WebSocketStream>>(&transport_);
  return ws ? ws->get() : nullptr;
}

webrtc::WebRtcStream* Stream::webrtc_transport() {
  auto* rtc = std::get_if<std::unique_ptr<WebRtcTransport>>(&transport_);
  return rtc && *rtc ? &(*rtc)->stream : nullptr;
}

std::optional<Endpoint> Stream::local_address() const {
  if (const auto* tcp = std::get_if<FramedTcpStream>(&transport_)) return tcp->local_address();
  if (const auto* ws = std::get_if<std::unique_ptr<websocket::WebSocketStream>>(&transport_))
    return (*ws)->local_address();
  return std::nullopt;
}

namespace {

// The transport behind either kind of holder.
template <class T>
T& deref(T& t) {
  return t;
}
template <class T>
T& deref(std::unique_ptr<T>& t) {
  return *t;
}

}  // namespace

asio::awaitable<Result<void>> Stream::send_bytes(Bytes frame) {
  co_return co_await std::visit([&](auto& t) { return deref(t).send_frame(std::move(frame)); }, transport_);
}

asio::awaitable<ReadResult> Stream::next() {
  co_return co_await std::visit([](auto& t) { return deref(t).next_frame(); }, transport_);
}

// The read lands in `late_`, so that a frame completed just as the limit
// passed is not lost with the losing branch.
asio::awaitable<int> FramedTcpStream::read_to_late() {
  auto result = co_await read_frame();
  if (auto* read = std::get_if<ReadResult>(&result)) late_ = std::move(*read);
  co_return 0;
}

asio::awaitable<ReadResult> FramedTcpStream::next_frame_within(std::uint64_t ms) {
  if (!late_) (void)co_await timeout(ms, read_to_late());
  if (!late_) co_return ReadResult{};
  co_return co_await next_frame();
}

asio::awaitable<ReadResult> Stream::next_timeout(std::uint64_t ms) {
  co_return co_await std::visit([ms](auto& t) { return deref(t).next_frame_within(ms); }, transport_);
}

namespace {

Result<void> install_cipher(std::optional<zqp_common::tcp::StreamCipher>& slot, zqp_common::tcp::Key& secret, bool role,
                            const zqp_common::tcp::KeyExchangeTranscript& transcript) {
  switch (transcript.second_number) {
    case 0:
      slot.emplace(secret);
      return Result<void>{};
    case 1: {
      auto cipher = zqp_common::tcp::derive_session_keys(std::span<std::uint8_t, 32>(secret), role, transcript);
      if (!cipher) return std::unexpected(cipher.error());
      slot = std::move(*cipher);
      return Result<void>{};
    }
    default:
      return fail(fmt::format("unsupported key exchange version {}", transcript.second_number));
  }
}

}  // namespace

Result<void> Stream::install_key(zqp_common::tcp::Key secret, bool role, const zqp_common::tcp::KeyExchangeTranscript& transcript) {
  Result<void> result;
  if (auto* tcp = std::get_if<FramedTcpStream>(&transport_)) {
    result = install_cipher(tcp->cipher_, secret, role, transcript);
  } else if (auto* ws = websocket_transport()) {
    result = install_cipher(ws->cipher(), secret, role, transcript);
  } else if (auto* rtc = webrtc_transport()) {
    // Frames on WebRTC stay unsealed: the channel's own DTLS protects them.
    switch (transcript.second_number) {
      case 0:
        rtc->key_installed->store(true);
        break;
      case 1:
        result = fail("key exchange version 1 does not apply to WebRTC");
        break;
      default:
        result = fail(fmt::format("unsupported key exchange version {}", transcript.second_number));
    }
  }
  sodium_memzero(secret.data(), secret.size());
  return result;
}

}  // namespace zqp_common::stream
