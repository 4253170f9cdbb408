// The WebRTC platform on GStreamer's webrtcbin: ICE through libnice, DTLS
// and SCTP data channels. webrtcbin runs its own threads; its promise
// replies and signals are handed to the waiting task's executor.
#include "webrtc/gst_platform.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "log.h"
#include "webrtc/runtime.h"
#include "webrtc/sync.h"

namespace zqp_common::webrtc {

namespace {

constexpr std::string_view TARGET = "zqp_common::webrtc";

// Runs `start`, which calls its argument once from any thread; the waiting
// task resumes on its own executor. A cancelled wait ends with `cancelled`.
// (Not a coroutine itself: GCC 12 mishandles the temporaries of one here.)
template <class T>
asio::awaitable<T> await_callback(std::function<void(std::function<void(T)>)> start) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [start = std::move(start)](auto handler) mutable {
        using Handler = decltype(handler);
        // The context is kept running until the callback came. The executor
        // the task resumes on may be a strand, whose copies must all be gone
        // before the context is: the callback's thread drops its copy before
        // it lets the context go, and the work is counted on the context's
        // own executor, which a late destruction of the callback does not touch.
        struct Pending {
          asio::executor_work_guard<asio::any_io_executor> work;
          std::mutex mutex;
          std::optional<asio::any_io_executor> executor;
          std::optional<Handler> handler;
          Pending(Handler h, asio::any_io_executor ex)
              : work(context_executor(ex)), executor(std::move(ex)), handler(std::move(h)) {}
          static asio::any_io_executor context_executor(const asio::any_io_executor& ex) {
            if (auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
            return ex;
          }
          void complete(T value) {
            std::optional<Handler> h;
            std::optional<asio::any_io_executor> ex;
            {
              std::lock_guard lock(mutex);
              if (!handler) return;
              h.emplace(std::move(*handler));
              handler.reset();
              ex = std::exchange(executor, std::nullopt);
            }
            asio::post(*ex, [h = std::move(*h), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
            ex.reset();
            work.reset();
          }
        };
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto executor = asio::get_associated_executor(handler);
        auto pending = std::make_shared<Pending>(std::move(handler), asio::any_io_executor(executor));
        if (slot.is_connected())
          slot.assign([pending](asio::cancellation_type) { pending->complete(fail("WebRTC operation was cancelled")); });
        start([pending](T value) { pending->complete(std::move(value)); });
      },
      asio::use_awaitable);
}

std::string gerror_text(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

// The promise's reply, or its error as a failure.
Result<const GstStructure*> reply_of(GstPromise* promise) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return fail("WebRTC operation was interrupted");
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    return fail(gerror_text(error, "WebRTC operation failed"));
  }
  return reply;
}

GstWebRTCSDPType to_gst(SdpType type) {
  switch (type) {
    case SdpType::Offer: return GST_WEBRTC_SDP_TYPE_OFFER;
    case SdpType::Pranswer: return GST_WEBRTC_SDP_TYPE_PRANSWER;
    case SdpType::Answer: return GST_WEBRTC_SDP_TYPE_ANSWER;
    case SdpType::Rollback: return GST_WEBRTC_SDP_TYPE_ROLLBACK;
    case SdpType::Unspecified: break;
  }
  return static_cast<GstWebRTCSDPType>(0);
}

SdpType from_gst(GstWebRTCSDPType type) {
  switch (type) {
    case GST_WEBRTC_SDP_TYPE_OFFER: return SdpType::Offer;
    case GST_WEBRTC_SDP_TYPE_PRANSWER: return SdpType::Pranswer;
    case GST_WEBRTC_SDP_TYPE_ANSWER: return SdpType::Answer;
    case GST_WEBRTC_SDP_TYPE_ROLLBACK: return SdpType::Rollback;
  }
  return SdpType::Unspecified;
}

SessionDescription to_session(const GstWebRTCSessionDescription* description) {
  gchar* text = gst_sdp_message_as_text(description->sdp);
  SessionDescription out{from_gst(description->type), text ? text : ""};
  g_free(text);
  return out;
}

PeerConnectionState from_gst(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerConnectionState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerConnectionState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerConnectionState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerConnectionState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerConnectionState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerConnectionState::Closed;
  }
  return PeerConnectionState::Unspecified;
}

std::atomic<size_t>& inbox_limit() {
  static auto* limit = new std::atomic<size_t>(MAX_INBOX_BYTES);
  return *limit;
}

template <class T>
void delete_weak(gpointer data, GClosure*) {
  delete static_cast<std::weak_ptr<T>*>(data);
}

class GstDataChannel final : public DataChannel, public std::enable_shared_from_this<GstDataChannel> {
 public:
  explicit GstDataChannel(GstWebRTCDataChannel* channel)
      : channel_(channel), inbox_(inbox_limit_) {}  // takes the reference
  ~GstDataChannel() override {
    for (gulong id : signals_) g_signal_handler_disconnect(channel_, id);
    gst_object_unref(channel_);
  }

  void connect_signals() {
    auto connect = [this](const char* name, GCallback callback) {
      signals_.push_back(g_signal_connect_data(channel_, name, callback,
                                               new std::weak_ptr<GstDataChannel>(weak_from_this()),
                                               delete_weak<GstDataChannel>, GConnectFlags(0)));
    };
    connect("on-open", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
              if (auto self = static_cast<std::weak_ptr<GstDataChannel>*>(data)->lock()) self->opened();
            }));
    connect("on-close", G_CALLBACK(+[](GstWebRTCDataChannel*, gpointer data) {
              if (auto self = static_cast<std::weak_ptr<GstDataChannel>*>(data)->lock()) self->inbox_.close();
            }));
    connect("on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
              auto self = static_cast<std::weak_ptr<GstDataChannel>*>(data)->lock();
              if (!self) return;
              gsize size = 0;
              const auto* p = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
              self->received(std::string(p ? p : "", size));
            }));
    connect("on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer data) {
              if (auto self = static_cast<std::weak_ptr<GstDataChannel>*>(data)->lock())
                self->received(text ? std::string(text) : std::string());
            }));
  }

  std::string label() const override {
    gchar* label = nullptr;
    g_object_get(channel_, "label", &label, nullptr);
    std::string out = label ? label : "";
    g_free(label);
    return out;
  }
  DataChannelOptions options() const override {
    gboolean ordered = TRUE;
    gint lifetime = -1, retransmits = -1;
    g_object_get(channel_, "ordered", &ordered, "max-packet-lifetime", &lifetime, "max-retransmits", &retransmits,
                 nullptr);
    DataChannelOptions out;
    out.ordered = ordered;
    if (lifetime >= 0) out.max_packet_lifetime = static_cast<uint16_t>(lifetime);
    if (retransmits >= 0) out.max_retransmits = static_cast<uint16_t>(retransmits);
    return out;
  }
  bool is_open() const override {
    GstWebRTCDataChannelState state{};
    g_object_get(channel_, "ready-state", &state, nullptr);
    return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
  }
  void on_open(std::function<void()> handler) override {
    std::unique_lock lock(mutex_);
    if (opened_ || is_open()) {
      opened_ = true;
      lock.unlock();
      handler();
      return;
    }
    on_open_ = std::move(handler);
  }
  // A channel closed after it opened still hands over what it received.
  Result<std::shared_ptr<DataChannel>> detach() override {
    {
      std::lock_guard lock(mutex_);
      if (opened_) return shared_from_this();
    }
    if (!is_open()) return fail("data channel is not open");
    return shared_from_this();
  }
  Result<size_t> send(std::span<const uint8_t> message) override {
    GBytes* bytes = g_bytes_new(message.data(), message.size());
    GError* error = nullptr;
    const gboolean sent = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
    if (!sent) return fail(gerror_text(error, "data channel send failed"));
    return message.size();
  }
  asio::awaitable<IoResult<size_t>> read(std::span<uint8_t> into) override {
    auto message = co_await inbox_.next();
    if (!message) {
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) co_return io_fail(IoErrorKind::Other, "read cancelled");
      if (inbox_.overrun())
        co_return io_fail(IoErrorKind::Other,
                          fmt::format("the peer sent more than {} unread bytes", inbox_limit_));
      co_return size_t{0};
    }
    if (message->size() > into.size())
      co_return io_fail(IoErrorKind::Other, fmt::format("message of {} bytes exceeds the read buffer", message->size()));
    std::memcpy(into.data(), message->data(), message->size());
    co_return message->size();
  }
  asio::awaitable<Result<void>> close() override {
    gst_webrtc_data_channel_close(channel_);
    co_return Result<void>{};
  }

 private:
  // On webrtcbin's thread. A message that overruns the inbox closes the
  // channel; the reader gets every message before it, then the error.
  void received(std::string message) {
    const size_t size = message.size();
    if (inbox_.push(std::move(message)) || !inbox_.overrun() || overrun_reported_.exchange(true)) return;
    log::error(TARGET, "WebRTC data channel {} closed: a message of {} bytes after {} unread bytes exceeds the limit of {} bytes",
               label(), size, inbox_.queued_bytes(), inbox_limit_);
    // Closed from the runtime rather than inside webrtcbin's own signal.
    auto self = shared_from_this();
    if (auto* runtime = WEBRTC_IO_RUNTIME())
      asio::post(runtime->executor(), [self] { gst_webrtc_data_channel_close(self->channel_); });
    else
      gst_webrtc_data_channel_close(channel_);
  }

  void opened() {
    std::function<void()> handler;
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
      handler = std::move(on_open_);
    }
    if (handler) handler();
  }

  GstWebRTCDataChannel* channel_;
  std::vector<gulong> signals_;
  std::mutex mutex_;
  bool opened_ = false;
  std::function<void()> on_open_;
  size_t inbox_limit_ = inbox_limit().load();
  MessageQueue inbox_;
  std::atomic<bool> overrun_reported_{false};
};

// Holds an answering session's slot until the remote channel arrives.
class PlaceholderChannel final : public DataChannel {
 public:
  std::string label() const override { return {}; }
  DataChannelOptions options() const override { return {}; }
  bool is_open() const override { return false; }
  void on_open(std::function<void()>) override {}
  Result<std::shared_ptr<DataChannel>> detach() override { return fail("data channel is not open"); }
  Result<size_t> send(std::span<const uint8_t>) override { return fail("data channel is not open"); }
  asio::awaitable<IoResult<size_t>> read(std::span<uint8_t>) override { co_return size_t{0}; }
  asio::awaitable<Result<void>> close() override { co_return Result<void>{}; }
};

class GstPeerConnection final : public PeerConnection, public std::enable_shared_from_this<GstPeerConnection> {
 public:
  GstPeerConnection(GstElement* pipeline, GstElement* webrtc) : pipeline_(pipeline), webrtc_(webrtc) {}
  ~GstPeerConnection() override {
    for (gulong id : signals_) g_signal_handler_disconnect(webrtc_, id);
    // Normally closed already on the runtime; stopping here could be on one
    // of webrtcbin's own threads.
    if (!closed_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

  void connect_signals() {
    auto connect = [this](const char* name, GCallback callback) {
      signals_.push_back(g_signal_connect_data(webrtc_, name, callback,
                                               new std::weak_ptr<GstPeerConnection>(weak_from_this()),
                                               delete_weak<GstPeerConnection>, GConnectFlags(0)));
    };
    using Weak = std::weak_ptr<GstPeerConnection>;
    connect("on-ice-candidate", G_CALLBACK(+[](GstElement*, guint, gchar* candidate, gpointer data) {
              if (auto self = static_cast<Weak*>(data)->lock()) self->candidate(candidate ? candidate : "");
            }));
    connect("notify::ice-gathering-state", G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
              GstWebRTCICEGatheringState state{};
              g_object_get(element, "ice-gathering-state", &state, nullptr);
              if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE) return;
              if (auto self = static_cast<Weak*>(data)->lock()) self->candidate(std::nullopt);
            }));
    connect("notify::connection-state", G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer data) {
              GstWebRTCPeerConnectionState state{};
              g_object_get(element, "connection-state", &state, nullptr);
              if (auto self = static_cast<Weak*>(data)->lock()) self->state(from_gst(state));
            }));
    connect("on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
              if (auto self = static_cast<Weak*>(data)->lock()) {
                auto wrapped = std::make_shared<GstDataChannel>(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel)));
                wrapped->connect_signals();
                self->remote_channel(std::move(wrapped));
              }
            }));
  }

  void on_local_candidate(std::function<void(std::optional<std::string>)> handler) override {
    std::function<void(std::optional<std::string>)> old;
    std::lock_guard lock(mutex_);
    old = std::move(on_candidate_);
    on_candidate_ = std::move(handler);
  }
  void on_state(std::function<void(PeerConnectionState)> handler) override {
    std::lock_guard lock(mutex_);
    on_state_ = std::move(handler);
  }
  void on_data_channel(std::function<void(std::shared_ptr<DataChannel>)> handler) override {
    std::lock_guard lock(mutex_);
    on_channel_ = std::move(handler);
  }

  Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label,
                                                           const DataChannelOptions& options) override {
    GstStructure* settings = gst_structure_new("data-channel-options", "ordered", G_TYPE_BOOLEAN,
                                               options.ordered ? TRUE : FALSE, nullptr);
    if (options.max_retransmits)
      gst_structure_set(settings, "max-retransmits", G_TYPE_INT, static_cast<int>(*options.max_retransmits), nullptr);
    if (options.max_packet_lifetime)
      gst_structure_set(settings, "max-packet-lifetime", G_TYPE_INT, static_cast<int>(*options.max_packet_lifetime),
                        nullptr);
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.c_str(), settings, &channel);
    gst_structure_free(settings);
    if (!channel) return fail("webrtcbin could not create the data channel");
    auto wrapped = std::make_shared<GstDataChannel>(channel);
    wrapped->connect_signals();
    std::lock_guard lock(mutex_);
    channels_.push_back(wrapped);
    return std::shared_ptr<DataChannel>(wrapped);
  }

  asio::awaitable<Result<SessionDescription>> create_offer() override { return create("create-offer", "offer"); }
  asio::awaitable<Result<SessionDescription>> create_answer() override { return create("create-answer", "answer"); }

  asio::awaitable<Result<void>> set_local_description(const SessionDescription& description) override {
    return set_description("set-local-description", description);
  }
  asio::awaitable<Result<void>> set_remote_description(const SessionDescription& description) override {
    return set_description("set-remote-description", description);
  }

  std::optional<SessionDescription> pending_local_description() const override {
    GstWebRTCSessionDescription* description = nullptr;
    g_object_get(webrtc_, "pending-local-description", &description, nullptr);
    if (!description) return std::nullopt;
    auto out = to_session(description);
    gst_webrtc_session_description_free(description);
    return out;
  }

  asio::awaitable<Result<void>> add_remote_candidate(const std::string& candidate_json) override {
    auto parsed = parse_candidate_json(candidate_json);
    if (!parsed) co_return std::unexpected(parsed.error());
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", parsed->mline_index, parsed->candidate.c_str());
    co_return Result<void>{};
  }

  asio::awaitable<Result<void>> close() override {
    bool first = false;
    {
      std::lock_guard lock(mutex_);
      first = !closed_;
      closed_ = true;
    }
    if (!first) co_return Result<void>{};
    if (gst_element_set_state(pipeline_, GST_STATE_NULL) == GST_STATE_CHANGE_FAILURE)
      co_return fail("webrtcbin did not stop");
    state(PeerConnectionState::Closed);
    co_return Result<void>{};
  }

 private:
  asio::awaitable<Result<SessionDescription>> create(const char* signal, const char* field) {
    GstElement* webrtc = webrtc_;
    co_return co_await await_callback<Result<SessionDescription>>(
        [webrtc, signal, field](std::function<void(Result<SessionDescription>)> done) {
          struct Context {
            std::function<void(Result<SessionDescription>)> done;
            std::string field;
          };
          auto* context = new Context{std::move(done), field};
          GstPromise* promise = gst_promise_new_with_change_func(
              +[](GstPromise* p, gpointer data) {
                auto* c = static_cast<Context*>(data);
                auto reply = reply_of(p);
                if (!reply) {
                  c->done(std::unexpected(reply.error()));
                  return;
                }
                GstWebRTCSessionDescription* description = nullptr;
                if (*reply)
                  gst_structure_get(*reply, c->field.c_str(), GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                                    nullptr);
                if (!description) {
                  c->done(fail(fmt::format("webrtcbin gave no {}", c->field)));
                  return;
                }
                c->done(to_session(description));
                gst_webrtc_session_description_free(description);
              },
              context, +[](gpointer data) { delete static_cast<Context*>(data); });
          g_signal_emit_by_name(webrtc, signal, nullptr, promise);
          gst_promise_unref(promise);
        });
  }

  asio::awaitable<Result<void>> set_description(const char* signal, const SessionDescription& description) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(description.sdp.c_str(), &sdp);
    if (!sdp) co_return fail("SDP could not be parsed");
    const GstWebRTCSDPType type = to_gst(description.type);
    if (type == 0) {
      gst_sdp_message_free(sdp);
      co_return fail("session description has no type");
    }
    GstWebRTCSessionDescription* gst_description = gst_webrtc_session_description_new(type, sdp);
    GstElement* webrtc = webrtc_;
    auto result = co_await await_callback<Result<void>>(
        [webrtc, signal, gst_description](std::function<void(Result<void>)> done) {
          auto* context = new std::function<void(Result<void>)>(std::move(done));
          GstPromise* promise = gst_promise_new_with_change_func(
              +[](GstPromise* p, gpointer data) {
                auto reply = reply_of(p);
                (*static_cast<std::function<void(Result<void>)>*>(data))(
                    reply ? Result<void>{} : Result<void>(std::unexpected(reply.error())));
              },
              context, +[](gpointer data) { delete static_cast<std::function<void(Result<void>)>*>(data); });
          g_signal_emit_by_name(webrtc, signal, gst_description, promise);
          gst_promise_unref(promise);
        });
    gst_webrtc_session_description_free(gst_description);
    co_return result;
  }

  void candidate(std::optional<std::string> text) {
    std::function<void(std::optional<std::string>)> handler;
    {
      std::lock_guard lock(mutex_);
      if (!text) {
        if (gathered_) return;
        gathered_ = true;
      }
      handler = on_candidate_;
    }
    if (handler) handler(std::move(text));
  }
  void state(PeerConnectionState s) {
    std::function<void(PeerConnectionState)> handler;
    {
      std::lock_guard lock(mutex_);
      if (s == PeerConnectionState::Closed) {
        if (closed_reported_) return;
        closed_reported_ = true;
      }
      handler = on_state_;
    }
    if (handler) handler(s);
  }
  void remote_channel(std::shared_ptr<DataChannel> channel) {
    std::function<void(std::shared_ptr<DataChannel>)> handler;
    {
      std::lock_guard lock(mutex_);
      channels_.push_back(channel);
      handler = on_channel_;
    }
    if (handler) handler(std::move(channel));
  }

  GstElement* pipeline_;
  GstElement* webrtc_;
  std::vector<gulong> signals_;
  mutable std::mutex mutex_;
  std::function<void(std::optional<std::string>)> on_candidate_;
  std::function<void(PeerConnectionState)> on_state_;
  std::function<void(std::shared_ptr<DataChannel>)> on_channel_;
  std::vector<std::shared_ptr<DataChannel>> channels_;  // webrtcbin's channels live as long as the peer
  bool gathered_ = false;
  bool closed_ = false;
  bool closed_reported_ = false;
};

// "stun:host:port" -> "stun://host:port"; TURN with its credentials.
std::string gst_url(const std::string& url, const IceServer& server) {
  const size_t colon = url.find(':');
  std::string scheme = url.substr(0, colon);
  std::string rest = url.substr(colon + 1);
  if (server.username.empty()) return scheme + "://" + rest;
  auto escape = [](const std::string& s) {
    gchar* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
    std::string out = e;
    g_free(e);
    return out;
  };
  return scheme + "://" + escape(server.username) + ":" + escape(server.credential) + "@" + rest;
}

class GstPlatform final : public Platform {
 public:
  explicit GstPlatform(std::vector<std::string> local_addresses) : local_addresses_(std::move(local_addresses)) {}

  void set_congestion_control(bool on) override {
    if (on) return;
    // webrtcbin's SCTP association offers no switch for it.
    static std::once_flag once;
    std::call_once(once, [] {
      log::debug(TARGET, "congestion control of WebRTC data channels cannot be turned off on this platform");
    });
  }

  Result<std::shared_ptr<PeerConnection>> create_peer_connection(const PeerConfiguration& configuration) override {
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!pipeline || !webrtc) {
      if (pipeline) gst_object_unref(pipeline);
      if (webrtc) gst_object_unref(webrtc);
      return fail("GStreamer element webrtcbin is not available");
    }
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "ice-transport-policy",
                 configuration.relay_only ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 nullptr);
    bool stun_set = false;
    for (const auto& server : configuration.ice_servers) {
      for (const auto& url : server.urls) {
        if (url.starts_with("stun:") || url.starts_with("stuns:")) {
          if (stun_set) {
            log::debug(TARGET, "WebRTC stack takes one STUN server; not using {}", url);
            continue;
          }
          g_object_set(webrtc, "stun-server", gst_url(url, server).c_str(), nullptr);
          stun_set = true;
        } else {
          gboolean added = FALSE;
          g_signal_emit_by_name(webrtc, "add-turn-server", gst_url(url, server).c_str(), &added);
          if (!added) log::warn(TARGET, "WebRTC stack refused TURN server {}", url);
        }
      }
    }
    if (!local_addresses_.empty()) {
      GObject* ice = nullptr;
      g_object_get(webrtc, "ice-agent", &ice, nullptr);
      NiceAgent* agent = nullptr;
      if (ice) g_object_get(ice, "agent", &agent, nullptr);
      if (agent) {
        for (const auto& text : local_addresses_) {
          NiceAddress address;
          nice_address_init(&address);
          if (nice_address_set_from_string(&address, text.c_str())) nice_agent_add_local_address(agent, &address);
        }
        g_object_unref(agent);
      }
      if (ice) g_object_unref(ice);
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      gst_object_unref(pipeline);
      return fail("GStreamer pipeline for webrtcbin did not start");
    }
    auto peer = std::make_shared<GstPeerConnection>(pipeline, webrtc);
    peer->connect_signals();
    return std::shared_ptr<PeerConnection>(peer);
  }

  std::shared_ptr<DataChannel> placeholder_channel() override { return std::make_shared<PlaceholderChannel>(); }

 private:
  std::vector<std::string> local_addresses_;
};

Result<void> init_gstreamer() {
  static const Result<void> result = []() -> Result<void> {
    // Plugins come from the system folder only.
    for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
                             "GST_PLUGIN_SYSTEM_PATH_1_0"})
      g_unsetenv(name);
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) return fail(gerror_text(error, "GStreamer did not start"));
    for (const char* plugin : {"webrtc", "nice", "dtls", "sctp", "srtp"}) {
      GstPlugin* loaded = gst_plugin_load_by_name(plugin);
      if (!loaded) return fail(fmt::format("GStreamer plugin {} is missing", plugin));
      gst_object_unref(loaded);
    }
    return {};
  }();
  return result;
}

}  // namespace

Result<std::shared_ptr<Platform>> make_gstreamer_platform(std::vector<std::string> local_addresses) {
  auto ready = init_gstreamer();
  if (!ready) return std::unexpected(ready.error());
  return std::shared_ptr<Platform>(std::make_shared<GstPlatform>(std::move(local_addresses)));
}

Result<std::shared_ptr<Platform>> make_gstreamer_platform() { return make_gstreamer_platform({}); }

void set_inbox_limit_for_testing(size_t bytes) { inbox_limit() = bytes; }

}  // namespace zqp_common::webrtc
