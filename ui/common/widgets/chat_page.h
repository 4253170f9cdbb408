// ChatPage: one conversation of a chat model (the one under its current
// key) with the input line. It shows in the connection manager's side page
// (type desktopCM: read-only while that connection is disconnected) and in
// the floating chat window over a session page (no type).
#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "common/common.h"
#include "common/widgets/draggable.h"

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace ui {

class ChatModel;
class ServerModel;

enum class ChatPageType { desktopCM };

// The time under a bubble: the hour unpadded, ":" and the minute in two digits.
QString chatTimeText(const QDateTime& at);

class ChatPage : public QWidget {
 public:
  static constexpr QRgb kOwnBubble = 0xFF0071FF;
  static constexpr QRgb kOtherBubble = 0xFF607D8B;

  // server: the container's server model, for the read-only rule of desktopCM.
  ChatPage(ChatModel& chat, ServerModel* server, std::optional<ChatPageType> type, common::CoreTranslate tr,
           QWidget* parent = nullptr);
  ~ChatPage() override;

  QPlainTextEdit* input() const { return _input; }
  QToolButton* sendButton() const { return _send; }
  // Why the last send was refused; hidden while there is no such reason.
  QLabel* refusal() const { return _refusal; }
  // The bubbles' labels, oldest first.
  std::vector<QLabel*> bubbleTexts() const;
  bool readOnly() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  // The conversation anew (scrolled to its end) and the input's state.
  void rebuild();
  // Only whether the input is open, and why a send was refused.
  void refreshInput();
  void sendNow();

  QPointer<ChatModel> _chat;
  ServerModel* _server;
  std::optional<ChatPageType> _type;
  common::CoreTranslate _tr;
  QScrollArea* _scroll;
  QWidget* _list;
  QVBoxLayout* _listLayout;
  QPlainTextEdit* _input;
  QToolButton* _send;
  QLabel* _refusal;
  size_t _textListener = 0;
  bool _syncing = false;
  bool _atEnd = true;  // the list follows its end as it grows
};

// The floating chat window over a session page: a draggable 250 x 350 frame
// with a "Chat" title bar (dimmed while the window is not focused) and a
// close button, around a ChatPage. It opens at its remembered place, the
// first time at the start position given.
class DraggableChatWindow : public common::Draggable {
 public:
  static constexpr int kWidth = 250;
  static constexpr int kHeight = 350;
  static constexpr int kBarHeight = 38;
  DraggableChatWindow(ChatModel& chat, common::DraggableKeyPosition& position, QPointF start, common::CoreTranslate tr,
                      QWidget* overlay);
  ~DraggableChatWindow() override;
  ChatPage* page() const { return _page; }
  QWidget* titleBar() const { return _bar; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<ChatModel> _chat;
  ChatPage* _page;
  QWidget* _bar;
  size_t _focusListener;
};

// Lends the chat model the floating window on an overlay (the session
// page's): open, close and whether one is open.
void installChatWindow(ChatModel& chat, QWidget* overlay, common::DraggableKeyPosition& position, common::CoreTranslate tr);

}  // namespace ui
