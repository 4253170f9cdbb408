// WebRTC sessions: the set-up of one peer connection as offerer or answerer,
// the process-wide registry through which a repeated set-up for the same
// remote offer reuses the session, the session's event handlers, and the
// read and write paths of the data channel (fragments, send gate).
//
// A `WebRtcStream` is one holder's view of a session; copies share every
// part. The copy that `connect_stream` hands over also carries a use token:
// when the last handed-over copy of a session goes, its peer connection is
// closed in the background on the "webrtc-io" runtime.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bytes.h"
#include "io_error.h"
#include "webrtc/platform.h"
#include "webrtc/sync.h"

namespace zqp_common::webrtc {

inline constexpr uint8_t FRAG_END = 0;
inline constexpr uint8_t FRAG_MORE = 1;
inline constexpr size_t FRAGMENT_PAYLOAD = 60'000;
inline constexpr size_t MAX_MESSAGE_SIZE = 1'073'741'823;
inline constexpr size_t READ_CHUNK = 65'536;
inline constexpr size_t RECEIVE_BUFFER = 262'144;
inline constexpr size_t ENDPOINT_UDP_BUDGET = 1024;
// Every platform step of a set-up together must finish within this.
inline constexpr uint64_t SETUP_TIMEOUT_MS = 30'000;
// Test seam: another bound for the set-up's platform steps.
void set_setup_timeout_for_testing(uint64_t ms);

struct HandoffState {
  std::atomic<uint32_t> pending_handles{0};
  std::atomic<bool> handed_off{false};
  std::atomic<bool> abandoned{false};
  // Set under the registry lock when the last handed-over stream went and
  // the close is under way: the session is not handed out again.
  std::atomic<bool> closing{false};
};

// Always holds one channel; `detached` is the raw channel once taken.
struct ChannelSlot {
  std::mutex mutex;
  std::shared_ptr<DataChannel> channel;
  std::mutex detached_mutex;
  std::shared_ptr<DataChannel> detached;
};

// One reader at a time holds the read lock for a whole frame.
struct ReadState {
  std::shared_ptr<Semaphore> lock = std::make_shared<Semaphore>(1);
  BytesMut receive;
  BytesMut reassembly;
};

// Counts the handed-over streams of a session; the last one closes it.
struct SessionUse;
struct UseSlot;

struct WebRtcStream {
  std::string key;  // the SDP fingerprint
  std::shared_ptr<PeerConnection> peer_connection;
  std::shared_ptr<ChannelSlot> data_channel;
  std::shared_ptr<StatusCell> status;
  std::shared_ptr<MessageQueue> local_candidates;
  std::shared_ptr<Semaphore> send_gate;
  std::shared_ptr<ReadState> read_buffer;
  std::shared_ptr<HandoffState> handoff;
  std::shared_ptr<const std::string> local_endpoint;
  std::shared_ptr<std::atomic<uint64_t>> bytes_received;
  std::shared_ptr<std::atomic<uint64_t>> bytes_sent;
  std::shared_ptr<std::atomic<uint64_t>> fragments_sent;
  std::shared_ptr<std::atomic<bool>> disconnected;
  std::shared_ptr<std::atomic<size_t>> max_message_size;
  std::shared_ptr<std::atomic<bool>> key_installed;
  uint64_t connect_timeout_ms = 0;
  bool relay_only = false;
  std::shared_ptr<UseSlot> uses;
  std::shared_ptr<SessionUse> use;  // set on handed-over copies only

  // One frame: reassembled from fragments. Nothing = the channel ended.
  asio::awaitable<std::optional<IoResult<BytesMut>>> next_frame();
  // Cuts the frame into fragments behind the one-permit send gate.
  asio::awaitable<IoResult<void>> send_frame(Bytes frame);
};

// The set-up and hand-over: empty endpoint (or "webrtc://" alone) offers,
// a remote offer's endpoint answers. `timeout_ms` bounds later writes.
asio::awaitable<IoResult<WebRtcStream>> connect_stream(std::string endpoint, uint64_t timeout_ms, bool relay_only);

// The set-up of one session on the runtime (no hand-over).
asio::awaitable<IoResult<WebRtcStream>> new_session(std::string endpoint, uint64_t timeout_ms, bool relay_only);

// The offering side applies the remote answer; both sides add the other's
// candidates (their JSON texts as queued on the other side).
asio::awaitable<Result<void>> apply_remote_answer(const WebRtcStream& stream, std::string_view endpoint);
asio::awaitable<Result<void>> add_remote_candidate(const WebRtcStream& stream, const std::string& candidate_json);

asio::awaitable<Result<void>> wait_ready(const StatusCell& status);
asio::awaitable<Result<std::shared_ptr<DataChannel>>> take_data_channel(const WebRtcStream& stream);

void spawn_close(std::shared_ptr<PeerConnection> peer);
// Closes `peer`, then hands the held permit back (at once without a runtime).
void spawn_close_with_permit(std::shared_ptr<PeerConnection> peer, Permit permit);
// Releases a set-up result that never reached a caller.
void drop_peer_handle(WebRtcStream stream);

// The registry, keyed by role, ":" and session key (plus the ICE user
// fragment, since one process may show one certificate for all sessions).
std::string registry_key(std::string_view role, std::string_view key, std::string_view ice_ufrag);
std::map<std::string, WebRtcStream> registered_sessions();  // a copy, for inspection
void clear_registry_for_testing();

}  // namespace zqp_common::webrtc
