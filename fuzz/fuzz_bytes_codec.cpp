// Frame decoder: the input, fed in chunks of varying size, must give the same
// frames and the same error as one reference pass over the whole input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes_codec.h"

using zqp_common::BytesCodec;
using zqp_common::BytesMut;

namespace {

struct Outcome {
  std::vector<std::string> frames;
  bool failed = false;
};

Outcome reference(const uint8_t* p, size_t n, size_t max) {
  Outcome out;
  size_t i = 0;
  while (i < n) {
    const size_t h = (p[i] & 3u) + 1;
    if (n - i < h) break;
    uint32_t v = 0;
    for (size_t k = 0; k < h; ++k) v |= uint32_t{p[i + k]} << (8 * k);
    const size_t len = v >> 2;
    if (len > max) {
      out.failed = true;
      break;
    }
    if (n - i - h < len) break;
    out.frames.emplace_back(reinterpret_cast<const char*>(p + i + h), len);
    i += h + len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t max = data[0] & 0x80 ? data[0] & 0x7F : SIZE_MAX;
  const uint8_t step = data[1];
  data += 2;
  size -= 2;
  const Outcome want = reference(data, size, max);

  BytesCodec codec;
  codec.set_max_packet_length(max);
  BytesMut rx(step % 4 == 0 ? 0 : 64);
  Outcome got;
  size_t pos = 0;
  while (pos < size && !got.failed) {
    const size_t chunk = 1 + (pos + step) % (step + 1);
    const size_t n = chunk < size - pos ? chunk : size - pos;
    rx.extend(std::span(data + pos, n));
    pos += n;
    for (;;) {
      auto r = codec.decode(rx);
      if (!r) {
        got.failed = true;
        break;
      }
      if (!*r) break;
      got.frames.emplace_back((*r)->view());
    }
  }
  if (got.frames != want.frames || got.failed != want.failed) std::abort();

  // Each frame encodes back to a frame that decodes to the same bytes.
  for (const auto& f : got.frames) {
    BytesMut wire;
    if (!BytesCodec().encode(zqp_common::Bytes::copy_from(f), wire)) std::abort();
    BytesCodec again;
    auto r = again.decode(wire);
    if (!r || !*r || (*r)->view() != f || !wire.empty()) std::abort();
  }
  return 0;
}
