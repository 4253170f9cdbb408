#include "common/widgets/chat_page.h"

#include <algorithm>

#include <QClipboard>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/theme.h"
#include "common/widgets/long_words.h"
#include "models/chat_model.h"
#include "models/server_model.h"

namespace ui {

QString chatTimeText(const QDateTime& at) {
  return QString("%1:%2").arg(at.time().hour()).arg(at.time().minute(), 2, 10, QChar('0'));
}

namespace {

// A bubble: the text in white and the time below it, small; the corner on
// the sender's side is sharp.
QWidget* bubble(const ChatMessage& m, bool blankSender, int maxWidth, QWidget* parent, QObject* page) {
  auto* box = new QFrame(parent);
  box->setObjectName("chatBubble");
  const QColor colour = blankSender ? QColor::fromRgba(ChatPage::kOwnBubble) : QColor::fromRgba(ChatPage::kOtherBubble);
  box->setStyleSheet(QString("QFrame#chatBubble { background: %1; border-radius: 10px; %2 }")
                         .arg(colour.name(), blankSender ? "border-top-right-radius: 0px;" : "border-top-left-radius: 0px;"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 6, 10, 6);
  column->setSpacing(2);
  auto* text = new QLabel(box);
  text->setObjectName("chatText");
  text->setTextFormat(Qt::PlainText);  // chat text comes from the peer
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setStyleSheet("color: white;");
  // The bubble is laid out at its size hint, which for wrapped text is a
  // guess: give the label the width its text needs (at most the bubble's
  // room) and the height the text wraps to at that width.
  const QFontMetrics fm(text->font());
  int natural = 0;
  for (const QString& line : m.text.split('\n')) natural = std::max(natural, fm.horizontalAdvance(line) + 2);
  const int width = std::max(1, std::min(natural, maxWidth - 20));
  text->setText(common::breakLongWords(m.text, fm, width - 2));
  text->installEventFilter(page);
  text->setContextMenuPolicy(Qt::NoContextMenu);
  text->setFixedWidth(width);
  text->setMinimumHeight(text->heightForWidth(width));
  auto* time = new QLabel(chatTimeText(m.createdAt), box);
  time->setObjectName("chatTime");
  time->setStyleSheet("color: white; font-size: 10px;");
  const Qt::Alignment align = blankSender ? Qt::AlignRight : Qt::AlignLeft;
  text->setAlignment(align);
  column->addWidget(text, 0, align);
  column->addWidget(time, 0, align);
  box->setMaximumWidth(maxWidth);
  return box;
}

}  // namespace

ChatPage::ChatPage(ChatModel& chat, ServerModel* server, std::optional<ChatPageType> type, common::CoreTranslate tr,
                   QWidget* parent)
    : QWidget(parent), _chat(&chat), _server(server), _type(type), _tr(std::move(tr)) {
  setObjectName("chat-page");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 4);
  column->setSpacing(4);
  _scroll = new QScrollArea(this);
  _scroll->setObjectName("chatMessages");
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet("QScrollArea#chatMessages, QScrollArea#chatMessages > QWidget > QWidget { background: transparent; }");
  _list = new QWidget;
  _listLayout = new QVBoxLayout(_list);
  _listLayout->setContentsMargins(8, 8, 8, 8);
  _listLayout->setSpacing(6);
  _scroll->setWidget(_list);
  // The list grows as its layout places the bubbles, a turn or two after
  // they were added: the end stays in view until the user scrolls away
  // from it, and comes back once they scroll to it again.
  QScrollBar* bar = _scroll->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
    if (_atEnd) bar->setValue(max);
  });
  QObject::connect(bar, &QScrollBar::actionTriggered, this,
                   [this, bar](int) { _atEnd = bar->sliderPosition() >= bar->maximum(); });
  column->addWidget(_scroll, 1);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(6, 0, 6, 0);
  _input = new QPlainTextEdit(this);
  _input->setObjectName("chatInput");
  _input->setPlaceholderText(_tr ? common::translate(_tr, "Write a message") : QString("Write a message"));
  _input->setLayoutDirection(Qt::LeftToRight);
  _input->setFixedHeight(36);
  _input->installEventFilter(this);
  _send = new QToolButton(this);
  _send->setObjectName("chatSend");
  _send->setText(QString::fromUtf8("\u27A4"));
  _send->setStyleSheet(QString("QToolButton#chatSend { color: %1; border: none; font-size: 18px; }")
                           .arg(QColor::fromRgba(kOwnBubble).name()));
  row->addWidget(_input, 1);
  row->addWidget(_send);
  _refusal = new QLabel(this);
  _refusal->setObjectName("chatSendRefusal");
  _refusal->setWordWrap(true);
  _refusal->setContentsMargins(8, 0, 8, 0);
  _refusal->hide();
  column->addWidget(_refusal);
  column->addLayout(row);

  _input->setPlainText(chat.textController.get());
  QObject::connect(_input, &QPlainTextEdit::textChanged, this, [this] {
    if (_syncing || !_chat) return;
    _syncing = true;
    _chat->textController.set(_input->toPlainText());
    _syncing = false;
  });
  _textListener = chat.textController.listen([this](const QString& text) {
    if (_syncing || _input->toPlainText() == text) return;
    _syncing = true;
    _input->setPlainText(text);
    _syncing = false;
  });
  QObject::connect(_send, &QToolButton::clicked, this, [this] {
    if (!_chat) return;
    if (_chat->isConnManager) {
      QPointer<ChatPage> self = this;
      _chat->checkSend([self] {
        if (self) self->sendNow();
      });
    } else {
      sendNow();
    }
  });
  chat.inputHasFocus = [self = QPointer<ChatPage>(this)] { return self && self->_input->hasFocus(); };
  chat.focusInput = [self = QPointer<ChatPage>(this)] {
    if (self && self->_input->isEnabled() && self->isVisible()) self->_input->setFocus();
  };
  QObject::connect(&chat, &ChatModel::changed, this, [this] { rebuild(); });
  // The server's news (its clients, the connection state, each one-time
  // password) bear only on whether the input is open: the conversation
  // stays where the user scrolled it, a selection in a bubble with it.
  if (server) QObject::connect(server, &ServerModel::changed, this, [this] { refreshInput(); });
  rebuild();
}

ChatPage::~ChatPage() {
  if (!_chat) return;
  _chat->textController.unlisten(_textListener);
  _chat->inputHasFocus = nullptr;
  _chat->focusInput = nullptr;
}

void ChatPage::sendNow() {
  if (!_chat) return;
  _chat->send(ChatMessage{_chat->textController.get(), _chat->me, QDateTime::currentDateTime()});
  _chat->textController.set(QString());
}

bool ChatPage::readOnly() const {
  if (_type != ChatPageType::desktopCM || !_server || !_chat) return false;
  const int index = _server->indexOfId(_chat->currentKey.connId);
  return index >= 0 && _server->clients[index]->disconnected;
}

std::vector<QLabel*> ChatPage::bubbleTexts() const {
  const auto found = _list->findChildren<QLabel*>("chatText");
  return {found.begin(), found.end()};
}

bool ChatPage::eventFilter(QObject* watched, QEvent* event) {
  // A bubble's copy takes the text as written, without the breaks added
  // for wrapping.
  if (auto* label = qobject_cast<QLabel*>(watched); label && label->objectName() == "chatText") {
    const bool copy = event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress;
    if (copy && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
      if (event->type() == QEvent::KeyPress && label->hasSelectedText())
        QGuiApplication::clipboard()->setText(common::withoutBreaks(label->selectedText()));
      event->accept();
      return true;
    }
    return false;
  }
  if (watched == _input && event->type() == QEvent::KeyPress && _chat) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Shift+Enter is a new line; Enter sends.
    if (_chat->handleInputKey(key->key(), key->modifiers().testFlag(Qt::ShiftModifier))) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ChatPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  rebuild();
}

void ChatPage::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.fillRect(rect(), themePalette(windowIsDark(this)).color(QPalette::Window));
  QWidget::paintEvent(e);
}

void ChatPage::refreshInput() {
  if (!_chat) return;
  _refusal->setText(_chat->sendRefusal);
  _refusal->setVisible(!_chat->sendRefusal.isEmpty());
  const bool locked = readOnly();
  _input->setReadOnly(locked);
  _input->setEnabled(!locked);
  _send->setEnabled(!locked);
}

void ChatPage::rebuild() {
  if (!_chat) return;
  // The input line: filled with the theme's background, a rounded outline.
  const QPalette look = themePalette(windowIsDark(this));
  _input->setStyleSheet(QString("QPlainTextEdit#chatInput { background: %1; color: %2; border: 1px solid %3; "
                                "border-radius: 8px; }")
                            .arg(look.color(QPalette::Window).name(), look.color(QPalette::Text).name(),
                                 look.color(QPalette::Mid).name()));
  _refusal->setStyleSheet(QString("color: %1;").arg(look.color(QPalette::Text).name()));
  refreshInput();
  while (auto* item = _listLayout->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  const int maxWidth = std::max(60, static_cast<int>(width() * 0.7));
  if (const auto* body = _chat->find(_chat->currentKey)) {
    QDate day;
    // The conversation holds the newest first; the page reads top down.
    for (auto it = body->messages.rbegin(); it != body->messages.rend(); ++it) {
      const QDate date = it->createdAt.date();
      if (date != day) {
        day = date;
        auto* separator = new QLabel(date.toString(Qt::ISODate), _list);
        separator->setObjectName("chatDate");
        separator->setAlignment(Qt::AlignCenter);
        separator->setStyleSheet("color: gray; font-size: 10px;");
        _listLayout->addWidget(separator);
      }
      const bool mine = it->user.id == _chat->me.id;
      const bool blankSender = it->user.id.trimmed().isEmpty();
      _listLayout->addWidget(bubble(*it, blankSender, maxWidth, _list, this), 0, mine ? Qt::AlignRight : Qt::AlignLeft);
    }
  }
  _listLayout->addStretch(1);
  _atEnd = true;
  _scroll->verticalScrollBar()->setValue(_scroll->verticalScrollBar()->maximum());
}

namespace {
// The first opening remembers the start position.
common::DraggableKeyPosition& remembered(common::DraggableKeyPosition& p, QPointF start) {
  if (p.isInvalid()) p.update(start);
  return p;
}
}  // namespace

DraggableChatWindow::DraggableChatWindow(ChatModel& chat, common::DraggableKeyPosition& position, QPointF start,
                                         common::CoreTranslate tr, QWidget* overlay)
    : common::Draggable(
          remembered(position, start),
          Options{.checkKeyboard = true,
                  .checkScreenSize = true,
                  .width = kWidth,
                  .height = kHeight,
                  .chatPosition = [c = QPointer<ChatModel>(&chat)](QPointF p) {
                    if (c) c->setChatWindowPosition(p);
                  }},
          [&chat, tr](common::Draggable* self, common::DragHandler onDrag) -> QWidget* {
            auto* frame = new QFrame(self);
            frame->setObjectName("chatWindowFrame");
            frame->setStyleSheet(QString("QFrame#chatWindowFrame { border: 1px solid #CCCCCC; background: %1; }")
                                     .arg(themePalette(windowIsDark(self)).color(QPalette::Window).name()));
            auto* column = new QVBoxLayout(frame);
            column->setContentsMargins(1, 1, 1, 1);
            column->setSpacing(0);
            auto* content = new QWidget;
            content->setObjectName("chatWindowBar");
            auto* row = new QHBoxLayout(content);
            row->setContentsMargins(8, 0, 4, 0);
            auto* title = new QLabel(QString::fromUtf8("\u2709  ") + (tr ? common::translate(tr, "Chat") : QString("Chat")),
                                     content);
            title->setObjectName("chatWindowTitle");
            row->addWidget(title, 1);
            auto* close = new QToolButton(content);
            close->setObjectName("chatWindowClose");
            close->setText(QString::fromUtf8("\u2715"));
            close->setAutoRaise(true);
            close->setToolTip((tr ? common::translate(tr, "Close") : QString("Close")).toHtmlEscaped());
            QObject::connect(close, &QToolButton::clicked, close, [c = QPointer<ChatModel>(&chat)] {
              if (c) c->hideChatWindowOverlay();
            });
            row->addWidget(close);
            auto* bar = new common::CustomAppBar(onDrag, content, frame);
            bar->setFixedHeight(kBarHeight);
            bar->setObjectName("chatWindowAppBar");
            bar->setStyleSheet("QWidget#chatWindowAppBar { border-bottom: 1px solid rgba(128, 128, 128, 102); }");
            column->addWidget(bar);
            column->addWidget(new ChatPage(chat, nullptr, std::nullopt, tr, frame), 1);
            return frame;
          },
          overlay),
      _chat(&chat) {
  setObjectName("chatWindow");
  _page = dynamic_cast<ChatPage*>(findChild<QWidget*>("chat-page"));
  _bar = findChild<QWidget*>("chatWindowAppBar");
  // A press inside shows the window focused again.
  for (auto* w : findChildren<QWidget*>()) w->installEventFilter(this);
  auto dim = [this](bool focused) {
    if (auto* t = findChild<QLabel*>("chatWindowTitle"))
      t->setStyleSheet(focused ? QString("color: palette(highlight);") : QString("color: rgba(0, 113, 255, 102);"));
  };
  _focusListener = chat.isWindowFocus.listen(dim);
  dim(chat.isWindowFocus.get());
  raise();
  show();
}

DraggableChatWindow::~DraggableChatWindow() {
  if (_chat) _chat->isWindowFocus.unlisten(_focusListener);
}

bool DraggableChatWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && _chat) _chat->chatWindowPressed();
  return common::Draggable::eventFilter(watched, event);
}

void installChatWindow(ChatModel& chat, QWidget* overlay, common::DraggableKeyPosition& position, common::CoreTranslate tr) {
  auto window = std::make_shared<QPointer<DraggableChatWindow>>();
  QPointer<QWidget> host = overlay;
  common::DraggableKeyPosition* pos = &position;
  ChatModel* model = &chat;
  chat.openChatWindow = [window, host, pos, model, tr](QPointF start) {
    if (*window || !host) return;
    *window = new DraggableChatWindow(*model, *pos, start, tr, host);
  };
  chat.closeChatWindow = [window] {
    if (*window) (*window)->deleteLater();
    *window = nullptr;
  };
  chat.chatWindowOpen = [window] { return !window->isNull(); };
}

}  // namespace ui
