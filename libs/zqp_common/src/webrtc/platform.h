// The WebRTC stack as this transport sees it: peer connections with their
// events, data channels that carry whole binary messages, SDP offers and
// answers. One implementation stands on GStreamer's webrtcbin; tests script
// a fake with the same interface.
//
// Event handlers may be called on any thread, also concurrently.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error.h"
#include "io_error.h"
#include "webrtc/endpoint.h"
#include "webrtc/ice_servers.h"

namespace zqp_common::webrtc {

namespace asio = boost::asio;

enum class PeerConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };
// "Unspecified", "new", "connecting", ... as the log writes them.
std::string_view state_name(PeerConnectionState state);

struct DataChannelOptions {
  bool ordered = true;
  std::optional<uint16_t> max_retransmits;
  std::optional<uint16_t> max_packet_lifetime;
  bool fully_reliable_and_ordered() const { return ordered && !max_retransmits && !max_packet_lifetime; }
};

class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual DataChannelOptions options() const = 0;
  virtual bool is_open() const = 0;
  // Called once when the channel opens (at once when it is open already).
  virtual void on_open(std::function<void()> handler) = 0;
  // The raw channel that reads and writes whole messages; fails while the
  // channel is not open or when detaching was not enabled.
  virtual Result<std::shared_ptr<DataChannel>> detach() = 0;
  // Sends one binary message; the result is the number of bytes accepted.
  virtual Result<size_t> send(std::span<const uint8_t> message) = 0;
  // Reads one whole message into `into`; 0 bytes when the channel ended.
  virtual asio::awaitable<IoResult<size_t>> read(std::span<uint8_t> into) = 0;
  virtual asio::awaitable<Result<void>> close() = 0;
};

struct PeerConfiguration {
  std::vector<IceServer> ice_servers;
  bool relay_only = false;
  bool detach_data_channels = true;
};

class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  // Each registration replaces (and releases) the previous handler.
  // Candidates come as their SDP attribute value; nothing = gathering done.
  virtual void on_local_candidate(std::function<void(std::optional<std::string>)> handler) = 0;
  virtual void on_state(std::function<void(PeerConnectionState)> handler) = 0;
  virtual void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) = 0;

  virtual Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label,
                                                                   const DataChannelOptions& options) = 0;
  virtual asio::awaitable<Result<SessionDescription>> create_offer() = 0;
  virtual asio::awaitable<Result<SessionDescription>> create_answer() = 0;
  virtual asio::awaitable<Result<void>> set_local_description(const SessionDescription& description) = 0;
  virtual asio::awaitable<Result<void>> set_remote_description(const SessionDescription& description) = 0;
  virtual std::optional<SessionDescription> pending_local_description() const = 0;
  // A remote candidate in its JSON text form ({"candidate": ..., ...}).
  virtual asio::awaitable<Result<void>> add_remote_candidate(const std::string& candidate_json) = 0;
  virtual asio::awaitable<Result<void>> close() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Process-wide; applies to data-channel associations created afterwards.
  virtual void set_congestion_control(bool on) = 0;
  virtual Result<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConfiguration& configuration) = 0;
  // An unopened channel with default options, holding the slot of an
  // answering session until the remote channel arrives.
  virtual std::shared_ptr<DataChannel> placeholder_channel() = 0;
};

// The platform in use: GStreamer's unless a test installed another.
std::shared_ptr<Platform> platform();
void set_platform(std::shared_ptr<Platform> platform);
// The GStreamer webrtcbin platform; fails when GStreamer or its plugins are missing.
Result<std::shared_ptr<Platform>> make_gstreamer_platform();

}  // namespace zqp_common::webrtc
