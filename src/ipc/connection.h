// One end of a local IPC channel: `Data` messages, one compact JSON text per
// length-prefixed frame, over a Unix-domain stream socket. Owned by one task;
// its operations never overlap and suspend instead of blocking.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "bytes.h"
#include "bytes_codec.h"
#include "error.h"
#include "ipc/data.h"
#include "ipc/decoder.h"  // decode_frame, the one decoding entry of a frame

namespace libkelvoran::ipc {

namespace asio = boost::asio;
using zqp_common::Error;
using zqp_common::Result;
using UnixSocket = asio::local::stream_protocol::socket;

class Connection {
 public:
  explicit Connection(UnixSocket socket);
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;

  // Success once the whole frame is handed to the socket.
  asio::awaitable<Result<void>> send(const Data& data);
  // A message, or none for an unreadable frame; an error when the stream
  // ends ("reset by the peer") or fails.
  asio::awaitable<Result<std::optional<Data>>> next();
  // As `next`, or "deadline has elapsed"; bytes already read are kept.
  asio::awaitable<Result<std::optional<Data>>> next_timeout(std::uint64_t ms);

  // One frame with any payload (tests and tools that send raw text).
  asio::awaitable<Result<void>> send_payload(std::string_view payload);

  // Largest frame payload a read accepts; a header announcing more fails it.
  void set_max_frame(std::size_t bytes) { codec_.set_max_packet_length(bytes); }
  // Once a frame has begun, the rest must arrive within `ms` (0: no limit);
  // otherwise the read fails and the connection is to be closed.
  void set_partial_frame_limit(std::uint64_t ms) { partial_limit_ms_ = ms; }

  // Why the last read refused the peer's bytes, when it was one of the
  // bounds above rather than the stream's end or a system error.
  enum class FrameFault { None, TooLarge, TooSlow };
  FrameFault frame_fault() const { return frame_fault_; }

  int native_handle() { return socket_.native_handle(); }
  UnixSocket& socket() { return socket_; }
  void close();

 private:
  // A frame; nullopt at a clean end of stream.
  asio::awaitable<Result<std::optional<zqp_common::BytesMut>>> read_frame();
  asio::awaitable<Result<void>> flush_frames();

  UnixSocket socket_;
  zqp_common::BytesCodec codec_;
  zqp_common::BytesMut read_buf_;
  zqp_common::BytesMut write_buf_;
  std::string send_text_;  // the JSON text of the message being sent, reused
  std::uint64_t partial_limit_ms_ = 0;
  std::optional<std::chrono::steady_clock::time_point> frame_deadline_;  // while a frame is partial
  bool eof_ = false;
  bool errored_ = false;
  FrameFault frame_fault_ = FrameFault::None;
};

// The text of an OS error as the connection reports it.
std::string os_error_text(const boost::system::error_code& ec);

}  // namespace libkelvoran::ipc
