// A scripted WebRTC platform for tests: peer connections whose events the
// test fires, data channels that pass whole messages to a linked channel in
// memory, and steps that can be held or made to fail.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webrtc/platform.h"
#include "webrtc/sync.h"

namespace zqp_common::webrtc {

class FakeDataChannel final : public DataChannel, public std::enable_shared_from_this<FakeDataChannel> {
 public:
  FakeDataChannel(std::string label, DataChannelOptions options, bool detach_enabled = true)
      : label_(std::move(label)), options_(options), detach_enabled_(detach_enabled) {}
  static void link(const std::shared_ptr<FakeDataChannel>& a, const std::shared_ptr<FakeDataChannel>& b);

  std::string label() const override { return label_; }
  DataChannelOptions options() const override { return options_; }
  bool is_open() const override { return open_; }
  void on_open(std::function<void()> handler) override;
  Result<std::shared_ptr<DataChannel>> detach() override;
  Result<size_t> send(std::span<const uint8_t> message) override;
  asio::awaitable<IoResult<size_t>> read(std::span<uint8_t> into) override;
  asio::awaitable<Result<void>> close() override;

  void open();                              // fires the open handler
  void deliver(std::string message);        // as if the peer had sent it
  void end_input();                         // the peer went away
  std::vector<std::string> sent() const;    // messages sent without a linked peer
  bool closed() const { return closed_; }
  // Sends fail with this text after `after` more successful sends.
  void fail_sends(std::string error, size_t after = 0);

 private:
  std::string label_;
  DataChannelOptions options_;
  bool detach_enabled_;
  std::atomic<bool> open_{false};
  std::atomic<bool> closed_{false};
  mutable std::mutex mutex_;
  std::function<void()> on_open_;
  std::weak_ptr<FakeDataChannel> peer_;
  std::vector<std::string> sent_;
  std::optional<std::string> send_error_;
  size_t sends_before_error_ = 0;
  MessageQueue inbox_;
};

class FakePeerConnection final : public PeerConnection {
 public:
  FakePeerConnection(int number, PeerConfiguration configuration, std::shared_ptr<Semaphore> hold,
                     std::string sdp_extra = {})
      : number_(number), configuration_(std::move(configuration)), hold_(std::move(hold)),
        sdp_extra_(std::move(sdp_extra)) {}

  void on_local_candidate(std::function<void(std::optional<std::string>)> handler) override;
  void on_state(std::function<void(PeerConnectionState)> handler) override;
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) override;
  Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label,
                                                           const DataChannelOptions& options) override;
  asio::awaitable<Result<SessionDescription>> create_offer() override;
  asio::awaitable<Result<SessionDescription>> create_answer() override;
  asio::awaitable<Result<void>> set_local_description(const SessionDescription& description) override;
  asio::awaitable<Result<void>> set_remote_description(const SessionDescription& description) override;
  std::optional<SessionDescription> pending_local_description() const override;
  asio::awaitable<Result<void>> add_remote_candidate(const std::string& candidate_json) override;
  asio::awaitable<Result<void>> close() override;

  // Test side.
  void emit_candidate(std::optional<std::string> candidate);
  void emit_state(PeerConnectionState state);
  void emit_data_channel(std::shared_ptr<DataChannel> channel);
  std::shared_ptr<FakeDataChannel> local_channel() const;
  const PeerConfiguration& configuration() const { return configuration_; }
  int close_count() const { return closes_; }
  std::vector<std::string> remote_candidates() const;
  std::optional<SessionDescription> remote_description() const;
  void fail_close(std::string error);
  bool has_candidate_handler() const;

 private:
  asio::awaitable<void> held();
  std::string sdp(std::string_view kind) const;

  int number_;
  PeerConfiguration configuration_;
  std::shared_ptr<Semaphore> hold_;
  std::string sdp_extra_;
  mutable std::mutex mutex_;
  std::function<void(std::optional<std::string>)> on_candidate_;
  std::function<void(PeerConnectionState)> on_state_;
  std::function<void(std::shared_ptr<DataChannel>)> on_channel_;
  std::shared_ptr<FakeDataChannel> local_channel_;
  std::optional<SessionDescription> local_, remote_;
  std::vector<std::string> remote_candidates_;
  std::optional<std::string> close_error_;
  std::atomic<int> closes_{0};
};

class FakePlatform final : public Platform {
 public:
  void set_congestion_control(bool on) override { congestion_control = on; }
  Result<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConfiguration& configuration) override;
  std::shared_ptr<DataChannel> placeholder_channel() override;

  std::vector<std::shared_ptr<FakePeerConnection>> peers() const;
  // While set, every offer, answer and remote description waits for a permit.
  void hold_steps(std::shared_ptr<Semaphore> hold) { hold_ = std::move(hold); }

  std::atomic<bool> congestion_control{true};
  std::optional<std::string> create_error;
  std::string sdp_extra;  // appended to every offer and answer

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<FakePeerConnection>> peers_;
  std::shared_ptr<Semaphore> hold_;
};

}  // namespace zqp_common::webrtc
