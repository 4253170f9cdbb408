#include "ipc/connection.h"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "text.h"
#include "timeout.h"

namespace libkelvoran::ipc {

namespace {
constexpr std::size_t BUFFER_ROOM = 8192;
constexpr std::size_t KEPT_TEXT_CAPACITY = 64 * 1024;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

std::string os_error_text(const boost::system::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

Connection::Connection(UnixSocket socket)
    : socket_(std::move(socket)), read_buf_(BUFFER_ROOM), write_buf_(BUFFER_ROOM) {}

void Connection::close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

asio::awaitable<Result<void>> Connection::send(const Data& data) {
  if (auto written = data.write_json(send_text_); !written) co_return std::unexpected(written.error());
  auto sent = co_await send_payload(send_text_);
  // A rare large message does not stay allocated for the connection's life.
  if (send_text_.capacity() > KEPT_TEXT_CAPACITY) send_text_ = std::string();
  co_return sent;
}

asio::awaitable<Result<void>> Connection::send_payload(std::string_view payload) {
  if (write_buf_.size() >= BUFFER_ROOM) {
    if (auto r = co_await flush_frames(); !r) co_return r;
  }
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
  auto encoded = codec_.encode(bytes, write_buf_);
  if (!encoded) co_return std::unexpected(encoded.error().to_error());
  co_return co_await flush_frames();
}

asio::awaitable<Result<void>> Connection::flush_frames() {
  while (!write_buf_.empty()) {
    auto [ec, n] = co_await socket_.async_write_some(asio::buffer(write_buf_.data(), write_buf_.size()), use_tuple);
    if (ec) co_return zqp_common::fail(os_error_text(ec));
    if (n == 0) co_return zqp_common::fail("failed to write frame to transport");
    write_buf_.advance(n);
  }
  co_return Result<void>{};
}

asio::awaitable<Result<std::optional<zqp_common::BytesMut>>> Connection::read_frame() {
  if (errored_) {
    errored_ = false;
    co_return std::optional<zqp_common::BytesMut>{};
  }
  for (;;) {
    // A whole frame at the front (the usual case) is cut at once.
    zqp_common::BytesMut whole;
    if (codec_.decode_whole(read_buf_, whole)) {
      frame_deadline_.reset();
      co_return std::optional<zqp_common::BytesMut>(std::move(whole));
    }
    auto frame = codec_.decode(read_buf_);
    if (!frame) {
      errored_ = true;
      // The codec's only refusal of a header: a length past the bound.
      frame_fault_ = FrameFault::TooLarge;
      co_return std::unexpected(frame.error().to_error());
    }
    if (*frame) {
      frame_deadline_.reset();
      co_return std::move(*frame);
    }
    if (eof_) {
      if (read_buf_.empty() && !codec_.awaited_length()) co_return std::optional<zqp_common::BytesMut>{};
      errored_ = true;
      read_buf_ = zqp_common::BytesMut(BUFFER_ROOM);
      codec_ = zqp_common::BytesCodec{};
      co_return zqp_common::fail("bytes remaining on stream");
    }
    if (read_buf_.free_capacity() < 1024) read_buf_.reserve(BUFFER_ROOM);
    auto spare = read_buf_.spare();
    const bool partial = !read_buf_.empty() || codec_.awaited_length();
    boost::system::error_code ec;
    std::size_t n = 0;
    if (partial_limit_ms_ > 0 && partial) {
      // A frame begun and never finished would hold its buffer for good.
      const auto now = std::chrono::steady_clock::now();
      if (!frame_deadline_) frame_deadline_ = now + std::chrono::milliseconds(partial_limit_ms_);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*frame_deadline_ - now).count();
      std::optional<std::tuple<boost::system::error_code, std::size_t>> read;
      if (left > 0) {
        auto within = co_await zqp_common::timeout(
            static_cast<std::uint64_t>(left), socket_.async_read_some(asio::buffer(spare.data(), spare.size()), use_tuple));
        if (within) read = *within;
      }
      if (!read) {
        errored_ = true;
        frame_fault_ = FrameFault::TooSlow;
        co_return zqp_common::fail("the rest of a frame did not arrive in time");
      }
      std::tie(ec, n) = *read;
    } else {
      std::tie(ec, n) = co_await socket_.async_read_some(asio::buffer(spare.data(), spare.size()), use_tuple);
    }
    if (ec == asio::error::eof) {
      eof_ = true;
      continue;
    }
    if (ec == asio::error::operation_aborted) co_return zqp_common::fail(os_error_text(ec));  // a time-out; nothing lost
    if (ec) {
      errored_ = true;
      co_return zqp_common::fail(os_error_text(ec));
    }
    read_buf_.commit(n);
  }
}

asio::awaitable<Result<std::optional<Data>>> Connection::next() {
  auto frame = co_await read_frame();
  if (!frame) co_return std::unexpected(frame.error());
  if (!*frame) co_return zqp_common::fail("reset by the peer");
  co_return decode_frame((*frame)->view());
}

asio::awaitable<Result<std::optional<Data>>> Connection::next_timeout(std::uint64_t ms) {
  auto result = co_await zqp_common::timeout(ms, next());
  if (!result) co_return zqp_common::fail(std::string(zqp_common::ELAPSED_TEXT));
  co_return std::move(*result);
}

}  // namespace libkelvoran::ipc
