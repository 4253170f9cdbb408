#include "bytes_codec.h"

#include <algorithm>

namespace zqp_common {

namespace {

// The front of a buffer as a frame, cut where the frame is made: the cut
// writes straight into the result instead of into a temporary that is then
// copied, whose reads would wait on the cut's own stores.
struct Cut {
  BytesMut& buffer;
  size_t n;
  operator BytesMut() const { return buffer.split_to(n); }
};

IoResult<std::optional<BytesMut>> frame_of(BytesMut& buffer, size_t n) {
  return IoResult<std::optional<BytesMut>>(std::in_place, std::in_place, Cut{buffer, n});
}

}  // namespace

IoResult<std::optional<BytesMut>> BytesCodec::decode_other(BytesMut& buffer) {
  if (raw_) {
    if (buffer.empty()) return std::nullopt;
    return frame_of(buffer, buffer.size());
  }
  if (!awaited_) {
    if (buffer.empty()) return std::nullopt;
    const size_t n = (buffer[0] & 3u) + 1;
    if (buffer.size() < n) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint32_t>(buffer[i]) << (8 * i);
    const size_t length = v >> 2;
    if (length > max_packet_length_) return io_fail(IoErrorKind::InvalidData, "Too big packet");
    buffer.advance(n);
    // Room for what is still missing, but never more than one step ahead of
    // the bytes that actually arrived.
    const size_t missing = length > buffer.size() ? length - buffer.size() : 0;
    const size_t want = std::min(missing, RESERVE_STEP);
    if (buffer.free_capacity() < want) buffer.reserve(want);
    awaited_ = length;
    update_fast_bound();
  }
  if (buffer.size() < *awaited_) return std::nullopt;
  const size_t length = *awaited_;
  awaited_.reset();
  update_fast_bound();
  return frame_of(buffer, length);
}

IoResult<void> BytesCodec::encode_other(std::span<const uint8_t> payload, BytesMut& buffer) const {
  if (raw_) {
    buffer.extend(payload);
    return {};
  }
  const size_t length = payload.size();
  const size_t n = header_size(length);
  if (n == 0) return io_fail(IoErrorKind::InvalidInput, "Overflow");
  // Room for both in one step, with room to slide a fresh frame off the
  // copy cliff (see BytesMut); then header and payload go straight in.
  buffer.reserve(n + length + (length >= COPY_CLIFF_MIN ? COPY_CLIFF_DISTANCE : 0));
  buffer.place_for_copy(n, payload.data(), length);
  uint8_t* const at = buffer.spare().data();
  write_header(length, n, at);
  detail::copy_bytes(at + n, payload.data(), length);
  buffer.commit(n + length);
  return {};
}

}  // namespace zqp_common
