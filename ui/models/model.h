// The session models: FFI, the container of one remote session inside a
// session window (its identity, its models, its event stream and its
// close), and FfiModel, the session state built from the core's events
// with the dispatcher that hands every named event to its handler.
//
// Ownership: the page that shows a session and the engine's object
// registry hold the FFI (std::shared_ptr); every model is owned by it and
// keeps a std::weak_ptr back to it. Coroutines re-check that weak
// reference after each suspension and stop quietly once the session is
// gone. Everything runs on the window's UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QRectF>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/scheduler.h"
#include "generated_bridge/bridge_future.h"
#include "generated_bridge/event_to_ui.h"
#include "models/account_models.h"
#include "models/cached_peer_data.h"
#include "models/canvas_model.h"
#include "models/chat_model.h"
#include "models/cursor_model.h"
#include "models/file_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/peer_info.h"
#include "models/quality_monitor_model.h"
#include "models/server_model.h"
#include "models/shortcut_model.h"
#include "models/terminal_model.h"
#include "models/texture_model.h"

namespace ui {

class Engine;
class FFI;
struct FfiModelRow;
struct FfiModelRows;
namespace common {
class OverlayDialogManager;
class SessionDialogs;
}  // namespace common

using SessionEvent = nlohmann::ordered_json;  // an object with a "name"; values are texts

// The kind of a session. The ordinal is what the core receives wherever a
// kind crosses the bridge as a number.
enum class ConnType { defaultConn = 0, fileTransfer = 1, portForward = 2, rdp = 3, terminal = 4, viewCamera = 5 };
inline int32_t connTypeOrdinal(ConnType t) { return static_cast<int32_t>(t); }

class FfiModel : public QObject {
  Q_OBJECT
 public:
  FfiModel(std::weak_ptr<FFI> parent, Engine& engine, QUuid sessionId);
  ~FfiModel() override;

  CachedPeerData cachedPeerData;
  PeerInfo pi;
  std::optional<int> lastSelectedDisplay;
  std::optional<int> pendingMonitorRestore;
  ScopedTimer pendingMonitorRestoreTimer;
  std::optional<QRectF> rect;
  std::shared_ptr<Permissions> permissions;  // the very map of cachedPeerData
  std::optional<bool> secure;
  std::optional<bool> direct;
  bool touchMode = false;
  ScopedTimer reconnectTimer;
  ScopedTimer restartReconnectTimer;
  int reconnectTimeout = 1;
  std::optional<int64_t> offlineSince;
  bool viewOnly = false;
  bool showMyCursor = false;
  QUuid sessionId;
  Observable<bool> waitForImageDialogShow{true};
  ScopedTimer waitForImageTimer;
  Observable<bool> waitForFirstImage{true};
  bool renderSwitchPending = false;
  ScopedTimer screenshotTimer;

  // True unless the peer said the keyboard is not granted.
  bool keyboard() const;
  bool isPeerAndroid() const { return pi.platform == "Android"; }
  bool isPeerWindows() const { return pi.platform == "Windows"; }
  bool isPeerLinux() const { return pi.platform == "Linux"; }

  // The dispatcher: runs the row of the event's "name"; rows that call a
  // model of the session do nothing once the session is gone.
  QCoro::Task<> dispatch(SessionEvent evt, QUuid sessionId, QString peerId);
  // The names the dispatcher has a row for, in table order.
  static std::vector<std::string_view> handledEvents();
  // Makes this model's dispatcher, bound to the ids, the window's
  // callback for global events that no handler takes (the last call wins).
  void updateEventListener(QUuid sessionId, QString peerId);

  void clear();
  void setConnectionType(const QString& peerId, bool secure, bool direct, const std::string& streamType);
  void updatePermission(const SessionEvent& evt, const QString& peerId);
  void clearPermissions() { permissions->clear(); }
  void setPermissions(const Permissions& p);
  void updateLastCursorId(const SessionEvent& evt);
  void handleCursorId(const SessionEvent& evt);
  QCoro::Task<> handleCursorData(bridge::EventToUI::Cursor cursor);
  void resetRestartReconnectState() { restartReconnectTimer.cancel(); }
  void updatePrivacyMode(const QUuid& sessionId, const QString& peerId);
  void updateBlockInputState(const SessionEvent& evt, const QString& peerId);
  void handleFollowCurrentDisplay(const SessionEvent& evt, const QUuid& sessionId, const QString& peerId);
  void setViewOnly(const QString& peerId, bool value);
  void setShowMyCursor(bool value);
  void checkDesktopKeyboardMode();
  void reconnect(common::SessionDialogs& dialogs, const QUuid& sessionId, bool forceRelay);

  QCoro::Task<> handlePeerInfo(SessionEvent evt, QString peerId, bool fromCache);
  QCoro::Task<> handleSyncPeerInfo(SessionEvent evt, QUuid sessionId, QString peerId);
  void handlePlatformAdditions(const SessionEvent& evt);
  void handleSwitchDisplay(const SessionEvent& evt, const QUuid& sessionId, const QString& peerId);
  void handleResolutions(const nlohmann::ordered_json* value);
  QCoro::Task<> handleCachedPeerData(CachedPeerData data, QString peerId);

  // The displays in view: their bounding rectangle (kept in `rect`).
  void updateCurDisplay(QUuid sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const QUuid& sessionId, const QString& peerId, bool updateCursorPos = false);
  void cancelPendingMonitorRestore();
  // Bounding rectangles: of the displays in view, and of all the peer's
  // displays with their scale; none without displays.
  std::optional<QRectF> displaysRect() const;
  std::optional<QRectF> globalDisplaysRect() const;
  std::optional<QRectF> getDisplaysRect(const std::vector<Display>& displays, bool useDisplayScale) const;
  // Tells the core the size of each display in view.
  void updateSessionWidthHeight(const QUuid& sessionId);
  // After a peer info: the user's display comes back at the first image or
  // after 1,500 ms, unless nothing is to be restored.
  void schedulePendingMonitorRestore(int reportedDisplay, bool fromCache);
  // With the session's use-all-my-displays setting on and more than one
  // display on each side: display 0 full screen on the first local screen,
  // each further display in a window of its own on the next screen.
  QCoro::Task<> tryUseAllMyDisplaysForTheRemoteSession(QString peerId);

  // The single display in view (each false without one).
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;
  bool isOriginalResolution() const;

  // The message boxes and prompts of a session (model_prompts.cpp): the
  // "msgbox" routing, the automatic retries and their back-off, the
  // restart, relay-hint, privacy and "waiting for image" rules.
  void handleMsgBox(const SessionEvent& evt, const QUuid& sessionId);
  void showMsgBox(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                  const QString& link, bool hasRetry);
  bool shouldAutoRetryOnOffline(const QString& type, const QString& title, const QString& text);
  void showPrivacyFailedDialog(const QUuid& sessionId, const QString& type, const QString& title, const QString& text,
                               const QString& link, bool hasRetry);
  void showRelayHintDialog(const QUuid& sessionId, const QString& type, const QString& title, const QString& text);
  void showConnectedWaitingForImage(const QString& type, const QString& title, const QString& text);
  void clearWaitingForImage();
  void cancelMsgBox(const SessionEvent& evt, const QUuid& sessionId);
  void handleMultipleWindowsSession(const SessionEvent& evt, const QUuid& sessionId);
  void handleScreenshot(const SessionEvent& evt, const QUuid& sessionId);
  void handlePrinterRequest(const SessionEvent& evt, const QUuid& sessionId);
  void onUrlSchemeReceived(const SessionEvent& evt);
  void handlePortableServiceRunning(const SessionEvent& evt);
  // Looks up the audit GUID the end-of-connection note is filed under.
  QCoro::Task<> queryAuditGuid(QString peerId);
  // The session, when its dialogs can be shown (it has a window).
  std::shared_ptr<FFI> dialogSession() const;
  // The longest retry delay: the back-off stops doubling below the
  // timers' int-millisecond range.
  static constexpr int kMaxReconnectTimeoutS = 2147483;
  static constexpr int kOfflineRetryS = 30;
  static constexpr int kRestartReconnectMs = 5000;
  static constexpr int kPrivacyBoxDelayMs = 3000;
  static constexpr int kWaitForImageMs = 1500;
  // Tells the views that the session changed.
  void notifyListeners() { emit changed(); }

 signals:
  // Views observe the model: emitted on every notified change.
  void changed();

 private:
  friend struct FfiModelRows;
  static std::span<const FfiModelRow> table();
  void notify() { notifyListeners(); }
  void log(const QString& line) const;
  std::shared_ptr<FFI> session() const { return _parent.lock(); }
  void handleSyncPeerOption(const SessionEvent& evt, const QString& peerId);
  void handleUseTextureRender(const SessionEvent& evt, const QUuid& sessionId);
  void handleToast(const SessionEvent& evt);
  void handleRestarting(const QUuid& sessionId);
  QCoro::Task<> handleJobDone(SessionEvent evt);
  void handleSwitchBack(const SessionEvent& evt, const QUuid& sessionId);
  void showToast(const QString& text);
  int32_t sessionsOfPeer(const QString& peerId) const;
  bool isDesktopWindowOf(std::initializer_list<int> kinds) const;

  std::weak_ptr<FFI> _parent;
  Engine& _engine;
};

// What FFI.start takes: the peer, how to connect, the kind and, for a
// session taken over from another window, that window and the displays.
struct FfiStartArgs {
  QString id{};
  std::optional<bool> forceRelay{};
  std::optional<bool> isSharedPassword{};
  QString loginMethod{};
  std::optional<QString> password{};
  std::optional<QString> connToken{};
  std::optional<int> display{};
  std::optional<std::vector<int32_t>> displays{};
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isTerminal = false;
  bool isRdp = false;
  std::optional<QString> switchUuid{};
  std::optional<int64_t> tabWindowId{};
};

class FFI : public std::enable_shared_from_this<FFI> {
 public:
  // A new session object; without a session id a random one is made.
  static std::shared_ptr<FFI> create(Engine& engine, std::optional<QUuid> sessionId = std::nullopt);
  // The window's session-less FFI (its address book and file-transfer log
  // take the window's global events).
  static std::shared_ptr<FFI> global(Engine& engine);
  ~FFI();
  FFI(const FFI&) = delete;
  FFI& operator=(const FFI&) = delete;

  QString id;  // "" until start ends, "" again after close
  ConnType connType = ConnType::defaultConn;
  bool closed = false;
  QUuid sessionId;
  // Declared in construction order.
  std::unique_ptr<ImageModel> imageModel;
  std::unique_ptr<FfiModel> ffiModel;
  std::unique_ptr<CursorModel> cursorModel;
  std::unique_ptr<CanvasModel> canvasModel;
  std::unique_ptr<ServerModel> serverModel;
  std::unique_ptr<ChatModel> chatModel;
  std::unique_ptr<FileModel> fileModel;
  std::unique_ptr<UserModel> userModel;
  std::unique_ptr<PeerTabModel> peerTabModel;
  std::unique_ptr<AbModel> abModel;
  std::unique_ptr<GroupModel> groupModel;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel;
  std::unique_ptr<RecordingModel> recordingModel;
  std::unique_ptr<InputModel> inputModel;
  std::unique_ptr<ElevationModel> elevationModel;
  std::unique_ptr<CmFileModel> cmFileModel;
  std::unique_ptr<TextureModel> textureModel;
  std::unique_ptr<ShortcutModel> shortcutModel;
  std::unique_ptr<Peers> recentPeersModel;
  std::unique_ptr<Peers> favoritePeersModel;
  std::unique_ptr<Peers> lanPeersModel;
  std::map<int, std::shared_ptr<TerminalModel>> terminalModels;

  Engine& engine() const { return _engine; }
  // The session's dialogs, created on first use over the window; the
  // models close them through dialogs(), the widgets show theirs in
  // dialogManager().
  common::SessionDialogs& dialogs();
  common::OverlayDialogManager& dialogManager();

  // Adds (or takes over) the session in the core and listens to its stream.
  void start(FfiStartArgs args);
  // Saves the view, clears the models and, with closeSession, closes the
  // session in the core.
  QCoro::Task<> close(bool closeSession = true);
  // Stores the canvas and cursor places of the display in view as the
  // session's "canvas" option; nothing without an image to place.
  void saveViewState();
  bool started() const { return _started; }

  QCoro::Task<> login(QString osUsername, QString osPassword, QUuid sessionId, QString password, bool remember);
  QCoro::Task<> send2FA(QUuid sessionId, QString code, bool trustThisDevice);

  void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
  void unregisterTerminalModel(int terminalId);
  void routeTerminalResponse(const SessionEvent& evt);

  // The first-image work, run on every shown frame or texture switch.
  QCoro::Task<> onEvent2UIRgba();
  // Switches to the display a reconnect should bring back, if any.
  void applyPendingMonitorRestore();

  // A platform method call (PlatformFFI.invokeMethod): false on this host.
  QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {});

  void log(const QString& line) const;

 private:
  FFI(Engine& engine, QUuid sessionId);
  void buildModels();
  void handleItem(bridge::EventToUI item);
  QCoro::Task<> handleEventText(std::string text);
  void handleRgba(int display);
  void handOffCachedSession();
  void applyCachedSession(const QVariant& answer, const QString& peerId);
  void releaseFrame(int display) const;

  Engine& _engine;
  std::unique_ptr<common::SessionDialogs> _dialogs;
  std::optional<int64_t> _tabWindowId;
  std::optional<int> _startDisplay;
  QString _streamPeerId;  // the peer id the dispatcher is bound to
  bool _cachedDataRequested = false;
  bool _gpuTextureAvailable = false;
  bool _started = false;
  bridge::StreamSubscription _stream;
};

}  // namespace ui
