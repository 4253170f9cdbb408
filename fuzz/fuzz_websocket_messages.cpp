// Any bytes as what a WebSocket server sends: first as its reply to the
// opening handshake (a refused upgrade becomes its error text), then, after
// a well-formed upgrade, as the frames that follow, read through the stream
// with and without a cipher installed. The input's text is also a URL.
#include <cstdlib>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/sha.h>

#include "base64.h"
#include "fuzz_memory_stream.h"
#include "log.h"
#include "websocket.h"

using namespace zqp_common;
namespace beast = boost::beast;
namespace asio = boost::asio;

namespace {

// The stream logs every read error; here that is only noise.
struct Quiet final : log::Sink {
  bool enabled(log::Level, std::string_view) const override { return false; }
  void write(const log::Record&) override {}
};

// Answers the client's opening request with a valid upgrade, then serves
// the fuzz bytes in chunks; writes (the request, pongs, a close) are dropped.
class UpgradedPeer final : public stream::ByteStream {
 public:
  UpgradedPeer(const uint8_t* data, size_t size, size_t chunk) : frames_(data, size, chunk) {}
  asio::awaitable<IoResult<size_t>> read_some(std::span<uint8_t> into) override {
    if (reply_pos_ < reply_.size()) {
      const size_t n = std::min(into.size(), reply_.size() - reply_pos_);
      std::memcpy(into.data(), reply_.data() + reply_pos_, n);
      reply_pos_ += n;
      co_return n;
    }
    co_return co_await frames_.read_some(into);
  }
  asio::awaitable<IoResult<size_t>> write_some(std::span<const uint8_t> bytes) override {
    if (reply_.empty()) {
      request_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (request_.find("\r\n\r\n") != std::string::npos) reply_ = upgrade_reply();
    }
    co_return bytes.size();
  }
  asio::awaitable<IoResult<void>> flush() override { co_return IoResult<void>{}; }

 private:
  std::string upgrade_reply() const {
    const std::string_view name = "Sec-WebSocket-Key: ";
    const size_t at = request_.find(name);
    if (at == std::string::npos) std::abort();
    const std::string key = request_.substr(at + name.size(), request_.find("\r\n", at) - at - name.size());
    const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(joined.data()), joined.size(), digest);
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           base64::encode(std::span<const uint8_t>(digest, sizeof digest)) + "\r\n\r\n";
  }

  FuzzInputStream frames_;
  std::string request_;
  std::string reply_;
  size_t reply_pos_ = 0;
};

asio::awaitable<void> refused_upgrade(const uint8_t* data, size_t size, size_t chunk) {
  const auto executor = co_await asio::this_coro::executor;
  websocket::WsConnection ws(websocket::AsyncByteStream(executor, std::make_unique<FuzzInputStream>(data, size, chunk)));
  beast::websocket::response_type response;
  auto [ec] = co_await ws.async_handshake(response, "127.0.0.1", "/ws/id", asio::as_tuple(asio::use_awaitable));
  if (ec == beast::websocket::error::upgrade_declined) {
    const std::string text = websocket::detail::http_error_text(response);
    if (!text.starts_with("HTTP error: ")) std::abort();
  }
}

asio::awaitable<void> frames(const uint8_t* data, size_t size, size_t chunk, bool cipher) {
  const auto executor = co_await asio::this_coro::executor;
  auto ws = std::make_unique<websocket::WsConnection>(
      websocket::AsyncByteStream(executor, std::make_unique<UpgradedPeer>(data, size, chunk)));
  ws->read_message_max(BytesCodec::MAX_FRAME_LENGTH);
  beast::websocket::response_type response;
  auto [ec] = co_await ws->async_handshake(response, "127.0.0.1", "/ws/id", asio::as_tuple(asio::use_awaitable));
  if (ec) std::abort();  // the peer's upgrade is well-formed
  websocket::WebSocketStream stream(websocket::Connection{std::move(ws), {}}, 0);
  if (cipher) stream.cipher().emplace(tcp::Key{});
  for (int i = 0; i < 64; ++i) {
    auto frame = co_await stream.next_frame();
    if (!frame) break;  // ended or closed
    if (!*frame) {
      if ((*frame).error().message.empty()) std::abort();
      if (cipher && (*frame).error().message == "WebSocket text frame received after encryption was enabled") continue;
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (log::set_sink(std::make_shared<Quiet>()), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const bool proxy : {false, true}) {
    auto url = websocket::detail::parse_ws_url(text, proxy);
    if (url && (url->host.empty() || !url->target.starts_with('/'))) std::abort();
  }
  const size_t chunk = 1 + data[0] % 32;
  const bool cipher = data[0] & 0x80;
  run_fuzz_task(refused_upgrade(data + 1, size - 1, chunk));
  run_fuzz_task(frames(data + 1, size - 1, chunk, cipher));
  return 0;
}
