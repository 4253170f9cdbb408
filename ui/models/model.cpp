#include "models/model.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <QClipboard>
#include <QGuiApplication>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/helpers.h"
#include "base/model_ui.h"
#include "base/native_model.h"
#include "base/shared_state.h"
#include "base/window_state.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/display_switch.h"
#include "models/event_text.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;

using event::qtext;
using event::text;

std::optional<int> parseInt(const std::string& s) {
  int v = 0;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> parseReal(const std::string& s) {
  bool ok = false;
  const double v = QString::fromStdString(s).toDouble(&ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

// The integer of a text (or of a JSON integer); throws when it is none.
int requireInt(const Json& evt, const char* key) {
  auto v = parseInt(text(evt, key));
  if (!v) throw std::invalid_argument(std::string("\"") + key + "\" is not an integer: " + text(evt, key));
  return *v;
}

Json objectFromText(const std::string& s, const char* what) {
  Json j = Json::parse(s);
  if (!j.is_object()) throw std::invalid_argument(std::string(what) + " is not a JSON object");
  return j;
}

QString jsonText(const Permissions& p) {
  Json j = Json::object();
  for (const auto& [k, v] : p) j[k] = v;
  return QString::fromStdString(j.dump());
}

// Awaits a handler's task and logs what it threw.
QCoro::Task<> runLogged(QCoro::Task<> task, Engine* engine, std::string name) {
  try {
    co_await task;
  } catch (const std::exception& e) {
    engine->log("session event " + name + " failed: " + e.what());
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// FfiModel

struct FfiModelRow {
  std::string_view name;
  // Exactly one of the two: a handler that finishes at once, or one whose
  // task the dispatcher awaits (awaited) or lets run (not awaited).
  void (*now)(FfiModel&, const SessionEvent&, const QUuid&, const QString&) = nullptr;
  QCoro::Task<> (*task)(FfiModel&, const SessionEvent&, const QUuid&, const QString&) = nullptr;
  bool awaited = false;
};

FfiModel::FfiModel(std::weak_ptr<FFI> parent, Engine& engine, QUuid sessionId)
    : pendingMonitorRestoreTimer(engine.scheduler()),
      reconnectTimer(engine.scheduler()),
      restartReconnectTimer(engine.scheduler()),
      sessionId(sessionId),
      waitForImageTimer(engine.scheduler()),
      screenshotTimer(engine.scheduler()),
      _parent(std::move(parent)),
      _engine(engine) {
  permissions = cachedPeerData.permissions;
  clear();
}

FfiModel::~FfiModel() = default;

void FfiModel::log(const QString& line) const { _engine.log(line.toStdString()); }

bool FfiModel::keyboard() const {
  auto it = permissions->find("keyboard");
  return it == permissions->end() || it->second;
}

namespace {
using E = const SessionEvent&;
using S = const QUuid&;
using P = const QString&;
}  // namespace

// Constant data (no writable state): the rows in table order. A friend
// of FfiModel, so the handlers reach its private steps.
struct FfiModelRows {
  static constexpr FfiModelRow rows[] = {
      {"msgbox", [](FfiModel& m, E e, S s, P) { m.handleMsgBox(e, s); }},
      {"toast", [](FfiModel& m, E e, S, P) { m.handleToast(e); }},
      {"set_multiple_windows_session", [](FfiModel& m, E e, S s, P) { m.handleMultipleWindowsSession(e, s); }},
      {"peer_info", nullptr, [](FfiModel& m, E e, S, P p) { return m.handlePeerInfo(e, p, false); }},
      {"sync_peer_info", nullptr, [](FfiModel& m, E e, S s, P p) { return m.handleSyncPeerInfo(e, s, p); }},
      {"sync_platform_additions", [](FfiModel& m, E e, S, P) { m.handlePlatformAdditions(e); }},
      {"connection_ready", [](FfiModel& m, E e, S, P p) {
         m.setConnectionType(p, text(e, "secure") == "true", text(e, "direct") == "true", text(e, "stream_type"));
         m.resetRestartReconnectState();
       }},
      {"switch_display", [](FfiModel& m, E e, S s, P p) { m.handleSwitchDisplay(e, s, p); }},
      {"cursor_id", [](FfiModel& m, E e, S, P) {
         m.updateLastCursorId(e);
         m.handleCursorId(e);
       }},
      {"cursor_position", nullptr,
       [](FfiModel& m, E e, S, P p) -> QCoro::Task<> {
         auto ffi = m.session();
         return ffi ? ffi->cursorModel->updateCursorPosition(e, p) : []() -> QCoro::Task<> { co_return; }();
       },
       true},
      {"clipboard", [](FfiModel&, E e, S, P) { QGuiApplication::clipboard()->setText(qtext(e, "content")); }},
      {"permission", [](FfiModel& m, E e, S, P p) { m.updatePermission(e, p); }},
      {"chat_client_mode", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->chatModel->receive(ChatModel::clientModeID, qtext(e, "text"));
       }},
      {"chat_server_mode", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->chatModel->receive(requireInt(e, "id"), qtext(e, "text"));
       }},
      {"terminal_response", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->routeTerminalResponse(e);
       }},
      {"file_dir", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->fileModel->receiveFileDir(e);
       }},
      {"empty_dirs", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->fileModel->receiveEmptyDirs(e);
       }},
      {"job_progress", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->fileModel->jobController.tryUpdateJobProgress(e);
       }},
      {"job_done", nullptr, [](FfiModel& m, E e, S, P) { return m.handleJobDone(e); }, true},
      {"job_error", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->fileModel->handleJobError(e);
       }},
      {"override_file_confirm", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->fileModel->postOverrideFileConfirm(e);
       }},
      {"load_last_job", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->fileModel->jobController.loadLastJob(e);
       }},
      {"update_folder_files", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->fileModel->jobController.updateFolderFiles(e);
       }},
      {"add_connection", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->serverModel->addConnection(e);
       }},
      {"on_client_remove", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->serverModel->onClientRemove(e);
       }},
      {"update_quality_status", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->qualityMonitorModel->updateQualityStatus(e);
       }},
      {"update_block_input_state", [](FfiModel& m, E e, S, P p) { m.updateBlockInputState(e, p); }},
      {"update_privacy_mode", [](FfiModel& m, E, S s, P p) { m.updatePrivacyMode(s, p); }},
      {"show_elevation", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->serverModel->setShowElevation(text(e, "show") == "true");
       }},
      {"cancel_msgbox", [](FfiModel& m, E e, S s, P) { m.cancelMsgBox(e, s); }},
      {"switch_back", [](FfiModel& m, E e, S s, P) { m.handleSwitchBack(e, s); }},
      {"portable_service_running", [](FfiModel& m, E e, S, P) { m.handlePortableServiceRunning(e); }},
      {"on_url_scheme_received", [](FfiModel& m, E e, S, P) { m.onUrlSchemeReceived(e); }},
      {"on_voice_call_waiting", [](FfiModel& m, E, S, P) {
         if (auto ffi = m.session()) ffi->chatModel->onVoiceCallWaiting();
       }},
      {"on_voice_call_started", [](FfiModel& m, E, S, P) {
         if (auto ffi = m.session()) ffi->chatModel->onVoiceCallStarted();
       }},
      {"on_voice_call_closed", [](FfiModel& m, E, S, P) {
         if (auto ffi = m.session()) ffi->chatModel->onVoiceCallClosed();
       }},
      {"on_voice_call_incoming", [](FfiModel& m, E, S, P) {
         if (auto ffi = m.session()) ffi->chatModel->onVoiceCallIncoming();
       }},
      {"update_voice_call_state", [](FfiModel& m, E e, S, P) {
         if (auto ffi = m.session()) ffi->serverModel->updateVoiceCallState(e);
       }},
      {"fingerprint", [](FfiModel& m, E e, S, P p) {
         common::FingerprintState::find(m._engine.registry(), p)->set(qtext(e, "fingerprint"));
       }},
      {"sync_peer_hash_password_to_personal_ab", [](FfiModel& m, E e, S, P) {
         if (!m.isDesktopWindowOf({static_cast<int>(DesktopType::main)})) return;
         if (!e.contains("id") || !e.contains("hash")) return;
         FFI::global(m._engine)->abModel->changePersonalHashPassword(qtext(e, "id"), qtext(e, "hash"));
       }},
      {"cm_file_transfer_log",
       [](FfiModel& m, E e, S, P) { FFI::global(m._engine)->cmFileModel->onFileTransferLog(e); }},
      {"sync_peer_option", [](FfiModel& m, E e, S, P p) { m.handleSyncPeerOption(e, p); }},
      {"follow_current_display", [](FfiModel& m, E e, S s, P p) { m.handleFollowCurrentDisplay(e, s, p); }},
      {"use_texture_render", [](FfiModel& m, E e, S s, P) { m.handleUseTextureRender(e, s); }},
      {"selected_files", [](FfiModel&, E, S, P) {}},
      {"send_emptry_dirs", [](FfiModel&, E, S, P) {}},  // spelt as the core sends it
      {"record_status", [](FfiModel& m, E e, S, P) {
         if (!m.isDesktopWindowOf({static_cast<int>(DesktopType::remote), static_cast<int>(DesktopType::viewCamera)}))
           return;
         if (auto ffi = m.session()) ffi->recordingModel->updateStatus(text(e, "start") == "true");
       }},
      {"printer_request", [](FfiModel& m, E e, S s, P) { m.handlePrinterRequest(e, s); }},
      {"screenshot", [](FfiModel& m, E e, S s, P) { m.handleScreenshot(e, s); }},
      {"exit_relative_mouse_mode", [](FfiModel& m, E, S, P) {
         if (auto ffi = m.session()) ffi->inputModel->exitRelativeMouseModeWithKeyRelease();
       }},
      {"shortcut_triggered", [](FfiModel& m, E e, S, P) {
         auto it = e.find("action");
         if (it == e.end() || !it->is_string()) return;
         if (auto ffi = m.session()) ffi->shortcutModel->onTriggered(QString::fromStdString(it->get<std::string>()));
       }},
  };
};

std::span<const FfiModelRow> FfiModel::table() { return FfiModelRows::rows; }

std::vector<std::string_view> FfiModel::handledEvents() {
  std::vector<std::string_view> names;
  for (const auto& row : table()) names.push_back(row.name);
  return names;
}

QCoro::Task<> FfiModel::dispatch(SessionEvent evt, QUuid sid, QString peerId) {
  const std::string name = text(evt, "name");
  Engine* engine = &_engine;
  const auto& rows = table();
  auto row = std::find_if(rows.begin(), rows.end(), [&](const FfiModelRow& r) { return r.name == name; });
  if (row == rows.end()) {
    log("Event is not handled in the fixed branch: " + QString::fromStdString(name));
    co_return;
  }
  if (row->now) {
    try {
      row->now(*this, evt, sid, peerId);
    } catch (const std::exception& e) {
      engine->log("session event " + name + " failed: " + e.what());
    }
    co_return;
  }
  std::optional<QCoro::Task<>> task;
  try {
    task.emplace(row->task(*this, evt, sid, peerId));
  } catch (const std::exception& e) {
    engine->log("session event " + name + " failed: " + e.what());
    co_return;
  }
  auto logged = runLogged(std::move(*task), engine, name);
  if (row->awaited) co_await logged;
}

QCoro::Task<> FfiModel::handleJobDone(SessionEvent evt) {
  std::weak_ptr<FFI> weak = _parent;
  auto ffi = weak.lock();
  if (!ffi) co_return;
  auto done = ffi->fileModel->jobController.jobDone(std::move(evt));
  ffi.reset();  // the session may go while the job is looked at
  const bool refresh = co_await done;
  if (auto again = weak.lock(); again && refresh) again->fileModel->refreshAll();
}

// The peer id is read first; after the core switched sides, its tab closes.
void FfiModel::handleSwitchBack(const SessionEvent& evt, const QUuid& sid) {
  const QString peer = qtext(evt, "peer_id");
  Engine* engine = &_engine;
  std::weak_ptr<FFI> weak = _parent;
  engine->platformFFI().ffiBind().sessionSwitchSides(sid).then([weak, engine, peer](const auto&) {
    if (weak.expired() || !engine->hasUi()) return;
    engine->ui().tabs().closeBy(peer);
  });
}

void FfiModel::updateEventListener(QUuid sid, QString peerId) {
  std::weak_ptr<FFI> weak = _parent;
  _engine.platformFFI().setEventCallback([weak, sid, peerId](GlobalEvent evt) -> QCoro::Task<> {
    auto ffi = weak.lock();
    if (!ffi) co_return;
    auto task = ffi->ffiModel->dispatch(std::move(evt), sid, peerId);
    ffi.reset();
    co_await task;
  });
}

bool FfiModel::isDesktopWindowOf(std::initializer_list<int> kinds) const {
  std::optional<DesktopType> type;
  switch (_engine.args().kind) {
    case WindowKind::Main:
    case WindowKind::Install: type = DesktopType::main; break;
    case WindowKind::ConnectionManager: type = DesktopType::cm; break;
    case WindowKind::RemoteDesktop: type = DesktopType::remote; break;
    case WindowKind::FileTransfer: type = DesktopType::fileTransfer; break;
    case WindowKind::ViewCamera: type = DesktopType::viewCamera; break;
    case WindowKind::PortForward: type = DesktopType::portForward; break;
    case WindowKind::Terminal: type = DesktopType::terminal; break;
    case WindowKind::None: break;
  }
  if (!type) return false;
  return std::find(kinds.begin(), kinds.end(), static_cast<int>(*type)) != kinds.end();
}

int32_t FfiModel::sessionsOfPeer(const QString& peerId) const {
  auto ffi = session();
  const ConnType kind = ffi ? ffi->connType : ConnType::defaultConn;
  return static_cast<int32_t>(
      _engine.platformFFI().ffiBind().peerGetSessionsCount(peerId.toStdString(), connTypeOrdinal(kind)));
}

void FfiModel::clear() {
  pi = PeerInfo();
  lastSelectedDisplay.reset();
  cancelPendingMonitorRestore();
  secure.reset();
  direct.reset();
  reconnectTimer.cancel();
  resetRestartReconnectState();
  permissions->clear();
  waitForImageTimer.cancel();
  screenshotTimer.cancel();
}

void FfiModel::cancelPendingMonitorRestore() {
  pendingMonitorRestoreTimer.cancel();
  pendingMonitorRestore.reset();
}

void FfiModel::setConnectionType(const QString& peerId, bool s, bool d, const std::string& streamType) {
  cachedPeerData.secure = s;
  cachedPeerData.direct = d;
  cachedPeerData.streamType = streamType;
  secure = s;
  direct = d;
  auto type = common::ConnectionTypeState::tryFind(_engine.registry(), peerId);
  if (!type) return;
  type->setSecure(s);
  type->setDirect(d);
  type->streamType.set(QString::fromStdString(streamType));
}

void FfiModel::updatePermission(const SessionEvent& evt, const QString& peerId) {
  const auto old = permissions->find("keyboard");
  const bool keyboardWasDenied = old != permissions->end() && !old->second;
  for (const auto& [key, value] : evt.items()) {
    if (key == "name" || key.empty()) continue;
    (*permissions)[key] = (value.is_string() ? value.get<std::string>() : value.dump()) == "true";
  }
  auto ffi = session();
  if (ffi && ffi->connType == ConnType::defaultConn &&
      !common::KeyboardEnabledState::trySet(_engine.registry(), peerId, keyboard()))
    log("the keyboard state of " + peerId + " is not registered");
  if (!keyboardWasDenied && !keyboard() && ffi && ffi->inputModel->relativeMouseMode.get()) {
    ffi->inputModel->setRelativeMouseMode(false);
    showToast(common::translate(common::engineTranslate(_engine), "rel-mouse-permission-lost-tip"));
  }
  log("updatePermission: " + jsonText(*permissions));
  notify();
}

void FfiModel::setPermissions(const Permissions& p) {
  permissions->clear();
  for (const auto& [k, v] : p) (*permissions)[k] = v;
}

void FfiModel::updateLastCursorId(const SessionEvent& evt) {
  if (auto ffi = session()) ffi->cursorModel->setId(qtext(evt, "id"));
}

void FfiModel::handleCursorId(const SessionEvent& evt) {
  cachedPeerData.lastCursorId = evt;
  if (auto ffi = session()) ffi->cursorModel->updateCursorId();
  notify();  // the cached data a taking-over window reads changed
}

QCoro::Task<> FfiModel::handleCursorData(bridge::EventToUI::Cursor c) {
  cachedPeerData.lastCursorId = Json{{"id", c.id}};
  auto ffi = session();
  if (!ffi) co_return;
  ffi->cursorModel->setId(QString::fromStdString(c.id));
  auto update = ffi->cursorModel->updateCursorData(QString::fromStdString(c.id), c.hotx, c.hoty, c.width, c.height,
                                                   std::move(c.colors));
  ffi.reset();
  co_await update;
}

// The key is read without a coroutine: nothing waits on the core while the
// window may go (a reply to a gone window never comes).
void FfiModel::updatePrivacyMode(const QUuid& sid, const QString& peerId) {
  notify();
  Engine* engine = &_engine;
  try {
    auto& bind = engine->platformFFI().ffiBind();
    if (!bind.sessionGetToggleOptionSync(sid, "privacy-mode")) {
      common::PrivacyModeState::trySet(engine->registry(), peerId, QString());
      return;
    }
    std::weak_ptr<FFI> weak = _parent;
    bind.sessionGetOption(sid, "privacy-mode-impl-key").then([weak, engine, peerId](const auto& key) {
      if (weak.expired() || key.hasError()) return;
      const auto& v = key.value();
      common::PrivacyModeState::trySet(engine->registry(), peerId,
                                       v && !v->empty() ? QString::fromStdString(*v) : QString("privacy_mode_impl_mag"));
    });
  } catch (const std::exception&) {
    // The session's privacy mode stays as it was.
  }
}

void FfiModel::updateBlockInputState(const SessionEvent& evt, const QString& peerId) {
  notify();
  common::BlockInputState::trySet(_engine.registry(), peerId, text(evt, "input_state") == "on");
}

void FfiModel::handleSyncPeerOption(const SessionEvent& evt, const QString& peerId) {
  const std::string k = text(evt, "k");
  if (k == "view-only") {
    setViewOnly(peerId, text(evt, "v") == "true");
  } else if (k == "keyboard_mode") {
    if (auto ffi = session()) ffi->inputModel->updateKeyboardMode();
  } else if (k == "input_source") {
    if (_engine.hasUi()) _engine.ui().state().getInputSource(true);
  }
}

void FfiModel::setViewOnly(const QString& peerId, bool value) {
  auto& bind = _engine.platformFFI().ffiBind();
  if (bind.versionToNumber(pi.version.toStdString()) - bind.versionToNumber("1.2.0") < 0) return;
  try {
    const bool show = value ? true : bind.sessionGetToggleOptionSync(sessionId, "show-remote-cursor");
    common::ShowRemoteCursorState::trySet(_engine.registry(), peerId, show);
  } catch (const std::exception&) {
  }
  if (value != viewOnly) {
    viewOnly = value;
    notify();
  }
}

void FfiModel::setShowMyCursor(bool value) {
  if (value == showMyCursor) return;
  showMyCursor = value;
  notify();
}

void FfiModel::handleFollowCurrentDisplay(const SessionEvent& evt, const QUuid& sid, const QString& peerId) {
  if (!evt.contains("display_idx")) {
    notify();
    return;
  }
  if (pi.currentDisplay == -1) return;
  pi.currentDisplay = requireInt(evt, "display_idx");
  common::CurrentDisplayState::trySet(_engine.registry(), peerId, pi.currentDisplay);
  _engine.platformFFI().ffiBind().sessionSwitchDisplay(true, sid, {pi.currentDisplay});
  notify();
}

void FfiModel::handleUseTextureRender(const SessionEvent& evt, const QUuid&) {
  if (auto ffi = session()) ffi->imageModel->setUseTextureRender(text(evt, "v") == "Y");
  waitForFirstImage.set(true);
  renderSwitchPending = true;
  showConnectedWaitingForImage("success", "Successful", "Connected, waiting for image...");
}

void FfiModel::checkDesktopKeyboardMode() {
  Engine* engine = &_engine;
  const QUuid sid = sessionId;
  // The first of the modes the session supports, or none.
  auto firstSupported = [engine, sid](std::initializer_list<const char*> modes) -> const char* {
    auto& bind = engine->platformFFI().ffiBind();
    for (const char* mode : modes)
      if (bind.sessionIsKeyboardModeSupported(sid, mode)) return mode;
    return nullptr;
  };
  try {
    auto& bind = engine->platformFFI().ffiBind();
    if (engine->hasUi() && engine->ui().state().getInputSource() == "Input source 2") {
      if (const char* mode = firstSupported({"map", "legacy"})) bind.sessionSetKeyboardMode(sid, mode);
      return;
    }
    std::weak_ptr<FFI> weak = _parent;
    bind.sessionGetKeyboardMode(sid).then([weak, engine, sid, firstSupported](const auto& current) {
      if (weak.expired()) return;
      try {
        auto& b = engine->platformFFI().ffiBind();
        if (!current.hasError() && current.value() && b.sessionIsKeyboardModeSupported(sid, *current.value())) return;
        if (const char* mode = firstSupported({"map", "translate", "legacy"})) b.sessionSetKeyboardMode(sid, mode);
      } catch (const std::exception& e) {
        engine->log(std::string("keyboard mode check failed: ") + e.what());
      }
    });
  } catch (const std::exception& e) {
    engine->log(std::string("keyboard mode check failed: ") + e.what());
  }
}

void FfiModel::reconnect(common::SessionDialogs& dm, const QUuid& sid, bool forceRelay) {
  if (auto ffi = session()) ffi->inputModel->setRelativeMouseMode(false);
  cancelPendingMonitorRestore();
  reconnectTimer.cancel();  // a countdown still running would reconnect again
  _engine.platformFFI().ffiBind().sessionReconnect(sid, forceRelay);
  permissions->clear();
  dm.dismissAll();
  Engine* engine = &_engine;
  const QString key = sid.toString(QUuid::WithoutBraces);
  dm.showLoading(common::engineTranslate(_engine), "Connecting...", [engine, key] {
    if (engine->hasUi()) common::closeConnection(&engine->ui().tabs(), key);
  });
}

void FfiModel::showToast(const QString& t) {
  common::modelUiOf(_engine).showToast(t, {0.0, 0.8});
}

QCoro::Task<> FfiModel::handlePeerInfo(SessionEvent evt, QString peerId, bool fromCache) {
  std::weak_ptr<FFI> weak = _parent;
  Engine* engine = &_engine;
  auto logLine = [engine](const QString& l) { engine->log(l.toStdString()); };
  auto ffi = weak.lock();
  if (ffi) ffi->chatModel->onVoiceCallClosed();
  queryAuditGuid(peerId);  // not awaited
  cachedPeerData.peerInfo = evt;
  cachedPeerData.peerInfo.erase("resolutions");
  auto& bind = engine->platformFFI().ffiBind();
  bind.mainLoadRecentPeers();  // not awaited
  if (ffi) ffi->dialogs().dismissAll();
  pi.version = qtext(evt, "version");
  pi.isSupportMultiUiSession = bind.isSupportMultiUiSession(pi.version.toStdString());
  pi.username = qtext(evt, "username");
  pi.hostname = qtext(evt, "hostname");
  pi.platform = qtext(evt, "platform");
  pi.sasEnabled = text(evt, "sas_enabled") == "true";
  const int c = requireInt(evt, "current_display");
  if (pi.primaryDisplay == -1) pi.primaryDisplay = c;
  if (sessionsOfPeer(peerId) <= 1) pi.currentDisplay = c;  // the only window on this peer and kind
  common::CurrentDisplayState::trySet(engine->registry(), peerId, pi.currentDisplay);
  if (isPeerAndroid()) {
    touchMode = true;
  } else {
    const std::string local = bind.mainGetLocalOption("touch-mode");
    if (local.empty()) {
      bind.sessionGetOption(sessionId, "touch-mode").then([weak](const auto& option) {
        if (auto f = weak.lock())
          f->ffiModel->touchMode = !option.hasError() && option.value() && !option.value()->empty();
      });
    } else {
      touchMode = local == "Y";
    }
  }
  ffi = weak.lock();
  const ConnType kind = ffi ? ffi->connType : ConnType::defaultConn;
  const bool desktop = kind == ConnType::defaultConn || kind == ConnType::viewCamera;
  if (kind == ConnType::fileTransfer && ffi) {
    ffi->fileModel->onReady();
  } else if (kind == ConnType::terminal && ffi) {
    for (auto& [id, terminal] : ffi->terminalModels) terminal->onReady();
  } else if (desktop) {
    pi.displays = displaysFromJson(text(evt, "displays"), logLine);
    pi.displaysCount.set(static_cast<int>(pi.displays.size()));
    if (pi.currentDisplay < static_cast<int>(pi.displays.size())) updateCurDisplay(sessionId);
    if (ffi) schedulePendingMonitorRestore(c, fromCache);
    if (!pi.displays.empty()) {
      reconnectTimeout = 1;
      offlineSince.reset();
      resetRestartReconnectState();
      waitForFirstImage.set(true);
      renderSwitchPending = false;
    }
    const Json features = objectFromText(text(evt, "features"), "features");
    pi.features.privacyMode = features.value("privacy_mode", Json()) == true;
    if (!fromCache) handleResolutions(evt.contains("resolutions") ? &evt["resolutions"] : nullptr);
    if (ffi) ffi->elevationModel->onPeerInfo(pi);
  }
  if (kind == ConnType::defaultConn) {
    setViewOnly(peerId, bind.sessionGetToggleOptionSync(sessionId, "view-only"));
    setShowMyCursor(bind.sessionGetToggleOptionSync(sessionId, "show-my-cursor"));
  }
  if (desktop) {
    const std::string additions = text(evt, "platform_additions");
    if (!additions.empty()) {
      try {
        pi.platformAdditions = objectFromText(additions, "platform_additions");
      } catch (const std::exception& e) {
        log(QString("Failed to decode platformAdditions ") + e.what());
      }
    }
  }
  pi.isSet.set(true);
  if (engine->hasUi()) engine->ui().state().resetLastResolutionGroupValues(peerId);
  ffi.reset();
  checkDesktopKeyboardMode();
  if (auto f = weak.lock()) {
    auto update = f->inputModel->updateKeyboardMode();
    f.reset();
    co_await update;
    if (weak.expired()) co_return;
  }
  notify();
  if (!fromCache) tryUseAllMyDisplaysForTheRemoteSession(peerId);  // not awaited
}

QCoro::Task<> FfiModel::handleSyncPeerInfo(SessionEvent evt, QUuid sid, QString peerId) {
  if (evt.contains("displays")) {
    const std::string displaysText = text(evt, "displays");
    cachedPeerData.peerInfo["displays"] = displaysText;
    Engine* engine = &_engine;
    pi.displays = displaysFromJson(displaysText, [engine](const QString& l) { engine->log(l.toStdString()); });
    const int count = static_cast<int>(pi.displays.size());
    pi.displaysCount.set(count);
    if (pi.currentDisplay == -1 || (pi.currentDisplay >= 0 && pi.currentDisplay < count)) {
      updateCurDisplay(sid);
    } else if (count > 0) {
      showMsgBox(sid, "custom-nook-nocancel-hasclose-info", "Prompt", "display_is_plugged_out_msg", "", false);
      const int next = pi.primaryDisplay >= 0 && pi.primaryDisplay < count ? pi.primaryDisplay : 0;
      _engine.platformFFI().ffiBind().sessionSwitchDisplay(true, sid, {next});
      if (pi.isSupportMultiUiSession) switchToNewDisplay(next, sid, peerId);
    } else {
      showMsgBox(sid, "nocancel-error", "Prompt", "No Displays", "", false);
    }
  }
  if (auto ffi = session()) ffi->canvasModel->tryUpdateScrollStyle(300);
  notify();
  co_return;
}

void FfiModel::handlePlatformAdditions(const SessionEvent& evt) {
  if (!evt.contains("platform_additions")) return;
  const std::string additions = text(evt, "platform_additions");
  auto dropVirtualDisplays = [this](const Json& keep) {
    for (const char* key : {"kelvoran_virtual_displays", "amyuni_virtual_displays"})
      if (!keep.contains(key)) pi.platformAdditions.erase(key);
  };
  if (!additions.empty()) {
    try {
      const Json update = objectFromText(additions, "platform_additions");
      for (const auto& [k, v] : update.items()) pi.platformAdditions[k] = v;
      dropVirtualDisplays(update);
    } catch (const std::exception& e) {
      log(QString("Failed to decode platformAdditions ") + e.what());
    }
  } else {
    dropVirtualDisplays(Json::object());
  }
  cachedPeerData.peerInfo["platform_additions"] = pi.platformAdditions.dump();
}

void FfiModel::handleSwitchDisplay(const SessionEvent& evt, const QUuid& sid, const QString& peerId) {
  const auto parsed = parseInt(text(evt, "display"));
  if (!parsed || *parsed < 0 || *parsed >= static_cast<int>(pi.displays.size())) {
    log(QString("switch_display to display %1 of %2 is ignored")
            .arg(qtext(evt, "display"))
            .arg(pi.displays.size()));
    return;
  }
  const int d = *parsed;
  if (pi.currentDisplay != -1) {
    if (d != pi.currentDisplay && sessionsOfPeer(peerId) > 1) return;  // another window's display
    if (!pi.isSupportMultiUiSession) pi.currentDisplay = d;
  }
  Display display;
  display.x = parseReal(text(evt, "x")).value_or(0);
  display.y = parseReal(text(evt, "y")).value_or(0);
  display.width = parseInt(text(evt, "width")).value_or(1080);
  display.height = parseInt(text(evt, "height")).value_or(720);
  display.cursorEmbedded = parseInt(text(evt, "cursor_embedded")) == 1;
  display.originalWidth = parseInt(text(evt, "original_width", "-1")).value_or(-1);
  display.originalHeight = parseInt(text(evt, "original_height", "-1")).value_or(-1);
  display.scale = pi.scaleOfDisplay(d);
  pi.displays[d] = display;
  const bool inView = !pi.isSupportMultiUiSession || d == pi.currentDisplay;
  if (inView) updateCurDisplay(sid);
  if (!pi.isSupportMultiUiSession) common::CurrentDisplayState::trySet(_engine.registry(), peerId, d);
  if (inView) handleResolutions(evt.contains("resolutions") ? &evt["resolutions"] : nullptr);
  notify();
}

void FfiModel::handleResolutions(const nlohmann::ordered_json* value) {
  Engine* engine = &_engine;
  if (auto list = parseResolutions(value, [engine](const QString& l) { engine->log(l.toStdString()); }))
    pi.resolutions = std::move(*list);
}

QCoro::Task<> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId) {
  std::weak_ptr<FFI> weak = _parent;
  showMsgBox(sessionId, "success", "Successful", "Connected, waiting for image...", "", false);
  updatePrivacyMode(sessionId, peerId);
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  auto info = handlePeerInfo(data.peerInfo, peerId, true);
  co_await info;
  auto ffi = weak.lock();
  if (!ffi || data.lastCursorId.empty()) co_return;
  ffi->cursorModel->setId(qtext(data.lastCursorId, "id"));
  cachedPeerData.lastCursorId = data.lastCursorId;
  ffi->cursorModel->updateCursorId();
}

std::optional<QRectF> FfiModel::getDisplaysRect(const std::vector<Display>& displays, bool useDisplayScale) const {
  if (displays.empty()) return std::nullopt;
  const bool scaled = useDisplayScale || isPeerLinux();
  double left = std::numeric_limits<double>::max(), top = left;
  double right = std::numeric_limits<double>::lowest(), bottom = right;
  for (const auto& d : displays) {
    double w = d.width, h = d.height;
    if (scaled) {
      const double s = std::max(d.scale, 1.0);
      w = std::trunc(d.width / s);
      h = std::trunc(d.height / s);
    }
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x + w);
    bottom = std::max(bottom, d.y + h);
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

std::optional<QRectF> FfiModel::displaysRect() const { return getDisplaysRect(pi.getCurDisplays(), false); }

std::optional<QRectF> FfiModel::globalDisplaysRect() const { return getDisplaysRect(pi.displays, true); }

void FfiModel::updateCurDisplay(QUuid sid, bool updateCursorPos) {
  const auto r = displaysRect();
  if (!r || r == rect) return;
  auto ffi = session();
  if (!ffi) return;
  if (!rect || r->topLeft() != rect->topLeft()) ffi->cursorModel->updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
  rect = r;
  notify();
  std::weak_ptr<FFI> weak = ffi;
  ffi->canvasModel->updateViewStyle(updateCursorPos, [weak, sid] {
    if (auto f = weak.lock()) f->ffiModel->updateSessionWidthHeight(sid);
    // The input model recomputes its pointer-lock centre here once relative mouse mode is built.
  });
}

void FfiModel::updateSessionWidthHeight(const QUuid& sid) {
  if (!rect) return;
  if (rect->width() <= 0 || rect->height() <= 0) {
    log(QString("invalid display size (%1,%2)").arg(rect->width()).arg(rect->height()));
    return;
  }
  auto& bind = _engine.platformFFI().ffiBind();
  const auto inView = pi.getCurDisplays();
  if (inView.size() == 1) {
    const int d = pi.currentDisplay == -1 ? 0 : pi.currentDisplay;
    bind.sessionSetSize(sid, static_cast<uintptr_t>(d), static_cast<uintptr_t>(inView[0].width),
                        static_cast<uintptr_t>(inView[0].height));
    return;
  }
  for (size_t i = 0; i < inView.size(); ++i)
    bind.sessionSetSize(sid, i, static_cast<uintptr_t>(inView[i].width), static_cast<uintptr_t>(inView[i].height));
}

void FfiModel::switchToNewDisplay(int display, const QUuid& sid, const QString& peerId, bool updateCursorPos) {
  pi.currentDisplay = display;
  updateCurDisplay(sid, updateCursorPos);
  try {
    common::CurrentDisplayState::trySet(_engine.registry(), peerId, display);
  } catch (const std::exception&) {
  }
}

void FfiModel::schedulePendingMonitorRestore(int reported, bool fromCache) {
  const int wanted = lastSelectedDisplay.value_or(pi.currentDisplay);
  const int count = static_cast<int>(pi.displays.size());
  const bool allMine = _engine.platformFFI().ffiBind().sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId) == "Y";
  const bool none = fromCache || wanted == reported || allMine || (wanted == -1 && count == 0) ||
                    (wanted != -1 && (wanted < 0 || wanted >= count));
  if (none) {
    pendingMonitorRestore.reset();
  } else {
    pendingMonitorRestore = wanted;
  }
  pendingMonitorRestoreTimer.cancel();
  if (!pendingMonitorRestore) return;
  std::weak_ptr<FFI> weak = _parent;
  pendingMonitorRestoreTimer.start(1500, [weak] {
    if (auto ffi = weak.lock()) ffi->applyPendingMonitorRestore();
  });
}

QCoro::Task<> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId) {
  auto& bind = _engine.platformFFI().ffiBind();
  if (bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sessionId) != "Y") co_return;
  if (!pi.isSupportMultiUiSession || pi.displays.size() <= 1) co_return;
  std::weak_ptr<FFI> weak = _parent;
  common::WindowScreens& positions = common::modelUiOf(_engine);
  const auto screens = positions.getScreenRectList();
  if (screens.size() <= 1) co_return;
  bind.sessionSwitchDisplay(true, sessionId, {0});
  pi.currentDisplay = 0;
  try {
    common::CurrentDisplayState::trySet(_engine.registry(), peerId, 0);
  } catch (const std::exception&) {
  }
  Engine* engine = &_engine;
  co_await positions.tryMoveToScreenAndSetFullscreen(screens[0]);
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const int count = static_cast<int>(ffi->ffiModel->pi.displays.size());
  const int n = std::min(count, static_cast<int>(screens.size()));
  for (int i = 1; i < n; ++i) openMonitorInNewTabOrWindow(*engine, i, peerId, count, screens[i]);
}

bool FfiModel::isOriginalResolutionSet() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

bool FfiModel::isOriginalResolution() const {
  auto d = pi.tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

// ---------------------------------------------------------------------------
// FFI

namespace {
struct GlobalFfiSlot {
  std::shared_ptr<FFI> ffi;
};
}  // namespace

FFI::FFI(Engine& engine, QUuid id) : sessionId(id), _engine(engine) {}

FFI::~FFI() { _stream.cancel(); }

std::shared_ptr<FFI> FFI::create(Engine& engine, std::optional<QUuid> sessionId) {
  std::shared_ptr<FFI> ffi(new FFI(engine, sessionId.value_or(QUuid::createUuid())));
  ffi->buildModels();
  return ffi;
}

std::shared_ptr<FFI> FFI::global(Engine& engine) {
  auto slot = engine.registry().tryFind<GlobalFfiSlot>("");
  if (!slot) slot = engine.registry().put("", std::make_shared<GlobalFfiSlot>(GlobalFfiSlot{create(engine)}));
  return slot->ffi;
}

// Models read the session id while they are built, so it is set first.
void FFI::buildModels() {
  std::weak_ptr<FFI> self = weak_from_this();
  imageModel = std::make_unique<ImageModel>(self, _engine.platformFFI(), sessionId);
  ffiModel = std::make_unique<FfiModel>(self, _engine, sessionId);
  cursorModel = std::make_unique<CursorModel>(self);
  canvasModel = std::make_unique<CanvasModel>(self, sessionId);
  serverModel = std::make_unique<ServerModel>(self);
  chatModel = std::make_unique<ChatModel>(self);
  fileModel = std::make_unique<FileModel>(self, _engine);
  userModel = std::make_unique<UserModel>();
  PlatformFFI* platform = &_engine.platformFFI();
  const Peers::Log peersLog = [this](const QString& line) { log(line); };
  peerTabModel = std::make_unique<PeerTabModel>(
      platform->isBound() ? &platform->ffiBind() : nullptr, peersLog,
      [translate = common::engineTranslate(_engine), platform](const QString& key) {
        return platform->isBound() ? translate(key) : key;  // untranslated without a core
      });
  abModel = std::make_unique<AbModel>(platform, peersLog);
  groupModel = std::make_unique<GroupModel>(platform, peersLog);
  qualityMonitorModel = std::make_unique<QualityMonitorModel>(self);
  recordingModel = std::make_unique<RecordingModel>(self);
  inputModel = std::make_unique<InputModel>(self);
  elevationModel = std::make_unique<ElevationModel>();
  cmFileModel = std::make_unique<CmFileModel>(self);
  textureModel = std::make_unique<TextureModel>(self);
  shortcutModel = std::make_unique<ShortcutModel>(self);
  recentPeersModel = std::make_unique<Peers>(platform, "load_recent_peers", "recent peer", Peers::GetInitPeers{}, peersLog);
  favoritePeersModel = std::make_unique<Peers>(platform, "load_fav_peers", "fav peer", Peers::GetInitPeers{}, peersLog);
  lanPeersModel = std::make_unique<Peers>(platform, "load_lan_peers", "discovered peer", Peers::GetInitPeers{}, peersLog);
}

void FFI::log(const QString& line) const { _engine.log(line.toStdString()); }

common::SessionDialogs& FFI::dialogs() {
  if (!_dialogs) _dialogs = common::modelUiOf(_engine).newSessionDialogs(_engine.window());
  return *_dialogs;
}

common::OverlayDialogManager& FFI::dialogManager() { return dialogs().manager(); }

void FFI::start(FfiStartArgs a) {
  closed = false;
  if (a.isFileTransfer) {
    connType = ConnType::fileTransfer;
  } else if (a.isViewCamera) {
    connType = ConnType::viewCamera;
  } else if (a.isPortForward) {
    connType = ConnType::portForward;
  } else if (a.isTerminal) {
    connType = ConnType::terminal;
  } else {
    chatModel->resetClientMode();
    connType = ConnType::defaultConn;
    canvasModel->id = a.id;
    cursorModel->peerId = a.id;
  }
  auto& bind = _engine.platformFFI().ffiBind();
  const std::string peer = a.id.toStdString();
  if (!a.tabWindowId) {
    bind.sessionAddSync(sessionId, peer, a.isFileTransfer, a.isViewCamera, a.isPortForward, a.isRdp, a.isTerminal,
                        a.switchUuid.value_or("").toStdString(), a.forceRelay.value_or(false),
                        a.password.value_or("").toStdString(), a.isSharedPassword.value_or(false),
                        a.connToken ? std::optional<std::string>(a.connToken->toStdString()) : std::nullopt,
                        a.loginMethod.toStdString());
  } else if (a.display) {
    if (!a.displays) {
      log(QString("Unreachable, failed to add existed session to %1, the displays is null while display is %2")
              .arg(a.id)
              .arg(*a.display));
      return;
    }
    const std::string result = bind.sessionAddExistedSync(peer, sessionId, *a.displays, a.isViewCamera);
    if (!result.empty()) {
      log(QString("Unreachable, failed to add existed session to %1, %2").arg(a.id, QString::fromStdString(result)));
      return;
    }
    ffiModel->pi.currentDisplay = *a.display;
  }
  if (connType == ConnType::defaultConn || connType == ConnType::viewCamera)
    textureModel->updateCurrentDisplay(a.display.value_or(0));
  inputModel->updateTrackpadSpeed();
  auto stream = a.tabWindowId && a.display && a.displays ? bind.sessionStartWithDisplays(sessionId, peer, *a.displays)
                                                         : bind.sessionStart(sessionId, peer);
  _tabWindowId = a.tabWindowId;
  _startDisplay = a.display;
  _streamPeerId = a.id;
  imageModel->updateUserTextureRender();
  _gpuTextureAvailable = bind.mainHasGpuTextureRender();
  _cachedDataRequested = false;
  std::weak_ptr<FFI> weak = weak_from_this();
  PlatformFFI* platform = &_engine.platformFFI();
  const QUuid sid = sessionId;
  Engine* engine = &_engine;
  _stream.cancel();
  _stream = stream.listen(
      [weak, platform, sid](bridge::EventToUI item) {
        if (auto ffi = weak.lock()) {
          ffi->handleItem(std::move(item));
        } else if (auto* rgba = item.as<bridge::EventToUI::Rgba>()) {
          platform->nextRgba(sid, static_cast<uintptr_t>(rgba->field0));  // the session is gone: give it back
        }
      },
      [engine](std::exception_ptr e) { engine->log("session stream failed: " + bridge::errorText(e)); });
  id = a.id;
  _started = true;
}

void FFI::releaseFrame(int display) const {
  try {
    _engine.platformFFI().nextRgba(sessionId, static_cast<uintptr_t>(display));
  } catch (const std::exception& e) {
    log(QString("failed to release the frame of display %1: %2").arg(display).arg(e.what()));
  }
}

void FFI::handleItem(bridge::EventToUI item) {
  if (closed) {
    // Ignored, but a lent frame still goes back to the core.
    if (auto* rgba = item.as<bridge::EventToUI::Rgba>()) releaseFrame(static_cast<int>(rgba->field0));
    return;
  }
  if (_tabWindowId && !_cachedDataRequested) {
    _cachedDataRequested = true;
    std::weak_ptr<FFI> weak = weak_from_this();
    _engine.scheduler().after(0, [weak] {
      if (auto ffi = weak.lock()) ffi->handOffCachedSession();
    });
  }
  if (auto* event = item.as<bridge::EventToUI::Event>()) {
    if (event->field0 == "close") {
      closed = true;
      log("Exit session event loop");
      ffiModel->notifyListeners();
    } else {
      handleEventText(event->field0);
    }
  } else if (auto* rgba = item.as<bridge::EventToUI::Rgba>()) {
    handleRgba(static_cast<int>(rgba->field0));
  } else if (auto* cursor = item.as<bridge::EventToUI::Cursor>()) {
    ffiModel->handleCursorData(*cursor);
  } else if (auto* texture = item.as<bridge::EventToUI::Texture>()) {
    log(QString("EventToUI_Texture display:%1, gpuTexture:%2").arg(texture->field0).arg(texture->field1 ? "true" : "false"));
    if (texture->field1 && !_gpuTextureAvailable) {
      log("the gpuTexture is not supported.");
      return;
    }
    textureModel->setTextureType(static_cast<int>(texture->field0), texture->field1);
    onEvent2UIRgba();
  }
}

QCoro::Task<> FFI::handleEventText(std::string text) {
  SessionEvent evt;
  try {
    evt = SessionEvent::parse(text);
    if (!evt.is_object()) throw std::invalid_argument("not a JSON object");
  } catch (const std::exception& e) {
    log(QString("json.decode fail1(): %1, %2").arg(e.what(), QString::fromStdString(text)));
    co_return;
  }
  co_await ffiModel->dispatch(std::move(evt), sessionId, _streamPeerId);
}

void FFI::handleRgba(int display) {
  auto& platform = _engine.platformFFI();
  int64_t size = 0;
  try {
    size = platform.getRgbaSize(sessionId, static_cast<uintptr_t>(display));
  } catch (const std::exception& e) {
    log(QString("failed to read the frame size of display %1: %2").arg(display).arg(e.what()));
  }
  if (size <= 0) {
    releaseFrame(display);
    return;
  }
  std::optional<std::span<const uint8_t>> bytes;
  try {
    bytes = platform.getRgba(sessionId, display, size);
  } catch (const std::exception& e) {
    log(QString("failed to borrow the frame of display %1: %2").arg(display).arg(e.what()));
  }
  if (!bytes) {
    releaseFrame(display);
    return;
  }
  // The first image's steps, and the waiting dialog's end (not awaited).
  if (ffiModel->waitForImageDialogShow.get() || ffiModel->waitForFirstImage.get()) onEvent2UIRgba();
  imageModel->takeRgba(BorrowedFrame(platform, sessionId, display, *bytes));
}

QCoro::Task<> FFI::onEvent2UIRgba() {
  std::weak_ptr<FFI> weak = weak_from_this();
  if (ffiModel->waitForImageDialogShow.get()) ffiModel->clearWaitingForImage();
  if (!ffiModel->waitForFirstImage.get()) co_return;
  ffiModel->waitForFirstImage.set(false);
  ffiModel->pendingMonitorRestoreTimer.cancel();  // the restore target stays
  ffiModel->resetRestartReconnectState();
  dialogs().dismissAll();
  // The canvas takes its view, scroll style and edge band, then the pages' callbacks run and a pending restore applies.
  canvasModel->updateViewStyle(true, [weak] {
    if (auto f = weak.lock()) f->canvasModel->updateScrollStyle([weak] {
        if (auto g = weak.lock()) g->canvasModel->initializeEdgeScrollEdgeThickness([weak] {
            auto h = weak.lock();
            if (!h) return;
            const auto callbacks = h->imageModel->callbacksOnFirstImage;
            for (const auto& cb : callbacks) cb(h->id);
            if (auto again = weak.lock()) again->applyPendingMonitorRestore();
          });
      });
  });
  co_return;
}

void FFI::applyPendingMonitorRestore() {
  const auto target = ffiModel->pendingMonitorRestore;
  ffiModel->cancelPendingMonitorRestore();
  if (!target || closed) return;
  const int count = static_cast<int>(ffiModel->pi.displays.size());
  if (*target == -1 ? count == 0 : (*target < 0 || *target >= count)) return;
  openMonitorInTheSameTab(*target, *this, false, false);
}

void FFI::handOffCachedSession() {
  const QString peer = id;
  const nlohmann::ordered_json request{{"id", peer.toStdString()}, {"close", !_startDisplay.has_value()}};
  std::weak_ptr<FFI> weak = weak_from_this();
  Engine* engine = &_engine;
  engine->multiWindow()
      .invokeMethod(*_tabWindowId, "get_cached_session_data", QString::fromStdString(request.dump()))
      .then([weak, engine, peer](const auto& answer) {
        auto self = weak.lock();
        if (!self) return;
        if (answer.hasError()) {
          engine->log("get_cached_session_data failed: " + bridge::errorText(answer.error()));
          self->applyCachedSession(QVariant(), peer);
        } else {
          self->applyCachedSession(answer.value(), peer);
        }
      });
}

void FFI::applyCachedSession(const QVariant& answer, const QString& peer) {
  if (!answer.isValid() || answer.isNull() || answer.toString().isEmpty()) {
    log("Unreachable, the cached data is empty.");
    return;
  }
  Engine* engine = &_engine;
  auto data = CachedPeerData::fromString(answer.toString().toStdString(),
                                         [engine](const QString& l) { engine->log(l.toStdString()); });
  if (!data) {
    log("Unreachable, the cached data cannot be decoded.");
    return;
  }
  ffiModel->setPermissions(*data->permissions);
  ffiModel->handleCachedPeerData(*data, peer);
  // A full frame of what is shown, display by display, then the new display's first messages.
  auto& bind = engine->platformFFI().ffiBind();
  const int current = ffiModel->pi.currentDisplay;
  for (int32_t display : displaysToShow(current, static_cast<int>(ffiModel->pi.displays.size())))
    bind.sessionRefresh(sessionId, static_cast<uintptr_t>(display));
  bind.sessionRequestNewDisplayInitMsgs(sessionId, static_cast<uintptr_t>(std::max(current, 0)));
}

void FFI::saveViewState() {
  if (!imageModel->hasImage()) return;
  const int display = ffiModel->pi.currentDisplay;
  setCanvasConfig(*this, sessionId, display, cursorModel->x - cursorModel->displayOriginX(),
                  cursorModel->y - cursorModel->displayOriginY(), canvasModel->x, canvasModel->y,
                  canvasModel->scale);  // not awaited
}

QCoro::Task<> FFI::close(bool closeSession) {
  auto self = shared_from_this();  // the close finishes even when the page is gone
  inputModel->releasePeerInput();  // before the core hears of the close
  closed = true;
  serverModel->stopPoll();  // the poll ends with its container
  chatModel->close();
  for (auto& [terminalId, terminal] : terminalModels) terminal->dispose();
  terminalModels.clear();
  saveViewState();
  imageModel->callbacksOnFirstImage.clear();
  shortcutModel->clear();
  co_await imageModel->clearImage();
  cursorModel->clear();
  ffiModel->clear();
  canvasModel->clear();
  inputModel->resetModifiers();
  inputModel->disposeRelativeMouseMode();
  inputModel->disposeSideButtonTracking();
  if (!closeSession) {
    log("model " + id + " closed");
    id = "";
    co_return;
  }
  // Closed once the core says so; nothing waits on it, so a window that
  // goes meanwhile leaves nothing behind.
  std::weak_ptr<FFI> weak = self;
  Engine* engine = &_engine;
  const QString peer = id;
  _engine.platformFFI().ffiBind().sessionClose(sessionId).then([weak, engine, peer](const auto&) {
    engine->log(("model " + peer + " closed").toStdString());
    if (auto f = weak.lock()) f->id = "";
  });
}

QCoro::Task<> FFI::login(QString osUsername, QString osPassword, QUuid sid, QString password, bool remember) {
  co_await _engine.platformFFI().ffiBind().sessionLogin(sid, osUsername.toStdString(), osPassword.toStdString(),
                                                        password.toStdString(), remember);
}

QCoro::Task<> FFI::send2FA(QUuid sid, QString code, bool trustThisDevice) {
  co_await _engine.platformFFI().ffiBind().sessionSend2Fa(sid, code.toStdString(), trustThisDevice);
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
  log(QString("[FFI] Registering terminal model for terminal %1").arg(terminalId));
  terminalModels[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  log(QString("[FFI] Unregistering terminal model for terminal %1").arg(terminalId));
  terminalModels.erase(terminalId);
}

void FFI::routeTerminalResponse(const SessionEvent& evt) {
  Engine* engine = &_engine;
  const int terminalId =
      TerminalModel::getTerminalIdFromEvt(evt, [engine](const QString& l) { engine->log(l.toStdString()); });
  auto it = terminalModels.find(terminalId);
  if (it != terminalModels.end()) it->second->handleTerminalResponse(evt);
}

QCoro::Task<bool> FFI::invokeMethod(QString method, QVariant arguments) {
  co_return co_await _engine.platformFFI().invokeMethod(std::move(method), std::move(arguments));
}

}  // namespace ui
