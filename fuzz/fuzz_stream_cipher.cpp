// Opening frames from a peer: arbitrary frames never crash, short frames pass
// unopened without counting, a failed open keeps the bytes, and frames sealed
// by the matching side open in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tcp/stream_cipher.h"

using zqp_common::BytesMut;
using zqp_common::tcp::Key;
using zqp_common::tcp::StreamCipher;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Key key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 3);
  StreamCipher rx(key);
  StreamCipher tx(key);
  size_t pos = 0;
  uint64_t counted = 0;
  while (pos < size) {
    const size_t len = data[pos] % 64;
    const bool genuine = data[pos] & 0x40;
    ++pos;
    const size_t n = len < size - pos ? len : size - pos;
    BytesMut frame;
    if (genuine) {
      // The peer seals these; the reader's counter must be in step to open.
      while (tx.send_counter() < rx.receive_counter()) (void)tx.seal({});
      frame = tx.seal(std::span(data + pos, n));
    } else {
      frame = BytesMut::copy_from(std::span(data + pos, n));
    }
    const std::string before(frame.view());
    auto r = rx.open(frame);
    if (before.size() >= 2) ++counted;
    if (rx.receive_counter() != counted) std::abort();
    if (before.size() <= 1 && (!r || frame.view() != before)) std::abort();
    if (!r && frame.view() != before) std::abort();
    if (r && before.size() >= 2 && frame.size() != before.size() - 16) std::abort();
    if (genuine && tx.send_counter() == rx.receive_counter() &&
        (!r || frame.view() != std::string_view(reinterpret_cast<const char*>(data + pos), n)))
      std::abort();
    pos += n;
  }
  return 0;
}
