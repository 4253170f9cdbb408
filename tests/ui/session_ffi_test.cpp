// A session's FFI against the stand-in core: starting and taking over a
// session, the stream's items (frames released exactly once on every
// path, items after "close" ignored), the cached-session hand-off, the
// event dispatcher's rows and the peer information handlers.
#include <QLabel>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/ab_bindings.h"
#include "common/session_page_state.h"
#include "common/widgets/dialog.h"
#include "models/display_switch.h"
#include "models/model.h"
#include "models/terminal_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using ui::FFI;
using ui::Json;

namespace {

// A host whose inter-window calls answer "get_cached_session_data" from a script.
class SessionHost : public bridge_test::FakeHost {
 public:
  std::vector<QVariantMap> interWindowCalls;
  std::optional<QString> cachedAnswer;
  void invokeHost(int64_t, const QString& channel, const QString& method, const QVariant& argument,
                  ui::MethodReply reply) override {
    calls.emplace_back(channel, method);
    if (channel == ui::kInterWindowChannel) {
      auto map = argument.toMap();
      map["method"] = method;
      interWindowCalls.push_back(map);
      if (reply) reply(method == "get_cached_session_data" && cachedAnswer ? QVariant(*cachedAnswer) : QVariant());
      return;
    }
    if (reply) reply(QVariant());
  }
  int cachedDataRequests() const {
    return static_cast<int>(std::count_if(interWindowCalls.begin(), interWindowCalls.end(), [](const QVariantMap& m) {
      return m.value("method") == "get_cached_session_data";
    }));
  }
};

Json peerInfoEvent(const std::string& currentDisplay = "0") {
  Json displays = Json::array();
  displays.push_back({{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}, {"cursor_embedded", 0}});
  displays.push_back({{"x", 1920}, {"y", 0}, {"width", 1280}, {"height", 1024}, {"cursor_embedded", 1}});
  Json resolutions = Json::array({Json{{"width", 1280}, {"height", 720}}, Json{{"width", 1920}, {"height", 1080}}});
  return Json{{"name", "peer_info"},
              {"version", "1.3.0"},
              {"username", "alice"},
              {"hostname", "studio"},
              {"platform", "Linux"},
              {"sas_enabled", "false"},
              {"current_display", currentDisplay},
              {"displays", displays.dump()},
              {"features", R"({"privacy_mode":true})"},
              {"resolutions", Json{{"resolutions", resolutions}}.dump()},
              {"platform_additions", R"({"is_wayland":true,"kelvoran_virtual_displays":[1],"amyuni_virtual_displays":2})"}};
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
  }
  void TearDown() override {
    for (auto& f : ffis)
      if (f->started() && !f->closed) run(f->close());
    ffis.clear();
    engine.reset();
    core::reset();
  }

  ui::Engine& start(QStringList args = {}) {
    engine = std::make_unique<ui::AppEngine>(host, args, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    EXPECT_TRUE(bridge_test::run(engine->start()));
    return *engine;
  }
  std::shared_ptr<FFI> open(const QString& peer, ui::FfiStartArgs args = {}) {
    auto ffi = FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), peer);
    args.id = peer;
    ffi->start(std::move(args));
    ffis.push_back(ffi);
    return ffi;
  }
  static std::string sid(const FFI& f) { return f.sessionId.toString(QUuid::WithoutBraces).toStdString(); }
  void post(const FFI& f, const Json& event) { core::postSessionItem(sid(f), core::arr({core::i32(0), core::str(event.dump())})); }
  void postText(const FFI& f, const std::string& text) { core::postSessionItem(sid(f), core::arr({core::i32(0), core::str(text)})); }
  void postRgba(const FFI& f, int display) { core::postSessionItem(sid(f), core::arr({core::i32(1), core::i32(display)})); }
  static bool run(QCoro::Task<> task) { return bridge_test::run(task); }
  bool dispatch(FFI& f, const Json& event, const QString& peer = "123") {
    return run(f.ffiModel->dispatch(event, f.sessionId, peer));
  }
  // Waits until a probe event sent after everything else has been dispatched.
  bool settle(FFI& f) {
    const size_t before = logs.size();
    post(f, Json{{"name", "probe_after_items"}});
    return waitUntil([&] {
      for (size_t i = before; i < logs.size(); ++i)
        if (logs[i] == "Event is not handled in the fixed branch: probe_after_items") return true;
      return false;
    });
  }
  int logCount(const std::string& prefix) const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; }));
  }
  int toasts(const QString& text) const {
    int n = 0;
    for (auto* t : engine->window()->findChildren<QLabel*>("toast")) n += t->text() == text;
    return n;
  }

  SessionHost host;
  std::vector<std::string> logs;
  std::unique_ptr<ui::AppEngine> engine;
  std::vector<std::shared_ptr<FFI>> ffis;
};

TEST_F(Session, StartAddsTheSessionAndListensToItsStream) {
  start();
  auto ffi = open("123", {.password = QString("pw"), .connToken = QString("tok")});
  EXPECT_EQ(ffi->id, "123");
  EXPECT_EQ(ffi->connType, ui::ConnType::defaultConn);
  const auto add = core::journalOf("session_add_sync").at(0).args;
  EXPECT_EQ(add["sessionId"], sid(*ffi));
  EXPECT_EQ(add["id"], "123");
  EXPECT_EQ(add["password"], "pw");
  EXPECT_EQ(add["connToken"], "tok");
  EXPECT_EQ(add["switchUuid"], "");
  EXPECT_EQ(add["forceRelay"], false);
  EXPECT_EQ(core::journalOf("session_start").size(), 1u);
  EXPECT_TRUE(core::sessionPort(sid(*ffi)));
  EXPECT_EQ(core::journalOf("main_has_gpu_texture_render").size(), 2u);  // the session's, and its display's GPU texture

  // Kinds by flag, in the order of precedence.
  struct Kind {
    ui::FfiStartArgs args;
    ui::ConnType type;
  } kinds[] = {{{.isFileTransfer = true, .isViewCamera = true}, ui::ConnType::fileTransfer},
               {{.isViewCamera = true, .isPortForward = true}, ui::ConnType::viewCamera},
               {{.isPortForward = true, .isTerminal = true}, ui::ConnType::portForward},
               {{.isTerminal = true}, ui::ConnType::terminal},
               {{.isRdp = true}, ui::ConnType::defaultConn}};
  for (auto& k : kinds) EXPECT_EQ(open("77", k.args)->connType, k.type);
}

TEST_F(Session, ConnTypeOrdinalsMatchTheCoresNumbering) {
  start();
  auto& bind = engine->platformFFI().ffiBind();
  struct Kind {
    ui::FfiStartArgs args;
    ui::ConnType type;
  } kinds[] = {{{}, ui::ConnType::defaultConn},
               {{.isFileTransfer = true}, ui::ConnType::fileTransfer},
               {{.isPortForward = true}, ui::ConnType::portForward},
               {{.isTerminal = true}, ui::ConnType::terminal},
               {{.isViewCamera = true}, ui::ConnType::viewCamera}};
  int n = 0;
  for (auto& k : kinds) {
    const QString peer = QString("p%1").arg(n++);
    auto ffi = open(peer, k.args);
    for (int ordinal = 0; ordinal < 6; ++ordinal)
      EXPECT_EQ(bind.peerGetSessionsCount(peer.toStdString(), ordinal), ordinal == ui::connTypeOrdinal(k.type) ? 1 : 0)
          << peer.toStdString() << " " << ordinal;
  }
  // An RDP forward is a port forward to the UI; the core counts it apart.
  open("rdp", {.isPortForward = true, .isRdp = true});
  EXPECT_EQ(bind.peerGetSessionsCount("rdp", 3), 1);
}

TEST_F(Session, EveryFrameIsReleasedExactlyOnceOnEveryPath) {
  start();
  auto ffi = open("123");
  int firstImages = 0;
  ffi->imageModel->addCallbackOnFirstImage([&](const QString& peer) {
    EXPECT_EQ(peer, "123");
    ++firstImages;
  });
  // Frames of the test pattern: borrowed, handed on, released.
  core::startTestPattern(sid(*ffi), 0, 8, 4, 5);
  ASSERT_TRUE(waitUntil([] { return core::counters().framesReleased == 5; }));
  EXPECT_EQ(core::counters().framesLent, 5);
  // The first-image work runs once per connect, after the canvas read its settings.
  EXPECT_TRUE(waitUntil([&] { return firstImages == 1; }));
  core::stopTestPattern();
  // No frame (size 0), and a size without a frame (null pointer).
  postRgba(*ffi, 1);
  ASSERT_TRUE(settle(*ffi));
  core::scriptSync("session_get_rgba_size", core::i64(64));
  postRgba(*ffi, 2);
  ASSERT_TRUE(settle(*ffi));
  // After "close" items are ignored, but a frame still goes back.
  postText(*ffi, "close");
  postRgba(*ffi, 3);
  ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_next_rgba").size() == 8u; }));
  EXPECT_TRUE(ffi->closed);
  EXPECT_EQ(logCount("Exit session event loop"), 1);
  std::vector<uint64_t> displays;
  for (const auto& e : core::journalOf("session_next_rgba")) displays.push_back(e.args["display"].get<uint64_t>());
  EXPECT_EQ(displays, (std::vector<uint64_t>{0, 0, 0, 0, 0, 1, 2, 3}));
}

TEST_F(Session, ItemsAfterCloseAreIgnored) {
  start();
  auto streamClosed = open("123");
  postText(*streamClosed, "close");
  post(*streamClosed, peerInfoEvent());
  post(*streamClosed, Json{{"name", "permission"}, {"keyboard", "false"}});
  ASSERT_TRUE(waitUntil([&] { return streamClosed->closed; }));
  QTest::qWait(50);
  EXPECT_FALSE(streamClosed->ffiModel->pi.isSet.get());
  EXPECT_TRUE(streamClosed->ffiModel->permissions->empty());

  // Closed by its page while the session lives on (the tab moved away).
  auto closedByPage = open("456");
  ASSERT_TRUE(run(closedByPage->close(false)));
  EXPECT_EQ(closedByPage->id, "");
  EXPECT_TRUE(core::journalOf("session_close").empty());
  post(*closedByPage, peerInfoEvent());
  postRgba(*closedByPage, 0);
  ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_next_rgba").size() == 1u; }));
  EXPECT_FALSE(closedByPage->ffiModel->pi.isSet.get());

  // Closed in the core too: the core ends the stream with "close".
  auto ended = open("789");
  ASSERT_TRUE(run(ended->close()));
  EXPECT_EQ(core::journalOf("session_close").at(0).args["sessionId"], sid(*ended));
  ASSERT_TRUE(waitUntil([&] { return ended->id.isEmpty() && logCount("model 789 closed") == 1; }));
  EXPECT_FALSE(core::sessionPort(sid(*ended)));
}

TEST_F(Session, TakingOverASessionFromAnotherWindow) {
  start();
  // A display but no displays: nothing is added and no stream opens.
  auto broken = open("123", {.display = 1, .tabWindowId = 4});
  EXPECT_EQ(logCount("Unreachable, failed to add existed session to 123, the displays is null while display is 1"), 1);
  EXPECT_TRUE(core::journalOf("session_add_existed_sync").empty());
  EXPECT_TRUE(core::journalOf("session_start").empty());
  EXPECT_TRUE(core::journalOf("session_start_with_displays").empty());

  // A display with its displays: the existing session shows that display here.
  auto monitor = open("123", {.display = 1, .displays = std::vector<int32_t>{1}, .tabWindowId = 4});
  const auto existed = core::journalOf("session_add_existed_sync").at(0).args;
  EXPECT_EQ(existed["displays"], Json::array({1}));
  EXPECT_EQ(core::journalOf("session_start_with_displays").at(0).args["displays"], Json::array({1}));
  EXPECT_EQ(monitor->ffiModel->pi.currentDisplay, 1);
  EXPECT_TRUE(monitor->textureModel->pixelbufferTextures.contains(1));  // the textures of the display shown
  core::scriptSync("session_add_existed_sync", core::str("no such session"));
  open("321", {.display = 0, .displays = std::vector<int32_t>{0}, .tabWindowId = 4});
  EXPECT_EQ(logCount("Unreachable, failed to add existed session to 321, no such session"), 1);

  // No display: the session stays as it is in the core; its tab there closes.
  ui::CachedPeerData cached;
  cached.peerInfo = peerInfoEvent("1");
  cached.peerInfo.erase("resolutions");
  (*cached.permissions)["keyboard"] = false;
  cached.lastCursorId = Json{{"id", "42"}};
  cached.direct = true;
  host.cachedAnswer = QString::fromStdString(cached.toString());
  const size_t addsBefore = core::journalOf("session_add_sync").size();
  auto tab = open("555", {.tabWindowId = 4});
  EXPECT_EQ(core::journalOf("session_add_sync").size(), addsBefore);
  EXPECT_EQ(core::journalOf("session_start").back().args["id"], "555");
  (*tab->ffiModel->permissions)["clipboard"] = true;  // replaced by the cached grants
  postRgba(*tab, 0);  // the hand-off runs once, after the first item, even a frame
  post(*tab, Json{{"name", "cursor_id"}, {"id", "9"}});
  ASSERT_TRUE(waitUntil([&] { return !core::journalOf("session_request_new_display_init_msgs").empty(); }));
  ASSERT_TRUE(settle(*tab));
  EXPECT_EQ(host.cachedDataRequests(), 1);
  const auto request = host.interWindowCalls.at(0);
  EXPECT_EQ(request.value("targetWindowId").toLongLong(), 4);
  EXPECT_EQ(request.value("arguments").toString(), R"({"id":"555","close":true})");
  auto& model = *tab->ffiModel;
  EXPECT_TRUE(model.pi.isSet.get());
  EXPECT_EQ(model.pi.platform, "Linux");
  EXPECT_EQ(*model.permissions, (ui::Permissions{{"keyboard", false}}));
  EXPECT_EQ(model.direct, true);
  EXPECT_TRUE(model.pi.resolutions.empty());  // not from the cache
  EXPECT_EQ(core::journalOf("session_refresh").size(), 1u);

  // An answer that does not read is logged, and the session goes on.
  host.cachedAnswer = QString("{}");
  auto unreadable = open("666", {.tabWindowId = 4});
  post(*unreadable, Json{{"name", "probe"}});
  ASSERT_TRUE(waitUntil([&] { return logCount("Unreachable, the cached data cannot be decoded.") == 1; }));
  host.cachedAnswer.reset();
  auto empty = open("667", {.tabWindowId = 4});
  post(*empty, Json{{"name", "probe"}});
  ASSERT_TRUE(waitUntil([&] { return logCount("Unreachable, the cached data is empty.") == 1; }));
  EXPECT_EQ(host.interWindowCalls.back().value("arguments").toString(), R"({"id":"667","close":true})");
}

TEST_F(Session, TheDispatchTableAndItsFallback) {
  const auto names = ui::FfiModel::handledEvents();
  EXPECT_EQ(names.size(), 51u);
  EXPECT_EQ(names.front(), "msgbox");
  EXPECT_EQ(names.back(), "shortcut_triggered");
  EXPECT_NE(std::find(names.begin(), names.end(), "send_emptry_dirs"), names.end());
  start();
  auto ffi = open("123");
  ASSERT_TRUE(dispatch(*ffi, Json{{"name", "no_such_event"}}));
  EXPECT_EQ(logCount("Event is not handled in the fixed branch: no_such_event"), 1);
  ASSERT_TRUE(dispatch(*ffi, Json{{"name", "send_emptry_dirs"}}));
  EXPECT_EQ(logCount("Event is not handled in the fixed branch: send_emptry_dirs"), 0);
  // The window's fallback callback reaches the session after updateEventListener.
  ffi->ffiModel->updateEventListener(ffi->sessionId, "123");
  core::postGlobalEvent(R"({"name":"fingerprint","fingerprint":"ab:cd"})");
  ASSERT_TRUE(waitUntil([&] {
    return ui::common::FingerprintState::find(engine->registry(), "123")->get() == "ab:cd";
  }));
}

TEST_F(Session, DispatcherRowsChangeTheSessionAsTheirEventsSay) {
  start();
  auto ffi = open("123");
  auto& m = *ffi->ffiModel;
  auto& r = engine->registry();
  using namespace ui::common;
  ConnectionTypeState::init(r, "123");

  EXPECT_TRUE(m.keyboard());  // no "permission" yet
  ASSERT_TRUE(dispatch(*ffi, {{"name", "permission"}, {"keyboard", "true"}, {"clipboard", "true"}}));
  ffi->inputModel->relativeMouseMode.set(true);
  ASSERT_TRUE(dispatch(*ffi, {{"name", "permission"}, {"keyboard", "false"}}));
  EXPECT_FALSE(ffi->inputModel->relativeMouseMode.get());
  EXPECT_FALSE(KeyboardEnabledState::find(r, "123")->get());
  EXPECT_EQ(*m.permissions, (ui::Permissions{{"clipboard", true}, {"keyboard", false}}));
  ffi->inputModel->relativeMouseMode.set(true);
  ASSERT_TRUE(dispatch(*ffi, {{"name", "permission"}, {"keyboard", "false"}, {"audio", "yes"}}));
  EXPECT_EQ(toasts("rel-mouse-permission-lost-tip"), 1);  // once: the keyboard was already denied
  EXPECT_TRUE(ffi->inputModel->relativeMouseMode.get());
  EXPECT_FALSE(m.permissions->at("audio"));  // any text but "true" is false

  ASSERT_TRUE(dispatch(*ffi, {{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}, {"stream_type", "tcp"}}));
  auto type = ConnectionTypeState::find(r, "123");
  EXPECT_EQ(type->secure.get() + type->direct.get() + "/" + type->streamType.get(), "secure_relay/tcp");
  EXPECT_TRUE(m.cachedPeerData.secure);
  EXPECT_EQ(m.cachedPeerData.streamType, "tcp");

  ASSERT_TRUE(dispatch(*ffi, {{"name", "update_block_input_state"}, {"input_state", "on"}}));
  EXPECT_TRUE(BlockInputState::find(r, "123")->get());
  ASSERT_TRUE(dispatch(*ffi, {{"name", "cursor_id"}, {"id", "17"}}));
  EXPECT_EQ(ffi->cursorModel->id(), "17");
  EXPECT_EQ(m.cachedPeerData.lastCursorId, (Json{{"name", "cursor_id"}, {"id", "17"}}));
  ASSERT_TRUE(dispatch(*ffi, {{"name", "shortcut_triggered"}, {"action", 3}}));  // not a text: ignored
  int triggered = 0;
  ffi->shortcutModel->setAction("refresh", [&] { ++triggered; });
  ASSERT_TRUE(dispatch(*ffi, {{"name", "shortcut_triggered"}, {"action", "refresh"}}));
  EXPECT_EQ(triggered, 1);
  ASSERT_TRUE(dispatch(*ffi, {{"name", "record_status"}, {"start", "true"}}));
  EXPECT_FALSE(ffi->recordingModel->start);  // the main window is no remote window
  // The hash change always ends with a cache save; a legacy book takes it without a request.
  ui::AbModel& ab = ui::common::windowAbModel(*engine);
  ab.addressbooks.emplace_back(ui::kLegacyAbName, std::make_shared<ui::LegacyAb>(&ab));
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "123"}}));
  EXPECT_TRUE(core::journalOf("main_save_ab").empty());
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "123"}, {"hash", "h"}}));
  EXPECT_TRUE(waitUntil([] { return core::journalOf("main_save_ab").size() == 1u; }));
  ASSERT_TRUE(dispatch(*ffi, {{"name", "chat_server_mode"}, {"id", "2"}, {"text", "hi"}}));
  EXPECT_EQ(logCount("Failed to receive msg, peerId is null"), 1);  // no client 2 is listed
  ffi->chatModel->isConnManager = true;
  ASSERT_TRUE(dispatch(*ffi, {{"name", "on_voice_call_incoming"}}));
  EXPECT_EQ(ffi->chatModel->voiceCallStatus, ui::VoiceCallStatus::incoming);

  // Follow the peer's display, unless all displays are shown.
  QSignalSpy changed(&m, &ui::FfiModel::changed);
  m.pi.currentDisplay = -1;
  ASSERT_TRUE(dispatch(*ffi, {{"name", "follow_current_display"}, {"display_idx", "1"}}));
  EXPECT_EQ(m.pi.currentDisplay, -1);
  EXPECT_TRUE(core::journalOf("session_switch_display").empty());
  EXPECT_EQ(changed.count(), 0);
  ASSERT_TRUE(dispatch(*ffi, {{"name", "follow_current_display"}}));
  EXPECT_EQ(changed.count(), 1);
  m.pi.currentDisplay = 0;
  ASSERT_TRUE(dispatch(*ffi, {{"name", "follow_current_display"}, {"display_idx", "1"}}));
  EXPECT_EQ(m.pi.currentDisplay, 1);
  EXPECT_EQ(CurrentDisplayState::find(r, "123")->get(), 1);
  EXPECT_EQ(core::journalOf("session_switch_display").at(0).args["value"], Json::array({1}));

  // View-only follows the peer only from version 1.2.0 on.
  m.pi.version = "1.1.9";
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", "true"}}));
  EXPECT_FALSE(m.viewOnly);
  EXPECT_FALSE(ShowRemoteCursorState::find(r, "123")->get());
  m.pi.version = "1.2.0";
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", "true"}}));
  EXPECT_TRUE(m.viewOnly);
  EXPECT_TRUE(ShowRemoteCursorState::find(r, "123")->get());

  ASSERT_TRUE(dispatch(*ffi, {{"name", "use_texture_render"}, {"v", "Y"}}));
  EXPECT_TRUE(ffi->imageModel->useTextureRender());
  EXPECT_TRUE(m.renderSwitchPending);
  EXPECT_TRUE(m.waitForFirstImage.get());
}

TEST_F(Session, ReconnectStopsTheRunningCountdownAndAsksTheCore) {
  start();
  auto ffi = open("123");
  auto& m = *ffi->ffiModel;
  bool retried = false;
  m.reconnectTimer.start(20, [&] { retried = true; });
  (*m.permissions)["keyboard"] = true;
  ffi->inputModel->relativeMouseMode.set(true);
  m.pendingMonitorRestore = 1;
  m.reconnect(ffi->dialogManager(), ffi->sessionId, true);
  QTest::qWait(60);
  EXPECT_FALSE(retried);  // a countdown still running would reconnect a second time
  EXPECT_FALSE(ffi->inputModel->relativeMouseMode.get());
  EXPECT_FALSE(m.pendingMonitorRestore);
  EXPECT_TRUE(m.permissions->empty());
  ASSERT_TRUE(waitUntil([] { return !core::journalOf("session_reconnect").empty(); }));
  EXPECT_EQ(core::journalOf("session_reconnect").at(0).args["forceRelay"], true);
  EXPECT_EQ(ffi->dialogManager().tags().size(), 1u);  // the "Connecting..." dialog
}

TEST_F(Session, RecordStatusCountsInRemoteWindowsOnly) {
  start({"multi_window", "3", R"({"type":1,"id":"999"})"});
  auto ffi = open("123");
  ASSERT_TRUE(dispatch(*ffi, {{"name", "record_status"}, {"start", "true"}}));
  EXPECT_TRUE(ffi->recordingModel->start);
}

TEST_F(Session, PeerInfoFillsTheRecordAndChoosesTheCurrentDisplay) {
  start();
  auto ffi = open("123");
  auto& m = *ffi->ffiModel;
  post(*ffi, peerInfoEvent("1"));
  ASSERT_TRUE(waitUntil([&] { return m.pi.isSet.get(); }));
  EXPECT_EQ(m.pi.version, "1.3.0");
  EXPECT_EQ(m.pi.username, "alice");
  EXPECT_EQ(m.pi.hostname, "studio");
  EXPECT_EQ(m.pi.platform, "Linux");
  EXPECT_EQ(m.pi.currentDisplay, 1);  // the only window on this peer
  EXPECT_EQ(m.pi.primaryDisplay, 1);
  EXPECT_EQ(ui::common::CurrentDisplayState::find(engine->registry(), "123")->get(), 1);
  ASSERT_EQ(m.pi.displays.size(), 2u);
  EXPECT_TRUE(m.pi.displays[1].cursorEmbedded);
  EXPECT_EQ(m.pi.displaysCount.get(), 2);
  EXPECT_TRUE(m.pi.features.privacyMode);
  EXPECT_EQ(m.pi.resolutions, (std::vector<ui::Resolution>{{1920, 1080}, {1280, 720}}));
  EXPECT_TRUE(m.pi.isWayland());
  EXPECT_EQ(m.rect, QRectF(1920, 0, 1280, 1024));
  EXPECT_FALSE(m.cachedPeerData.peerInfo.contains("resolutions"));
  EXPECT_EQ(m.cachedPeerData.peerInfo["hostname"], "studio");
  EXPECT_EQ(core::journalOf("peer_get_sessions_count").at(0).args["connType"], 0);
  EXPECT_FALSE(core::journalOf("main_load_recent_peers").empty());

  // A second window of the same peer and kind keeps the display it was started with.
  core::scriptSync("peer_get_sessions_count", core::i32(2));
  auto second = open("123", {.display = 0, .displays = std::vector<int32_t>{0}, .tabWindowId = 4});
  post(*second, peerInfoEvent("1"));
  ASSERT_TRUE(waitUntil([&] { return second->ffiModel->pi.isSet.get(); }));
  EXPECT_EQ(second->ffiModel->pi.currentDisplay, 0);
  EXPECT_EQ(second->ffiModel->pi.primaryDisplay, 1);

  // A display switch for another window's display changes nothing here.
  const Json other{{"name", "switch_display"}, {"display", "1"}, {"width", "800"}, {"height", "600"}};
  ASSERT_TRUE(dispatch(*second, other));
  EXPECT_EQ(second->ffiModel->pi.displays[1].width, 1280);
  ASSERT_TRUE(dispatch(*second, {{"name", "switch_display"}, {"display", "0"}, {"width", "800"}, {"height", "bad"}, {"x", "-5.5"}}));
  EXPECT_EQ(second->ffiModel->pi.displays[0].width, 800);
  EXPECT_EQ(second->ffiModel->pi.displays[0].height, 720);
  EXPECT_EQ(second->ffiModel->pi.displays[0].x, -5.5);
  EXPECT_EQ(second->ffiModel->pi.displays[0].originalWidth, -1);

  // An index outside the list is ignored and logged.
  core::scriptSync("peer_get_sessions_count", core::i32(1));
  for (const char* d : {"2", "-1", "x"}) {
    ASSERT_TRUE(dispatch(*ffi, {{"name", "switch_display"}, {"display", d}, {"width", "1"}}));
    EXPECT_EQ(m.pi.displays.size(), 2u);
  }
  EXPECT_EQ(logCount("switch_display to display"), 3);
}

TEST_F(Session, UnpluggedDisplaysMoveTheSessionAndPlatformAdditionsUpdate) {
  start();
  auto ffi = open("123");
  auto& m = *ffi->ffiModel;
  post(*ffi, peerInfoEvent("1"));
  ASSERT_TRUE(waitUntil([&] { return m.pi.isSet.get(); }));
  ASSERT_EQ(m.pi.primaryDisplay, 1);
  auto& dialogs = ffi->dialogManager();
  auto shows = [&](const QString& text) {
    for (const auto& t : dialogs.tags())
      if (t.contains(text)) return true;
    return false;
  };
  // The shown display 1 goes: the primary display is out of range too, so display 0.
  const Json one = Json::array({Json{{"width", 1920}, {"height", 1080}}});
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_peer_info"}, {"displays", one.dump()}}));
  EXPECT_TRUE(shows("display_is_plugged_out_msg"));
  EXPECT_EQ(core::journalOf("session_switch_display").at(0).args["value"], Json::array({0}));
  EXPECT_EQ(m.pi.displaysCount.get(), 1);
  EXPECT_EQ(m.cachedPeerData.peerInfo["displays"], one.dump());
  // Three displays while the third is shown; two remain: the primary display 1.
  const Json three = Json::array({Json::object(), Json::object(), Json::object()});
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_peer_info"}, {"displays", three.dump()}}));
  m.pi.currentDisplay = 2;
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_peer_info"}, {"displays", Json::array({Json::object(), Json::object()}).dump()}}));
  EXPECT_EQ(core::journalOf("session_switch_display").at(1).args["value"], Json::array({1}));
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_peer_info"}, {"displays", "[]"}}));
  EXPECT_TRUE(shows("No Displays"));

  // Platform additions: "{}" drops both virtual-display entries and keeps the rest.
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_platform_additions"}, {"platform_additions", "{}"}}));
  EXPECT_EQ(m.pi.platformAdditions, Json::parse(R"({"is_wayland":true})"));
  EXPECT_EQ(m.cachedPeerData.peerInfo["platform_additions"], R"({"is_wayland":true})");
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_platform_additions"}, {"platform_additions", R"({"idd_impl":"kelvoran_idd"})"}}));
  EXPECT_TRUE(m.pi.isKelvoranIdd());
  EXPECT_TRUE(m.pi.isWayland());
  ASSERT_TRUE(dispatch(*ffi, {{"name", "sync_platform_additions"}, {"platform_additions", "not json"}}));
  EXPECT_EQ(logCount("Failed to decode platformAdditions "), 1);
  EXPECT_TRUE(m.pi.isKelvoranIdd());
}

// A terminal model that counts what the session hands it.
struct CountingTerminal : ui::TerminalModel {
  using ui::TerminalModel::TerminalModel;
  int responses = 0;
  int readies = 0;
  bool disposed = false;
  void handleTerminalResponse(const nlohmann::ordered_json&) override { ++responses; }
  void onReady() override { ++readies; }
  void dispose() override { disposed = true; }
};

TEST_F(Session, TerminalResponsesGoToTheirTerminal) {
  start();
  auto ffi = open("123", {.isTerminal = true});
  auto first = std::make_shared<CountingTerminal>(*ffi, 2);
  auto second = std::make_shared<CountingTerminal>(*ffi, 2);
  ffi->registerTerminalModel(2, first);
  ffi->registerTerminalModel(2, second);  // replaces the first
  ASSERT_TRUE(dispatch(*ffi, {{"name", "terminal_response"}, {"terminal_id", "2"}}));
  ASSERT_TRUE(dispatch(*ffi, {{"name", "terminal_response"}, {"terminal_id", 2}}));
  ASSERT_TRUE(dispatch(*ffi, {{"name", "terminal_response"}, {"terminal_id", 5}}));  // no terminal: dropped
  EXPECT_EQ(first->responses, 0);
  EXPECT_EQ(second->responses, 2);
  EXPECT_EQ(logCount("[FFI] Registering terminal model for terminal 2"), 2);
  post(*ffi, peerInfoEvent());
  ASSERT_TRUE(waitUntil([&] { return second->readies == 1; }));
  ASSERT_TRUE(run(ffi->close()));
  EXPECT_TRUE(second->disposed);
  EXPECT_TRUE(ffi->terminalModels.empty());
}

TEST_F(Session, OpeningAMonitorInTheSameTabSwitchesTheDisplaysItShows) {
  start();
  struct Case {
    int display;
    int current;
    bool recordSelection;
    std::vector<int> sent;
  } cases[] = {
      {-1, 0, true, {0, 1, 2}},  // all three displays
      {1, -1, true, {1}},
      {2, 0, true, {2}},
      {0, 1, false, {0}},  // not recorded: the pending restore goes on
  };
  for (const auto& c : cases) {
    auto ffi = open("321");
    auto& m = *ffi->ffiModel;
    m.pi.displays.resize(3);
    m.pi.currentDisplay = c.current;
    bool restored = false;
    m.pendingMonitorRestore = 2;
    m.pendingMonitorRestoreTimer.start(20, [&] { restored = true; });
    const size_t before = core::journalOf("session_switch_display").size();
    ui::openMonitorInTheSameTab(c.display, *ffi, c.recordSelection);
    QTest::qWait(60);
    const auto sent = core::journalOf("session_switch_display").at(before).args;
    EXPECT_EQ(sent["isDesktop"], true);
    EXPECT_EQ(sent["sessionId"], sid(*ffi));
    EXPECT_EQ(sent["value"].get<std::vector<int>>(), c.sent) << c.display;
    EXPECT_EQ(m.pi.currentDisplay, c.display);
    EXPECT_EQ(ui::common::CurrentDisplayState::find(engine->registry(), "321")->get(), c.display);
    EXPECT_EQ(m.lastSelectedDisplay, c.recordSelection ? std::optional<int>(c.display) : std::nullopt);
    EXPECT_EQ(restored, !c.recordSelection) << c.display;
    EXPECT_EQ(m.pendingMonitorRestore.has_value(), !c.recordSelection);
    run(ffi->close());
  }
}

}  // namespace
