// ChatModel: the text chat of both sides and the session's voice-call
// status. A controlling session has one conversation with its peer (the
// connection ID clientModeID); the connection-manager window has one per
// connecting peer, shared by all connections of that peer.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ui {

class FFI;
namespace common {
class BlockableOverlayState;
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

  MessageKey currentKey;
  ChatUser me;
  bool isConnManager = false;
  VoiceCallStatus voiceCallStatus = VoiceCallStatus::notStarted;
  // What the views lend: whether the chat input has focus, and how the
  // chat page is opened for a key (the side page or the floating window).
  std::function<bool()> inputHasFocus;
  std::function<QCoro::Task<>(MessageKey)> showChatPage;
  // The connection-manager window's showCmWindow; unset elsewhere.
  std::function<QCoro::Task<>()> showCmWindow;

  // Conversations in insertion order.
  const std::vector<std::pair<MessageKey, MessageBody>>& messages() const { return _messages; }
  const MessageBody* find(const MessageKey& key) const;
  std::optional<ChatUser> currentUser() const;

  // Sends a message to the current conversation; false when it was empty.
  bool send(ChatMessage message);
  // The guard of CM-mode sends: the action runs only when the current key
  // still has the connection ID and the input text seen at the call, and
  // the container lists that connection and it is not disconnected.
  bool checkSend(int connId, const QString& textAtCall, const QString& textNow, const std::function<void()>& action);
  QCoro::Task<> receive(int id, QString text);
  void changeCurrentKey(const MessageKey& key);
  void updateConnIdOfKey(const MessageKey& key);
  void insertMessage(const MessageKey& key, ChatMessage message);

  void resetClientMode();
  void onVoiceCallWaiting() { voiceCallStatus = VoiceCallStatus::waitingForResponse; }
  void onVoiceCallStarted() { voiceCallStatus = VoiceCallStatus::connected; }
  void onVoiceCallClosed() { voiceCallStatus = VoiceCallStatus::notStarted; }
  void onVoiceCallIncoming() {
    if (isConnManager) voiceCallStatus = VoiceCallStatus::incoming;
  }
  void close() { Q_EMIT changed(); }
  void setOverlayState(std::shared_ptr<common::BlockableOverlayState> state) { _overlay = std::move(state); }

 Q_SIGNALS:
  void changed();

 private:
  MessageBody* findMutable(const MessageKey& key);
  void log(const QString& line) const;

  std::weak_ptr<FFI> _parent;
  QUuid _sessionId;
  std::vector<std::pair<MessageKey, MessageBody>> _messages;
  std::shared_ptr<common::BlockableOverlayState> _overlay;
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui
