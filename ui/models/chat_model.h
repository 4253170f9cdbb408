// ChatModel: the text chat of both sides and the session's voice-call
// status. A controlling session has one conversation with its peer (the
// connection ID clientModeID); the connection-manager window has one per
// connecting peer, shared by all connections of that peer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include "base/state_model.h"

namespace ui {

class FFI;
namespace common {
class OverlayMiddleBlock;
}

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

// A conversation key: equal for the same peer on the same side, whatever
// the connection ID.
struct MessageKey {
  QString peerId;
  int connId = -2;
  bool isOut() const;
  bool operator==(const MessageKey& o) const { return peerId == o.peerId && isOut() == o.isOut(); }
};
size_t qHash(const MessageKey& key, size_t seed = 0);

struct ChatUser {
  QString id;
  QString firstName;
};

struct ChatMessage {
  QString text{};
  ChatUser user{};
  QDateTime createdAt{};
  QString status = "none";
};

struct MessageBody {
  ChatUser chatUser;
  std::vector<ChatMessage> messages;  // newest first
  void insert(ChatMessage m) { messages.insert(messages.begin(), std::move(m)); }
};

class ChatModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int clientModeID = -1;
  explicit ChatModel(std::weak_ptr<FFI> parent);

  static constexpr int kClosedChatWidth = 300;
  static constexpr int kOpenChatWidth = 700;
  static constexpr int kCmWindowHeight = 490;

  MessageKey currentKey;
  ChatUser me;
  // The chat input's text; the input line shows it and writes it back.
  Observable<QString> textController;
  bool isConnManager = false;
  VoiceCallStatus voiceCallStatus = VoiceCallStatus::notStarted;
  Observable<bool> isWindowFocus{true};
  // Where the floating window opens when no position is given.
  QPointF chatWindowPosition{20, 80};
  void setChatWindowPosition(QPointF p) {
    chatWindowPosition = p;
    Q_EMIT changed();
  }
  // What the views lend: whether the chat input has focus and how it takes
  // it, the floating chat window (open, close, whether one is open) and
  // bringing a session window to the front.
  std::function<bool()> inputHasFocus;
  std::function<void()> focusInput;
  std::function<void(QPointF start)> openChatWindow;
  std::function<void()> closeChatWindow;
  std::function<bool()> chatWindowOpen;
  std::function<void()> windowToFront;
  // The connection-manager window's: showCmWindow, and showing it at a
  // width (300 or 700, 490 high, top-right); unset elsewhere.
  std::function<QCoro::Task<>()> showCmWindow;
  std::function<QCoro::Task<>(int width)> setCmWindowWidth;

  // Conversations in insertion order.
  const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return _messages; }
  const MessageBody* find(const MessageKey& key) const;
  std::optional<ChatUser> currentUser() const;

  // Sends a message to the current conversation; false when it was empty.
  bool send(ChatMessage message);
  // The guard of CM-mode sends: the action runs only when the current key
  // still has the connection ID and the input text seen at the call, and
  // the container lists that connection and it is not disconnected.
  // A send refused because its connection is gone sets sendRefusal (the
  // page shows it); the next send or conversation clears it.
  bool checkSend(int connId, const QString& textAtCall, const QString& textNow, const std::function<void()>& action);
  QString sendRefusal;
  // CM mode: the click-time check for the current connection, then the
  // guard above against the input text as it was at the call.
  QCoro::Task<> checkSend(std::function<void()> action);
  // The chat input's Enter handling; true when the key was consumed.
  bool handleInputKey(int key, bool shift);
  // Opens the side page on the key (CM mode) or the floating window.
  QCoro::Task<> showChatPage(MessageKey key);
  QCoro::Task<> toggleCMChatPage(MessageKey key);
  QCoro::Task<> toggleCMFilePage();
  QCoro::Task<> toggleCMSidePage();
  bool isShowCMSidePage() const { return _isShowCMSidePage; }
  // Opens the floating window (at chatInitPos, else at chatWindowPosition)
  // when it is closed, else closes it.
  void toggleChatOverlay(std::optional<QPointF> chatInitPos = std::nullopt);
  void hideChatWindowOverlay();
  void requestChatInputFocus();
  QCoro::Task<> receive(int id, QString text);
  void changeCurrentKey(const MessageKey& key);
  void updateConnIdOfKey(const MessageKey& key);
  void insertMessage(const MessageKey& key, ChatMessage message);

  void resetClientMode();
  // The voice-call buttons follow the status through changed.
  void onVoiceCallWaiting() { setVoiceCallStatus(VoiceCallStatus::waitingForResponse); }
  void onVoiceCallStarted() { setVoiceCallStatus(VoiceCallStatus::connected); }
  void onVoiceCallClosed() { setVoiceCallStatus(VoiceCallStatus::notStarted); }
  void onVoiceCallIncoming() {
    if (isConnManager) setVoiceCallStatus(VoiceCallStatus::incoming);
  }
  void setVoiceCallStatus(VoiceCallStatus status) {
    if (voiceCallStatus == status) return;
    voiceCallStatus = status;
    Q_EMIT changed();
  }
  void close() {
    hideChatWindowOverlay();
    Q_EMIT changed();
  }
  // The page overlay that hosts the floating window: a press beside the
  // window unblocks it, and the window then shows itself unfocused.
  void setOverlayState(std::shared_ptr<common::OverlayMiddleBlock> state);
  // A press inside the floating window: focused again, the page blocked.
  void chatWindowPressed();

 Q_SIGNALS:
  void changed();

 private:
  MessageBody* findMutable(const MessageKey& key);
  void log(const QString& line) const;

  std::weak_ptr<FFI> _parent;
  QUuid _sessionId;
  std::vector<std::pair<MessageKey, MessageBody>> _messages;
  bool _isShowCMSidePage = false;
  bool _isTogglingSidePage = false;
  std::shared_ptr<common::OverlayMiddleBlock> _overlay;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui
