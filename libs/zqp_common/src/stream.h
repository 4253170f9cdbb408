// Byte streams that the transports stand on: a plain TCP socket, a socket
// behind a read buffer (what a proxy handshake leaves), or a TLS session;
// the framed TCP transport; and `Stream`, the one connection type over TCP,
// WebSocket or WebRTC.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "bytes.h"
#include "bytes_codec.h"
#include "io_error.h"
#include "rendezvous/rendezvous_message.h"
#include "tcp/stream_cipher.h"

namespace zqp_common::websocket {
class WebSocketStream;
}
namespace zqp_common::webrtc {
struct WebRtcStream;
}

namespace zqp_common::stream {

namespace asio = boost::asio;
using Endpoint = asio::ip::tcp::endpoint;

using zqp_common::IoError;
using zqp_common::IoErrorKind;
using zqp_common::IoResult;

// The I/O error of a failed socket or TLS operation.
IoError io_error(const boost::system::error_code& ec);

// Both directions of a connection. Reads and writes suspend the calling task;
// a read of 0 bytes means the other side ended its output.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
  virtual asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Writes everything still buffered inside the stream.
  virtual asio::awaitable<IoResult<void>> flush() = 0;
  // Closes the connection at once; pending reads and writes then fail.
  virtual void close() {}
};

// Writes all bytes; a write that accepts 0 bytes fails with kind write-zero.
asio::awaitable<IoResult<void>> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes,
                                          std::string_view zero_text = "failed to write whole buffer");

class TcpByteStream final : public ByteStream {
 public:
  explicit TcpByteStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) override;
  asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override;
  asio::awaitable<IoResult<void>> flush() override;
  void close() override;
  asio::ip::tcp::socket& socket() { return socket_; }

 private:
  asio::ip::tcp::socket socket_;
};

// A stream behind a read buffer and a write buffer (8,192 bytes each way by
// default). Bytes already read past what a handshake consumed stay in the
// read buffer and are the first ones the next reader gets.
class BufferedByteStream final : public ByteStream {
 public:
  static constexpr std::size_t CAPACITY = 8192;

  explicit BufferedByteStream(std::unique_ptr<ByteStream> inner, std::size_t capacity = CAPACITY);
  asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) override;
  asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override;
  asio::awaitable<IoResult<void>> flush() override;
  void close() override { inner_->close(); }

  // Reads one line, up to and including its LF, appending it to `line`, but
  // never more than `limit` bytes; 0 appended bytes means end of input.
  asio::awaitable<IoResult<std::size_t>> read_line(std::string& line, std::size_t limit);

  std::size_t buffered() const { return read_end_ - read_pos_; }
  ByteStream& inner() { return *inner_; }

 private:
  asio::awaitable<IoResult<std::size_t>> fill();

  std::unique_ptr<ByteStream> inner_;
  std::vector<std::uint8_t> read_buf_;
  std::size_t read_pos_ = 0;
  std::size_t read_end_ = 0;
  std::vector<std::uint8_t> write_buf_;
  std::size_t capacity_;
};

// What a frame read answers: nothing when the transport ended, else a frame
// (opened when a cipher is installed) or an I/O error.
using ReadResult = std::optional<IoResult<BytesMut>>;

// A TCP connection (or proxy tunnel) cut into frames by `BytesCodec`, sealed
// by its `StreamCipher` once a key is installed. Used by one task at a time.
//
// A write is never cancelled half-way: below the frames may sit a proxy's
// write buffer or a TLS session, which cannot take it. With a send timeout
// the write runs as a task of its own that the caller stops waiting for at
// the limit; the rest of that frame goes out before the next frame's first
// byte. Such a stream is used on the executor it was connected on, and
// dropping it closes the connection, which ends a write still running.
class FramedTcpStream {
 public:
  static constexpr std::size_t BUFFER_CAPACITY = 8192;

  FramedTcpStream(std::unique_ptr<ByteStream> connection, Endpoint local_address);
  FramedTcpStream(FramedTcpStream&&) noexcept = default;
  FramedTcpStream& operator=(FramedTcpStream&&) noexcept = default;
  ~FramedTcpStream() = default;

  // The next frame, without a limit. A read cancelled while it waits keeps
  // every byte already received for the next call.
  asio::awaitable<ReadResult> next_frame();
  // The same within `ms`; a frame completed as the limit passes is kept for
  // the next call.
  asio::awaitable<ReadResult> next_frame_within(std::uint64_t ms);
  asio::awaitable<Result<void>> send_frame(Bytes frame);

  std::optional<zqp_common::tcp::StreamCipher>& cipher() { return cipher_; }
  const Endpoint& local_address() const { return local_address_; }
  std::uint64_t send_timeout_ms() const { return send_timeout_ms_; }
  void set_send_timeout_ms(std::uint64_t ms) { send_timeout_ms_ = ms; }
  // Frames announcing more than `n` bytes fail before any of it is read.
  void set_max_frame_length(std::size_t n) { codec_.set_max_packet_length(n); }
  ByteStream& connection() { return *connection_; }

  // The send buffer and the state of a write task, shared with that task.
  struct Writer;

 private:
  struct Cancelled {};
  asio::awaitable<std::variant<ReadResult, Cancelled>> read_frame();
  asio::awaitable<int> read_to_late();

  // Closes the connection when the stream goes while a write still runs.
  class WriterHandle {
   public:
    explicit WriterHandle(std::shared_ptr<Writer> writer) : writer_(std::move(writer)) {}
    WriterHandle(WriterHandle&&) noexcept = default;
    WriterHandle& operator=(WriterHandle&& other) noexcept;
    ~WriterHandle();
    Writer& operator*() const { return *writer_; }
    const std::shared_ptr<Writer>& get() const { return writer_; }

   private:
    void release();
    std::shared_ptr<Writer> writer_;
  };

  friend class Stream;
  std::shared_ptr<ByteStream> connection_;
  BytesCodec codec_;
  BytesMut receive_;
  WriterHandle writer_;
  bool eof_ = false;
  bool readable_ = false;
  bool has_errored_ = false;
  Endpoint local_address_;
  std::optional<zqp_common::tcp::StreamCipher> cipher_;
  std::uint64_t send_timeout_ms_ = 0;
  // A read result that arrived after its caller stopped waiting.
  std::optional<ReadResult> late_;
};

// A WebRTC stream with what a timed read leaves behind.
struct WebRtcTransport;

// The one connection type the service talks to servers over: TCP,
// WebSocket or WebRTC. Releasing it releases the transport (a WebRTC session
// then closes in the background once no other stream uses it).
class Stream {
 public:
  using Transport = std::variant<FramedTcpStream, std::unique_ptr<websocket::WebSocketStream>,
                                 std::unique_ptr<WebRtcTransport>>;

  explicit Stream(FramedTcpStream tcp);
  explicit Stream(websocket::WebSocketStream ws);
  explicit Stream(webrtc::WebRtcStream rtc);
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  // Encodes the message and sends it as one frame.
  asio::awaitable<Result<void>> send(const rendezvous::RendezvousMessage& message);
  // Sends one frame.
  asio::awaitable<Result<void>> send_bytes(Bytes frame);
  // Waits at most `ms` for the next frame: nothing when the limit passed or
  // the stream ended. A frame that arrives as the limit passes is kept for
  // the next read.
  asio::awaitable<ReadResult> next_timeout(std::uint64_t ms);
  asio::awaitable<ReadResult> next();

  // Installs the cipher that the key exchange agreed on: version 0 a
  // single-key cipher, version 1 the derived two-key one (the version is the
  // transcript's second number). WebRTC frames stay unsealed: version 0 only
  // marks the key as installed, version 1 fails. The secret is wiped.
  Result<void> install_key(zqp_common::tcp::Key secret, bool role, const zqp_common::tcp::KeyExchangeTranscript& transcript);

  // This side's address of the TCP connection (to the proxy when one is
  // used); none for WebRTC.
  std::optional<Endpoint> local_address() const;

  Transport& transport() { return transport_; }
  FramedTcpStream* tcp_transport() { return std::get_if<FramedTcpStream>(&transport_); }
  websocket::WebSocketStream* websocket_transport();
  webrtc::WebRtcStream* webrtc_transport();

 private:
  Transport transport_;
};

// The next message that is not a key exchange, reading at most twice with
// `ms` each (18,000 when absent). Nothing on time-out, end, read error or a
// frame that does not decode.
asio::awaitable<std::optional<rendezvous::RendezvousMessage>> next_non_key_exchange_message(
    Stream& stream, std::optional<std::uint64_t> ms = std::nullopt);

}  // namespace zqp_common::stream
