/*
 * Sets up WebRTC sessions, shares them between callers and carries framed messages over their data
 * channels. connect_stream runs new_session on the WebRTC runtime, which reuses a registered
 * session or negotiates a new one. Platform events then move the session's status to open or
 * closed, and send_frame and next_frame wait on that status. Copies of a stream share their state
 * through pointers. The registry mutex guards lookups together with the abandoned and closing
 * flags that rule out reuse. An offering caller has to pass the peer's answer to
 * apply_remote_answer before the connection can come up.
 */
#include "webrtc/session.h"

#include <chrono>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "config/config2.h"
#include "log.h"
#include "timeout.h"
#include "webrtc/runtime.h"

namespace zqp_common::webrtc {

namespace {

constexpr std::string_view TARGET = "zqp_common::webrtc";

struct Registry {
  std::mutex mutex;
  std::map<std::string, WebRtcStream> sessions;
};

// Never destroyed, so the detached runtime threads can still reach it while the process exits.
Registry& registry() {
  static auto* r = new Registry;
  return *r;
}

// Tells a cancelled coroutine from a real failure after a wait has failed: wait_ready picks its
// error by it, and next_frame returns nothing and leaves the session open instead of closing it.
asio::awaitable<bool> cancelled() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

bool is_closed(const StatusCell& status) { return std::holds_alternative<Closed>(status.get()); }

// Call with the registry mutex held: abandoned and closing are set under it, so the answer stays
// true for those two until the caller has counted its handle. A disconnected session is refused
// too, although it may recover later.
bool reusable(const WebRtcStream& s, bool relay_only) {
  return s.relay_only == relay_only && !s.handoff->abandoned.load(std::memory_order_acquire) &&
         !s.handoff->closing.load(std::memory_order_acquire) && !s.disconnected->load() && !is_closed(*s.status);
}

}  // namespace

// Counts the handed-over copies of a session; the last one closes it.
struct SessionUse {
  std::shared_ptr<PeerConnection> peer;
  std::shared_ptr<HandoffState> handoff;
  // Takes the registry mutex, so the last use token must not be released while that mutex is held,
  // or the thread deadlocks. Registry entries are stored before a token is attached and therefore
  // hold none.
  ~SessionUse() {
    {
      // Setting the flag under the lock means that a later lookup sees it and builds a new
      // session, rather than picking up one whose close is about to be spawned.
      std::lock_guard lock(registry().mutex);
      handoff->closing.store(true, std::memory_order_release);
    }
    spawn_close(std::move(peer));
  }
};

// Shared by every copy of a session: the current use token, if any.
struct UseSlot {
  std::mutex mutex;
  // Weak, because the registry's copy shares this slot too; a strong pointer here would keep the
  // session in use after the last caller had dropped it.
  std::weak_ptr<SessionUse> current;
};

namespace {

// Returns the live token or makes a new one. Holding the slot's mutex across both steps makes
// concurrent hand-overs share one token; with two tokens, the first to go would close the peer
// under the other's users.
std::shared_ptr<SessionUse> use_of(const WebRtcStream& s) {
  std::lock_guard lock(s.uses->mutex);
  auto use = s.uses->current.lock();
  if (!use) {
    use = std::make_shared<SessionUse>();
    use->peer = s.peer_connection;
    use->handoff = s.handoff;
    s.uses->current = use;
  }
  return use;
}

// What the handlers of one session share; owned by the peer connection's
// handlers, so it lives as long as the peer connection keeps them.
struct HandlerState {
  explicit HandlerState(std::shared_ptr<StatusCell> cell) : status(std::move(cell)) {}
  // Ends the candidate queue even if the platform never reported the end of gathering, so a reader
  // of the queue is not left waiting.
  ~HandlerState() {
    std::lock_guard lock(candidates_mutex);
    if (candidates) candidates->close();
  }
  StatusWriter status;
  std::mutex candidates_mutex;
  std::shared_ptr<MessageQueue> candidates;  // the sending side
  std::shared_ptr<ChannelSlot> slot;
  std::shared_ptr<std::atomic<bool>> disconnected;
  // Set by the first acceptable remote channel; later ones are turned away.
  std::atomic<bool> accepted{false};
  // Weak, because the peer connection owns the handlers and they own this state; a strong pointer
  // would close the circle and none of them would be freed.
  std::weak_ptr<PeerConnection> peer;

  void close_candidates() {
    std::lock_guard lock(candidates_mutex);
    if (candidates) candidates->close();
    candidates.reset();
  }
};

// Starts a task that nobody waits for. Without a runtime the task is destroyed before it has run,
// so work that must happen cannot rely on this alone.
void spawn(asio::awaitable<void> task) {
  if (auto* runtime = WEBRTC_IO_RUNTIME()) asio::co_spawn(runtime->executor(), std::move(task), asio::detached);
}

void on_local_candidate(const std::shared_ptr<HandlerState>& state, std::optional<std::string> candidate) {
  // An empty candidate marks the end of gathering: the queue is closed and let go, and a candidate
  // that still arrives later finds no queue and is dropped.
  if (!candidate) {
    state->close_candidates();
    return;
  }
  std::shared_ptr<MessageQueue> queue;
  {
    // The lock covers only the copy of the pointer, so serializing and pushing do not hold up
    // close_candidates on another thread.
    std::lock_guard lock(state->candidates_mutex);
    queue = state->candidates;
  }
  if (!queue) return;
  auto text = candidate_json(*candidate);
  if (!text) {
    log::warn(TARGET, "failed to serialize local ICE candidate: {}", text.error().message);
    return;
  }
  queue->push(std::move(*text));
}

asio::awaitable<void> session_closing(std::shared_ptr<HandlerState> state, PeerConnectionState s);

// The flag is set here, in the platform's order of events; only the close
// of a failed or closed session goes on as a task.
void on_peer_connection_state(const std::shared_ptr<HandlerState>& state, PeerConnectionState s) {
  log::debug(TARGET, "WebRTC session peer connection state: {}", state_name(s));
  if (s == PeerConnectionState::Disconnected) state->disconnected->store(true);
  if (s == PeerConnectionState::Connected) state->disconnected->store(false);
  if (s == PeerConnectionState::Failed || s == PeerConnectionState::Closed) spawn(session_closing(state, s));
}

asio::awaitable<void> session_closing(std::shared_ptr<HandlerState> state, PeerConnectionState s) {
  const std::string reason = s == PeerConnectionState::Failed ? "failed" : "closed";
  // The status goes first: waiters in wait_ready fail with this reason and reusable refuses the
  // session while the slower channel close below is still running.
  state->status.set(Closed{reason});
  log::debug(TARGET, "WebRTC session closing due to {}", reason);
  std::shared_ptr<DataChannel> channel;
  {
    std::lock_guard lock(state->slot->mutex);
    channel = state->slot->channel;
  }
  if (channel) (void)co_await channel->close();
  log::debug(TARGET, "WebRTC session stream closed");
  // Registry entries own their peer connection, so if the weak pointer is dead there is no entry
  // left to remove.
  auto peer = state->peer.lock();
  if (!peer) co_return;
  // Replacing the handler releases the old one and its share of the state, and no further
  // candidates reach the queue that is closed next.
  peer->on_local_candidate([](std::optional<std::string>) {});
  state->close_candidates();
  auto& r = registry();
  std::vector<WebRtcStream> removed;  // released after the lock
  std::lock_guard lock(r.mutex);
  // Entries are matched by peer connection and not by name, since a newer session may have taken
  // over the name and must stay registered. No co_await follows the lock, so it is not held across
  // a suspension.
  std::vector<std::string> keys;
  for (const auto& [key, entry] : r.sessions)
    if (entry.peer_connection.get() == peer.get()) keys.push_back(key);
  for (const auto& key : keys) {
    removed.push_back(std::move(r.sessions[key]));
    r.sessions.erase(key);
  }
  for (const auto& key : keys) log::debug(TARGET, "WebRTC session removed key: {}", key);
}

asio::awaitable<void> close_rejected_channel(std::shared_ptr<DataChannel> channel) {
  auto closed = co_await channel->close();
  if (!closed) log::debug(TARGET, "failed to close rejected data channel: {}", closed.error().message);
}

// Puts the close off until the channel has opened. The handler holds the channel weakly, since a
// strong pointer stored inside the channel itself would keep it alive for good.
void reject_channel(const std::shared_ptr<DataChannel>& channel) {
  channel->on_open([weak = std::weak_ptr<DataChannel>(channel)] {
    if (auto c = weak.lock()) spawn(close_rejected_channel(std::move(c)));
  });
}

void on_remote_data_channel(const std::shared_ptr<HandlerState>& state, std::shared_ptr<DataChannel> channel) {
  const std::string label = channel->label();
  const bool acceptable = channel->options().fully_reliable_and_ordered();
  // The options are tested first, so an unsuitable channel does not use up the single acceptance.
  // The atomic exchange lets one caller win when two channels arrive on different threads.
  if (acceptable && !state->accepted.exchange(true)) {
    log::debug(TARGET, "Remote data channel {} ready", label);
    {
      // The slot must hold the real channel before on_open is registered. The handler may run at
      // once and set Open, after which take_data_channel reads the slot and would otherwise find
      // the placeholder.
      std::lock_guard lock(state->slot->mutex);
      state->slot->channel = channel;
    }
    // Weak, because the state reaches the channel through the slot, and a strong pointer back
    // would form a cycle.
    channel->on_open([weak = std::weak_ptr<HandlerState>(state)] {
      if (auto s = weak.lock()) s->status.set(Open{});
    });
    return;
  }
  if (acceptable) log::warn(TARGET, "Ignoring extra WebRTC data channel {}", label);
  else log::warn(TARGET, "Rejecting WebRTC data channel {}: not ordered and fully reliable", label);
  reject_channel(channel);
}

// Holds the send permit until the close has finished, so a sender waiting at the gate cannot put
// fragments behind a frame that was cut off.
asio::awaitable<void> close_peer_connection_task(std::shared_ptr<PeerConnection> peer, Permit permit) {
  auto closed = co_await peer->close();
  if (!closed) log::debug(TARGET, "WebRTC close failed: {}", closed.error().message);
  permit.reset();
}

asio::awaitable<void> close_task(std::shared_ptr<PeerConnection> peer) {
  auto closed = co_await peer->close();
  if (!closed) log::debug(TARGET, "WebRTC close failed: {}", closed.error().message);
}

// Closes a session that no caller took over. Between drop_peer_handle and this task a lookup may
// have counted a new handle, so the conditions are tested again under the registry mutex; setting
// abandoned under the same lock stops later lookups from reusing the peer.
asio::awaitable<void> close_abandoned_peer(WebRtcStream stream) {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (stream.handoff->pending_handles.load() != 0 || stream.handoff->handed_off.load(std::memory_order_acquire) ||
        is_closed(*stream.status))
      co_return;
    stream.handoff->abandoned.store(true, std::memory_order_release);
  }
  auto closed = co_await stream.peer_connection->close();
  if (!closed) log::debug(TARGET, "WebRTC close of an abandoned peer failed: {}", closed.error().message);
}

std::atomic<uint64_t>& setup_timeout_ms() {
  static auto* ms = new std::atomic<uint64_t>(SETUP_TIMEOUT_MS);
  return *ms;
}

// Bounds the platform steps of one set-up by one shared deadline.
class SetupClock {
 public:
  // The limit is read here, so a changed set-up timeout affects only clocks made afterwards.
  SetupClock()
      : deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(setup_timeout_ms().load())) {}
  template <class T>
  asio::awaitable<Result<T>> step(asio::awaitable<Result<T>> op) {
    // Each step gets what the earlier ones left over: with a limit of 10000 ms and 4000 ms spent,
    // the next may take 6000 ms. Past the deadline the difference is negative, and the floor of 1
    // ms keeps the unsigned cast from turning it into a huge wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    auto r = co_await timeout(static_cast<uint64_t>(std::max<int64_t>(left.count(), 1)), std::move(op));
    if (!r) co_return fail("WebRTC setup timed out");
    co_return std::move(*r);
  }

 private:
  std::chrono::steady_clock::time_point deadline_;
};

IoError other(const Error& e) { return IoError{IoErrorKind::Other, e.message}; }

}  // namespace

std::string_view state_name(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::Unspecified: return "Unspecified";
    case PeerConnectionState::New: return "new";
    case PeerConnectionState::Connecting: return "connecting";
    case PeerConnectionState::Connected: return "connected";
    case PeerConnectionState::Disconnected: return "disconnected";
    case PeerConnectionState::Failed: return "failed";
    case PeerConnectionState::Closed: return "closed";
  }
  // Reached only for a value outside the enumerators.
  return "Unspecified";
}

void set_setup_timeout_for_testing(uint64_t ms) { setup_timeout_ms() = ms; }

// Builds the registry name: role "answer", key "ab" and fragment "x1" give "answer:ab ufrag x1",
// and an empty fragment gives "answer:ab". The lookup and the registration in new_session must
// pass the same parts, or a cached session is not found.
std::string registry_key(std::string_view role, std::string_view key, std::string_view ice_ufrag) {
  std::string out = fmt::format("{}:{}", role, key);
  if (!ice_ufrag.empty()) out += fmt::format(" ufrag {}", ice_ufrag);
  return out;
}

// Returns a snapshot of the map; the copied streams still share their state with the registered
// ones.
std::map<std::string, WebRtcStream> registered_sessions() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.sessions;
}

void clear_registry_for_testing() {
  // Declared before the lock, so the old sessions are destroyed after the mutex has been released.
  std::map<std::string, WebRtcStream> old;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  old.swap(r.sessions);
}

void spawn_close(std::shared_ptr<PeerConnection> peer) {
  if (!peer) return;
  spawn(close_task(std::move(peer)));
}

void spawn_close_with_permit(std::shared_ptr<PeerConnection> peer, Permit permit) {
  auto* runtime = WEBRTC_IO_RUNTIME();
  if (!runtime) return;  // the permit goes back with `permit`
  asio::co_spawn(runtime->executor(), close_peer_connection_task(std::move(peer), std::move(permit)), asio::detached);
}

// Gives up a handle that was counted but not handed over. fetch_sub returns the count before the
// change, so 1 means this was the last. With two handles, where one caller took the session and
// the other leaves, handed_off is set and closing is left to the use token.
void drop_peer_handle(WebRtcStream stream) {
  if (!stream.handoff) return;
  const uint32_t before = stream.handoff->pending_handles.fetch_sub(1);
  if (before == 1 && !stream.handoff->handed_off.load(std::memory_order_acquire) && !is_closed(*stream.status))
    spawn(close_abandoned_peer(std::move(stream)));
}

// Waits until the session is open, or fails with the reason it closed. Cancellation and a writer
// that went away while still pending are errors as well.
asio::awaitable<Result<void>> wait_ready(const StatusCell& status) {
  while (true) {
    // The version is read before the status, so a write that falls between the two counts as a
    // change since the version seen and is not slept through.
    const uint64_t seen = status.version();
    const SessionStatus now = status.get();
    if (std::holds_alternative<Open>(now)) co_return Result<void>{};
    if (const auto* closed = std::get_if<Closed>(&now)) co_return fail("WebRTC connection closed: " + closed->reason);
    if (!co_await const_cast<StatusCell&>(status).changed(seen)) {
      if (co_await cancelled()) co_return fail("wait for the WebRTC connection was cancelled");
      // The writer may have written last before it went.
      const SessionStatus last = status.get();
      if (std::holds_alternative<Pending>(last)) co_return fail("WebRTC status channel closed");
    }
  }
}

// Detaches the channel on first use and keeps the result for all copies of the stream. Call it
// only after wait_ready has succeeded, since an answering session's slot holds a placeholder until
// the remote channel arrives.
asio::awaitable<Result<std::shared_ptr<DataChannel>>> take_data_channel(const WebRtcStream& stream) {
  {
    std::lock_guard lock(stream.data_channel->detached_mutex);
    if (stream.data_channel->detached) co_return stream.data_channel->detached;
  }
  std::shared_ptr<DataChannel> channel;
  {
    std::lock_guard lock(stream.data_channel->mutex);
    channel = stream.data_channel->channel;
  }
  auto detached = channel->detach();
  if (!detached) co_return std::unexpected(detached.error());
  std::lock_guard lock(stream.data_channel->detached_mutex);
  // Reader and sender may both have detached by now; the first result stored is kept, and both go
  // on with that one.
  if (!stream.data_channel->detached) stream.data_channel->detached = std::move(*detached);
  co_return stream.data_channel->detached;
}

// Returns one whole frame, nothing when the channel ended or the wait was cancelled, or an error.
// After an end or an error the peer is closed; after a cancellation the caller may call again and
// continue.
asio::awaitable<std::optional<IoResult<BytesMut>>> WebRtcStream::next_frame() {
  auto ready = co_await wait_ready(*status);
  if (!ready) {
    if (co_await cancelled()) co_return std::nullopt;
    spawn_close(peer_connection);
    co_return std::unexpected(other(ready.error()));
  }
  // One reader at a time: the receive and reassembly buffers are shared by all copies, and two
  // readers would mix their fragments. The permit frees the lock on every way out.
  auto locked = co_await read_buffer->lock->acquire();
  if (!locked) co_return std::nullopt;  // only a cancelled wait fails
  Permit reading(read_buffer->lock);
  auto channel = co_await take_data_channel(*this);
  if (!channel) {
    spawn_close(peer_connection);
    co_return std::unexpected(other(channel.error()));
  }
  auto& rb = *read_buffer;
  while (true) {
    // Empty between messages; a frame cut off earlier keeps its bytes, and
    // the next reads go to fresh storage once too little room is left.
    rb.receive.clear();
    if (rb.receive.free_capacity() < READ_CHUNK) rb.receive.reserve(RECEIVE_BUFFER);
    auto n = co_await (*channel)->read(rb.receive.spare().first(READ_CHUNK));
    if (!n) {
      if (co_await cancelled()) co_return std::nullopt;  // the partial frame stays for the next read
      rb.reassembly.clear();
      spawn_close(peer_connection);
      co_return std::unexpected(IoError{IoErrorKind::Other, "data channel read error: " + n.error().message});
    }
    bytes_received->fetch_add(*n);
    if (*n == 0) {
      log::debug(TARGET, "WebRTC data channel ended (reset or empty message)");
      rb.reassembly.clear();
      spawn_close(peer_connection);
      co_return std::nullopt;
    }
    // The first byte of a message is the fragment header. It is looked at in the spare room,
    // before commit makes the bytes part of the buffer.
    const uint8_t header = rb.receive.spare()[0];
    std::string fault;
    if (header != FRAG_END && header != FRAG_MORE)
      fault = fmt::format("fragment header {} is neither FRAG_END nor FRAG_MORE", header);
    else if (header == FRAG_MORE && *n == 1)
      fault = "FRAG_MORE fragment carries no payload";
    if (!fault.empty()) {
      rb.reassembly.clear();
      spawn_close(peer_connection);
      co_return std::unexpected(IoError{IoErrorKind::InvalidData, "WebRTC " + fault});
    }
    // The header does not count as payload: a final fragment of 1 byte has payload 0 and, with
    // nothing reassembled before it, gives an empty frame.
    const size_t payload = *n - 1;
    // Checked before the fragment is added, so the reassembled bytes do not grow past the limit; a
    // frame of exactly the limit still passes.
    if (rb.reassembly.size() + payload > max_message_size->load()) {
      rb.reassembly.clear();
      spawn_close(peer_connection);
      co_return std::unexpected(
          IoError{IoErrorKind::InvalidData, "WebRTC reassembled message exceeded maximum frame size"});
    }
    rb.receive.commit(*n);
    rb.receive.advance(1);
    // A frame in one fragment is cut from the receive buffer as it is; only
    // a frame that spans fragments is copied together.
    if (header == FRAG_END && rb.reassembly.empty()) co_return rb.receive.split_to(payload);
    rb.reassembly.extend(rb.receive.span());
    if (header == FRAG_MORE) continue;
    // Hands the collected bytes over and leaves an empty buffer, so the next frame starts clean.
    co_return std::exchange(rb.reassembly, BytesMut());
  }
}

namespace {

// Splits the frame into messages of one header byte and up to FRAGMENT_PAYLOAD bytes. The caller
// must hold the send gate. sent_any tells it whether the peer may already hold part of the frame.
asio::awaitable<IoResult<void>> send_fragments(WebRtcStream stream, Bytes frame, std::shared_ptr<bool> sent_any) {
  if (frame.size() > MAX_MESSAGE_SIZE) co_return io_fail(IoErrorKind::InvalidInput, "Overflow");
  auto ready = co_await wait_ready(*stream.status);
  if (!ready) co_return std::unexpected(other(ready.error()));
  auto channel = co_await take_data_channel(stream);
  if (!channel) co_return std::unexpected(other(channel.error()));
  size_t offset = 0;
  std::vector<uint8_t> fragment;
  fragment.reserve(FRAGMENT_PAYLOAD + 1);
  // The body runs at least once, so an empty frame still goes out as a lone FRAG_END byte.
  do {
    const size_t piece = std::min(FRAGMENT_PAYLOAD, frame.size() - offset);
    // A frame one byte longer than FRAGMENT_PAYLOAD goes out as a full FRAG_MORE message and a
    // FRAG_END message with 1 byte; one of exactly that length needs just FRAG_END.
    fragment.assign(1, offset + piece < frame.size() ? FRAG_MORE : FRAG_END);
    fragment.insert(fragment.end(), frame.data() + offset, frame.data() + offset + piece);
    auto accepted = (*channel)->send(fragment);
    if (!accepted) co_return std::unexpected(other(accepted.error()));
    stream.bytes_sent->fetch_add(*accepted);
    stream.fragments_sent->fetch_add(1);
    *sent_any = true;
    offset += piece;
  } while (offset < frame.size());
  co_return IoResult<void>{};
}

}  // namespace

// Sends one frame, with the gate keeping fragments of different frames apart. The limit applies
// anew to the connection, the gate and the sending, so 1000 ms can add up to about 3000 ms; 0
// means no limit.
asio::awaitable<IoResult<void>> WebRtcStream::send_frame(Bytes frame) {
  const uint64_t limit = connect_timeout_ms;
  if (limit != 0) {
    auto ready = co_await timeout(limit, wait_ready(*status));
    if (!ready) co_return io_fail(IoErrorKind::TimedOut, "WebRTC connect timeout");
    if (!*ready) co_return std::unexpected(other(ready->error()));
  }
  Result<void> got;
  if (limit != 0) {
    auto r = co_await timeout(limit, send_gate->acquire());
    if (!r) co_return io_fail(IoErrorKind::TimedOut, "WebRTC send gate timeout");
    got = std::move(*r);
  } else {
    got = co_await send_gate->acquire();
  }
  if (!got) co_return io_fail(IoErrorKind::BrokenPipe, "WebRTC send gate closed: " + got.error().message);
  Permit permit(send_gate);
  auto sent_any = std::make_shared<bool>(false);
  IoResult<void> result;
  bool timed_out = false;
  if (limit != 0) {
    auto r = co_await timeout(limit, send_fragments(*this, std::move(frame), sent_any));
    if (r) result = std::move(*r);
    else {
      timed_out = true;
      result = io_fail(IoErrorKind::TimedOut, "WebRTC send timeout");
    }
  } else {
    result = co_await send_fragments(*this, std::move(frame), sent_any);
  }
  // After a timeout or a partly sent frame the peer's reassembly can no longer be relied on, so
  // the session is closed and the permit goes with the close. A failure before the first fragment
  // leaves the session open and frees the gate on return.
  if (timed_out || (!result && *sent_any)) spawn_close_with_permit(peer_connection, std::move(permit));
  co_return result;
}

// An empty endpoint, or one that decodes to empty JSON, makes this side the offerer; otherwise the
// endpoint holds the remote offer to answer. The returned stream carries one counted handle, which
// the caller must turn into a use or give to drop_peer_handle.
asio::awaitable<IoResult<WebRtcStream>> new_session(std::string endpoint, uint64_t timeout_ms, bool relay_only) {
  log::debug(TARGET, "New webrtc stream (remote endpoint: {} bytes)", endpoint.size());
  std::optional<SessionDescription> remote;
  std::string key;
  if (!endpoint.empty()) {
    auto json = decode_endpoint(endpoint);
    if (!json) co_return std::unexpected(json.error());
    if (!json->empty()) {
      auto session = parse_session_json(*json);
      if (!session) co_return io_fail(IoErrorKind::InvalidInput, session.error().message);
      auto fingerprint = sdp_fingerprint(session->sdp);
      if (!fingerprint) co_return std::unexpected(other(fingerprint.error()));
      key = std::move(*fingerprint);
      remote = std::move(*session);
    }
  }
  const bool answering = remote.has_value();
  if (answering) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.sessions.find(registry_key("answer", key, sdp_ice_ufrag(remote->sdp)));
    if (it != r.sessions.end()) {
      if (reusable(it->second, relay_only)) {
        WebRtcStream copy = it->second;
        // Counted before the registry lock is released, so close_abandoned_peer sees this caller
        // and leaves the peer alone.
        copy.handoff->pending_handles.fetch_add(1);
        log::debug(TARGET, "Start webrtc with cached peer");
        co_return copy;
      }
      log::debug(TARGET, "Ignoring cached webrtc peer (relay_only {}, wanted {})", it->second.relay_only, relay_only);
    }
  }

  auto stack = platform();
  // Must come before the peer connection is created, because the setting applies only to
  // associations made afterwards.
  stack->set_congestion_control(config::Config2::get_option("allow-webrtc-congestion-control") == "Y");
  PeerConfiguration configuration;
  configuration.ice_servers = parse_ice_servers(config::Config2::get_option("ice-servers"));
  configuration.relay_only = relay_only;
  auto created = stack->create_peer_connection(configuration);
  if (!created) co_return std::unexpected(other(created.error()));
  std::shared_ptr<PeerConnection> peer = std::move(*created);

  auto status = std::make_shared<StatusCell>();
  auto candidates = std::make_shared<MessageQueue>();
  auto slot = std::make_shared<ChannelSlot>();
  auto disconnected = std::make_shared<std::atomic<bool>>(false);
  auto state = std::make_shared<HandlerState>(status);
  state->candidates = candidates;
  state->slot = slot;
  state->disconnected = disconnected;
  state->peer = peer;
  peer->on_local_candidate([state](std::optional<std::string> c) { on_local_candidate(state, std::move(c)); });
  peer->on_state([state](PeerConnectionState s) { on_peer_connection_state(state, s); });
  if (answering)
    peer->on_data_channel([state](std::shared_ptr<DataChannel> d) { on_remote_data_channel(state, std::move(d)); });
  state.reset();  // the peer connection's handlers own it now

  SetupClock clock;
  std::string local_endpoint;
  std::string ufrag;
  // The coroutine captures locals by reference; that holds because it is awaited right below,
  // while they are all alive.
  auto setup = [&]() -> asio::awaitable<Result<void>> {
    if (!answering) {
      // The channel has to exist before the offer is made, or the offer would have no data section
      // to negotiate.
      auto channel = peer->create_data_channel("bootstrap", DataChannelOptions{});
      if (!channel) co_return std::unexpected(channel.error());
      std::weak_ptr<StatusCell> weak_status = status;
      (*channel)->on_open([weak_status] {
        log::debug(TARGET, "Local data channel bootstrap open.");
        if (auto s = weak_status.lock()) s->set(Open{});
      });
      {
        std::lock_guard lock(slot->mutex);
        slot->channel = *channel;
      }
      auto offer = co_await clock.step(peer->create_offer());
      if (!offer) co_return std::unexpected(offer.error());
      auto text = session_to_endpoint(*offer, relay_only);
      if (!text) co_return std::unexpected(text.error());
      local_endpoint = std::move(*text);
      // Gathering starts with the local description. The endpoint text is already built by then,
      // so candidates found from here on go to the local_candidates queue.
      auto set = co_await clock.step(peer->set_local_description(*offer));
      if (!set) co_return set;
      if (!peer->pending_local_description()) co_return fail("no pending local description after setting the offer");
      log::debug(TARGET, "local offer SDP built ({} bytes, endpoint {} bytes)", offer->sdp.size(),
                 local_endpoint.size());
      auto fingerprint = sdp_fingerprint(offer->sdp);
      if (!fingerprint) co_return std::unexpected(fingerprint.error());
      key = std::move(*fingerprint);
      ufrag = sdp_ice_ufrag(offer->sdp);
      log::debug(TARGET, "Start webrtc with local key: {}", key);
    } else {
      {
        // The placeholder goes in before the remote description is set; put in later, it could
        // overwrite a real channel that had already arrived.
        std::lock_guard lock(slot->mutex);
        slot->channel = stack->placeholder_channel();
      }
      auto set_remote = co_await clock.step(peer->set_remote_description(*remote));
      if (!set_remote) co_return set_remote;
      auto answer = co_await clock.step(peer->create_answer());
      if (!answer) co_return std::unexpected(answer.error());
      auto text = session_to_endpoint(*answer, relay_only);
      if (!text) co_return std::unexpected(text.error());
      local_endpoint = std::move(*text);
      auto set = co_await clock.step(peer->set_local_description(*answer));
      if (!set) co_return set;
      log::debug(TARGET, "remote offer SDP received ({} bytes), local answer endpoint {} bytes", remote->sdp.size(),
                 local_endpoint.size());
      // Taken from the offer, as on the offering side, so the name registered below equals the one
      // looked up at the start.
      ufrag = sdp_ice_ufrag(remote->sdp);
      log::debug(TARGET, "Start webrtc with remote key: {}", key);
    }
    co_return Result<void>{};
  };
  auto done = co_await setup();
  // The close has only the rest of the shared deadline, and its result is dropped so that the
  // caller gets the set-up error.
  if (!done) {
    (void)co_await clock.step(peer->close());
    co_return std::unexpected(other(done.error()));
  }
  if (local_endpoint.size() > ENDPOINT_UDP_BUDGET)
    log::warn(TARGET, "WebRTC endpoint is {} bytes, over the {} byte UDP budget; a peer reached over UDP may never receive it",
              local_endpoint.size(), ENDPOINT_UDP_BUDGET);

  WebRtcStream stream;
  stream.key = key;
  stream.peer_connection = peer;
  stream.data_channel = slot;
  stream.status = status;
  stream.local_candidates = candidates;
  // A single permit, so one frame is sent at a time.
  stream.send_gate = std::make_shared<Semaphore>(1);
  stream.read_buffer = std::make_shared<ReadState>();
  stream.handoff = std::make_shared<HandoffState>();
  stream.local_endpoint = std::make_shared<const std::string>(std::move(local_endpoint));
  stream.bytes_received = std::make_shared<std::atomic<uint64_t>>(0);
  stream.bytes_sent = std::make_shared<std::atomic<uint64_t>>(0);
  stream.fragments_sent = std::make_shared<std::atomic<uint64_t>>(0);
  stream.disconnected = disconnected;
  stream.max_message_size = std::make_shared<std::atomic<size_t>>(MAX_MESSAGE_SIZE);
  stream.key_installed = std::make_shared<std::atomic<bool>>(false);
  stream.connect_timeout_ms = timeout_ms;
  stream.relay_only = relay_only;
  stream.uses = std::make_shared<UseSlot>();

  const std::string name = registry_key(answering ? "answer" : "offer", key, ufrag);
  {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto it = r.sessions.find(name);
    // Another call may have registered the same name while this one was negotiating. The
    // registered session then wins, and the peer built here is closed unused.
    if (it != r.sessions.end() && reusable(it->second, relay_only)) {
      WebRtcStream copy = it->second;
      copy.handoff->pending_handles.fetch_add(1);
      lock.unlock();
      spawn_close(peer);
      co_return copy;
    }
    WebRtcStream replaced;
    if (it != r.sessions.end()) replaced = std::move(it->second);
    r.sessions.insert_or_assign(name, stream);
    stream.handoff->pending_handles.fetch_add(1);
  }
  co_return stream;
}

namespace {

// Where the set-up task leaves its result for the waiting caller.
struct SetupOutcome {
  std::mutex mutex;
  bool done = false;
  // Set when the caller has stopped waiting; the completion handler then gives the session to
  // drop_peer_handle instead of storing it.
  bool waiter_gone = false;
  std::optional<IoResult<WebRtcStream>> result;
  std::optional<std::string> task_failure;
  WakeList wake;
};

}  // namespace

// Runs the set-up on the WebRTC runtime while the caller waits on its own executor. The outcome is
// shared, so the set-up may finish after the caller has gone.
asio::awaitable<IoResult<WebRtcStream>> connect_stream(std::string endpoint, uint64_t timeout_ms, bool relay_only) {
  auto* runtime = WEBRTC_IO_RUNTIME();
  if (!runtime) co_return io_fail(IoErrorKind::Other, "WebRTC I/O runtime unavailable");
  auto outcome = std::make_shared<SetupOutcome>();
  asio::co_spawn(runtime->executor(), new_session(std::move(endpoint), timeout_ms, relay_only),
                 [outcome](std::exception_ptr error, IoResult<WebRtcStream> result) {
                   std::unique_lock lock(outcome->mutex);
                   outcome->done = true;
                   if (error) {
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       outcome->task_failure = e.what();
                     } catch (...) {
                       outcome->task_failure = "unknown failure";
                     }
                   } else if (outcome->waiter_gone) {
                     lock.unlock();
                     if (result) drop_peer_handle(std::move(*result));
                     return;
                   } else {
                     outcome->result = std::move(result);
                   }
                   outcome->wake.notify_all();
                 });
  // A caller that stops waiting leaves the result to drop_peer_handle.
  struct Leave {
    std::shared_ptr<SetupOutcome> outcome;
    // Runs on every exit. A result already taken was reset before, so only one that arrived and
    // was not collected is dropped here, after unlocking.
    ~Leave() {
      std::unique_lock lock(outcome->mutex);
      outcome->waiter_gone = true;
      if (outcome->result && *outcome->result) {
        auto stream = std::move(**outcome->result);
        outcome->result.reset();
        lock.unlock();
        drop_peer_handle(std::move(stream));
      }
    }
  } leave{outcome};
  const auto executor = co_await asio::this_coro::executor;
  while (true) {
    std::shared_ptr<WakeList::Channel> channel;
    {
      std::lock_guard lock(outcome->mutex);
      if (outcome->done) {
        if (outcome->task_failure)
          co_return io_fail(IoErrorKind::Other, "WebRTC setup task failed: " + *outcome->task_failure);
        if (!outcome->result) co_return io_fail(IoErrorKind::Other, "WebRTC setup handoff was empty");
        auto result = std::move(*outcome->result);
        outcome->result.reset();
        if (!result) co_return std::unexpected(result.error());
        // handed_off is set before the count falls; the other way round, a pending
        // close_abandoned_peer could see no handles and no owner and close the session being
        // returned.
        result->handoff->handed_off.store(true, std::memory_order_release);
        result->handoff->pending_handles.fetch_sub(1);
        result->use = use_of(*result);
        co_return result;
      }
      // Subscribing under the lock that guards done leaves no gap in which the completion could
      // notify before this waiter is listed.
      channel = outcome->wake.subscribe(executor);
    }
    if (!co_await wait(channel)) co_return io_fail(IoErrorKind::Other, "WebRTC setup wait was cancelled");
  }
}

// Completes an offering session with the peer's answer. The clock is new, so time spent on the
// offer does not count against it.
asio::awaitable<Result<void>> apply_remote_answer(const WebRtcStream& stream, std::string_view endpoint) {
  auto answer = endpoint_to_session(endpoint);
  if (!answer) co_return fail(answer.error().message);
  SetupClock clock;
  co_return co_await clock.step(stream.peer_connection->set_remote_description(*answer));
}

asio::awaitable<Result<void>> add_remote_candidate(const WebRtcStream& stream, const std::string& candidate_json) {
  SetupClock clock;
  co_return co_await clock.step(stream.peer_connection->add_remote_candidate(candidate_json));
}

}  // namespace zqp_common::webrtc
