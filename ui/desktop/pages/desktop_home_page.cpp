#include "desktop/pages/desktop_home_page.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "base/option_helpers.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/theme.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/remote_block.h"
#include "common/widgets/shared_widgets.h"
#include "common/window_shell.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "desktop/widgets/update_progress.h"
#include "engine_host.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"
#include "models/server_model.h"

namespace ui {

namespace {

constexpr const char* kStopService = "stop-service";
constexpr const char* kInstallDaemonTip = "install_daemon_tip";
constexpr const char* kScreenCaptureSettings =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";

void openUrl(const QString& url) { QDesktopServices::openUrl(QUrl(url)); }

// Takes no input and dims the page while a remote controller moves the mouse.
// A read-only field that copies its text on a double click (when allowed).
class CopyField : public QLineEdit {
 public:
  CopyField(std::function<void(const QString&)> onCopy, QWidget* parent) : QLineEdit(parent), _onCopy(std::move(onCopy)) {
    setReadOnly(true);
    setFrame(false);
    setFocusPolicy(Qt::ClickFocus);
  }
  std::function<bool()> allowed;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    QLineEdit::mouseDoubleClickEvent(e);
    if (!allowed || allowed()) _onCopy(text());
  }

 private:
  std::function<void(const QString&)> _onCopy;
};

// The help card's background: a soft diagonal gradient in the theme's accent.
class CardFrame : public QFrame {
 public:
  using QFrame::QFrame;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, QColor(0xE2, 0x3D, 0x7B));
    g.setColorAt(1, QColor(0x71, 0x45, 0xD8));
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

// A card's link or close icon, reached with Tab too: a thin white frame
// shows that it has the focus.
template <class W>
class FocusFramed : public W {
 public:
  using W::W;

 protected:
  void paintEvent(QPaintEvent* e) override {
    W::paintEvent(e);
    if (!this->hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(this->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
};

QLabel* plainLabel(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

}  // namespace

QString helpCardName(HelpCard card) {
  switch (card) {
    case HelpCard::none: return "";
    case HelpCard::newVersion: return "newVersion";
    case HelpCard::coreError: return "coreError";
    case HelpCard::screenRecording: return "screenRecording";
    case HelpCard::accessibility: return "accessibility";
    case HelpCard::inputMonitoring: return "inputMonitoring";
    case HelpCard::installDaemon: return "installDaemon";
    case HelpCard::quit: return "quit";
  }
  return "";
}

HelpCard pickHelpCard(const HelpCardFacts& f) {
  auto ask = [](const std::function<bool()>& call) { return call && call(); };
  if (!f.customClient && !f.releaseUrl.isEmpty() && !f.updateCardClosed && f.uriPrefix &&
      f.uriPrefix().contains("kelvoran"))
    return HelpCard::newVersion;
  if (!f.errorText.isEmpty()) return HelpCard::coreError;
  if (!f.outgoingOnly && !ask(f.canScreenRecording)) return HelpCard::screenRecording;
  if (!f.outgoingOnly && !ask(f.processTrusted)) return HelpCard::accessibility;
  if (!ask(f.canInputMonitoring)) return HelpCard::inputMonitoring;
  if (!f.outgoingOnly && !f.serviceStopped && ask(f.installed) && !ask(f.installedDaemon)) return HelpCard::installDaemon;
  if (f.incomingOnly) return HelpCard::quit;
  return HelpCard::none;
}

bool passwordRefreshRule(const QString& approveMode, const QString& verificationMethod) {
  if (approveMode == "click") return false;
  return verificationMethod != "use-permanent-password";
}

DesktopHomePage::DesktopHomePage(WindowShell& shell, ServiceSwitchCalls serviceCalls, QWidget* parent)
    : QWidget(parent),
      _shell(shell),
      _engine(shell.engine()),
      _serviceCalls(std::move(serviceCalls)),
      _ffi(FFI::global(shell.engine())),
      _resizeTimer(shell.engine().scheduler()) {
  setObjectName("desktopHomePage");
  // Before the status line is built: it finds the flag here.
  _serviceStopped = _engine.registry().put(kStopService, std::make_shared<Observable<bool>>(false));
  auto* c = core();
  const bool incomingOnly = c && c->isIncomingOnly();

  // The row sits in a remote block: dimmed and shut to the mouse and keys
  // while a remote user moves this machine's mouse.
  auto* content = new QWidget;
  content->setObjectName("homeContent");
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(buildLeftPane());
  if (!incomingOnly) {
    auto* divider = new QFrame(this);
    divider->setObjectName("homeDivider");
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    row->addWidget(divider);
    _connection = new ConnectionPage(shell, _serviceCalls, this);
    row->addWidget(_connection, 1);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  if (c) {
    const common::BlockCalls calls = common::engineBlockCalls(_engine);
    std::function<QCoro::Task<bool>()> check = [calls]() { return common::canBeBlocked(calls); };
    _block = common::buildRemoteBlock(_engine.scheduler(), calls, _blockInput, content, true, std::move(check));
    outer->addWidget(_block);
  } else {
    outer->addWidget(content);
  }

  std::weak_ptr<const bool> alive = _alive;
  _stopListen = _serviceStopped->listen([this](const bool&) { buildHelpCards(); });
  _releaseListen = _engine.ui().state().updateUrl.listen([this](const QString&) { buildHelpCards(); });
  connect(_ffi->serverModel.get(), &ServerModel::changed, this, [this] { refreshServer(); });
  qApp->installEventFilter(this);
  refreshServer();
  buildHelpCards();
  _pollTimer = periodicImmediate(_engine.scheduler(), kPollMs, [this, alive]() -> QCoro::Task<> {
    if (alive.lock()) poll();
    co_return;
  });
  if (incomingOnly) {
    // After the first frame.
    _engine.scheduler().after(0, [this, alive] {
      if (alive.lock()) updateWindowSize();
    });
  }
}

DesktopHomePage::~DesktopHomePage() {
  qApp->removeEventFilter(this);
  _pollTimer.cancel();
  _serviceStopped->unlisten(_stopListen);
  if (_engine.hasUi()) _engine.ui().state().updateUrl.unlisten(_releaseListen);  // gone first at engine end
  _engine.registry().removeIfSame<Observable<bool>>(kStopService, _serviceStopped);
}

bridge::KelvoranImpl* DesktopHomePage::core() const { return _shell.core(); }

QString DesktopHomePage::translated(const QString& key) const {
  return core() ? common::translate(common::engineTranslate(_engine), key) : key;
}

bool DesktopHomePage::isInHomePage() const { return _engine.hasUi() && _engine.ui().tabs().selected() == 0; }

QWidget* DesktopHomePage::buildLeftPane() {
  auto* c = core();
  const bool incomingOnly = c && c->isIncomingOnly();
  const bool outgoingOnly = c && c->isOutgoingOnly();
  const bool customClient = c && c->isCustomClient();
  const auto translate = c ? common::engineTranslate(_engine) : common::CoreTranslate([](const QString& k) { return k; });
  common::BuildinOptionGetter buildin = [this](const QString& key) {
    auto* c = core();
    return c ? QString::fromStdString(c->mainGetBuildinOption(key.toStdString())) : QString();
  };

  auto* pane = new QWidget(this);
  _leftPaneFrame = pane;
  pane->setObjectName("homeLeftPaneFrame");
  pane->setFixedWidth(incomingOnly ? 280 : 200);
  auto* paneLayout = new QVBoxLayout(pane);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->setSpacing(0);
  _leftScroll = new QScrollArea(pane);
  _leftScroll->setObjectName("homeLeftScroll");
  _leftScroll->setFrameShape(QFrame::NoFrame);
  _leftScroll->setWidgetResizable(true);
  // Scrolled by the wheel only: a bar would narrow the pane the window is sized to.
  _leftScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _leftScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _leftScroll->setFocusPolicy(Qt::NoFocus);  // its own controls are the stops
  // The window's background shows through, in either theme.
  _leftScroll->setStyleSheet("QScrollArea#homeLeftScroll, QWidget#homeLeftHolder { background: transparent; }");
  _leftScroll->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget;
  holder->setObjectName("homeLeftHolder");
  auto* holderLayout = new QVBoxLayout(holder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  _leftColumn = new QWidget(holder);
  _leftColumn->setObjectName("homeLeftPane");
  holderLayout->addWidget(_leftColumn);
  holderLayout->addStretch(1);  // the filler below the column
  _leftScroll->setWidget(holder);
  paneLayout->addWidget(_leftScroll, 1);

  auto* column = new QVBoxLayout(_leftColumn);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!outgoingOnly && c) {
    // The warning box once the core says the preset password is in use
    // (a callback: an answer that never comes leaves nothing behind).
    auto* slot = new QWidget(_leftColumn);
    slot->setObjectName("homePresetPasswordWarning");
    auto* slotLayout = new QVBoxLayout(slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(slot);
    QPointer<QWidget> guard = slot;
    c->isPresetPassword().then([guard, translate, buildin](const auto& preset) {
      if (!guard || preset.hasError() || !preset.value()) return;
      guard->layout()->addWidget(common::buildPresetPasswordWarningBox(translate, buildin, guard));
    });
  }
  if (customClient) column->addWidget(common::loadPowered(translate, buildin, {}, common::productWebsite(), _leftColumn));
  // The logo: the first asset the bundle loads for the theme's brightness.
  const bool dark = windowIsDark(this);
  if (auto asset = common::resolveLogoAsset(dark, [](const QString& a) { return common::bundledAsset(a).has_value(); })) {
    QImage image;
    auto* logo = new QLabel(_leftColumn);
    logo->setObjectName("homeLogo");
    if (auto bytes = common::bundledAsset(*asset); bytes && image.loadFromData(*bytes))
      logo->setPixmap(QPixmap::fromImage(image.scaled(300, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    auto* box = new QHBoxLayout;
    box->setContentsMargins(12, 12, 12, 0);
    box->addWidget(logo);
    column->addLayout(box);
  }
  column->addWidget(buildTip());
  if (!outgoingOnly) {
    column->addWidget(buildIDBoard());
    column->addWidget(buildPasswordBoard());
  }
  _cardSlot = new QWidget(_leftColumn);
  _cardSlot->setObjectName("homeHelpCardSlot");
  auto* slot = new QVBoxLayout(_cardSlot);
  slot->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_cardSlot);
  if (incomingOnly) {
    auto* divider = new QFrame(_leftColumn);
    divider->setObjectName("homeStatusDivider");
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    _status = new OnlineStatusWidget(_shell, _serviceCalls, _leftColumn, true);
    std::weak_ptr<const bool> alive = _alive;
    _status->onStatusBuilt = [this, alive] {
      if (alive.lock() && isInHomePage()) scheduleWindowSize();
    };
    column->addWidget(_status);
  }
  if (outgoingOnly) {
    auto* gear = new QToolButton(pane);
    gear->setObjectName("homeSettingsGear");
    gear->setText(QString::fromUtf8("\u2699"));
    gear->setStyleSheet("font-size: 22px; border: none;");
    Engine* e = &_engine;
    connect(gear, &QToolButton::clicked, this, [e] {
      const auto& keys = DesktopSettingPage::tabKeys(*e);
      if (!keys.empty()) DesktopTabPage::onAddSetting(*e, keys.front());
    });
    auto* corner = new QHBoxLayout;
    corner->setContentsMargins(12, 0, 0, 6);
    corner->addWidget(gear);
    corner->addStretch(1);
    paneLayout->addLayout(corner);
  }
  return pane;
}

QWidget* DesktopHomePage::buildTip() {
  auto* c = core();
  const bool outgoingOnly = c && c->isOutgoingOnly();
  auto* tip = new QWidget(_leftColumn);
  auto* column = new QVBoxLayout(tip);
  column->setContentsMargins(20, 20, 16, 5);
  if (!outgoingOnly) {
    auto* title = plainLabel(translated("Your Desktop"), "homeTitle", tip);
    title->setStyleSheet("font-size: 19px; font-weight: bold;");
    column->addWidget(title);
  }
  auto* text = plainLabel(translated(outgoingOnly ? "outgoing_only_desk_tip" : "desk_tip"), "homeTip", tip);
  text->setStyleSheet("font-size: 12px;");
  column->addWidget(text);
  return tip;
}

QWidget* DesktopHomePage::buildIDBoard() {
  auto* board = new QWidget(_leftColumn);
  board->setObjectName("homeIdBoard");
  auto* column = new QVBoxLayout(board);
  column->setContentsMargins(20, 8, 11, 8);
  column->setSpacing(0);
  auto* header = new QWidget(board);
  header->setFixedHeight(25);
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->addWidget(plainLabel(translated("ID"), "homeIdLabel", header));
  headerRow->addStretch(1);
  auto* settings = new QToolButton(header);
  settings->setObjectName("homeIdSettings");
  settings->setText(QString::fromUtf8("\u22EF"));
  settings->setToolTip(translated("Settings"));
  // As high as its 25 px row (a 30 px circle would be cut by the row).
  settings->setFixedSize(25, 25);
  settings->setStyleSheet("QToolButton { border: none; border-radius: 12px; }"
                          " QToolButton:hover { background: rgba(128, 128, 128, 60); }");
  Engine* e = &_engine;
  connect(settings, &QToolButton::clicked, this, [e] { DesktopTabPage::onAddSetting(*e, SettingsTabKey::general); });
  headerRow->addWidget(settings);
  column->addWidget(header);
  auto* field = new CopyField([this](const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    common::showToast(window(), _engine.scheduler(), translated("Copied"));
  }, board);
  field->setObjectName("homeIdField");
  field->setStyleSheet("font-size: 22px; background: transparent; border: none;");
  _idField = field;
  column->addWidget(field);
  return board;
}

QWidget* DesktopHomePage::buildPasswordBoard() {
  _passwordBoard = new QWidget(_leftColumn);
  _passwordBoard->setObjectName("homePasswordBoard");
  auto* column = new QVBoxLayout(_passwordBoard);
  column->setContentsMargins(20, 8, 11, 8);
  column->setSpacing(0);
  buildPasswordBoard2();
  return _passwordBoard;
}

void DesktopHomePage::buildPasswordBoard2() {
  auto& server = *_ffi->serverModel;
  auto* c = core();
  const bool refresh = passwordRefreshRule(server.approveMode, server.verificationMethod());
  const bool editable = !(c && c->isDisableSettings());
  // The same buttons: only the password's text may differ (the model's
  // change may have been of something else, such as the connect status).
  if (_passwordField && _passwordBoardShape == std::pair{refresh, editable}) {
    if (_passwordField->text() != server.serverPasswd) {
      _passwordField->setText(server.serverPasswd);
      _passwordField->setCursorPosition(0);
    }
    return;
  }
  _passwordBoardShape = {refresh, editable};
  auto* column = static_cast<QVBoxLayout*>(_passwordBoard->layout());
  while (auto* item = column->takeAt(0)) {
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  auto* label = plainLabel(translated("One-time Password"), "homePasswordLabel", _passwordBoard);
  label->setWordWrap(false);
  column->addWidget(label);
  auto* row = new QWidget(_passwordBoard);
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  auto* field = new CopyField([this](const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    common::showToast(window(), _engine.scheduler(), translated("Copied"));
  }, row);
  field->setObjectName("homePasswordField");
  field->setStyleSheet("font-size: 15px; background: transparent; border: none; padding: 0px;");
  field->setText(server.serverPasswd);
  field->setCursorPosition(0);  // the start shows when the text is wider
  field->allowed = [refresh] { return refresh; };
  _passwordField = field;
  rowLayout->addWidget(field, 1);
  if (refresh) {
    common::AnimatedRotationWidget::Options o;
    o.icon = textGlyphIcon(QString::fromUtf8("\u21BB"));
    o.iconSize = 22;
    o.tinted = true;
    o.tooltip = translated("Refresh Password");
    Engine* e = &_engine;
    o.onPressed = [e] {
      if (e->platformFFI().isBound()) e->platformFFI().ffiBind().mainUpdateTemporaryPassword();
    };
    auto* spin = new common::AnimatedRotationWidget(std::move(o), _engine.scheduler(), row);
    spin->setObjectName("homePasswordRefresh");
    rowLayout->addWidget(spin);
  }
  if (editable) {
    auto* edit = new QToolButton(row);
    edit->setObjectName("homePasswordEdit");
    edit->setText(QString::fromUtf8("\u270E"));
    edit->setToolTip(translated("Change Password"));
    edit->setStyleSheet("border: none; font-size: 16px;");
    Engine* e = &_engine;
    connect(edit, &QToolButton::clicked, this, [e] { DesktopSettingPage::switch2page(*e, SettingsTabKey::safety); });
    rowLayout->addWidget(edit);
  }
  column->addWidget(row);
}

void DesktopHomePage::refreshServer() {
  auto& server = *_ffi->serverModel;
  if (_idField) {
    _idField->setText(common::formatID(server.serverId));
    _idField->setCursorPosition(0);
  }
  if (_passwordBoard) buildPasswordBoard2();
}

void DesktopHomePage::buildHelpCards() {
  if (_cardSlot == nullptr) return;
  auto* layout = _cardSlot->layout();
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();  // a focus in it goes on to the next stop (closed by keys)
      w->deleteLater();
    }
    delete item;
  }
  auto* c = core();
  const QString releaseUrl = _engine.ui().state().updateUrl.get();
  HelpCardFacts f;
  if (c) {
    f.customClient = c->isCustomClient();
    f.outgoingOnly = c->isOutgoingOnly();
    f.incomingOnly = c->isIncomingOnly();
    f.uriPrefix = [c] { return QString::fromStdString(c->mainUriPrefixSync()); };
    f.installed = [c] { return c->mainIsInstalled(); };
    f.canScreenRecording = [c] { return c->mainIsCanScreenRecording(false); };
    f.processTrusted = [c] { return c->mainIsProcessTrusted(false); };
    f.canInputMonitoring = [c] { return c->mainIsCanInputMonitoring(false); };
    f.installedDaemon = [c] { return c->mainIsInstalledDaemon(false); };
  } else {
    f.canScreenRecording = f.processTrusted = f.canInputMonitoring = [] { return true; };
  }
  f.releaseUrl = releaseUrl;
  f.updateCardClosed = _updateCardClosed;
  f.errorText = _errorText;
  f.serviceStopped = _serviceStopped->get();
  _card = pickHelpCard(f);
  _cardSlot->setProperty("cardKind", helpCardName(_card));
  QWidget* card = nullptr;
  std::weak_ptr<const bool> alive = _alive;
  Engine* e = &_engine;
  switch (_card) {
    case HelpCard::none: break;
    case HelpCard::newVersion: {
      const bool installed = c->mainIsInstalled();
      const QString version = QString::fromStdString(c->mainGetNewVersion());
      const QString content = translated("new-version-of-{" + QString::fromStdString(c->mainGetAppNameSync()) + "}-tip") +
                              " (" + version + ").";
      std::function<void()> action;
      if (installed) {
        action = [e, releaseUrl] { update_progress::handleUpdate(*e, releaseUrl); };
      } else {
        action = [] { openUrl(QStringLiteral(QEXA_DOWNLOAD_PAGE_URL)); };
      }
      card = buildInstallCard("Status", content, installed ? "Update" : "Download", action, true,
                              installed ? "Changelog" : QString(), QStringLiteral(QEXA_RELEASE_NOTES_URL) + version);
      break;
    }
    case HelpCard::coreError: card = buildInstallCard("", _errorText, "", {}); break;
    case HelpCard::screenRecording:
      card = buildInstallCard("Permissions", "config_screen", "Configure", [this, alive] {
        if (!alive.lock() || !core()) return;
        core()->mainIsCanScreenRecording(true);
        openUrl(kScreenCaptureSettings);
        _screenRecordingRequested = true;
      }, false, "Help", translated("doc_mac_permission"));
      break;
    case HelpCard::accessibility:
      card = buildInstallCard("Permissions", "config_acc", "Configure", [this, alive] {
        if (!alive.lock() || !core()) return;
        core()->mainIsProcessTrusted(true);
        _accessibilityRequested = true;
      }, false, "Help", translated("doc_mac_permission"));
      break;
    case HelpCard::inputMonitoring:
      card = buildInstallCard("Permissions", "config_input", "Configure", [this, alive] {
        if (!alive.lock() || !core()) return;
        core()->mainIsCanInputMonitoring(true);
        _inputMonitoringRequested = true;
      }, false, "Help", translated("doc_mac_permission"));
      break;
    case HelpCard::installDaemon:
      card = buildInstallCard("", kInstallDaemonTip, "Install", [this, alive] {
        if (alive.lock() && core()) core()->mainIsInstalledDaemon(true);
      });
      break;
    case HelpCard::quit: {
      QString label = QString::fromStdString(c->mainGetBuildinOption("quit-button-text")).trimmed();
      if (label.isEmpty()) label = translated("Quit");
      auto* box = new QWidget(_cardSlot);
      box->setObjectName("homeHelpCard");
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(0, 0, 12, 0);
      row->addStretch(1);
      auto* quit = new QPushButton(label, box);
      quit->setObjectName("homeQuitButton");
      quit->setProperty("buttonStyle", "outlined");
      connect(quit, &QPushButton::clicked, this, [e] { e->invokeHost(kHostChannel, "terminate", {}, {}); });
      row->addWidget(quit);
      card = box;
      break;
    }
  }
  if (card) layout->addWidget(card);
  if (c && c->isIncomingOnly() && isInHomePage()) scheduleWindowSize();
}

QWidget* DesktopHomePage::buildInstallCard(const QString& title, const QString& content, const QString& button,
                                           std::function<void()> action, bool closeButton, const QString& help,
                                           const QString& link) {
  auto* c = core();
  if (c && c->mainGetBuildinOption("hide-help-cards") == "Y" && content != kInstallDaemonTip) {
    auto* empty = new QWidget(_cardSlot);
    empty->setObjectName("homeHelpCardHidden");
    return empty;
  }
  const bool incomingOnly = c && c->isIncomingOnly();
  auto* outer = new QWidget(_cardSlot);
  outer->setObjectName("homeHelpCard");
  auto* outerLayout = new QVBoxLayout(outer);
  outerLayout->setContentsMargins(10, 20, 10, incomingOnly ? 20 : 0);
  auto* frame = new CardFrame(outer);
  outerLayout->addWidget(frame);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  const QString white = "color: white;";
  if (!title.isEmpty()) {
    auto* t = plainLabel(translated(title), "helpCardTitle", frame);
    t->setAlignment(Qt::AlignHCenter);
    t->setStyleSheet(white + " font-weight: bold; font-size: 15px;");
    column->addWidget(t);
  }
  if (!content.isEmpty()) {
    auto* t = plainLabel(translated(content), "helpCardContent", frame);
    t->setStyleSheet(white + " font-size: 13px;");
    column->addWidget(t);
  }
  if (!button.isEmpty()) {
    const auto translate = c ? common::engineTranslate(_engine) : common::CoreTranslate([](const QString& k) { return k; });
    auto* b = new common::FixedWidthButton(std::move(action), button, translate, frame);
    b->setObjectName("helpCardButton");
    column->addWidget(b, 0, Qt::AlignHCenter);
  }
  if (!help.isEmpty()) {
    auto* l = new FocusFramed<QLabel>(frame);
    l->setObjectName("helpCardLink");
    l->setTextFormat(Qt::RichText);
    l->setText("<a style=\"color: white;\" href=\"link\">" + translated(help).toHtmlEscaped() + "</a>");
    l->setCursor(Qt::PointingHandCursor);
    l->setProperty("link", link);
    l->setContentsMargins(3, 1, 3, 1);  // room for the focus frame
    auto open = [link] { openUrl(link); };
    connect(l, &QLabel::linkActivated, this, open);
    common::tapWithKeys(l, open);
    column->addWidget(l, 0, Qt::AlignHCenter);
  }
  if (closeButton) {
    auto* x = new FocusFramed<QToolButton>(frame);
    x->setObjectName("helpCardClose");
    x->setText(QString::fromUtf8("\u2715"));
    x->setStyleSheet("QToolButton { color: white; border: none; }");
    x->setFixedSize(20, 20);
    x->move(0, 0);
    frame->installEventFilter(this);
    connect(x, &QToolButton::clicked, this, [this] { closeCard(); });
    common::tapWithKeys(x, [x] { x->click(); });
  }
  return outer;
}

void DesktopHomePage::closeCard() {
  _updateCardClosed = true;
  buildHelpCards();
}

bool DesktopHomePage::eventFilter(QObject* watched, QEvent* event) {
  // Back in the application after it was left: the block is looked at
  // again, as on pointer entry.
  if (watched == qApp) {
    if (event->type() == QEvent::ApplicationStateChange) {
      const bool active = static_cast<QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive;
      if (active && _leftApplication) reevaluateBlock();
      _leftApplication = !active;
    }
    return false;
  }
  // Keeps a card's close icon in its top right corner.
  if (event->type() == QEvent::Resize) {
    if (auto* frame = qobject_cast<QWidget*>(watched))
      if (auto* x = frame->findChild<QToolButton*>("helpCardClose", Qt::FindDirectChildrenOnly)) {
        x->move(frame->width() - x->width() - 4, 4);
        x->raise();
      }
  }
  return QWidget::eventFilter(watched, event);
}

namespace {

// The widgets under w that Tab stops at, depth first in the order of their
// parents' children: the order they were laid out in, card by card.
void collectStops(QWidget* w, std::vector<QWidget*>& out) {
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (c == nullptr || c->isWindow() || !c->isVisible() || !c->isEnabled()) continue;
    if ((c->focusPolicy() & Qt::TabFocus) && c->focusProxy() == nullptr) out.push_back(c);
    collectStops(c, out);
  }
}

}  // namespace

std::vector<QWidget*> DesktopHomePage::focusStops() const {
  std::vector<QWidget*> stops;
  if (_leftColumn) collectStops(_leftColumn, stops);
  if (_connection) collectStops(_connection, stops);
  return stops;
}

bool DesktopHomePage::focusNextPrevChild(bool next) {
  const std::vector<QWidget*> stops = focusStops();
  QWidget* focus = QApplication::focusWidget();
  if (stops.empty() || focus == nullptr || !isAncestorOf(focus)) return QWidget::focusNextPrevChild(next);
  // A focused widget that is no stop itself (a stop's part) counts as the stop around it.
  auto at = std::find(stops.begin(), stops.end(), focus);
  for (QWidget* w = focus; at == stops.end() && w != nullptr && w != this; w = w->parentWidget())
    at = std::find(stops.begin(), stops.end(), w);
  const auto n = static_cast<std::ptrdiff_t>(stops.size());
  std::ptrdiff_t i = at == stops.end() ? (next ? -1 : 0) : at - stops.begin();
  i = ((next ? i + 1 : i - 1) % n + n) % n;
  stops[static_cast<size_t>(i)]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void DesktopHomePage::scheduleWindowSize() {
  std::weak_ptr<const bool> alive = _alive;
  _resizeTimer.start(kResizeDelayMs, [this, alive] {
    if (alive.lock()) updateWindowSize();
  });
}

// The column as wide as its pane, as high as its content wants at that width.
QSize DesktopHomePage::measuredLeftPane() const {
  if (_leftColumn == nullptr || _leftPaneFrame == nullptr) return {};
  const int width = _leftPaneFrame->width();
  if (auto* layout = _leftColumn->layout()) layout->activate();
  const int height = _leftColumn->hasHeightForWidth() ? _leftColumn->heightForWidth(width) : _leftColumn->sizeHint().height();
  return {width, height};
}

void DesktopHomePage::updateWindowSize() {
  if (_leftColumn == nullptr || _leftPaneFrame == nullptr) return;
  const QSize measured = measuredLeftPane();
  if (measured.isEmpty()) return;  // not laid out
  auto& registry = _engine.registry();
  auto stored = registry.tryFind<QSize>(kIncomingOnlyHomeSizeTag);
  if (!stored) stored = registry.put(kIncomingOnlyHomeSizeTag, std::make_shared<QSize>(280, 300));
  if (measured == *stored) return;
  *stored = measured;
  if (QWidget* w = _shell.window()) w->setFixedSize(incomingOnlyHomeWindowSize(measured));
}

void DesktopHomePage::poll() {
  auto* c = core();
  if (c == nullptr) return;
  std::weak_ptr<const bool> alive = _alive;
  // The server model's fetchID, as a callback (see above).
  c->mainGetMyId().then([this, alive](const auto& reply) {
    if (!alive.lock() || reply.hasError()) return;
    auto& server = *_ffi->serverModel;
    const QString id = QString::fromStdString(reply.value());
    if (id == server.serverId) return;
    server.serverId = id;
    Q_EMIT server.changed();
  });
  c->mainGetError().then([this, alive](const auto& reply) {
    if (!alive.lock() || reply.hasError()) return;
    const QString text = QString::fromStdString(reply.value());
    if (text == _errorText) return;
    _errorText = text;
    buildHelpCards();
  });
  c->mainGetOption(kStopService).then([this, alive](const auto& reply) {
    if (!alive.lock() || reply.hasError()) return;
    _serviceStopped->set(common::option2bool(kStopService, QString::fromStdString(reply.value())));
  });
  checkPermissionFlags();
}

void DesktopHomePage::checkPermissionFlags() {
  auto* c = core();
  bool changed = false;
  auto recheck = [&](bool& flag, bool granted) {
    if (flag && granted) {
      flag = false;
      changed = true;
    }
  };
  if (_screenRecordingRequested) recheck(_screenRecordingRequested, c->mainIsCanScreenRecording(false));
  if (_accessibilityRequested) recheck(_accessibilityRequested, c->mainIsProcessTrusted(false));
  if (_inputMonitoringRequested) recheck(_inputMonitoringRequested, c->mainIsCanInputMonitoring(false));
  if (changed) buildHelpCards();
}

// Back in the application: the block looks at the remote mouse again, as on pointer entry.
void DesktopHomePage::reevaluateBlock() {
  if (_block) _block->evaluate();
}

}  // namespace ui
