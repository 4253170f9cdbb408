// Frame codec of every TCP stream and of the local IPC channel: a 1- to
// 4-byte little-endian length header followed by the payload. The codec works
// on its owner's receive and send buffers and keeps no buffers of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "bytes.h"
#include "io_error.h"

namespace zqp_common {

class BytesCodec {
 public:
  // Largest payload a header can announce: 2^30 - 1.
  static constexpr size_t MAX_FRAME_LENGTH = 0x3FFF'FFFF;
  // A header never makes the receive buffer grow by more than this at once.
  static constexpr size_t RESERVE_STEP = 0x40000;

  // A frame, or nullopt while more bytes are needed. A frame is split off the
  // front of `buffer` and shares its storage.
  IoResult<std::optional<BytesMut>> decode(BytesMut& buffer);
  // Appends header and payload to `buffer`; nothing is appended on failure.
  IoResult<void> encode(const Bytes& payload, BytesMut& buffer) const { return encode(payload.span(), buffer); }
  IoResult<void> encode(std::span<const uint8_t> payload, BytesMut& buffer) const;

  // Every chunk is one frame, with no header.
  void set_raw(bool raw) { raw_ = raw; }
  bool raw() const { return raw_; }
  // Largest payload that decode accepts; encode does not consult it.
  void set_max_packet_length(size_t n) { max_packet_length_ = n; }
  size_t max_packet_length() const { return max_packet_length_; }
  // Payload length still awaited after a header, if any.
  std::optional<size_t> awaited_length() const { return awaited_; }

  // Header size for a payload of `length` bytes (1 to 4), or 0 when too long.
  static size_t header_size(size_t length);

 private:
  std::optional<size_t> awaited_;
  bool raw_ = false;
  size_t max_packet_length_ = std::numeric_limits<size_t>::max();
};

}  // namespace zqp_common
