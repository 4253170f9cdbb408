/*
 * Builds the connection-manager window: a tab and a card for a client, with its permissions and
 * the buttons that answer it, beside a side page with its chat or file log. DesktopServerPage
 * fills one shared CmContext with the window hooks, gives the server model a factory for cards and
 * then creates ConnectionManager, which copies the selection hook, so that hook must be set first.
 * ServerModel changes reach the cards and the manager, while chat and tab changes reach the side
 * page. The cards' button taps pass CmContext::checkClickTime before they act. On closing, the
 * page holds back the window's close, ends the connections and then asks the host to terminate.
 * Coroutines here hold the context weakly across a wait, since card, window or engine may be gone
 * when they resume.
 */
#include "desktop/pages/server_page.h"

#include <algorithm>
#include <cmath>

#include <QActionGroup>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "base/window_state.h"
#include "common/shell_services.h"
#include "common/theme.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/dialog.h"
#include "common/widgets/remote_block.h"
#include "common/window_shell.h"
#include "desktop/widgets/tabbar_widget.h"
#include "engine_host.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/model.h"
#include "models/server_model.h"

namespace ui {

namespace {

// The two widths are the chat model's own, so the page split in cmPageWidths() and the model's
// window sizes cannot drift apart.
constexpr int kClosedChatWidth = ChatModel::kClosedChatWidth;
constexpr int kOpenChatWidth = ChatModel::kOpenChatWidth;
constexpr int kTitleBarHeight = 28;
constexpr QRgb kBlue = kAccent;
constexpr QRgb kGreen = 0xFF2E9E49;
constexpr QRgb kRed = 0xFFE53935;
constexpr QRgb kPurple = 0xFF8E44AD;
constexpr QRgb kGrey = 0xFF949494;

// Null while the bridge is not bound. Callers test the result and then skip the call or fall back
// to a default, so the window can still be built without a core.
bridge::KelvoranImpl* coreOf(Engine& engine) {
  return engine.platformFFI().isBound() ? &engine.platformFFI().ffiBind() : nullptr;
}

QString hex(QRgb c) { return QColor::fromRgba(c).name(QColor::HexArgb); }

// "allow-remote-cm-modification": on only for "Y".
bool allowRemoteCMModification(Engine& engine) {
  auto* core = coreOf(engine);
  // Without a bound bridge the answer is no, which leaves the remote blocks and the no-focus rule
  // in force.
  return core && core->mainGetLocalOption("allow-remote-cm-modification") == "Y";
}


// A rounded 28-pixel button; its tap and tap-down pass the click-time check.
QPushButton* cmButton(const CmContext& ctx, int id, const QString& name, const QString& labelKey, QRgb colour,
                      const QString& glyph, std::function<void()> onTap, QWidget* parent,
                      std::function<void()> onTapDown = {}, const QString& tooltipKey = {}, bool outlined = false) {
  // The click handlers are tied to the button itself, so they end with it. A caller passes onTap
  // for an action on a full click, or onTapDown for one that must start while the button is still
  // held, such as opening a menu. With outlined set the colour argument is not used.
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setFixedHeight(28);
  b->setText((glyph.isEmpty() ? QString() : glyph + "  ") + ctx.t(labelKey));
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(
      outlined ? QString("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 6px; }")
                     .arg(themePalette(windowIsDark(parent)).color(QPalette::Text).name(), hex(kGrey))
               : QString("QPushButton { background: %1; color: white; border: none; border-radius: 6px; }").arg(hex(colour)));
  if (!tooltipKey.isEmpty()) b->setToolTip(ctx.t(tooltipKey).toHtmlEscaped());
  // The handlers keep a plain pointer, so the context must outlive the button. The card that owns
  // the button holds it through its shared _ctx.
  const CmContext* c = &ctx;
  if (onTap) QObject::connect(b, &QPushButton::clicked, b, [c, id, onTap] { c->checkClickTime(id, onTap); });
  if (onTapDown) QObject::connect(b, &QPushButton::pressed, b, [c, id, onTapDown] { c->checkClickTime(id, onTapDown); });
  return b;
}

// The initial avatar: the name's first character on a colour of the name.
QWidget* initialAvatar(const QString& name, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName("initialAvatar");
  label->setFixedSize(size, size);
  label->setAlignment(Qt::AlignCenter);
  label->setTextFormat(Qt::PlainText);
  // An empty name gives "?", so the square is never blank. For the name "maria" it shows "M", and
  // the font is half the square, 35 pixels in the card's 70-pixel avatar.
  label->setText(name.isEmpty() ? QString("?") : name.left(1).toUpper());
  label->setStyleSheet(QString("QLabel#initialAvatar { background: %1; color: white; font-weight: bold; font-size: %2px; "
                               "border-radius: 8px; }")
                           .arg(QColor::fromRgba(common::str2color(name)).name())
                           .arg(size / 2));
  return label;
}

// One line of plain text cut with "..." to the width it is given, in the
// font it is drawn with; the whole text in its tooltip while cut.
class ElidedLabel : public QLabel {
 public:
  // The Ignored size policy with a minimum width of 1 lets the layout squeeze the label below its
  // text width. A plain QLabel would ask for the whole text and push a narrow card or side page
  // wider.
  explicit ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), _full(text) {
    setTextFormat(Qt::PlainText);  // names come from the peer
    setMinimumWidth(1);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    elide();
  }
  void setFullText(const QString& text) {
    _full = text;
    elide();
  }
  // Reports the width of the whole text, not of the cut one. If it followed the shown text, a
  // label cut once would keep asking for the short width.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(_full), QLabel::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {1, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QLabel::resizeEvent(e);
    elide();
  }
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    // The cut depends on glyph widths, so a new font or style sheet needs a new cut even when the
    // label keeps its size.
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) elide();
  }

 private:
  void elide() {
    // A label not yet laid out, or narrower than its margins, can have no room at all. The floor
    // of 1 keeps the width given to elidedText() positive.
    const int room = std::max(1, contentsRect().width());
    const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, room);
    // Setting the text can make the layout run again and resize the label, which calls elide()
    // once more. Skipping an equal text ends that circle.
    if (shown != text()) setText(shown);
    // The tooltip is escaped because Qt shows a tooltip that looks like markup as rich text, and
    // the name is the peer's choice.
    setToolTip(shown == _full ? QString() : _full.toHtmlEscaped());
  }
  QString _full;
};

// Holds a shared object for as long as its parent lives.
template <class T>
class KeepAlive : public QObject {
 public:
  // Being a child of the parent ties the reference to Qt's ownership: the parent deletes this
  // object, and that drops the shared pointer. No one needs to keep a pointer to it.
  KeepAlive(std::shared_ptr<T> object, QObject* parent) : QObject(parent), _object(std::move(object)) {}

 private:
  std::shared_ptr<T> _object;
};

// One permission switch. The member pointer names the flag of Client to show and flip, so a single
// loop in privilegeBoard() serves them all; the permission string is the name sent to the core and
// also ends the button's object name.
struct Tile {
  const char* label;
  const char* permission;
  bool Client::*field;
  const char* glyph;
};

}  // namespace

// Splits a page w pixels wide into side page and main panel. A window a few pixels short of its
// nominal width, by up to 50, takes the shortfall from the panel: at kOpenChatWidth - 2, a is 2,
// the panel gets kClosedChatWidth - 2 and the side page still its full kOpenChatWidth -
// kClosedChatWidth. At kClosedChatWidth - 2 the side is 0 and the panel fills the page.
CmPageWidths cmPageWidths(int w) {
  int a = w > kClosedChatWidth ? kOpenChatWidth - w : kClosedChatWidth - w;
  // A wider window gives a negative value and one in mid-resize a large one. Both count as no
  // shortfall: the panel keeps kClosedChatWidth and the side page takes whatever remains.
  if (a < 0 || a > 50) a = 0;
  const int panel = kClosedChatWidth - a;
  return {w > kClosedChatWidth ? w - panel : 0, panel};
}

// These accessors follow ffi and shell without a check, so a context must be filled with both
// before it is used.
Engine& CmContext::engine() const { return shell.engine(); }
ServerModel& CmContext::server() const { return *ffi->serverModel; }
ChatModel& CmContext::chat() const { return *ffi->chatModel; }
Scheduler& CmContext::scheduler() const { return shell.engine().scheduler(); }
// With no translator, as when the bridge is unbound, the key itself is the text; the keys are
// readable English for that reason of display.
QString CmContext::t(const QString& key) const { return tr ? common::translate(tr, key) : key; }

namespace {

// An action waiting for its click-time check. It may hold the context (and
// through it the window's container), so the page keeps it rather than the
// check's coroutine: a check cut short by the engine's end frees it with
// the page, before the engine.
class PendingAction : public QObject {
 public:
  // Owned by the page given as owner, so an action still waiting when the page goes is destroyed
  // with it and never runs.
  PendingAction(std::function<void()> action, QObject* owner) : QObject(owner), action(std::move(action)) {}
  std::function<void()> action;
};

}  // namespace

void CmContext::checkClickTime(int id, std::function<void()> action) const {
  // Without a page there is no owner for the pending action, so the tap is dropped.
  if (!page) return;
  std::weak_ptr<FFI> weak = ffi;
  QPointer<PendingAction> pending = new PendingAction(std::move(action), page);
  // The coroutine takes its state as parameters because they are copied into its frame. Captures
  // would live in the lambda object, which is gone once this function returns, while the coroutine
  // may still be waiting.
  auto run = [](std::weak_ptr<FFI> weak, int id, QPointer<PendingAction> pending) -> QCoro::Task<> {
    auto f = weak.lock();
    if (!f) co_return;
    auto check = f->serverModel->checkClickTime(id);
    // Only the weak pointer stays across the wait. A strong one in the frame would keep the FFI
    // container alive for as long as the check is open.
    f.reset();
    const bool passed = co_await check;
    // The page went during the wait and took the action with it.
    if (!pending) co_return;
    // The action is moved out and its holder deleted before it runs, because it may close the
    // window or rebuild the card that started it. A failed check deletes the holder too, which
    // frees what the action captured.
    std::function<void()> action = std::move(pending->action);
    delete pending.data();
    if (passed && !weak.expired()) action();
  };
  run(std::move(weak), id, std::move(pending));
}

// ---------------------------------------------------------------- the card

ConnectionCard::ConnectionCard(std::shared_ptr<CmContext> context, int connId, QWidget* parent)
    : QWidget(parent), _ctx(std::move(context)), _id(connId), _timer(_ctx->scheduler()) {
  // _timer is built from _ctx, the member, since the context parameter has been moved from by
  // then. That requires _ctx to be declared before _timer in the class.
  setObjectName("connectionCard");
  setProperty("connId", connId);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The signal does not say which client changed, so each card hears every change and
  // clientsChanged() compares looks to find out whether it concerns this one.
  QObject::connect(&_ctx->server(), &ServerModel::changed, this, [this] { clientsChanged(); });
  rebuild();
  tick();
}

// What the body shows of its client and of the window's rules: the body is
// made again only when this changed.
QString ConnectionCard::lookOf(const Client& c) const {
  // The client is compared as its whole JSON text, followed by the rules that are not part of it.
  // Anything new that the body shows must enter this string, or a change of it will not rebuild
  // the card.
  const auto& server = _ctx->server();
  return QString::fromStdString(c.toJson().dump()) + (server.showElevation ? "|elevation|" : "|-|") + server.approveMode +
         (allowRemoteCMModification(_ctx->engine()) ? "|remote" : "|-");
}

// The model changed (any client of the window, or its rules). A card whose
// look stays is left alone, and a button held down keeps its press: made
// again under the pointer between press and release, the user's click on
// it (Accept, Cancel, Disconnect) would be lost.
void ConnectionCard::clientsChanged() {
  auto c = client();
  // Three reasons to do nothing: the client was removed, the body already shows this state, or a
  // rebuild is already waiting for a button to be released.
  if (!c || lookOf(*c) == _builtLook || _rebuildOnRelease) return;
  if (_body)
    for (auto* b : _body->findChildren<QAbstractButton*>())
      if (b->isDown()) {
        _rebuildOnRelease = true;
        QObject::connect(
            b, &QAbstractButton::released, this,
            [this] {
              // Qt emits released before clicked. Waiting for the next turn of the event loop lets
              // the click's own handler run before the body is replaced.
              QTimer::singleShot(0, this, [this] {
                // Cleared first, since clientsChanged() returns at once while it is set. The look
                // is compared again there, so a change that was undone meanwhile causes no
                // rebuild.
                _rebuildOnRelease = false;
                clientsChanged();
              });
            },
            Qt::SingleShotConnection);
        return;
      }
  rebuild();
}

ConnectionCard::~ConnectionCard() = default;

// Looks the client up by id at each call, because its index shifts as others leave. Null means it
// is no longer in the model; the shared pointer keeps a found client alive while the caller uses
// it.
std::shared_ptr<Client> ConnectionCard::client() const {
  const auto& clients = _ctx->server().clients;
  const int index = _ctx->server().indexOfId(_id);
  return index < 0 ? nullptr : clients[index];
}

// Every second while the client is authorized and connected; the count
// stays while the tab is not shown.
void ConnectionCard::tick() {
  // The timer is started again from its own callback, so the card goes on checking each second
  // even while the client waits for an answer. Only the seconds spent authorized and connected are
  // counted.
  _timer.start(1000, [this] {
    if (auto c = client(); c && c->authorized && !c->disconnected) {
      _connectedSeconds.set(_connectedSeconds.get() + 1);
      // The label exists only in a body built for an authorized client, and it is replaced with
      // the body. The count lives in the card, so a rebuild does not start it at zero.
      if (_time) _time->setText(common::formatDurationToTime(_connectedSeconds.get()));
    }
    tick();
  });
}

// After its first frame the card selects its connection (chat key, title,
// file log), as a selected tab does; only while its tab is still the
// selected one, so what the side page and the title follow is the card the
// user sees.
void ConnectionCard::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (_shownOnce) return;
  _shownOnce = true;
  std::weak_ptr<const bool> alive = _alive;
  std::weak_ptr<CmContext> weak = _ctx;
  const QString key = QString::number(_id);
  // By the time this runs the user or the model may have moved to another tab, so the selection is
  // read again here instead of when the card was shown.
  QTimer::singleShot(0, this, [alive, weak, key] {
    auto ctx = weak.lock();
    if (alive.expired() || !ctx || !ctx->onSelected) return;
    const auto& tabs = ctx->server().tabController;
    const int selected = tabs.selected();
    // The bounds are tested before the key is read: the selection can be negative, or point past
    // the end, while tabs are being removed.
    if (selected < 0 || selected >= tabs.length() || tabs.state().tabs[selected].key != key) return;
    ctx->onSelected(key);
  });
}

void ConnectionCard::rebuild() {
  auto c = client();
  // With the client gone there is nothing to draw from, so the old body stays until the tab itself
  // is removed.
  if (!c) return;
  // Noted before the body is built, so later model signals are compared with the state this body
  // was drawn from.
  _builtLook = lookOf(*c);
  _rebuildOnRelease = false;
  if (_body) {
    // Detached at once, deleted later: a control of it may be signalling.
    layout()->removeWidget(_body);
    _body->hide();
    _body->setParent(nullptr);
    _body->deleteLater();
  }
  // The label belonged to the old body. tick() must find null rather than that label if the new
  // body has none, as for a client not yet authorized.
  _time = nullptr;
  // Set before header() and the other builders run, because they make their widgets as children of
  // _body.
  _body = new QWidget(this);
  auto* column = new QVBoxLayout(_body);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  column->addWidget(header(*c));
  const ClientType type = c->type();
  // Permissions apply to remote and camera sessions only, and an ended connection has none left to
  // change.
  if ((type == ClientType::remote || type == ClientType::camera) && !c->disconnected) column->addWidget(privilegeBoard(*c));
  column->addStretch(1);
  column->addWidget(controlPanel(*c));
  // Without remote modification the controls take no keyboard focus.
  if (!allowRemoteCMModification(_ctx->engine()))
    for (auto* w : _body->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
  layout()->addWidget(_body);
}

QWidget* ConnectionCard::header(Client& c) {
  auto* box = new QFrame(_body);
  box->setObjectName("cmHeader");
  box->setStyleSheet(
      "QFrame#cmHeader { border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, "
      "stop:0 #2F6FDB, stop:1 #1B4FA8); } QFrame#cmHeader QLabel { color: white; background: transparent; }");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(10);
  // Made without a parent, since it may turn out not to be needed.
  QWidget* fallback = initialAvatar(c.name, 70, nullptr);
  QWidget* avatar = common::buildAvatarWidget(c.avatar, 70, 8, fallback);
  // Three outcomes are handled: no widget, the fallback handed back, or a real picture. Only the
  // last leaves the fallback unused, and having no parent it must then be deleted here.
  if (avatar == nullptr) avatar = fallback;
  if (avatar != fallback) delete fallback;
  avatar->setParent(box);
  avatar->setFixedSize(70, 70);
  row->addWidget(avatar, 0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  // Adds one plain-text line to the column and returns it, so the caller can keep it, as for the
  // time, or set word wrap.
  auto label = [&](const QString& s, const QString& name, const QString& style = {}) {
    auto* l = new QLabel(box);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);  // names come from the peer
    l->setText(s);
    if (!style.isEmpty()) l->setStyleSheet(style);
    text->addWidget(l);
    return l;
  };
  auto* name = new ElidedLabel(c.name, box);
  name->setObjectName("cmName");
  name->setStyleSheet("font-weight: bold;");
  text->addWidget(name);
  label("(" + c.peerId + ")", "cmPeerId");
  QString typeLine;
  // A remote-control session has no type line. A port forward replaces whatever line the type
  // gave, so the two never appear together.
  switch (c.type()) {
    case ClientType::terminal: typeLine = _ctx->t("Terminal"); break;
    case ClientType::file: typeLine = _ctx->t("Transfer file"); break;
    case ClientType::camera: typeLine = _ctx->t("View camera"); break;
    default: break;
  }
  if (!c.portForward.isEmpty()) typeLine = "Port Forward: " + c.portForward;
  if (!typeLine.isEmpty()) label(typeLine, "cmType", "font-size: 11px; color: rgba(255, 255, 255, 180);");
  text->addSpacing(6);
  if (c.authorized || c.disconnected) {
    // A request that ended before it was answered is ended too.
    label(_ctx->t(c.disconnected ? "Disconnected" : "Connected"), "cmStatus");
    // A request refused before it was accepted has authorized false and disconnected true: it
    // reads "Disconnected" and has no time. One accepted and later ended keeps its final time.
    if (c.authorized) _time = label(common::formatDurationToTime(_connectedSeconds.get()), "cmTime");
  } else {
    // Wrapped rather than cut in the card's narrow column.
    label(_ctx->t("Request access to your device") + "...", "cmStatus")->setWordWrap(true);
  }
  row->addLayout(text, 1);

  const ClientType type = c.type();
  if (c.authorized && (type == ClientType::remote || type == ClientType::file || type == ClientType::camera)) {
    auto* side = new QToolButton(box);
    side->setObjectName(type == ClientType::file ? "cmFileLogButton" : "cmChatButton");
    side->setText(type == ClientType::file ? QString::fromUtf8("\u21C5") : QString::fromUtf8("\u2709"));
    side->setStyleSheet("QToolButton { color: white; border: none; font-size: 18px; }");
    side->setCursor(Qt::PointingHandCursor);
    auto ctx = _ctx;
    // Peer id and connection id are copied, because the handler outlives this call and must not
    // hold on to the Client reference.
    const MessageKey key{c.peerId, c.id};
    const bool file = type == ClientType::file;
    QObject::connect(side, &QToolButton::clicked, side, [ctx, key, file] {
      // The tap is checked under the connection's own id. A file session then toggles the log
      // page, the other kinds the chat of this key.
      ctx->checkClickTime(key.connId, [ctx, key, file] {
        if (file) {
          ctx->chat().toggleCMFilePage();
        } else {
          ctx->chat().toggleCMChatPage(key);
        }
      });
    });
    row->addWidget(side, 0, Qt::AlignTop);
  }
  return box;
}

QWidget* ConnectionCard::privilegeBoard(Client& c) {
  // privacy_mode must stay last in the second table, because it is removed below by dropping the
  // last entry.
  static const Tile camera[] = {{"Enable audio", "audio", &Client::audio, "\u266B"},
                                {"Enable recording session", "recording", &Client::recording, "\u25C9"}};
  static const Tile others[] = {{"Enable keyboard/mouse", "keyboard", &Client::keyboard, "\u2328"},
                                {"Enable clipboard", "clipboard", &Client::clipboard, "\u2702"},
                                {"Enable audio", "audio", &Client::audio, "\u266B"},
                                {"Enable file copy and paste", "file", &Client::file, "\u21E7"},
                                {"Enable remote restart", "restart", &Client::restart, "\u21BB"},
                                {"Enable recording session", "recording", &Client::recording, "\u25C9"},
                                {"Enable privacy mode", "privacy_mode", &Client::privacyMode, "\u2298"}};
  auto* core = coreOf(_ctx->engine());
  std::vector<Tile> tiles;
  if (c.type() == ClientType::camera) {
    tiles.assign(std::begin(camera), std::end(camera));
  } else {
    tiles.assign(std::begin(others), std::end(others));
    // "[]" is an empty JSON list: the machine has no way to provide privacy mode, so its tile is
    // left out. The same goes when there is no core to ask.
    if (!core || core->mainSupportedPrivacyModeImpls() == "[]") tiles.pop_back();
  }
  // Switching is allowed unless the option is exactly "N"; an unset option leaves the tiles
  // enabled.
  const bool enabled = !core || core->mainGetBuildinOption("enable-perm-change-in-accept-window") != "N";

  auto* board = new QWidget(_body);
  board->setObjectName("cmPermissions");
  board->setFixedHeight(160);
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(_ctx->t("Permissions"), board);
  title->setObjectName("cmPermissionsTitle");
  column->addWidget(title);
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  const int id = c.id;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const Tile tile = tiles[i];
    const bool on = c.*tile.field;
    auto* b = new QToolButton(board);
    b->setObjectName(QString("cmTile-") + tile.permission);
    b->setProperty("on", on);
    b->setEnabled(enabled);
    b->setFixedSize(48, 48);
    b->setText(QString::fromUtf8(tile.glyph));
    // When switching is disabled the tiles still tell on from off: on is a half-transparent blue,
    // off the same grey as ever.
    const QColor colour = on ? (enabled ? QColor::fromRgba(kBlue) : QColor(0, 0x71, 0xFF, 153)) : QColor(0x80, 0x80, 0x80);
    b->setStyleSheet(QString("QToolButton { background: %1; color: white; border: none; border-radius: 8px; font-size: 18px; }")
                         .arg(colour.name(QColor::HexArgb)));
    new common::DelayedToolTip(b, _ctx->scheduler(), _ctx->t(tile.label) + ": " + (on ? "ON" : "OFF"), 0);
    if (enabled) {
      auto ctx = _ctx;
      QPointer<ConnectionCard> self = this;
      // The handler keeps the id and looks the client up when the check has passed, since the
      // client may have left between drawing and tap. The card is held by a QPointer for the same
      // reason.
      QObject::connect(b, &QToolButton::clicked, b, [ctx, self, id, tile] {
        ctx->checkClickTime(id, [ctx, self, id, tile] {
          const int index = ctx->server().indexOfId(id);
          if (index < 0) return;
          auto& client = *ctx->server().clients[index];
          // The next value is taken from the model's present flag, not from the state the tile was
          // drawn with.
          const bool next = !(client.*tile.field);
          if (auto* core = coreOf(ctx->engine())) core->cmSwitchPermission(id, tile.permission, next);
          client.*tile.field = next;
          // The flag is flipped here without a signal from the server model, so the card has to
          // redraw itself.
          if (self) self->rebuild();
        });
      });
    }
    // Four tiles to a row: the sixth, with i = 5, goes to row 1, column 1, and the full set of
    // seven fills rows of four and three.
    grid->addWidget(b, static_cast<int>(i / 4), static_cast<int>(i % 4), Qt::AlignLeft);
  }
  column->addLayout(grid);
  column->addStretch(1);
  return board;
}

// Chooses the buttons by the client's state, tested in this order: ended gives Close alone,
// unanswered gives the accept and cancel buttons, and authorized gives the voice call, switch and
// elevation buttons that apply, with Disconnect last.
QWidget* ConnectionCard::controlPanel(Client& c) {
  auto* panel = new QWidget(_body);
  panel->setObjectName("cmControlPanel");
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto ctx = _ctx;
  auto& server = ctx->server();
  auto* core = coreOf(ctx->engine());
  const int id = c.id;
  // Elevation needs the core's consent, the model's flag and a remote-control session together.
  // Asking for it clears the flag, so the offer disappears after one use.
  const bool canElevate = core && core->cmCanElevate() && server.showElevation && c.type() == ClientType::remote;
  auto accept = [ctx, id] {
    const int index = ctx->server().indexOfId(id);
    // A client that left while the check ran is not found, and no answer is sent.
    if (index >= 0) ctx->server().sendLoginResponse(ctx->server().clients[index], true);
  };
  // The flag goes first, so the offer is withdrawn even when no core is there to carry out the
  // request.
  auto elevate = [ctx, id] {
    ctx->server().setShowElevation(false);
    if (auto* core = coreOf(ctx->engine())) core->cmElevatePortable(id);
  };
  auto minimize = [ctx] {
    if (ctx->minimizeWindow) ctx->minimizeWindow();
  };
  // Serves both Cancel on an unanswered request and Disconnect on a running session.
  auto closeConnection = [ctx, id] {
    if (auto* core = coreOf(ctx->engine())) core->cmCloseConnection(id);
  };
  // An ended connection, whatever state it ended in, can only be closed.
  if (c.disconnected) {
    QPointer<ConnectionCard> self = this;
    column->addWidget(cmButton(*ctx, id, "cmClose", "Close", kBlue, {}, [self] {
      if (self) self->closeDisconnected();
    }, panel));
    return panel;
  }
  if (!c.authorized) {
    // In password mode the peer gets in by its password and not by a click here, so the accept
    // buttons are left out and only Cancel remains.
    const bool password = server.approveMode == "password";
    if (canElevate && !password && !(core && core->mainGetBuildinOption("hide-elevate-button-in-accept-window") == "Y"))
      column->addWidget(cmButton(*ctx, id, "cmAcceptAndElevate", "Accept and Elevate", kGreen, QString::fromUtf8("\u2691"),
                                 [accept, elevate, minimize] {
                                   accept();
                                   elevate();
                                   minimize();
                                 },
                                 panel, {}, "accept_and_elevate_btn_tooltip"));
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    if (!password)
      row->addWidget(cmButton(*ctx, id, "cmAccept", "Accept", kBlue, {}, [accept, minimize] {
        accept();
        minimize();
      }, panel));
    // The colour 0 has no effect here, as the button is outlined.
    row->addWidget(cmButton(*ctx, id, "cmCancel", "Cancel", 0, {}, closeConnection, panel, {}, {}, true));
    column->addLayout(row);
    return panel;
  }
  // Audio input passes an empty tap and acts on the press, so the menu opens at the pointer while
  // the button goes down. Voice call buttons add up: a client with both flags set would show those
  // of the running and of the incoming call.
  if (c.inVoiceCall) {
    QPointer<ConnectionCard> self = this;
    column->addWidget(cmButton(*ctx, id, "cmAudioInput", "Audio input", kBlue, QString::fromUtf8("\u260E"), {}, panel,
                               [self] {
                                 if (self) self->showAudioInputMenu(QCursor::pos());
                               }));
    column->addWidget(cmButton(*ctx, id, "cmStopVoiceCall", "Stop voice call", kRed, QString::fromUtf8("\u2716"), [ctx, id] {
      if (auto* core = coreOf(ctx->engine())) core->cmCloseVoiceCall(id);
    }, panel));
  }
  if (c.incomingVoiceCall) {
    auto answer = [ctx, id](bool yes) {
      if (auto* core = coreOf(ctx->engine())) core->cmHandleIncomingVoiceCall(id, yes);
    };
    column->addWidget(cmButton(*ctx, id, "cmAcceptVoiceCall", "Accept", kBlue, QString::fromUtf8("\u260E"),
                               [answer] { answer(true); }, panel));
    column->addWidget(cmButton(*ctx, id, "cmDismissVoiceCall", "Dismiss", kRed, QString::fromUtf8("\u2716"),
                               [answer] { answer(false); }, panel));
  }
  if (c.fromSwitch)
    column->addWidget(cmButton(*ctx, id, "cmSwitchSides", "Switch Sides", kPurple, QString::fromUtf8("\u21A9"), [ctx, id] {
      if (auto* core = coreOf(ctx->engine())) core->cmSwitchBack(id);
    }, panel));
  if (canElevate)
    column->addWidget(cmButton(*ctx, id, "cmElevate", "Elevate", kBlue, QString::fromUtf8("\u2691"), [elevate, minimize] {
      elevate();
      minimize();
    }, panel));
  column->addWidget(cmButton(*ctx, id, "cmDisconnect", "Disconnect", kRed, QString::fromUtf8("\u2716"), closeConnection, panel));
  return panel;
}

// The card may go with its client while this waits, and the window and
// its engine with the last one: the wait holds the context weakly.
QCoro::Task<> ConnectionCard::closeDisconnected() {
  // Everything needed later is copied before the first wait. Removing the connection may delete
  // this card, so no member is read after it.
  std::weak_ptr<CmContext> weak = _ctx;
  const int id = _id;
  auto* core = coreOf(_ctx->engine());
  if (!core) co_return;
  co_await core->cmRemoveDisconnectedConnection(id);
  auto ctx = weak.lock();
  // The core is looked up anew after the wait, since the earlier pointer is only good while the
  // engine lives.
  core = ctx ? coreOf(ctx->engine()) : nullptr;
  if (!core) co_return;
  // Released for the second wait too; otherwise this frame would hold the context, and with it the
  // container, until the core answers.
  ctx.reset();
  const int64_t left = co_await core->cmGetClientsLength();
  ctx = weak.lock();
  // The window closes only when no client is left. With two ended connections, closing the first
  // leaves 1 and the window stays.
  if (ctx && left == 0 && ctx->closeWindow) ctx->closeWindow();
}

QCoro::Task<> ConnectionCard::showAudioInputMenu(QPoint at) {
  // Two guards for two lifetimes: alive ends with the card, which is the menu's parent, and weak
  // ends with the context, which the message box needs.
  std::weak_ptr<const bool> alive = _alive;
  std::weak_ptr<CmContext> weak = _ctx;
  common::AudioInputCalls calls = common::engineAudioInputCalls(_ctx->engine());
  common::AudioDevicesInfo info;
  try {
    auto query = common::AudioInput::getDevicesInfo(calls, true, true);
    info = co_await query;
  } catch (const std::exception& e) {
    // A failed query is logged and no menu opens. The context is locked again first, because the
    // engine may have ended during the query.
    if (auto ctx = weak.lock()) ctx->ffi->log(QString("Failed to get audio input devices: ") + e.what());
    co_return;
  }
  auto ctx = weak.lock();
  // Must come before anything that touches this card, above all before the menu is made as its
  // child.
  if (alive.expired() || !ctx) co_return;
  // With no device to choose, a message box says so instead of an empty menu. Without a translator
  // it gets one that returns the key, so the box always has a function to call.
  if (info.devices.empty()) {
    common::MsgBoxContext box;
    box.scheduler = &ctx->scheduler();
    box.translate = ctx->tr ? ctx->tr : [](const QString& k) { return k; };
    box.tabs = &ctx->server().tabController;
    common::msgBox(box, ctx->ffi->sessionId.toString(QUuid::WithoutBraces), "custom-nocancel-info", "Prompt",
                   "no_audio_input_device_tip", "", ctx->ffi->dialogManager());
    co_return;
  }
  auto* menu = new QMenu(this);
  menu->setObjectName("cmAudioInputMenu");
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setToolTipsVisible(true);  // an elided name shows whole in its tooltip
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  for (const QString& device : info.devices) {
    auto* action = menu->addAction(menu->fontMetrics().elidedText(device, Qt::ElideRight, 220));
    action->setToolTip(device);
    action->setCheckable(true);
    action->setChecked(device == info.current);
    group->addAction(action);
    // Holds copies of the calls and the device name. popup() returns at once and this coroutine
    // ends, while the user picks an entry later; the menu deletes itself when it closes.
    QObject::connect(action, &QAction::triggered, menu, [calls, device] {
      common::AudioInput::setDevice(calls, device, true, true);
    });
  }
  menu->popup(at);
}

// ------------------------------------------------------- the file log page

namespace {

struct ActionLook {
  QString glyph;
  const char* label;
};

// The glyph and translation key of a log row. An action of none has a null label, and the caller
// must test for it before it translates. The return after the switch covers a value outside the
// listed ones.
ActionLook actionLook(CmFileAction a) {
  switch (a) {
    case CmFileAction::none: return {{}, nullptr};
    case CmFileAction::remoteToLocal: return {QString::fromUtf8("\u2192"), "Send"};
    case CmFileAction::localToRemote: return {QString::fromUtf8("\u2190"), "Receive"};
    case CmFileAction::remove: return {QString::fromUtf8("\u2717"), "Delete"};
    case CmFileAction::createDir: return {QString::fromUtf8("\u229E"), "Create Folder"};
    case CmFileAction::rename: return {QString::fromUtf8("\u270E"), "Rename"};
  }
  return {{}, nullptr};
}

}  // namespace

FileTransferLogPage::FileTransferLogPage(CmFileModel& model, common::CoreTranslate tr, QWidget* parent)
    : QWidget(parent), _model(model), _tr(std::move(tr)), _alive(std::make_shared<const bool>(true)) {
  setObjectName("fileTransferLog");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(6, 6, 6, 6);
  std::weak_ptr<const bool> alive = _alive;
  // The listener captures this, so the destructor takes it out of the model again. The alive check
  // covers a call that arrives when the page's own members are already going.
  _listener = _model.listen([this, alive] {
    if (!alive.expired()) rebuild();
  });
  rebuild();
}

FileTransferLogPage::~FileTransferLogPage() { _model.unlisten(_listener); }

void FileTransferLogPage::rebuild() {
  // Same rule as the context's translation: without a translator the key is shown.
  auto t = [this](const QString& key) { return _tr ? common::translate(_tr, key) : key; };
  // The page is made anew at each change of the model rather than updated row by row. The old
  // content leaves the layout and hides at once and is deleted later, so the two never share the
  // space.
  if (_content) {
    layout()->removeWidget(_content);
    _content->hide();
    _content->setParent(nullptr);
    _content->deleteLater();
  }
  const auto table = _model.currentJobTable();
  // No table and an empty one look the same to the user: a glyph and a text, centred between two
  // stretches.
  if (!table || table->empty()) {
    auto* empty = new QFrame(this);
    empty->setObjectName("fileLogEmpty");
    auto* column = new QVBoxLayout(empty);
    auto* picture = new QLabel(QString::fromUtf8("\u21C5"), empty);
    picture->setAlignment(Qt::AlignCenter);
    picture->setStyleSheet(QString("font-size: 32px; color: %1;").arg(QColor::fromRgba(kGrey).name()));
    picture->setFixedHeight(40);
    auto* text = new QLabel(t("No transfers in progress"), empty);
    text->setObjectName("fileLogEmptyText");
    text->setAlignment(Qt::AlignCenter);
    QFont f = text->font();
    f.setPointSizeF(f.pointSizeF() * 1.2);
    text->setFont(f);
    column->addStretch(1);
    column->addWidget(picture);
    column->addWidget(text);
    column->addStretch(1);
    _content = empty;
    layout()->addWidget(_content);
    return;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("fileLogRows");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet("QScrollArea#fileLogRows, QScrollArea#fileLogRows > QWidget > QWidget { background: transparent; }");
  // Has no parent yet; the scroll area takes ownership in setWidget() below, once the rows are in.
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(5);
  for (const CmFileLog& r : *table) {
    auto* card = new QFrame(list);
    card->setObjectName("fileLogRow");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QString("QFrame#fileLogRow { background: %1; border-radius: 6px; }")
                            .arg(themePalette(windowIsDark(this)).color(QPalette::AlternateBase).name()));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(6, 6, 6, 6);
    const ActionLook look = actionLook(r.action);
    auto* left = new QVBoxLayout;
    auto* icon = new QLabel(look.glyph, card);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet("font-size: 18px;");
    left->addWidget(icon);
    // For an action without a label the column shows only its glyph, if it has one.
    if (look.label) {
      auto* what = new QLabel(t(look.label), card);
      what->setObjectName("fileLogAction");
      what->setAlignment(Qt::AlignCenter);
      what->setStyleSheet("font-size: 10px;");
      what->setWordWrap(true);  // "Create Folder" takes two lines of the column
      left->addWidget(what);
    }
    // The fixed width keeps the names of all rows starting at the same place, whatever their
    // labels.
    auto* leftBox = new QWidget(card);
    leftBox->setFixedWidth(50);
    left->setContentsMargins(0, 0, 0, 0);  // the column's whole width for its label
    leftBox->setLayout(left);
    row->addWidget(leftBox);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    auto* name = new QLabel(card);
    name->setObjectName("fileLogName");
    name->setTextFormat(Qt::PlainText);  // paths come from the peer
    name->setWordWrap(true);
    name->setText(r.fileName);
    right->addWidget(name);
    const bool inProgress = r.state == JobState::inProgress;
    // Adds one small grey line below the name. It is called only for the facts a row has, so rows
    // differ in height.
    auto small = [&](const QString& s, const QString& objectName) {
      auto* l = new QLabel(s, card);
      l->setObjectName(objectName);
      // The grey of the light theme darker: the row's card is grey itself.
      const QColor grey = windowIsDark(this) ? QColor::fromRgba(kGrey) : QColor(0x70, 0x70, 0x70);
      l->setStyleSheet(QString("color: %1; font-size: 11px;").arg(grey.name()));
      right->addWidget(l);
    };
    if (r.totalSize > 0) small(t("Total") + " " + common::readableFileSize(static_cast<double>(r.totalSize)), "fileLogTotal");
    if (r.totalSize > 0 && inProgress) small(t("Speed") + " " + common::readableFileSize(r.speed) + "/s", "fileLogSpeed");
    // The state is told only for transfers that are not running; a running one shows speed and bar
    // instead, and a delete or rename has no state line.
    if ((r.action == CmFileAction::localToRemote || r.action == CmFileAction::remoteToLocal) && !inProgress)
      small(t(r.displayKey()), "fileLogState");
    if (r.totalSize > 0 && inProgress) {
      auto* bar = new QProgressBar(card);
      bar->setObjectName("fileLogProgress");
      // The test for a total above 0 also guards this division. With 2 of 3 bytes done the
      // fraction is 0.667: the bar is cut down to 666 of 1000 and its text is rounded to "67%".
      const double fraction = static_cast<double>(r.finishedSize) / static_cast<double>(r.totalSize);
      bar->setRange(0, 1000);
      bar->setValue(static_cast<int>(fraction * 1000));
      bar->setFormat(QString::number(std::lround(fraction * 100)) + "%");
      bar->setTextVisible(true);
      bar->setAlignment(Qt::AlignCenter);
      right->addWidget(bar);
    }
    row->addLayout(right, 1);
    rows->addWidget(card);
  }
  rows->addStretch(1);
  scroll->setWidget(list);
  _content = scroll;
  layout()->addWidget(_content);
}

// ------------------------------------------------------ the tab view

ConnectionManager::ConnectionManager(std::shared_ptr<CmContext> context, QWidget* parent)
    : QWidget(parent), _ctx(std::move(context)) {
  setObjectName("connectionManager");
  auto& server = _ctx->server();
  auto& chat = _ctx->chat();
  chat.isConnManager = true;
  // The hook is copied, so a later change of the context's own would not reach the tabs. The page
  // sets it before it creates this object.
  server.tabController.onSelected = _ctx->onSelected;
  _stack = new QStackedLayout(this);
  _stack->setContentsMargins(0, 0, 0, 0);

  // No client: a title bar (icon, drag area, close) over "Waiting".
  _waiting = new QWidget(this);
  _waiting->setObjectName("cmWaiting");
  {
    auto* column = new QVBoxLayout(_waiting);
    column->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QWidget(_waiting);
    bar->setObjectName("cmTitleBar");
    bar->setFixedHeight(kTitleBarHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 0, 0);
    auto* icon = new QLabel(bar);
    icon->setObjectName("cmAppIcon");
    icon->setFixedSize(30, kTitleBarHeight);
    if (const QPixmap logo(":/assets/icon.png"); !logo.isNull())
      icon->setPixmap(logo.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    row->addWidget(icon);
    auto* drag = new QWidget(bar);
    drag->setObjectName("cmDragArea");
    drag->installEventFilter(this);
    row->addWidget(drag, 1);
    auto* close = new QToolButton(bar);
    close->setObjectName("cmWindowClose");
    close->setText(QString::fromUtf8("\u2715"));
    close->setAutoRaise(true);
    close->setFixedSize(kTitleBarHeight, kTitleBarHeight);
    auto ctx = _ctx;
    QObject::connect(close, &QToolButton::clicked, close, [ctx] {
      if (ctx->closeWindow) ctx->closeWindow();
    });
    row->addWidget(close);
    column->addWidget(bar);
    auto* waiting = new QLabel(_ctx->t("Waiting"), _waiting);
    waiting->setObjectName("cmWaitingText");
    waiting->setAlignment(Qt::AlignCenter);
    column->addWidget(waiting, 1);
  }
  _stack->addWidget(_waiting);

  // Clients: the tab bar over [side page | main panel].
  _clients = new QWidget(this);
  _clients->setObjectName("cmClients");
  {
    auto* column = new QVBoxLayout(_clients);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _tabs = new DesktopTab(server.tabController, _clients, _ctx->tr);
    _tabs->setObjectName("cmTabs");
    _tabs->setScheduler(_ctx->scheduler());
    _tabs->setSelectedBorderColor(QColor::fromRgba(kAccent));
    _tabs->setMaxLabelWidth(100);
    _tabs->setWindowButtonsRoom(0);  // a frameless window: its close is the bar's tail
    TabBarWindow window;
    window.showMaximize = false;
    // The window hooks are kept by the tab widget and may be called late, so they hold this object
    // by a QPointer.
    QPointer<ConnectionManager> self = this;
    // startSystemMove() belongs to the native window, which does not exist until the window has
    // been created; until then a drag does nothing.
    window.startDragging = [self] {
      if (self && self->window()->windowHandle()) self->window()->windowHandle()->startSystemMove();
    };
    _tabs->setWindow(std::move(window));
    auto ctx = _ctx;
    // Runs for a tab with its key, which is the connection id in decimal. The tab's own tooltip is
    // cleared so that only the delayed one appears, after a second. A client already gone, or a
    // tab without the expected row, gets no unread badge.
    _tabs->setTabDecorator([ctx](const QString& key, QWidget* tab) {
      tab->setToolTip(QString());
      new common::DelayedToolTip(tab, ctx->scheduler(), key, 1000);
      const int index = ctx->server().indexOfId(key.toInt());
      auto* row = qobject_cast<QHBoxLayout*>(tab->layout());
      if (index < 0 || !row) return;
      row->addSpacing(4);
      auto count = ctx->server().clients[index]->unreadChatMessageCount;
      QWidget* badge = common::unreadMessageCountBuilder(count.get(), 16, 10, tab);
      // The count outlives the badge, which may go after its client.
      new KeepAlive<Observable<int>>(std::move(count), badge);
      row->addWidget(badge);
    });
    auto* close = new QToolButton(_tabs);
    close->setObjectName("cmWindowClose");
    close->setText(QString::fromUtf8("\u2715"));
    close->setAutoRaise(true);
    close->setFixedSize(27, 27);
    QObject::connect(close, &QToolButton::clicked, this, [self] {
      if (self) self->handleWindowCloseButton();
    });
    _tabs->setTail(close);
    // The bar alone: the card stack moves into the main panel below.
    _tabs->setFixedHeight(_tabs->bar()->height());
    column->addWidget(_tabs);
    _area = new QWidget(_clients);
    _area->setObjectName("cmPageArea");
    // The area has no layout of its own: the side page and the panel are placed by hand in
    // layoutArea(), and this filter tells when its size changes.
    _area->installEventFilter(this);
    column->addWidget(_area, 1);

    // Read once for the wrapping: a later change of the option changes the cards' focus rule when
    // they rebuild, but not whether these two widgets are blocked.
    const bool allow = allowRemoteCMModification(_ctx->engine());
    auto* sideHost = new QWidget;
    sideHost->setObjectName("cmSideHost");
    auto* sideLayout = new QVBoxLayout(sideHost);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(0);
    // Whom the conversation below is with: the client a message goes to.
    auto* with = new ElidedLabel(QString(), sideHost);
    with->setObjectName("cmChatWith");
    with->setContentsMargins(10, 6, 10, 6);
    QFont bold = with->font();
    bold.setBold(true);
    with->setFont(bold);
    with->hide();
    sideLayout->addWidget(with);
    _chatWith = with;
    QStackedWidget* cards = _tabs->pageView();
    // The stack holding the cards is detached from the tab widget, which still switches its pages.
    // Until it is put under the area, directly or inside a block, it has no parent.
    cards->setParent(nullptr);
    if (allow) {
      _side = sideHost;
      _panel = cards;
    } else {
      // Injected input must not reach the controls: no focus in the panel,
      // both wrapped in a remote block.
      Engine& engine = _ctx->engine();
      const common::BlockCalls calls = common::engineBlockCalls(engine);
      _side = common::buildRemoteBlock(engine.scheduler(), calls, _sidePageBlock, sideHost, true);
      _panel = common::buildRemoteBlock(engine.scheduler(), calls, _mainBlock, cards, false);
    }
    _side->setParent(_area);
    _side->setObjectName("cmSidePage");
    _panel->setParent(_area);
    _panel->setObjectName("cmMainPanel");
    // setParent() leaves a widget hidden even if it was visible before, so both have to be shown
    // again.
    _side->show();
    _panel->show();
  }
  _stack->addWidget(_clients);

  // A press or move over the tabs keeps the window from minimising.
  qApp->installEventFilter(this);
  // Connected before the first refresh and before updateClientState() below, so what that call
  // changes is already heard here.
  QObject::connect(&server, &ServerModel::changed, this, [this] { refresh(); });
  QObject::connect(&chat, &ChatModel::changed, this, [this] { rebuildSide(); });
  _tabsListener = server.tabController.listen([self = QPointer<ConnectionManager>(this)] {
    if (self) self->rebuildSide();
  });
  refresh();
  server.updateClientState();
}

// Undoes what was registered outside this object: the filter on the application, the tab listener
// and the selection hook. The tab controller belongs to the server model and lives on without this
// view.
ConnectionManager::~ConnectionManager() {
  qApp->removeEventFilter(this);
  _ctx->server().tabController.unlisten(_tabsListener);
  _ctx->server().tabController.onSelected = nullptr;
}

// Also decides between the two faces of the window: the first client brings up the tabs, the
// departure of the last one brings back "Waiting".
void ConnectionManager::refresh() {
  const bool any = !_ctx->server().clients.empty();
  _stack->setCurrentWidget(any ? _clients : _waiting);
  rebuildSide();
  layoutArea();
}

void ConnectionManager::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  layoutArea();
}

void ConnectionManager::layoutArea() {
  if (!_area) return;
  // The area has no width until its layout has run once, so the manager's own width stands in for
  // it.
  const int w = _area->width() > 0 ? _area->width() : width();
  const int h = _area->height();
  const CmPageWidths widths = cmPageWidths(w);
  // A side page of zero width is hidden, so nothing in it can be reached by keyboard while the
  // chat is closed.
  _side->setVisible(widths.side > 0);
  _side->setGeometry(0, 0, widths.side, h);
  _panel->setGeometry(widths.side, 0, widths.panel, h);
}

// The selected client's chat, or its file log for a file client.
void ConnectionManager::rebuildSide() {
  auto& server = _ctx->server();
  const auto& tabs = server.tabController.state().tabs;
  const int selected = server.tabController.selected();
  // The connection id and whether it is a file session; empty when no tab is selected or its
  // client is gone. Compared with _sideShows, it tells whether the side page can stay.
  std::optional<std::pair<int, bool>> shows;
  if (selected >= 0 && selected < static_cast<int>(tabs.size())) {
    const int index = server.indexOfId(tabs[selected].key.toInt());
    if (index >= 0) shows = std::make_pair(server.clients[index]->id, server.clients[index]->type() == ClientType::file);
  }
  if (_chatWith) {
    // The name comes from the chat's current key, not from the selected tab, because that key
    // decides where a message goes. It is hidden for a file session and when the key's client is
    // no longer listed.
    const int index = server.indexOfId(_ctx->chat().currentKey.connId);
    const bool chat = shows && !shows->second && index >= 0;
    if (chat) {
      const Client& c = *server.clients[index];
      // _chatWith is set only from the ElidedLabel made in the constructor, which is what makes
      // this cast valid.
      static_cast<ElidedLabel*>(_chatWith)->setFullText(c.name + "  (" + common::formatID(c.peerId) + ")");
      styleChatWith();
    }
    _chatWith->setVisible(chat);
  }
  const bool sameKind = shows && _sideShows && shows->second == _sideShows->second;
  // From chat client 3 to chat client 5 the page stays and keeps its place. From file client 3 to
  // file client 5 it is made again, as it is when the kind changes.
  if (_sideContent && (shows == _sideShows || (sameKind && !shows->second))) {
    _sideShows = shows;
    return;  // the chat page follows the current key by itself
  }
  _sideShows = shows;
  // Inside a remote block the host is found as a child. Without a block _side is the host itself,
  // and it was renamed to "cmSidePage", so the search finds nothing and _side is used.
  QWidget* host = _side->findChild<QWidget*>("cmSideHost");
  if (host == nullptr) host = _side;
  if (_sideContent) {
    host->layout()->removeWidget(_sideContent);
    _sideContent->deleteLater();
    _sideContent = nullptr;
  }
  if (!shows) return;
  if (shows->second) {
    _sideContent = new FileTransferLogPage(*_ctx->ffi->cmFileModel, _ctx->tr, host);
  } else {
    _sideContent = new ChatPage(_ctx->chat(), &server, ChatPageType::desktopCM, _ctx->tr, host);
  }
  host->layout()->addWidget(_sideContent);
}

// In the theme's text colour, given to it here: drawn under the window's
// sheet, it would not take the palette it is given.
void ConnectionManager::styleChatWith() {
  if (_chatWith == nullptr) return;
  const QString sheet =
      QString("QLabel#cmChatWith { color: %1; }").arg(themePalette(windowIsDark(this)).color(QPalette::Text).name());
  // This runs on every side update and style change, so an equal sheet is not set again: that
  // would restyle the label for nothing.
  if (_chatWith->styleSheet() != sheet) _chatWith->setStyleSheet(sheet);
}

void ConnectionManager::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange) styleChatWith();
}

// Sees the events of the whole application, because it is installed on qApp, and those of the drag
// and page areas. It only looks on and passes the event to the base class, so the widget still
// gets its press or move.
bool ConnectionManager::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove) {
    auto* w = qobject_cast<QWidget*>(watched);
    // Movement counts only while the client view is showing and inside it. Resetting the timer
    // once is enough, so the log line is written once and not at each move.
    if (w && _clients->isVisible() && (w == _clients || _clients->isAncestorOf(w))) {
      auto& server = _ctx->server();
      if (server.cmHiddenTimer) {
        server.cmHiddenTimer.reset();
        _ctx->ffi->log("CM hidden timer has been canceled");
      }
    }
    if (type == QEvent::MouseButtonPress && watched->objectName() == "cmDragArea") {
      if (auto* handle = window()->windowHandle()) handle->startSystemMove();
    }
  }
  if (watched == _area && type == QEvent::Resize) layoutArea();
  // Back in the foreground: the remote blocks look at the last injected input again.
  if (type == QEvent::ApplicationStateChange && watched == qApp) {
    const bool active = static_cast<QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive;
    if (active && _wasInactive && !allowRemoteCMModification(_ctx->engine()))
      for (QWidget* block : {_side, _panel})
        if (auto* b = dynamic_cast<common::RemoteBlock*>(block)) b->evaluate();
    // Remembered so that only a return from the background triggers the check, not a repeated
    // active state.
    _wasInactive = !active;
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<bool> ConnectionManager::handleWindowCloseButton() {
  std::weak_ptr<CmContext> weak = _ctx;
  bool close = true;
  // A single tab closes without a question. From two on the user is asked, provided the option is
  // on and a core is there to read it from.
  if (_ctx->server().tabController.length() >= 2) {
    auto* core = coreOf(_ctx->engine());
    const QString key = "enable-confirm-closing-tabs";
    if (core && common::option2bool(key, QString::fromStdString(core->mainGetLocalOption(key.toStdString())))) {
      auto ask = _ctx->shell.services().confirmCloseTabs(_ctx->shell);
      close = co_await ask;
    }
  }
  // The dialog may have stayed open while the window went. Nothing of this object is used after
  // the wait, only the context if it still exists.
  auto ctx = weak.lock();
  if (close && ctx && ctx->closeWindow) ctx->closeWindow();
  co_return close;
}

// ------------------------------------------------------------- the page

DesktopServerPage::DesktopServerPage(WindowShell& shell, QWidget* parent) : QWidget(parent) {
  setObjectName("desktop-server-page");
  Engine& engine = shell.engine();
  auto ffi = FFI::global(engine);
  common::CoreTranslate tr;
  // Stays empty without a bound bridge, and the window then shows the keys themselves.
  if (engine.platformFFI().isBound()) tr = common::engineTranslate(engine);
  // The three empty members are the window hooks, filled in below once the context exists. They
  // come before ConnectionManager, which reads them.
  _ctx = std::make_shared<CmContext>(CmContext{shell, ffi, tr, {}, {}, {}, this});
  WindowShell* s = &shell;
  _ctx->closeWindow = [s] {
    if (QWidget* w = s->window()) w->close();
  };
  _ctx->minimizeWindow = [s] {
    if (QWidget* w = s->window()) w->showMinimized();
  };
  std::weak_ptr<CmContext> weakCtx = _ctx;
  // The selection hook: the chat's key, the badge, the title and the file log.
  _ctx->onSelected = [weakCtx, s](const QString& key) {
    auto ctx = weakCtx.lock();
    if (!ctx) return;
    bool ok = false;
    const int id = key.toInt(&ok);
    // A key that is not a number is no connection and changes nothing.
    if (!ok) return;
    auto& server = ctx->server();
    const int index = server.indexOfId(id);
    if (index < 0) return;
    auto client = server.clients[index];
    const MessageKey chatKey{client->peerId, client->id};
    ctx->chat().changeCurrentKey(chatKey);
    // Unread messages bring the chat up when the tab is selected. That waits for the next turn,
    // after the selection is complete; the client is captured by shared pointer, so its counter
    // still exists even if it has left the model.
    if (client->unreadChatMessageCount->get() > 0) {
      ctx->scheduler().after(0, [weakCtx, client, chatKey] {
        auto ctx = weakCtx.lock();
        if (!ctx) return;
        client->unreadChatMessageCount->set(0);
        ctx->chat().showChatPage(chatKey);
      });
    }
    if (QWidget* w = s->window()) w->setWindowTitle(common::formatID(client->peerId) + " - " + s->getWindowName());
    // The file log then shows this client's jobs; the side page reads only the model's current
    // table.
    ctx->ffi->cmFileModel->updateCurrentClientId(id);
  };

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);

  ffi->ffiModel->updateEventListener(ffi->sessionId, QString());
  auto& server = *ffi->serverModel;
  // Registered for the window's dialogs; the page takes it out again.
  engine.registry().put<DesktopTabController>("DesktopTabController",
                                              std::shared_ptr<DesktopTabController>(&server.tabController, [](auto*) {}));
  // Closing the last tab closes the window. The close goes through the page's event filter like
  // the user's own, so the connections are still shut down in order.
  server.tabController.onRemoved = [weakCtx](int, const QString&) {
    auto ctx = weakCtx.lock();
    if (ctx && ctx->server().tabController.length() == 0 && ctx->closeWindow) ctx->closeWindow();
  };
  ServerModel::CmWindow window;
  window.show = [s] { return s->showCmWindow(); };
  window.hide = [s] { return s->hideCmWindow(); };
  window.close = _ctx->closeWindow;
  window.toFront = [s] { s->windowOnTop(std::nullopt); };
  window.minimize = _ctx->minimizeWindow;
  // Makes a card without a parent and passes it to the model. Once the context is gone the answer
  // is null.
  window.cardOf = [weakCtx](Client& c) -> QWidget* {
    auto ctx = weakCtx.lock();
    return ctx ? new ConnectionCard(ctx, c.id) : nullptr;
  };
  server.setCmWindow(std::move(window));
  // These hooks capture the plain shell pointer in a model that belongs to the container, so the
  // destructor must clear them.
  auto& chat = *ffi->chatModel;
  chat.showCmWindow = [s] { return s->showCmWindow(); };
  chat.setCmWindowWidth = [s](int width) { return s->setCmWindowSize(QSize(width, ChatModel::kCmWindowHeight)); };
  chat.windowToFront = [s] { s->windowOnTop(std::nullopt); };

  _cm = new ConnectionManager(_ctx, this);
  column->addWidget(_cm);
  // The filter sits on the top-level window because the close event is sent there and not to this
  // page.
  if (QWidget* w = shell.window()) w->installEventFilter(this);
}

// The theme's background inside a one-pixel frame in its border colour
// (painted: the window's style sheet leaves the palette of the widgets below
// it at the default).
void DesktopServerPage::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  QPainter p(this);
  const bool dark = windowIsDark(this);
  p.fillRect(rect(), themePalette(dark).color(QPalette::Window));
  p.setPen(ColorThemeExtension::of(dark).windowBorder);
  // A one-pixel outline is drawn one pixel beyond the rectangle's width and height. For a page 300
  // wide the rectangle is made 299, so the right edge falls on column 299, the last visible one.
  // The layout's margin of 1 keeps the content off the frame.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool DesktopServerPage::eventFilter(QObject* watched, QEvent* event) {
  // Once _terminating is set the event passes through and the window may close for good.
  if (event->type() == QEvent::Close && watched == _ctx->shell.window() && !_terminating) {
    // The window stays until the process ends: a connection that may
    // still be open keeps it.
    event->ignore();
    // Repeated clicks on close while the connections are ending do not start the work twice.
    // onWindowClose() clears the flag again if it fails.
    if (!_closing) {
      _closing = true;
      onWindowClose();
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<> DesktopServerPage::onWindowClose() {
  std::weak_ptr<CmContext> weak = _ctx;
  QPointer<DesktopServerPage> self = this;
  // Every connection and the window-wide container close side by side.
  auto closing = _ctx->server().closeAll(true);
  auto container = _ctx->ffi->close();
  std::string failure;
  try {
    co_await closing;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  try {
    co_await container;
  } catch (const std::exception& e) {
    if (failure.empty()) failure = e.what();
  }
  auto ctx = weak.lock();
  if (!ctx) co_return;
  // The reference is taken while the context is still held; the context is then let go, so this
  // frame does not keep the container alive when the host ends the engine.
  Engine& engine = ctx->engine();
  ctx.reset();  // the host may end the engine at once
  if (!failure.empty()) {
    engine.log("Failed to close the connection-manager window: " + failure);
    if (self) self->_closing = false;  // another close tries again
    co_return;
  }
  // Set before the host is called, because the host may close the window at once and the event
  // filter must let that close pass.
  if (self) self->_terminating = true;
  engine.invokeHost(kHostChannel, "terminate", {}, {});
}

// Clears what was registered in objects that outlive the page. The connection manager is a child
// and is destroyed only after this body, by QWidget; it uses its own share of the context for its
// clean-up.
DesktopServerPage::~DesktopServerPage() {
  _ctx->engine().registry().remove<DesktopTabController>("DesktopTabController");
  auto& server = _ctx->server();
  server.tabController.onRemoved = nullptr;
  server.setCmWindow({});
  auto& chat = _ctx->chat();
  chat.showCmWindow = nullptr;
  chat.setCmWindowWidth = nullptr;
  chat.windowToFront = nullptr;
}

}  // namespace ui
