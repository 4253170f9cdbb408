/*
 * Keeps chat conversations in a list with one entry per peer and side, and carries messages
 * between that list, the chat views and the core. Typed text goes from handleInputKey to send, in
 * the connection manager only after both checkSend guards, while receive shows the chat page first
 * and stores the message afterwards. The coroutines hold a weak reference to _alive across their
 * waits, because the model can be destroyed while they are suspended. Views learn of new messages
 * and of a changed conversation through changed.
 */
#include "models/chat_model.h"

#include <algorithm>

#include <QHash>
#include <QPointer>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/shared_state.h"
#include "base/window_state.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/server_model.h"

namespace ui {

bool MessageKey::isOut() const { return connId == ChatModel::clientModeID; }

// Mixes in the side but not the connection ID, because equality ignores that ID: keys for one peer
// with connections 3 and 7 are equal and so must hash alike.
size_t qHash(const MessageKey& key, size_t seed) {
  return ::qHash(key.peerId, seed) ^ (key.isOut() ? 1231u : 1237u);
}

// The name stays "Me" untranslated while the platform bridge is unbound, and _sessionId stays null
// if the session is already gone.
ChatModel::ChatModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {
  me.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  me.firstName = "Me";
  if (auto ffi = _parent.lock()) {
    _sessionId = ffi->sessionId;
    auto& platform = ffi->engine().platformFFI();
    if (platform.isBound())
      me.firstName = QString::fromStdString(platform.translate("Me", ffi->engine().localeName().toStdString()));
  }
}

void ChatModel::log(const QString& line) const {
  if (auto ffi = _parent.lock()) ffi->log(line);
}

// The pointer leads into the vector, so adding a conversation can invalidate it; don't hold it
// across an insertion.
MessageBody* ChatModel::findMutable(const MessageKey& key) {
  auto it = std::find_if(_messages.begin(), _messages.end(), [&](const auto& e) { return e.first == key; });
  return it == _messages.end() ? nullptr : &it->second;
}

const MessageBody* ChatModel::find(const MessageKey& key) const {
  return const_cast<ChatModel*>(this)->findMutable(key);
}

std::optional<ChatUser> ChatModel::currentUser() const {
  if (const auto* body = find(currentKey)) return body->chatUser;
  return std::nullopt;
}

void ChatModel::updateConnIdOfKey(const MessageKey& key) {
  for (auto& [stored, body] : _messages)
    if (stored == key && stored.connId != key.connId) {
      stored.connId = key.connId;  // the conversation follows the newest connection
      break;
    }
  // Assigns even when the keys compare equal, since their connection IDs may differ: with the
  // current key at peer A, connection 3, a key for A with 7 makes later sends go to 7. An empty
  // current key adopts whatever conversation comes first.
  if (currentKey == key || currentKey.peerId.isEmpty()) currentKey = key;
}

void ChatModel::insertMessage(const MessageKey& key, ChatMessage message) {
  updateConnIdOfKey(key);
  auto* body = findMutable(key);
  if (body == nullptr) {
    // A new conversation takes its chatUser from the sender of its first message.
    _messages.push_back({key, MessageBody{message.user, {}}});
    body = &_messages.back().second;
  }
  body->insert(std::move(message));
}

bool ChatModel::send(ChatMessage message) {
  message.text = message.text.trimmed();
  if (message.text.isEmpty()) return false;
  const int connId = currentKey.connId;
  // Copied out now because insertMessage below takes the message by move.
  const std::string text = message.text.toStdString();
  sendRefusal.clear();
  insertMessage(currentKey, std::move(message));
  // With the container gone the message is kept but goes nowhere.
  if (auto ffi = _parent.lock()) {
    auto& bind = ffi->engine().platformFFI().ffiBind();
    if (connId != clientModeID) {
      bind.cmSendChat(connId, text);
    } else {
      bind.sessionSendChat(_sessionId, text);
    }
  }
  Q_EMIT changed();
  return true;
}

// Compares connection IDs rather than keys, so a send is dropped silently when a newer connection
// of the same peer has taken over the conversation meanwhile. Only an ended connection leaves a
// refusal text.
bool ChatModel::checkSend(int connId, const QString& textAtCall, const QString& textNow,
                          const std::function<void()>& action) {
  auto ffi = _parent.lock();
  if (!ffi || currentKey.connId != connId || textAtCall != textNow) return false;
  const auto& clients = ffi->serverModel->clients;
  const bool live = std::any_of(clients.begin(), clients.end(),
                                [&](const auto& c) { return c->id == connId && !c->disconnected; });
  if (!live) {
    sendRefusal = "Not sent: this connection has ended.";
    Q_EMIT changed();
    return false;
  }
  action();
  return true;
}

QCoro::Task<> ChatModel::receive(int id, QString text) {
  // Expires with the model, so it is tested after each wait before any member is touched.
  std::weak_ptr<const bool> alive = _alive;
  if (_parent.expired()) {
    log("Failed to receive msg, session state is null");
    co_return;
  }
  if (text.isEmpty()) co_return;
  if (showCmWindow) {
    co_await showCmWindow();
    if (alive.expired()) co_return;
  }
  auto ffi = _parent.lock();
  if (!ffi) co_return;
  QString peerId;
  std::shared_ptr<Client> client;
  if (id == clientModeID) {
    peerId = ffi->id;
  } else {
    for (const auto& c : ffi->serverModel->clients)
      if (c->id == id) client = c;
    if (client) peerId = client->peerId;
  }
  if (peerId.isEmpty()) {
    log("Failed to receive msg, peerId is null");
    co_return;
  }
  const MessageKey key{peerId, id};
  {
    // The session is released during the wait, so that a suspended coroutine doesn't keep it
    // alive, and locked again afterwards. The client pointer is kept, so that object stays valid
    // even if it leaves the server's list.
    ffi.reset();
    auto shown = showChatPage(key);
    co_await shown;
    if (alive.expired()) co_return;
    ffi = _parent.lock();
    if (!ffi) co_return;
  }
  ChatUser sender;
  if (id == clientModeID) {
    sender = ChatUser{peerId, ffi->ffiModel->pi.username};
    // A message for a session tab that is not selected: a minimised window
    // comes to the front on that tab, otherwise the tab's badge counts it.
    auto& engine = ffi->engine();
    if (engine.hasUi()) {
      auto& tabs = engine.ui().tabs();
      const auto index = tabs.indexOf(peerId);
      // A peer without a tab doesn't count as hidden, so it causes neither a jump nor a badge.
      const bool hidden = index && *index != tabs.selected();
      if (engine.ui().state().isMinimized) {
        if (windowToFront) windowToFront();
        if (hidden) tabs.jumpTo(*index);
      } else if (hidden) {
        if (auto unread = common::UnreadChatCountState::tryFind(engine.registry(), peerId)) unread->set(unread->get() + 1);
      }
    }
  } else {
    if (!client) {
      log("Failed to receive msg, client is null");
      co_return;
    }
    // Also a minimised window: the local user must see the message.
    if (windowToFront) windowToFront();
    auto& server = *ffi->serverModel;
    const auto& tabs = server.tabController.state().tabs;
    const int selected = server.tabController.selected();
    const bool onItsTab = selected >= 0 && selected < static_cast<int>(tabs.size()) &&
                          tabs[selected].key == QString::number(id);
    const bool typing = inputHasFocus && inputHasFocus();
    // Switching tabs would pull the input away from someone typing. With tab 4 selected and its
    // input focused, a message from connection 7 only raises 7's unread count; without focus, tab
    // 7 is selected.
    if (onItsTab || !typing) {
      server.jumpTo(id);
    } else {
      client->unreadChatMessageCount->set(client->unreadChatMessageCount->get() + 1);
    }
    sender = ChatUser{client->peerId, client->name};
  }
  insertMessage(key, ChatMessage{text, sender, QDateTime::currentDateTime()});
  if (id == clientModeID || currentKey.peerId.isEmpty()) currentKey = key;
  Q_EMIT changed();
}

void ChatModel::changeCurrentKey(const MessageKey& key) {
  updateConnIdOfKey(key);
  std::optional<QString> name;
  if (auto ffi = _parent.lock()) {
    if (key.isOut()) {
      name = ffi->ffiModel->pi.username;
    } else {
      for (const auto& c : ffi->serverModel->clients)
        if (c->peerId == key.peerId) {
          name = c->name;
          break;
        }
    }
  }
  if (auto* body = findMutable(key)) {
    // An empty or unknown name leaves the stored one in place.
    if (name && !name->isEmpty()) body->chatUser.firstName = *name;
  } else {
    _messages.push_back({key, MessageBody{ChatUser{key.peerId, name.value_or(QString())}, {}}});
  }
  currentKey = key;
  sendRefusal.clear();
  Q_EMIT changed();
}

// Takes the action by value because the coroutine outlives the call. Connection and text are
// captured before the wait, so switching conversation or editing the input meanwhile cancels the
// send.
QCoro::Task<> ChatModel::checkSend(std::function<void()> action) {
  std::weak_ptr<const bool> alive = _alive;
  const int connId = currentKey.connId;
  const QString textAtCall = textController.get();
  auto ffi = _parent.lock();
  if (!ffi) co_return;
  auto passed = ffi->serverModel->checkClickTime(connId);
  ffi.reset();
  if (!(co_await passed) || alive.expired()) co_return;
  checkSend(connId, textAtCall, textController.get(), action);
}

// Enter on an empty input is consumed even with Shift. With text, Shift+Enter is left to the input
// and plain Enter sends.
bool ChatModel::handleInputKey(int key, bool shift) {
  const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
  if (enter && textController.get().isEmpty()) return true;
  if (!enter || shift) return false;
  ChatMessage message{textController.get(), me, QDateTime::currentDateTime()};
  // The input is cleared only here, so a send stopped by the guards leaves the typed text in
  // place.
  auto sendIt = [this, message] {
    send(message);
    textController.set(QString());
  };
  if (isConnManager) {
    checkSend(sendIt);
  } else {
    sendIt();
  }
  return true;
}

QCoro::Task<> ChatModel::showChatPage(MessageKey key) {
  if (isConnManager) {
    // An open side page stays on its current conversation; the key is applied only when the page
    // has to be opened.
    if (!_isShowCMSidePage) {
      auto toggle = toggleCMChatPage(key);
      co_await toggle;
    }
    co_return;
  }
  if (!chatWindowOpen || !chatWindowOpen()) toggleChatOverlay();
}

QCoro::Task<> ChatModel::toggleCMChatPage(MessageKey key) {
  // Equality ignores the connection ID, so it is compared separately to catch a peer that has
  // reconnected.
  if (!(currentKey == key) || currentKey.connId != key.connId) changeCurrentKey(key);
  auto toggle = toggleCMSidePage();
  co_await toggle;
}

QCoro::Task<> ChatModel::toggleCMFilePage() {
  auto toggle = toggleCMSidePage();
  co_await toggle;
}

QCoro::Task<> ChatModel::toggleCMSidePage() {
  // Calls arriving while a resize is still awaited are ignored, so two toggles can't interleave.
  if (_isTogglingSidePage) co_return;
  _isTogglingSidePage = true;
  std::weak_ptr<const bool> alive = _alive;
  if (_isShowCMSidePage) {
    // Closing hides the page before the window narrows; opening widens the window before the page
    // is shown.
    _isShowCMSidePage = false;
    Q_EMIT changed();
    if (setCmWindowWidth) {
      auto resize = setCmWindowWidth(kClosedChatWidth);
      co_await resize;
    }
  } else {
    if (auto ffi = _parent.lock()) {
      auto& server = *ffi->serverModel;
      const auto& tabs = server.tabController.state().tabs;
      const int selected = server.tabController.selected();
      if (selected >= 0 && selected < static_cast<int>(tabs.size())) {
        // The selected tab's key is a connection ID as text; opening the page marks that client's
        // messages as read.
        const int index = server.indexOfId(tabs[selected].key.toInt());
        if (index >= 0) server.clients[index]->unreadChatMessageCount->set(0);
      }
    }
    requestChatInputFocus();
    if (setCmWindowWidth) {
      auto resize = setCmWindowWidth(kOpenChatWidth);
      co_await resize;
    }
    if (alive.expired()) co_return;
    _isShowCMSidePage = true;
    Q_EMIT changed();
  }
  if (!alive.expired()) _isTogglingSidePage = false;
}

void ChatModel::toggleChatOverlay(std::optional<QPointF> chatInitPos) {
  if (chatWindowOpen && chatWindowOpen()) {
    hideChatWindowOverlay();
    return;
  }
  isWindowFocus.set(true);
  if (openChatWindow) {
    // Only a page that can show the window is blocked behind it.
    if (_overlay) _overlay->setMiddleBlocked(true);
    openChatWindow(chatInitPos.value_or(chatWindowPosition));
  }
  requestChatInputFocus();
}

void ChatModel::hideChatWindowOverlay() {
  if (!chatWindowOpen || !chatWindowOpen()) return;
  if (_overlay) _overlay->setMiddleBlocked(false);
  if (closeChatWindow) closeChatWindow();
}

void ChatModel::setOverlayState(std::shared_ptr<common::OverlayMiddleBlock> state) {
  _overlay = std::move(state);
  if (!_overlay) return;
  QPointer<ChatModel> self = this;
  // Held weakly, since a listener owning the overlay it is registered on could keep that overlay
  // alive.
  std::weak_ptr<common::OverlayMiddleBlock> bound = _overlay;
  _overlay->addMiddleBlockedListener([self, bound](bool blocked) {
    // Only the overlay still bound speaks for the window.
    if (!blocked && self && self->_overlay && self->_overlay == bound.lock()) self->isWindowFocus.set(false);
  });
}

void ChatModel::chatWindowPressed() {
  if (!isWindowFocus.get()) isWindowFocus.set(true);
  if (_overlay && !_overlay->middleBlocked()) _overlay->setMiddleBlocked(true);
}

void ChatModel::requestChatInputFocus() {
  auto ffi = _parent.lock();
  if (!ffi) return;
  std::weak_ptr<const bool> alive = _alive;
  // The callback may run after the model is gone, hence the token beside this. focusInput is
  // looked up only then, so an input attached in the meantime is used.
  ffi->engine().scheduler().after(100, [this, alive] {
    if (!alive.expired() && focusInput) focusInput();
  });
}

// Empties the messages of controlling-side conversations but keeps their entries and users;
// connection-manager conversations are untouched.
void ChatModel::resetClientMode() {
  for (auto& [key, body] : _messages)
    if (key.isOut()) body.messages.clear();
}

}  // namespace ui
