// A peer that checks a run of numbered frames, and the client side that
// sends them with a short send timeout until one times out: every frame,
// the one given up included, must arrive whole, once and in order.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bytes_codec.h"
#include "stream.h"
#include "support/loopback.h"

namespace connect_test {

inline constexpr std::size_t JUDGED_FRAME = 5000;  // below the proxy buffer's 8,192 bytes

inline zqp_common::Bytes judged_frame(std::uint32_t index) {
  std::vector<std::uint8_t> bytes(JUDGED_FRAME);
  std::memcpy(bytes.data(), &index, sizeof index);
  for (std::size_t i = sizeof index; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(index + i);
  return zqp_common::Bytes(std::move(bytes));
}

// Set by the sender once a send timed out: the judge starts reading then.
inline bool& sender_timed_out() {
  static bool flag = false;
  return flag;
}

// Reads nothing until the sender timed out (at most 30 s), then decodes
// frames up to an empty one and answers with one frame: how many came and
// whether each was the next.
template <class S>
asio::awaitable<void> judge_frames(S& s) {
  asio::steady_timer t(s.get_executor());
  for (int i = 0; i < 3000 && !sender_timed_out(); ++i) {
    t.expires_after(std::chrono::milliseconds(10));
    co_await t.async_wait(use_tuple);
  }
  zqp_common::BytesCodec codec;
  zqp_common::BytesMut in(1 << 16);
  std::uint32_t count = 0;
  bool intact = true;
  while (true) {
    in.reserve(1 << 16);
    auto [ec, n] = co_await s.async_read_some(asio::buffer(in.spare().data(), in.spare().size()), use_tuple);
    if (ec) co_return;
    in.commit(n);
    bool ended = false;
    while (true) {
      auto frame = codec.decode(in);
      if (!frame) co_return;  // the stream is garbage
      if (!*frame) break;
      if ((*frame)->empty()) {
        ended = true;
        break;
      }
      intact = intact && (*frame)->view() == judged_frame(count).view();
      ++count;
    }
    if (ended) break;
  }
  const std::string report = fmt::format("{} frames {}", count, intact ? "intact" : "broken");
  zqp_common::BytesMut out;
  (void)codec.encode(zqp_common::Bytes::copy_from(report), out);
  co_await asio::async_write(s, asio::buffer(out.data(), out.size()), use_tuple);
  t.expires_after(std::chrono::seconds(10));
  co_await t.async_wait(use_tuple);
}

// Sends numbered frames with a 20 ms send timeout until one times out (the
// judge reads nothing before),
// then the empty end frame without a limit. Returns the first error, the
// number of frames handed over, and the peer's report.
inline asio::awaitable<std::vector<std::string>> send_until_timeout(zqp_common::stream::Stream& stream) {
  std::vector<std::string> out;
  sender_timed_out() = false;
  stream.tcp_transport()->set_send_timeout_ms(20);
  std::uint32_t sent = 0;
  std::string error = "no timeout";
  for (; sent < 40'000; ++sent) {
    zqp_common::Bytes frame = judged_frame(sent);
    auto r = co_await stream.send_bytes(std::move(frame));
    if (!r) {
      error = r.error().message;
      ++sent;  // given up, but it goes out
      sender_timed_out() = true;
      break;
    }
  }
  out.push_back(error);
  stream.tcp_transport()->set_send_timeout_ms(0);
  zqp_common::Bytes empty;
  auto end = co_await stream.send_bytes(std::move(empty));
  out.push_back(end ? "end sent" : end.error().message);
  auto report = co_await stream.next_timeout(10'000);
  if (!report) out.push_back("no report");
  else if (!*report) out.push_back("error: " + report->error().message);
  else out.push_back(std::string((*report)->view()));
  out.push_back(fmt::format("{} frames intact", sent));
  co_return out;
}

}  // namespace connect_test
