// Byte streams that the transports stand on: a plain TCP socket, a socket
// behind a read buffer (what a proxy handshake leaves), or a TLS session.
// The framed `Stream` sits on top of any of them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zqp_common::stream {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

enum class IoErrorKind { InvalidData, InvalidInput, TimedOut, WriteZero, BrokenPipe, Other };

// A transport failure: a kind and a text.
struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  static IoError from(const boost::system::error_code& ec);
  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

// Both directions of a connection. Reads and writes suspend the calling task;
// a read of 0 bytes means the other side ended its output.
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) = 0;
  virtual asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) = 0;
  // Writes everything still buffered inside the stream.
  virtual asio::awaitable<IoResult<void>> flush() = 0;
};

// Writes all bytes; a write that accepts 0 bytes fails with kind write-zero.
asio::awaitable<IoResult<void>> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes,
                                          std::string_view zero_text = "failed to write whole buffer");

class TcpByteStream final : public ByteStream {
 public:
  explicit TcpByteStream(tcp::socket socket) : socket_(std::move(socket)) {}
  asio::awaitable<IoResult<std::size_t>> read_some(std::span<std::uint8_t> into) override;
  asio::awaitable<IoResult<std::size_t>> write_some(std::span<const std::uint8_t> bytes) override;
  asio::awaitable<IoResult<void>> flush() override;
  tcp::socket& socket() { return socket_; }

 private:
  tcp::socket socket_;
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

}  // namespace zqp_common::stream
