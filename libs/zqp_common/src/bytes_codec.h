// Frame codec of every TCP stream and of the local IPC channel: a 1- to
// 4-byte little-endian length header followed by the payload. The codec works
// on its owner's receive and send buffers and keeps no buffers of its own.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  IoResult<std::optional<BytesMut>> decode(BytesMut& buffer) {
    // A whole frame at the front with nothing awaited (the usual case): cut
    // at once, straight into the result.
    size_t n, length;
    if (whole_frame(buffer, n, length)) return IoResult<std::optional<BytesMut>>(std::in_place, buffer.split_after(n, length));
    return decode_other(buffer);
  }
  // The usual case of `decode` alone, with no result to build and read back:
  // a whole frame at the front of `buffer` with nothing awaited is cut into
  // `frame` (true). Otherwise nothing changes (false), and `decode` takes
  // what is left: a frame not yet whole, a raw codec, a frame too long.
  bool decode_whole(BytesMut& buffer, BytesMut& frame) {
    size_t n, length;
    if (!whole_frame(buffer, n, length)) return false;
    frame = buffer.split_after(n, length);
    return true;
  }
  // Appends header and payload to `buffer`; nothing is appended on failure.
  IoResult<void> encode(const Bytes& payload, BytesMut& buffer) const { return encode(payload.span(), buffer); }
  IoResult<void> encode(std::span<const uint8_t> payload, BytesMut& buffer) const {
    const size_t length = payload.size();
    const size_t n = header_size(length);
    if (raw_ || n == 0) [[unlikely]]
      return encode_other(payload, buffer);
    // A large frame into a drained buffer of its own: header and payload at
    // the front of its storage, the payload off the copy cliff. Nothing waits
    // on the copy (the length is committed first) and everything else is out
    // of line: little runs beside a copy this large, so every instruction
    // around it counts.
    if (uint8_t* const to = buffer.start_over_for_copy(n, payload.data(), length)) [[likely]] {
      write_header_word(length, n, to - n);
      buffer.commit(n + length);
      std::memcpy(to, payload.data(), length);
      return {};
    }
    return encode_other(payload, buffer);
  }

  // Every chunk is one frame, with no header.
  void set_raw(bool raw) {
    raw_ = raw;
    update_fast_bound();
  }
  bool raw() const { return raw_; }
  // Largest payload that decode accepts; encode does not consult it.
  void set_max_packet_length(size_t n) {
    max_packet_length_ = n;
    update_fast_bound();
  }
  size_t max_packet_length() const { return max_packet_length_; }
  // Payload length still awaited after a header, if any.
  std::optional<size_t> awaited_length() const { return awaited_; }

  // Header size for a payload of `length` bytes (1 to 4), or 0 when too long.
  static size_t header_size(size_t length) {
    if (length <= 0x3F) return 1;
    if (length <= 0x3FFF) return 2;
    if (length <= 0x3F'FFFF) return 3;
    if (length <= MAX_FRAME_LENGTH) return 4;
    return 0;
  }
  // Writes at `at` the header of a payload of `length` bytes, which is
  // `header_size(length)` bytes long (not 0): the length shifted past the
  // 2-bit field of the header's size less one, little-endian.
  static void write_header(size_t length, size_t header_size, uint8_t* at) {
    const auto v = static_cast<uint32_t>(length << 2) | static_cast<uint32_t>(header_size - 1);
    for (size_t i = 0; i < header_size; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  // The bits of a header read as a 4-byte word that are its own, by its
  // 2-bit size field.
  static constexpr uint32_t HEADER_MASK[4] = {0xFF, 0xFFFF, 0xFF'FFFF, 0xFFFF'FFFF};
  static uint32_t little_endian_word(const uint8_t* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
  }
  // `write_header` in one store, for at least four bytes of room at `at`
  // (the bytes past the header are the payload's, written next).
  static void write_header_word(size_t length, size_t header_size, uint8_t* at) {
    uint32_t v = static_cast<uint32_t>(length << 2) | static_cast<uint32_t>(header_size - 1);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(at, &v, 4);
  }

  // Whether `buffer` starts with a whole frame that may be cut at once: its
  // header's size `n` and its payload's `length`. With four bytes at hand the
  // header is read in one load; `fast_bound_` is 0 for a raw codec or while a
  // payload is awaited.
  bool whole_frame(const BytesMut& buffer, size_t& n, size_t& length) const {
    const size_t size = buffer.size();
    if (size < 4) return false;
    const uint32_t v = little_endian_word(buffer.data());
    n = (v & 3u) + 1;
    length = (v & HEADER_MASK[v & 3u]) >> 2;
    return length < fast_bound_ && size - n >= length;
  }

  // The other cases of `decode` and `encode`: a raw codec, a header or frame
  // not yet whole, a frame too long; and a frame appended to a buffer that
  // holds bytes, shares its storage or is too small.
  IoResult<std::optional<BytesMut>> decode_other(BytesMut& buffer);
  IoResult<void> encode_other(std::span<const uint8_t> payload, BytesMut& buffer) const;

  // One more than the longest payload that `decode` may cut at once: 0 when
  // raw or awaiting a payload, so that its fast path checks one bound.
  void update_fast_bound() {
    fast_bound_ = raw_ || awaited_ ? 0 : std::min(max_packet_length_, MAX_FRAME_LENGTH) + 1;
  }

  size_t fast_bound_ = MAX_FRAME_LENGTH + 1;
  std::optional<size_t> awaited_;
  bool raw_ = false;
  size_t max_packet_length_ = std::numeric_limits<size_t>::max();
};

}  // namespace zqp_common
