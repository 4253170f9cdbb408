// Any bytes as the data-channel messages of a WebRTC peer (each a 2-byte
// length and its bytes), read back as frames against a model of the
// fragment rules; and the input's text as a peer's ICE candidate JSON.
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "webrtc/endpoint.h"
#include "webrtc/fake_platform.h"
#include "webrtc/session.h"

using namespace zqp_common;
using namespace zqp_common::webrtc;
namespace asio = boost::asio;

namespace {

// What the read path must answer for the messages: frames, then the end or
// an error (its text), with the same reassembly rules.
struct Expected {
  std::vector<std::string> frames;
  std::string last;  // "end" or the error text
};

Expected model(const std::vector<std::string>& messages, size_t max) {
  Expected out;
  std::string pending;
  for (const auto& m : messages) {
    if (m.size() > READ_CHUNK) {
      out.last = "data channel read error: message of " + std::to_string(m.size()) + " bytes exceeds the read buffer";
      return out;
    }
    if (m.empty()) {
      out.last = "end";
      return out;
    }
    const auto h = static_cast<uint8_t>(m[0]);
    if (h != FRAG_END && h != FRAG_MORE) {
      out.last = "WebRTC fragment header " + std::to_string(h) + " is neither FRAG_END nor FRAG_MORE";
      return out;
    }
    if (h == FRAG_MORE && m.size() == 1) {
      out.last = "WebRTC FRAG_MORE fragment carries no payload";
      return out;
    }
    if (pending.size() + m.size() - 1 > max) {
      out.last = "WebRTC reassembled message exceeded maximum frame size";
      return out;
    }
    pending.append(m, 1);
    if (h == FRAG_END) out.frames.push_back(std::exchange(pending, {}));
  }
  out.last = "end";
  return out;
}

WebRtcStream open_stream(std::shared_ptr<FakeDataChannel> channel, size_t max) {
  WebRtcStream s;
  s.status = std::make_shared<StatusCell>();
  s.status->set(Open{});
  s.data_channel = std::make_shared<ChannelSlot>();
  s.data_channel->channel = std::move(channel);
  s.read_buffer = std::make_shared<ReadState>();
  s.bytes_received = std::make_shared<std::atomic<uint64_t>>(0);
  s.max_message_size = std::make_shared<std::atomic<size_t>>(max);
  return s;
}

asio::awaitable<void> check(std::vector<std::string> messages, size_t max) {
  auto channel = std::make_shared<FakeDataChannel>("bootstrap", DataChannelOptions{});
  channel->open();
  size_t total = 0;
  for (const auto& m : messages) {
    channel->deliver(m);
    total += m.size();
  }
  channel->end_input();
  WebRtcStream stream = open_stream(channel, max);
  const Expected want = model(messages, max);
  std::vector<BytesMut> kept;  // frames stay valid while later reads go on
  std::string last;
  while (last.empty()) {
    auto frame = co_await stream.next_frame();
    if (!frame) last = "end";
    else if (!*frame) last = frame->error().message;
    else kept.push_back(std::move(**frame));
  }
  if (last != want.last || kept.size() != want.frames.size()) std::abort();
  for (size_t i = 0; i < kept.size(); ++i)
    if (kept[i].view() != want.frames[i]) std::abort();
  if (stream.bytes_received->load() > total) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  (void)parse_candidate_json(std::string_view(reinterpret_cast<const char*>(data), size));
  const size_t max = data[0] & 1 ? MAX_MESSAGE_SIZE : data[0] >> 1;
  std::vector<std::string> messages;
  for (size_t pos = 1; pos + 2 <= size;) {
    size_t length = data[pos] | size_t{data[pos + 1]} << 8;
    pos += 2;
    // A length with the top bit set stands for a message larger than a read takes.
    if (length & 0x8000) length = READ_CHUNK + (length & 0x7FFF);
    const size_t have = std::min(length, size - pos);
    std::string m(reinterpret_cast<const char*>(data) + pos, have);
    m.resize(length, '\0');
    messages.push_back(std::move(m));
    pos += have;
  }
  asio::io_context io;
  asio::co_spawn(io, check(std::move(messages), max), asio::detached);
  io.run();
  return 0;
}
