// The controlled side: Client (one incoming connection and its JSON form),
// ServerModel (the incoming clients with one tab each, login answers, the
// poll that shows, hides and closes the connection-manager window); the
// window's file transfer log is CmFileModel (models/cm_file_model.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "base/connect_status.h"
#include "base/desktop_tab_controller.h"
#include "base/scheduler.h"
#include "base/state_model.h"
#include "models/cm_file_model.h"

namespace ui {

class FFI;

enum class ClientType { remote, file, camera, terminal, portForward };

struct Client {
  int id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  QString portForward;
  QString name;
  QString avatar;
  QString peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Unread chat messages and file-log entries; never part of the JSON form.
  std::shared_ptr<Observable<int>> unreadChatMessageCount = std::make_shared<Observable<int>>(0);

  // Throws std::invalid_argument naming the key when a required key is
  // missing, null or of another type.
  static Client fromJson(const nlohmann::json& j);
  nlohmann::ordered_json toJson() const;
  ClientType type() const;
};

// The login dialog of a connection carries this tag.
QString getLoginDialogTag(int id);

class ServerModel : public QObject {
  Q_OBJECT
 public:
  // What the connection-manager window lends the model; the other windows
  // leave these unset and the window rules do nothing there.
  struct CmWindow {
    std::function<QCoro::Task<>()> show;  // main.showCmWindow
    std::function<QCoro::Task<>()> hide;  // main.hideCmWindow
    std::function<void()> close;          // ends the connection-manager process
    std::function<void()> toFront;        // common.windowOnTop without an ID
    std::function<void()> minimize;
    // The page of a client's tab (the connection card); none while unset.
    std::function<QWidget*(Client&)> cardOf;
  };

  static constexpr int kPollMs = 500;
  static constexpr int kEmptyPollsBeforeClose = 13;
  static constexpr int kMinimizeAfterAcceptMs = 3000;

  // Starts the poll on the container's scheduler.
  explicit ServerModel(std::weak_ptr<FFI> parent);
  ~ServerModel() override;

  bool showElevation = false;
  bool hideCm = false;
  int connectStatus = 0;
  bool allowNumericOneTimePassword = false;
  QString approveMode;  // "password", "click", "password-click" or empty
  // The local ID (shown in digit groups by the views) and the one-time
  // password as shown, or "-".
  QString serverId;
  QString serverPasswd;
  int emptyPollCount = 0;
  DesktopTabController tabController{DesktopTabType::cm};
  std::vector<std::shared_ptr<Client>> clients;
  std::unique_ptr<ScopedTimer> cmHiddenTimer;

  // Whether the window rules apply (set by the connection-manager window).
  bool isCmWindow() const { return _cm != nullptr; }
  void setCmWindow(CmWindow window);

  void addConnection(const nlohmann::ordered_json& evt);
  void onClientRemove(const nlohmann::ordered_json& evt);
  void updateVoiceCallState(const nlohmann::ordered_json& evt);
  void setShowElevation(bool show);
  QCoro::Task<> updateClientState();
  void sendLoginResponse(const std::shared_ptr<Client>& client, bool accept);
  void jumpTo(int id);
  // Closes every connection (by the local operator, or only its window),
  // then empties the list and the tabs.
  QCoro::Task<> closeAll(bool byOperator = true);
  QCoro::Task<> startService();
  QCoro::Task<> fetchID();
  // Whether a click on a control of connection connId may act: at once
  // when remote modification is allowed, else only when the click came
  // more than 120 ms after the last click the remote controller injected.
  QCoro::Task<bool> checkClickTime(int connId);
  static constexpr int kClickGuardMs = 120;
  // Re-reads the one-time password and the password and approval options.
  QCoro::Task<> updatePasswordModel();
  QString verificationMethod() const;
  QString temporaryPasswordLength() const;
  // The setters only store the option; the fields follow at the next read.
  QCoro::Task<> setVerificationMethod(QString method);
  QCoro::Task<> setTemporaryPasswordLength(QString length);
  QCoro::Task<> setApproveMode(QString mode);
  QCoro::Task<> switchAllowNumericOneTimePassword();
  // One poll; public so the window can run one at start.
  void timerCallback();
  // Ends the poll (the container closed).
  void stopPoll();

  int indexOfId(int id) const;

 Q_SIGNALS:
  void changed();

 private:
  void addTab(const std::shared_ptr<Client>& client);
  void removeAt(int index);
  void dismissLoginDialog(int id);
  void log(const QString& line) const;
  Scheduler* scheduler() const;
  QCoro::Task<> showWindow();
  QCoro::Task<> hideWindow();
  void armPoll();
  void readPasswordModel(std::function<void()> done = {});
  void applyPasswordModel(const std::vector<QString>& values);

  std::weak_ptr<FFI> _parent;
  std::unique_ptr<CmWindow> _cm;
  std::unique_ptr<ScopedTimer> _poll;
  bool _isStartService = false;
  // Elements of the core's last client list that could not be read, and
  // those already logged.
  size_t _skippedClients = 0;
  std::set<std::string> _reportedBadClients;
  QString _verificationMethod;
  // Unset until the first read: an option never stored reads as the empty
  // text, and changing it later must still make a new one-time password.
  std::optional<QString> _temporaryPasswordLength;
  ConnectStatusReader _connectStatus;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui
