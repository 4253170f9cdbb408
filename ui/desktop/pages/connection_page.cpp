#include "desktop/pages/connection_page.h"

#include <algorithm>

#include <QAbstractListModel>
#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "base/window_state.h"
#include "common/ab_bindings.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/dialog.h"
#include "common/widgets/glyphs.h"
#include "common/widgets/peer_card.h"
#include "common/widgets/shared_widgets.h"
#include "common/window_shell.h"
#include "desktop/widgets/popup_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"

namespace ui {

namespace {

constexpr int kTileHeight = 42;
constexpr int kTileGap = 5;
constexpr int kOptionsMaxWidth = 319;
// The macOS and X11 codes of the left Shift key.
constexpr quint32 kMacLeftShift = 0x38;
constexpr quint32 kX11ShiftL = 0xFFE1;

// A link of the status line, reached with Tab too: Space or Enter opens
// it, and a ring in the accent colour shows that it has the focus.
class LinkLabel : public QLabel {
 public:
  LinkLabel(std::function<void()> open, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::RichText);
    setCursor(Qt::PointingHandCursor);
    setContentsMargins(0, 0, 3, 0);  // room for the ring (none before: the setup link's comma follows the text)
    connect(this, &QLabel::linkActivated, this, [open] { open(); });
    common::tapWithKeys(this, open);
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QLabel::paintEvent(e);
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    p.setBrush(Qt::NoBrush);
    // Around the text (its margins leave the room), a line high.
    const QRect text = contentsRect();
    const int h = std::min(text.height(), fontMetrics().height() + 4);
    const qreal left = std::max(0.75, text.left() - 2.25);
    const QRectF ring(left, text.top() + (text.height() - h) / 2.0 + 0.75, text.right() + 3 - left, h - 1.5);
    p.drawRoundedRect(ring, 4, 4);
  }
};

QColor statusGreen() { return QColor(0xFF3DD56D); }
QColor statusOrange() { return QColor(0xFFF59E0B); }
QColor statusRed() { return QColor(0xFFE5484D); }

}  // namespace

bool isLeftShiftKey(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Shift) return false;
  const quint32 code = event.nativeVirtualKey();
  return code == kMacLeftShift || code == kX11ShiftL;
}

OnlineStatusLook onlineStatusLook(bool serviceStopped, SvcStatus status, bool usingPublicServer) {
  if (serviceStopped) return {"Service is not running", statusOrange(), true, false};
  switch (status) {
    case SvcStatus::connecting:
      return {"connecting_status", statusOrange(), false, false};
    case SvcStatus::ready:
      return {"Ready", statusGreen(), false, usingPublicServer};
    case SvcStatus::notReady:
      break;
  }
  return {"not_ready_status", statusRed(), false, false};
}

// ---- online status ----

OnlineStatusWidget::OnlineStatusWidget(WindowShell& shell, ServiceSwitchCalls serviceCalls, QWidget* parent,
                                       bool incomingOnly)
    : QWidget(parent), _shell(shell), _serviceCalls(std::move(serviceCalls)), _incomingOnly(incomingOnly) {
  setObjectName("online-status");
  if (!_incomingOnly) setFixedHeight(42);
  auto& registry = shell.engine().registry();
  _serviceStopped = registry.tryFind<Observable<bool>>("stop-service");
  if (!_serviceStopped) _serviceStopped = registry.put("stop-service", std::make_shared<Observable<bool>>(false));
  // In the incoming-only window the line is two rows in its narrow pane:
  // the dot and the text, then the start link below them.
  auto* rows = _incomingOnly ? new QVBoxLayout(this) : nullptr;
  auto* row = _incomingOnly ? new QHBoxLayout : new QHBoxLayout(this);
  if (rows) {
    rows->setContentsMargins(0, 8, 8, 8);
    rows->setSpacing(2);
    rows->addLayout(row);
  }
  row->setContentsMargins(14, 0, 0, 0);
  row->setSpacing(0);
  _dot = new QLabel(this);
  _dot->setObjectName("online-status-dot");
  _dot->setFixedSize(8, 8);
  _text = new QLabel(this);
  _text->setObjectName("online-status-text");
  _text->setTextFormat(Qt::PlainText);
  ServiceSwitchCalls* calls = &_serviceCalls;
  _startLink = new LinkLabel([calls] { start_service(*calls, true); }, this);
  _startLink->setObjectName("online-status-start");
  _setupLink = new LinkLabel([] {
    const QString url = QStringLiteral(QEXA_SERVER_PRICING_URL);
    if (isOpenableWebAddress(url)) QDesktopServices::openUrl(QUrl(url));
  }, this);
  _setupLink->setObjectName("online-status-setup");
  row->addWidget(_dot);
  row->addSpacing(14);
  row->addWidget(_text);
  if (rows) {
    // The text's room in the pane; the start link 22 from the left, and no
    // setup link in this layout.
    _text->setFixedWidth(226);
    _text->setWordWrap(true);
    row->addStretch(1);
    auto* below = new QHBoxLayout;
    below->setContentsMargins(22, 0, 0, 0);
    below->addWidget(_startLink);
    below->addStretch(1);
    rows->addLayout(below);
    _setupLink->hide();
  } else {
    // The start link keeps its distance from the text; the setup link's ", "
    // follows the text directly.
    _startLink->setContentsMargins(14, 0, 3, 0);
    row->addWidget(_startLink);
    row->addWidget(_setupLink);
    row->addStretch(1);
  }
  const auto tr = [&shell](const QString& key) {
    return shell.core() ? common::engineTranslate(shell.engine())(key) : key;
  };
  // Our own translated texts as links; nothing of a peer is shown here.
  _startLink->setText("<a href=\"start\">" + tr("Start service").toHtmlEscaped() + "</a>");
  _setupLink->setText(", <a href=\"setup\">" + tr("setup_server_tip").toHtmlEscaped() + "</a>");
  _stopListen = _serviceStopped->listen([this](const bool&) { redraw(); });
  _publicListen = _usingPublicServer.listen([this](const bool&) { redraw(); });
  std::weak_ptr<const bool> alive = _alive;
  _statusTimer = periodicImmediate(shell.engine().scheduler(), kPollMs, [this, alive]() -> QCoro::Task<> {
    if (alive.lock()) updateStatus();
    co_return;
  });
  redraw();
}

OnlineStatusWidget::~OnlineStatusWidget() {
  _statusTimer.cancel();
  _serviceStopped->unlisten(_stopListen);
  _usingPublicServer.unlisten(_publicListen);
}

void OnlineStatusWidget::updateStatus() {
  std::weak_ptr<const bool> alive = _alive;
  auto* core = _shell.core();
  if (core == nullptr) return;
  core->mainGetConnectStatus().then([this, alive](const auto& reply) {
    if (!alive.lock() || reply.hasError()) return;
    const auto& status = _connectStatus.read(reply.value());
    if (!status) return;  // this pass ends; the next runs 1 s later
    auto& global = _shell.engine().ui().state();
    global.svcStatus.set(status->status);
    if (status->videoConnCount) global.videoConnCount.set(*status->videoConnCount);
    auto* c = _shell.core();
    if (c == nullptr) return;
    // The service switch's option, as the home page's poll keeps it.
    c->mainGetOption("stop-service").then([this, alive](const auto& stopped) {
      if (alive.lock() && !stopped.hasError()) _serviceStopped->set(stopped.value() == "Y");
    });
    c->mainIsUsingPublicServer().then([this, alive](const auto& isPublic) {
      if (alive.lock() && !isPublic.hasError()) _usingPublicServer.set(isPublic.value());
    });
    redraw();
  });
}

void OnlineStatusWidget::redraw() {
  const auto tr = [this](const QString& key) {
    return _shell.core() ? common::engineTranslate(_shell.engine())(key) : key;
  };
  const auto look =
      onlineStatusLook(_serviceStopped->get(), _shell.engine().ui().state().svcStatus.get(), _usingPublicServer.get());
  _dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(look.dot.name()));
  _dot->setProperty("dotColor", look.dot.name());
  if (onStatusBuilt) onStatusBuilt();
  _text->setText(tr(look.textKey));
  _startLink->setVisible(look.startLink);
  _setupLink->setVisible(look.setupLink && !_incomingOnly);
}

// ---- options list ----

class AutocompletePopup::Model : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  PeerList peers;
  std::function<QString(const QString&)> translate;
  void reset(PeerList p) {
    beginResetModel();
    peers = std::move(p);
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : static_cast<int>(peers.size()); }
  QVariant data(const QModelIndex& index, int role) const override {
    if (index.row() < 0 || index.row() >= rowCount()) return {};
    const Peer& p = *peers[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole) return peerCardTitle(p);
    if (role == Qt::ToolTipRole) {
      const QString tip = peerTagsTooltip(p, translate);
      return tip.isEmpty() ? QVariant() : QVariant(common::plainToolTip(tip));
    }
    return {};
  }
};

namespace {

// One option: the identity square, the online dot and title (the ID in
// brackets after an alias), and user@host below.
class AutocompleteTileDelegate : public QStyledItemDelegate {
 public:
  AutocompleteTileDelegate(std::function<const Peer*(int)> peerAt, QObject* parent)
      : QStyledItemDelegate(parent), _peerAt(std::move(peerAt)) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return {option.rect.width(), kTileHeight + kTileGap};
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const Peer* p = _peerAt(index.row());
    if (p == nullptr) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect.adjusted(0, 0, 0, -kTileGap);

    const QRect square(r.left(), r.top(), kTileHeight, kTileHeight);
    painter->fillRect(square, QColor::fromRgba(common::str2color(p->id + p->platform, 127)));
    painter->setPen(Qt::white);
    painter->drawText(square, Qt::AlignCenter, p->platform.left(1).toUpper());
    const QRect body(square.right() + 1, r.top(), r.width() - kTileHeight, r.height());
    painter->fillRect(body, option.palette.color(QPalette::Base));
    if (option.state & QStyle::State_Selected) {  // the row the keyboard is on
      QColor tint = option.palette.color(QPalette::Highlight);
      tint.setAlpha(64);
      painter->fillRect(body, tint);
    }
    painter->setPen(Qt::NoPen);
    painter->setBrush(onlineDotColor(p->online));
    const int x = square.right() + 8;
    painter->drawEllipse(QPoint(x + 4, r.top() + 11), 4, 4);
    const QFontMetrics fm(option.font);
    QString title = p->alias.isEmpty() ? common::formatID(p->id) : p->alias;
    if (!p->alias.isEmpty()) title += " (" + p->id + ")";
    painter->setPen(option.palette.color(QPalette::Text));
    painter->drawText(QRect(x + 16, r.top(), r.right() - x - 16, 22), Qt::AlignVCenter | Qt::TextSingleLine,
                      fm.elidedText(title, Qt::ElideRight, r.right() - x - 16));
    const QString second = p->username + (!p->username.isEmpty() && !p->hostname.isEmpty() ? "@" : "") + p->hostname;
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    painter->drawText(QRect(x, r.top() + 22, r.right() - x, 20), Qt::AlignVCenter | Qt::TextSingleLine,
                      fm.elidedText(second, Qt::ElideRight, r.right() - x));
    const auto colors = peerTagColors(*p);
    int dx = r.right() - 10;
    for (const auto& c : colors) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(c);
      painter->drawEllipse(QPoint(dx, r.top() + 8), 3, 3);
      dx -= 4;
    }
    painter->restore();
  }

 private:
  std::function<const Peer*(int)> _peerAt;
};

}  // namespace

AutocompletePopup::AutocompletePopup(QWidget* parent) : QFrame(parent) {
  setObjectName("autocomplete-options");
  setFrameShape(QFrame::StyledPanel);
  setStyleSheet("#autocomplete-options { border-radius: 5px; }");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 5, 0, 0);
  _list = new QListView(this);
  _list->setObjectName("autocomplete-list");
  _model = new Model(_list);
  _list->setModel(_model);
  _list->setItemDelegate(new AutocompleteTileDelegate(
      [this](int row) { return row >= 0 && row < static_cast<int>(_model->peers.size()) ? _model->peers[row].get() : nullptr; },
      _list));
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _list->setUniformItemSizes(true);
  _list->setFocusPolicy(Qt::NoFocus);  // the field's keys move in it (AutocompleteKeys)
  _list->setFrameShape(QFrame::NoFrame);
  _loading = new QLabel(this);
  _loading->setObjectName("autocomplete-loading");
  _loading->setFixedHeight(80);
  _loading->setAlignment(Qt::AlignCenter);
  _loading->setText("\u22EF");
  column->addWidget(_loading);
  column->addWidget(_list);
  connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) {
    if (index.row() >= 0 && index.row() < static_cast<int>(_model->peers.size()) && onSelect)
      onSelect(_model->peers[index.row()]);
  });
  hide();
}

void AutocompletePopup::setOptions(PeerList options, bool loading) {
  _options = std::move(options);
  if (!loading && _options.empty()) {
    _model->reset({});
    hide();
    return;
  }
  _loading->setVisible(loading);
  _list->setVisible(!loading);
  _model->reset(loading ? PeerList{} : _options);
  setFixedHeight(loading ? 80 + 5 : autocompleteListHeight(static_cast<int>(_options.size())));
  show();
  raise();
}

// ---- the page ----

ConnectionPage::ConnectionPage(WindowShell& shell, ServiceSwitchCalls serviceCalls, QWidget* parent)
    : QWidget(parent), _shell(shell), _ffi(FFI::global(shell.engine())) {
  setObjectName("connection-page");
  Engine& engine = shell.engine();
  auto* core = shell.core();
  _idController = std::make_shared<common::IDTextEditingController>();
  engine.registry().put<common::IDTextEditingController>("", _idController);
  _loader = std::make_unique<AllPeersLoader>(
      _ffi, engine.scheduler(),
      [&shell](std::vector<std::string> ids, std::function<void(std::optional<QString>)> done) {
        auto* c = shell.core();
        if (c == nullptr) return done(QStringLiteral("no core"));
        c->queryOnlines(ids).then([done](const auto& reply) {
          if (!reply.hasError()) return done(std::nullopt);
          try {
            std::rethrow_exception(reply.error());
          } catch (const std::exception& e) {
            done(QString::fromUtf8(e.what()));
          } catch (...) {
            done(QStringLiteral("unknown error"));
          }
        });
      },
      [&shell](const QString& line) { shell.log(line); });
  std::weak_ptr<const bool> alive = _alive;
  _loader->init([this, alive](std::function<void()> step) {
    if (!alive.lock()) return;
    step();
    if (_idField->hasFocus()) updateOptions(_idField->text());
  });

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 22, 0, 0);
  column->setSpacing(0);

  // The ID card.
  auto* card = new QFrame(this);
  card->setObjectName("remote-id-card");
  card->setMaximumWidth(600);
  auto* cardColumn = new QVBoxLayout(card);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(6);
  auto* title = new QLabel(translated("Control Remote Desktop"), card);
  title->setObjectName("connection-page-title");
  QFont titleFont = title->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
  titleFont.setBold(true);
  title->setFont(titleFont);
  titleRow->addWidget(title);
  // The help icon beside it says what to type, once the pointer rests on it.
  auto* help = new QLabel(card);
  help->setObjectName("connection-page-help");
  QFont helpFont = help->font();
  helpFont.setPointSizeF(helpFont.pointSizeF() * 1.2);
  help->setFont(helpFont);
  help->setText(common::glyphOr(helpFont, QStringLiteral("\u24D8"), QStringLiteral("?")));
  help->setStyleSheet("color: palette(placeholder-text);");
  new common::DelayedToolTip(help, shell.engine().scheduler(), translated("id_input_tip"), 300);
  titleRow->addWidget(help);
  titleRow->addStretch(1);
  cardColumn->addLayout(titleRow);
  _idField = new QLineEdit(card);
  _idField->setObjectName("remote-id");
  _idField->setFixedWidth(360);
  QFont idFont = _idField->font();
  idFont.setFamilies({"WorkSans", idFont.family()});
  idFont.setPixelSize(22);
  _idField->setFont(idFont);
  _idField->setPlaceholderText(translated("Enter Remote ID"));
  common::IDTextInputFormatter::attach(_idField);
  _idField->installEventFilter(this);
  cardColumn->addWidget(_idField);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  _connect = new QPushButton(translated("Connect"), card);
  _connect->setObjectName("connect-button");
  _connect->setProperty("buttonStyle", "filled");
  _connect->setFixedHeight(28);
  _connect->setAutoDefault(true);  // Return presses it when it has the focus, as Space does
  _kinds = new QToolButton(card);
  _kinds->setObjectName("connect-kinds-button");
  _kinds->setFixedSize(28, 28);
  _kinds->setText("\u25BE");
  buttons->addWidget(_connect);
  buttons->addSpacing(8);
  buttons->addWidget(_kinds);
  cardColumn->addLayout(buttons);
  column->addWidget(card);
  column->addSpacing(12);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  column->addWidget(divider);

  connect(_idField, &QLineEdit::textEdited, this, [this](const QString& text) {
    _optionsClosed = false;  // the user types: the suggestions follow again
    updateOptions(text);
  });
  connect(_idField, &QLineEdit::textChanged, this, [this](const QString& text) {
    _idController->setText(common::formatID(text));
    updateOptions(text);
  });
  connect(_idController.get(), &common::IDTextEditingController::textChanged, this, [this](const QString& text) {
    if (_idField->text() != text) common::updateTextAndPreserveSelection(_idField, text);
  });
  connect(_idField, &QLineEdit::returnPressed, this, [this] {
    _popup->hide();
    onConnect();
  });
  connect(_connect, &QPushButton::clicked, this, [this] { onConnect(); });
  connect(_kinds, &QToolButton::pressed, this, [this] {
    // At the pointer that pressed it; opened by a key, under the arrow.
    const bool byPointer = _kinds->rect().contains(_kinds->mapFromGlobal(QCursor::pos()));
    openKindsMenu(byPointer ? QCursor::pos() : _kinds->mapToGlobal(QPoint(0, _kinds->height())));
  });
  _menuOpen.listen([this](const bool& open) { _kinds->setText(open ? "\u25B4" : "\u25BE"); });

  // The peer tabs.
  PeersView::Calls viewCalls;
  _cards = makeCardContext();
  viewCalls.connect = [this](const PeerPtr& p, int tab) { connectInPeerTab(cardContext(), p, tab); };
  viewCalls.queryOnlines = [&shell](const std::set<QString>& ids) {
    if (auto* c = shell.core()) {
      std::vector<std::string> list;
      for (const auto& id : ids) list.push_back(id.toStdString());
      c->queryOnlines(list);  // not awaited
    }
  };
  if (core) viewCalls.translate = common::engineTranslate(engine);
  viewCalls.usingPublicServer = [&shell](std::function<void(bool)> answer) {
    auto* c = shell.core();
    if (c == nullptr) return answer(true);
    c->mainIsUsingPublicServer().then([answer](const auto& reply) { answer(reply.hasError() || reply.value()); });
  };
  if (core) {
    viewCalls.hideUsername = core->mainGetBuildinOption("hide-username-on-card") == "Y";
  }
  _tabPage = new PeerTabPage(_ffi, *this, viewCalls, this);
  column->addSpacing(12);
  column->addWidget(_tabPage, 1);
  if (!(core && core->isOutgoingOnly())) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    column->addWidget(line);
    _status = new OnlineStatusWidget(shell, std::move(serviceCalls), this);
    column->addWidget(_status);
  }

  _popup = new AutocompletePopup(this);
  _popup->onSelect = [this](const PeerPtr& p) {
    _optionsClosed = true;
    _idController->setText(common::formatID(p->id));
    _popup->hide();
    // The field lets the focus go: on to Connect, the next step.
    _connect->setFocus(Qt::OtherFocusReason);
  };
  new AutocompleteKeys(_idField, _popup->list(), _popup, [this](int row) {
    const auto& options = _popup->options();
    if (row >= 0 && row < static_cast<int>(options.size()) && _popup->onSelect) _popup->onSelect(options[row]);
  });

  // The left Shift key drives range selection (the right one does not),
  // wherever the key goes in this window.
  qApp->installEventFilter(this);

  // The last outgoing session's ID fills an empty field after the first frame.
  if (_idField->text().isEmpty() && core) {
    QTimer::singleShot(0, this, [this, alive] {
      auto* c = _shell.core();
      if (c == nullptr) return;
      c->mainGetLastRemoteId().then([this, alive](const auto& reply) {
        if (!alive.lock() || reply.hasError()) return;
        const QString id = QString::fromStdString(reply.value());
        // No last session: what the user typed meanwhile stays.
        if (!id.isEmpty() && id != common::trimID(_idField->text())) _idController->setText(common::formatID(id));
      });
    });
  }
}

ConnectionPage::~ConnectionPage() {
  qApp->removeEventFilter(this);
  _loader->clear();
  _shell.engine().registry().removeIfSame<common::IDTextEditingController>("", _idController);
}

QString ConnectionPage::translated(const QString& key) const {
  if (_shell.core() == nullptr) return key;
  return common::engineTranslate(_shell.engine())(key);
}

QWidget* ConnectionPage::overlay() const { return window(); }

PopupMenu* ConnectionPage::menuAt(std::vector<MenuEntry> entries, QPoint globalPos, std::function<void()> onClosed,
                                  bool alignRight) {
  QWidget* o = overlay();
  MenuConfig config;
  config.height = 36;
  config.alignRight = alignRight;
  return showMenu(o, _shell.engine().scheduler(), std::move(entries), o->mapFromGlobal(globalPos), config,
                  std::move(onClosed));
}

void ConnectionPage::onConnect(ConnectFlags flags, QString loginMethod) {
  const QString id = _idController->id();
  if (id.isEmpty()) return;
  _optionsClosed = true;  // no late answer brings the list back over the window
  _popup->hide();
  _shell.connect(id, flags.isFileTransfer, flags.isViewCamera, flags.isTerminal, flags.isTcpTunneling, false, {}, {},
                 {}, loginMethod);
}

void ConnectionPage::openKindsMenu(QPoint globalPos) {
  const QString terminal = translated("Terminal") + " (beta)";
  const auto entry = [this](const QString& label, ConnectFlags flags, QString method) {
    return MenuEntry::button(label, [this, flags, method] { onConnect(flags, method); });
  };
  std::vector<MenuEntry> approval = {
      entry(translated("Connect"), {}, "request-approval"),
      entry(translated("Transfer file"), {.isFileTransfer = true}, "request-approval"),
      entry(translated("View camera"), {.isViewCamera = true}, "request-approval"),
      entry(terminal, {.isTerminal = true}, "request-approval"),
      entry(translated("TCP tunneling"), {.isTcpTunneling = true}, "request-approval"),
  };
  std::vector<MenuEntry> entries = {
      entry(translated("Transfer file"), {.isFileTransfer = true}, {}),
      entry(translated("View camera"), {.isViewCamera = true}, {}),
      entry(terminal, {.isTerminal = true}, {}),
      entry(translated("TCP tunneling"), {.isTcpTunneling = true}, {}),
      MenuEntry::divider(),
      MenuEntry::subMenu(translated("Request approval"), std::move(approval)),
  };
  _menuOpen.set(true);
  std::weak_ptr<const bool> alive = _alive;
  menuAt(std::move(entries), globalPos, [this, alive] {
    if (alive.lock()) _menuOpen.set(false);
  });
}

void ConnectionPage::updateOptions(const QString& text) {
  if (text.isEmpty() || !_idField->hasFocus() || _optionsClosed) {
    _popup->setOptions({}, false);
    return;
  }
  const bool ready = !_loader->peers.empty() || _loader->isPeersLoaded;
  PeerList options;
  if (ready) {
    options = autocompleteOptions(_loader->peers, text);
    _loader->queryOnlines(options);
  }
  const QPoint below = _idField->mapTo(this, QPoint(0, _idField->height()));
  _popup->move(below);
  _popup->setFixedWidth(std::min(kOptionsMaxWidth, _idField->width()));
  _popup->setOptions(options, !ready);
}

void ConnectionPage::onFocusChanged(bool focused) {
  if (!focused) {
    // A tap on an option arrives after the focus left: hide once it had its turn.
    QTimer::singleShot(150, this, [this] {
      if (!_idField->hasFocus()) _popup->hide();
    });
    return;
  }
  if (!_loader->isPeersLoaded && !_loader->isPeersLoading) _loader->getAllPeers();
  QTimer::singleShot(0, _idField, [f = _idField] { f->selectAll(); });
}

bool ConnectionPage::eventFilter(QObject* watched, QEvent* event) {
  // The core hears of the main window's close (not awaited).
  if (event->type() == QEvent::Close && watched == window() && window() != this)
    if (auto* c = _shell.core()) c->mainOnMainWindowClose();
  if (watched == _idField && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
    onFocusChanged(event->type() == QEvent::FocusIn);
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    auto* target = qobject_cast<QWidget*>(watched);
    // One event reaches the filter once per widget it passes; the window
    // itself, or a widget of it that has the focus, counts.
    if (target && target->window() == window() && (target == window() || target->hasFocus()) &&
        isLeftShiftKey(*key) && !key->isAutoRepeat())
      _ffi->peerTabModel->setShiftDown(event->type() == QEvent::KeyPress);
  }
  return QWidget::eventFilter(watched, event);
}

// ---- menus of the peer tabs ----

PeerCardContext ConnectionPage::makeCardContext() {
  Engine& engine = _shell.engine();
  PeerCardContext c;
  c.shell = &_shell;
  c.user = _ffi->userModel.get();
  c.tabs = _ffi->peerTabModel.get();
  c.dialogs = &_ffi->dialogManager();
  auto* core = _shell.core();
  if (core) {
    c.ab = &common::windowAbModel(engine);
    c.tr = common::engineTranslate(engine);
    WindowShell* sh = &_shell;
    c.isCustomClient = [sh] { return sh->core() != nullptr && sh->core()->isCustomClient(); };
  }
  WindowShell* shell = &_shell;
  c.toast = [shell](const QString& text) {
    if (QWidget* w = shell->window()) common::showToast(w, shell->engine().scheduler(), text);
  };
  if (c.ab) c.toastError = c.ab->calls().toastError;
  common::OverlayDialogManager* dm = c.dialogs;
  const auto tr = c.tr;
  c.confirmDelete = [dm, tr](const QString& title, std::function<QCoro::Task<>()> onOk) {
    confirmDeleteDialog(*dm, tr, title, std::move(onOk));
  };
  return c;
}

const PeerCardContext& ConnectionPage::cardContext() {
  // The page is made before its window: the dialogs find the window now.
  if (_cards.dialogs && _cards.dialogs->overlay() == nullptr) _cards.dialogs->setOverlay(window());
  return _cards;
}

void ConnectionPage::showCardMenu(const PeerPtr& peer, int tab, QPoint globalPos) {
  // Built anew each time: the entries follow the favourites, the books and
  // the sign-in of this moment.
  [](ConnectionPage* page, std::weak_ptr<const bool> alive, PeerCardContext c, PeerPtr p, int t,
     QPoint pos) -> QCoro::Task<> {
    std::vector<MenuEntry> entries = co_await buildPeerCardMenu(std::move(c), std::move(p), t);
    if (!alive.lock()) co_return;
    page->_cardMenu = page->menuAt(std::move(entries), pos);
  }(this, _alive, cardContext(), peer, tab, globalPos);
}

void ConnectionPage::showViewMenu(QPoint globalPos) {
  auto* core = _shell.core();
  const bool fixed = core && core->mainIsOptionFixed("peer-card-ui-type");
  auto& settings = peerViewSettings(_shell.engine());
  std::vector<MenuEntry> entries = {MenuEntry::button(translated("Change view"), {}, false)};
  const std::pair<PeerUiType, const char*> layouts[] = {
      {PeerUiType::grid, "Big tiles"}, {PeerUiType::tile, "Small tiles"}, {PeerUiType::list, "List"}};
  for (const auto& [type, label] : layouts) {
    auto on = std::make_shared<bool>(settings.peerCardUiType.get() == type);
    auto entry = MenuEntry::switchSync(translated(label), on, [this, type = type](bool) {
      peerViewSettings(_shell.engine()).peerCardUiType.set(type);
      if (auto* c = _shell.core()) c->setLocalUiOption("peer-card-ui-type", std::to_string(static_cast<int>(type)));
    });
    entry.radio = true;
    entry.radioGroup = "peer-card-ui-type";
    entry.enabled = !fixed;
    entry.dismissOnClicked = true;
    entries.push_back(std::move(entry));
  }
  menuAt(std::move(entries), globalPos, {}, true);
}

void ConnectionPage::showSortMenu(QPoint globalPos) {
  auto& settings = peerViewSettings(_shell.engine());
  std::vector<MenuEntry> entries = {MenuEntry::button(translated("Sort by"), {}, false)};
  for (const char* name : kPeerSortTypes) {
    const QString sort = QString::fromLatin1(name);
    auto on = std::make_shared<bool>(settings.peerSort.get() == sort);
    // One choice at a time; the menu stays open.
    auto entry = MenuEntry::switchSync(translated(sort), on, [this, sort](bool) {
      peerViewSettings(_shell.engine()).peerSort.set(sort);
      if (auto* c = _shell.core()) c->setLocalUiOption("peer-sorting", sort.toStdString());
    });
    entry.radio = true;
    entry.radioGroup = "peer-sorting";
    entries.push_back(std::move(entry));
  }
  menuAt(std::move(entries), globalPos, {}, true);
}

void ConnectionPage::showVisibleTabsMenu(QPoint globalPos) {
  auto* core = _shell.core();
  const bool fixed = core && core->mainIsOptionFixed("peer-tab-visible");
  PeerTabModel& model = *_ffi->peerTabModel;
  std::vector<MenuEntry> entries;
  const auto ve = model.isVisibleEnabled();
  for (int t : model.tabOrder()) {
    if (!model.isEnabled()[t]) continue;
    auto entry = MenuEntry::switchSync(model.tabTooltip(t), std::make_shared<bool>(ve[t]),
                                       [&model, t](bool on) { model.setTabVisible(t, on); });
    entry.enabled = !fixed;
    entries.push_back(std::move(entry));
  }
  menuAt(std::move(entries), globalPos);
}

void ConnectionPage::confirmDelete(const QString& title, std::function<QCoro::Task<>()> onOk) {
  auto& dialogs = *cardContext().dialogs;
  // Once it closes the focus goes back to where it was (the delete button),
  // or to the list of the tab when that is gone; not to the next stop of
  // the window that the closing dialog hands it to.
  QPointer<QWidget> before = QApplication::focusWidget();
  const QString tag = confirmDeleteDialog(dialogs, common::engineTranslate(_shell.engine()), title, std::move(onOk));
  QWidget* shown = tag.isEmpty() ? nullptr : dialogs.dialogWidget(tag);
  if (shown == nullptr) return;
  QPointer<ConnectionPage> self = this;
  connect(shown, &QObject::destroyed, this, [self, before] {
    if (!self) return;
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
      if (w->objectName() == "dialogMask") return;  // another dialog has it now
    if (before && before->isVisible() && before->isEnabled()) {
      before->setFocus(Qt::OtherFocusReason);
    } else if (auto* view = self->_tabPage->currentView(); view && view->listView()->isVisible()) {
      view->listView()->setFocus(Qt::OtherFocusReason);
    }
  });
}

void ConnectionPage::toast(const QString& text) {
  if (QWidget* w = window()) common::showToast(w, _shell.engine().scheduler(), text);
}

}  // namespace ui
