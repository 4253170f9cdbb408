#include "stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <cstring>

namespace zqp_common::stream {

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}

IoError IoError::from(const boost::system::error_code& ec) {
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
  if (ec) co_return std::unexpected(IoError::from(ec));
  co_return n;
}

asio::awaitable<IoResult<std::size_t>> TcpByteStream::write_some(std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await socket_.async_write_some(asio::buffer(bytes.data(), bytes.size()), use_tuple);
  if (ec) co_return std::unexpected(IoError::from(ec));
  co_return n;
}

asio::awaitable<IoResult<void>> TcpByteStream::flush() { co_return IoResult<void>{}; }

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

asio::awaitable<IoResult<void>> BufferedByteStream::flush() {
  std::span<const std::uint8_t> pending(write_buf_);
  while (!pending.empty()) {
    auto n = co_await inner_->write_some(pending);
    if (!n) co_return std::unexpected(n.error());
    if (*n == 0) co_return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write the buffered data"});
    pending = pending.subspan(*n);
  }
  write_buf_.clear();
  co_return co_await inner_->flush();
}

}  // namespace zqp_common::stream
