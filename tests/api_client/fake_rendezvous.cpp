#include "fake_rendezvous.h"

#include <thread>

#include <httplib.h>
#include <sodium.h>

#include "base64.h"
#include "rendezvous/rendezvous_message.h"
#include "stream.h"
#include "support/loopback.h"

namespace api_test {

namespace asio = boost::asio;
using zqp_common::Bytes;
using zqp_common::rendezvous::KeyExchange;
using zqp_common::rendezvous::RendezvousMessage;
using zqp_common::rendezvous::TcpProxyRequest;
using zqp_common::rendezvous::TcpProxyResponse;

struct FakeRendezvous::Impl {
  FakeRendezvous* owner;
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
  asio::io_context io;
  std::optional<connect_test::Server> server;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<TcpProxyRequest> requests;
  std::vector<std::uint32_t> answered;

  Bytes sign(std::span<const std::uint8_t> content, const std::uint8_t* key) const {
    std::vector<std::uint8_t> out(content.size() + crypto_sign_BYTES);
    unsigned long long len = 0;
    crypto_sign(out.data(), &len, content.data(), content.size(), key);
    return Bytes::copy_from(std::span<const std::uint8_t>(out.data(), len));
  }

  static std::vector<std::uint8_t> params(std::span<const std::uint8_t> key, std::uint32_t version) {
    std::string p = "kvkx-params";
    p.push_back(0x0A);
    p.push_back(static_cast<char>(key.size()));
    p.append(reinterpret_cast<const char*>(key.data()), key.size());
    p.push_back(0x10);
    for (std::uint32_t v = version;; v >>= 7) {
      if (v < 0x80) {
        p.push_back(static_cast<char>(v));
        break;
      }
      p.push_back(static_cast<char>((v & 0x7F) | 0x80));
    }
    return {p.begin(), p.end()};
  }

  asio::awaitable<void> handle(asio::ip::tcp::socket socket) {
    const auto local = socket.local_endpoint();
    zqp_common::stream::Stream stream(zqp_common::stream::FramedTcpStream(
        std::make_unique<zqp_common::stream::TcpByteStream>(std::move(socket)), local));
    const Opening opening = owner->opening.load();
    if (opening == Opening::Close) co_return;
    if (opening == Opening::Silent) {
      (void)co_await stream.next_timeout(25'000);
      co_return;
    }
    if (opening == Opening::Plain) {
      zqp_common::rendezvous::RendezvousField24 other;
      const RendezvousMessage opener(std::move(other));
      if (!co_await stream.send(opener)) co_return;
    } else {
      std::array<std::uint8_t, 32> eph_public{}, eph_secret{};
      crypto_box_keypair(eph_public.data(), eph_secret.data());
      const std::uint32_t version = owner->version.load();
      KeyExchange kx;
      kx.version = version;
      std::vector<std::uint8_t> content(eph_public.begin(), eph_public.end());
      if (opening == Opening::LongContent) content.push_back(0);
      if (opening == Opening::TopBitNoParams) content[31] |= 0x80;
      std::array<std::uint8_t, 32> other_pk{};
      std::array<std::uint8_t, 64> other_sk{};
      crypto_sign_keypair(other_pk.data(), other_sk.data());
      const std::uint8_t* signer = opening == Opening::WrongSigner ? other_sk.data() : secret_key.data();
      kx.keys.push_back(sign(content, signer));
      if (opening == Opening::TwoKeys) kx.keys.push_back(sign(content, signer));
      if (owner->send_params.load() && opening != Opening::TopBitNoParams) {
        kx.signed_params = sign(params(eph_public, opening == Opening::ParamsMismatch ? version + 1 : version), signer);
      }
      const RendezvousMessage opener(std::move(kx));
      if (!co_await stream.send(opener)) co_return;
      auto frame = co_await stream.next_timeout(5000);
      if (!frame || !frame->has_value()) co_return;
      auto answer = RendezvousMessage::parse((*frame)->span());
      if (!answer || !answer->get<KeyExchange>()) co_return;
      const auto& keys = answer->get<KeyExchange>()->keys;
      if (keys.size() != 2 || keys[0].size() != 32 || keys[1].size() != 48) co_return;
      zqp_common::tcp::Key stream_key{};
      const std::array<std::uint8_t, 24> nonce{};
      if (crypto_box_open_easy(stream_key.data(), keys[1].data(), 48, nonce.data(), keys[0].data(), eph_secret.data()) != 0) {
        co_return;
      }
      {
        std::lock_guard lock(mutex);
        answered.push_back(answer->get<KeyExchange>()->version);
      }
      zqp_common::tcp::KeyExchangeTranscript transcript;
      transcript.first_public_key = Bytes::copy_from(std::span<const std::uint8_t>(eph_public));
      transcript.second_public_key = keys[0];
      transcript.first_number = version;
      transcript.second_number = answer->get<KeyExchange>()->version;
      if (!stream.install_key(stream_key, false, transcript)) co_return;
    }
    auto frame = co_await stream.next_timeout(20'000);
    if (!frame || !frame->has_value()) co_return;
    auto message = RendezvousMessage::parse((*frame)->span());
    if (!message || !message->get<TcpProxyRequest>()) co_return;
    TcpProxyRequest request = *message->get<TcpProxyRequest>();
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    TcpProxyResponse response = owner->reply;
    if (!owner->forward_to.empty()) {
      httplib::Client client(owner->forward_to);
      httplib::Headers headers;
      std::string content_type = "application/json";
      for (const auto& h : request.headers) {
        if (h.name == "Content-Type") content_type = h.value;
        else headers.emplace(h.name, h.value);
      }
      auto result = client.Post(request.path, headers, std::string(request.body.view()), content_type);
      response = TcpProxyResponse{};
      if (result) {
        response.field_1 = result->status;
        response.body = Bytes::copy_from(std::string_view(result->body));
      } else {
        response.error = httplib::to_string(result.error());
      }
    }
    const RendezvousMessage out(std::move(response));
    (void)co_await stream.send(out);
    (void)co_await stream.next_timeout(1000);
  }
};

FakeRendezvous::FakeRendezvous() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  crypto_sign_keypair(impl_->public_key.data(), impl_->secret_key.data());
  impl_->server.emplace(impl_->io, [impl = impl_.get()](asio::ip::tcp::socket s) { return impl->handle(std::move(s)); });
  impl_->thread = std::thread([impl = impl_.get()] {
    auto guard = asio::make_work_guard(impl->io);
    impl->io.run();
  });
}

FakeRendezvous::~FakeRendezvous() {
  impl_->io.stop();
  impl_->thread.join();
}

std::uint16_t FakeRendezvous::port() const { return impl_->server->port(); }

std::string FakeRendezvous::public_key() const {
  return zqp_common::base64::encode(impl_->public_key);
}

std::vector<TcpProxyRequest> FakeRendezvous::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::uint32_t> FakeRendezvous::answered_versions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->answered;
}

}  // namespace api_test
