#include "webrtc/fake_platform.h"

#include <cstring>

#include <fmt/format.h>

namespace zqp_common::webrtc {

void FakeDataChannel::link(const std::shared_ptr<FakeDataChannel>& a, const std::shared_ptr<FakeDataChannel>& b) {
  std::scoped_lock lock(a->mutex_, b->mutex_);
  a->peer_ = b;
  b->peer_ = a;
}

void FakeDataChannel::on_open(std::function<void()> handler) {
  std::unique_lock lock(mutex_);
  if (open_) {
    lock.unlock();
    handler();
    return;
  }
  on_open_ = std::move(handler);
}

void FakeDataChannel::open() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    handler = std::move(on_open_);
  }
  if (handler) handler();
}

Result<std::shared_ptr<DataChannel>> FakeDataChannel::detach() {
  if (!detach_enabled_) return fail("detaching data channels is not enabled");
  if (!open_) return fail("data channel is not open");
  return shared_from_this();
}

Result<size_t> FakeDataChannel::send(std::span<const uint8_t> message) {
  std::shared_ptr<FakeDataChannel> peer;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("data channel is closed");
    if (send_error_) {
      if (sends_before_error_ == 0) return fail(*send_error_);
      --sends_before_error_;
    }
    peer = peer_.lock();
    if (!peer) sent_.emplace_back(reinterpret_cast<const char*>(message.data()), message.size());
  }
  if (peer) peer->deliver(std::string(reinterpret_cast<const char*>(message.data()), message.size()));
  return message.size();
}

asio::awaitable<IoResult<size_t>> FakeDataChannel::read(std::span<uint8_t> into) {
  auto message = co_await inbox_.next();
  if (!message) {
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return io_fail(IoErrorKind::Other, "read cancelled");
    co_return size_t{0};
  }
  if (message->size() > into.size())
    co_return io_fail(IoErrorKind::Other, fmt::format("message of {} bytes exceeds the read buffer", message->size()));
  std::memcpy(into.data(), message->data(), message->size());
  co_return message->size();
}

asio::awaitable<Result<void>> FakeDataChannel::close() {
  closed_ = true;
  std::shared_ptr<FakeDataChannel> peer;
  {
    std::lock_guard lock(mutex_);
    peer = peer_.lock();
  }
  inbox_.close();
  if (peer) peer->end_input();
  co_return Result<void>{};
}

void FakeDataChannel::deliver(std::string message) { inbox_.push(std::move(message)); }
void FakeDataChannel::end_input() { inbox_.close(); }

std::vector<std::string> FakeDataChannel::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void FakeDataChannel::fail_sends(std::string error, size_t after) {
  std::lock_guard lock(mutex_);
  send_error_ = std::move(error);
  sends_before_error_ = after;
}

void FakePeerConnection::on_local_candidate(std::function<void(std::optional<std::string>)> handler) {
  std::function<void(std::optional<std::string>)> old;
  std::lock_guard lock(mutex_);
  old = std::move(on_candidate_);
  on_candidate_ = std::move(handler);
}

void FakePeerConnection::on_state(std::function<void(PeerConnectionState)> handler) {
  std::lock_guard lock(mutex_);
  on_state_ = std::move(handler);
}

void FakePeerConnection::on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) {
  std::lock_guard lock(mutex_);
  on_channel_ = std::move(handler);
}

Result<std::shared_ptr<DataChannel>> FakePeerConnection::create_data_channel(const std::string& label,
                                                                             const DataChannelOptions& options) {
  auto channel = std::make_shared<FakeDataChannel>(label, options, configuration_.detach_data_channels);
  std::lock_guard lock(mutex_);
  local_channel_ = channel;
  return std::shared_ptr<DataChannel>(channel);
}

asio::awaitable<void> FakePeerConnection::held() {
  if (hold_) {
    auto got = co_await hold_->acquire();
    if (got) hold_->release();
  }
}

std::string FakePeerConnection::sdp(std::string_view kind) const {
  return fmt::format(
      "v=0\r\no=- {0} 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\n"
      "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=ice-ufrag:{1}{0}\r\n"
      "a=fingerprint:sha-256 FA:KE:{0:02X}\r\na=candidate:1 1 UDP 2015363327 127.0.0.1 4{0:04} typ host\r\n"
      "a=end-of-candidates\r\n{2}",
      number_, kind, sdp_extra_);
}

asio::awaitable<Result<SessionDescription>> FakePeerConnection::create_offer() {
  co_await held();
  co_return SessionDescription{SdpType::Offer, sdp("offer")};
}

asio::awaitable<Result<SessionDescription>> FakePeerConnection::create_answer() {
  co_await held();
  std::lock_guard lock(mutex_);
  if (!remote_) co_return fail("no remote offer to answer");
  co_return SessionDescription{SdpType::Answer, sdp("answer")};
}

asio::awaitable<Result<void>> FakePeerConnection::set_local_description(const SessionDescription& description) {
  std::lock_guard lock(mutex_);
  local_ = description;
  co_return Result<void>{};
}

asio::awaitable<Result<void>> FakePeerConnection::set_remote_description(const SessionDescription& description) {
  co_await held();
  std::lock_guard lock(mutex_);
  const bool offering = local_.has_value();
  if (!offering && description.type != SdpType::Offer)
    co_return fail(fmt::format("cannot set a remote {} without a local offer", sdp_type_name(description.type)));
  remote_ = description;
  co_return Result<void>{};
}

std::optional<SessionDescription> FakePeerConnection::pending_local_description() const {
  std::lock_guard lock(mutex_);
  return local_;
}

asio::awaitable<Result<void>> FakePeerConnection::add_remote_candidate(const std::string& candidate_json) {
  std::lock_guard lock(mutex_);
  remote_candidates_.push_back(candidate_json);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> FakePeerConnection::close() {
  ++closes_;
  std::optional<std::string> error;
  {
    std::lock_guard lock(mutex_);
    error = close_error_;
  }
  if (error) co_return fail(*error);
  co_return Result<void>{};
}

void FakePeerConnection::emit_candidate(std::optional<std::string> candidate) {
  std::function<void(std::optional<std::string>)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_candidate_;
  }
  if (handler) handler(std::move(candidate));
}

void FakePeerConnection::emit_state(PeerConnectionState state) {
  std::function<void(PeerConnectionState)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_state_;
  }
  if (handler) handler(state);
}

void FakePeerConnection::emit_data_channel(std::shared_ptr<DataChannel> channel) {
  std::function<void(std::shared_ptr<DataChannel>)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = on_channel_;
  }
  if (handler) handler(std::move(channel));
}

std::shared_ptr<FakeDataChannel> FakePeerConnection::local_channel() const {
  std::lock_guard lock(mutex_);
  return local_channel_;
}

std::vector<std::string> FakePeerConnection::remote_candidates() const {
  std::lock_guard lock(mutex_);
  return remote_candidates_;
}

std::optional<SessionDescription> FakePeerConnection::remote_description() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

void FakePeerConnection::fail_close(std::string error) {
  std::lock_guard lock(mutex_);
  close_error_ = std::move(error);
}

bool FakePeerConnection::has_candidate_handler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(on_candidate_);
}

Result<std::shared_ptr<PeerConnection>> FakePlatform::create_peer_connection(const PeerConfiguration& configuration) {
  if (create_error) return fail(*create_error);
  std::lock_guard lock(mutex_);
  auto peer = std::make_shared<FakePeerConnection>(static_cast<int>(peers_.size()) + 1, configuration, hold_,
                                                   sdp_extra);
  peers_.push_back(peer);
  return std::shared_ptr<PeerConnection>(peer);
}

std::shared_ptr<DataChannel> FakePlatform::placeholder_channel() {
  return std::make_shared<FakeDataChannel>("", DataChannelOptions{});
}

std::vector<std::shared_ptr<FakePeerConnection>> FakePlatform::peers() const {
  std::lock_guard lock(mutex_);
  return peers_;
}

}  // namespace zqp_common::webrtc
