#include "desktop/pages/desktop_setting_page.h"

#include <exception>

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/object_registry.h"
#include "base/window_state.h"
#include "common/theme.h"
#include "common/widgets/remote_block.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

namespace {

constexpr const char* kControllerTag = "settingPageController";
constexpr const char* kTabKeyTag = "settingPageTabKey";
constexpr const char* kTabKeysTag = "settingTabKeys";
constexpr int kListWidth = 200;

// A layer over the page that takes every pointer event and the keyboard
// while shown; dimmed, it is black at 50 % opacity.
class InputShield : public QWidget {
 public:
  InputShield(bool dim, QWidget* parent) : QWidget(parent), _dim(dim) {
    setFocusPolicy(Qt::StrongFocus);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!_dim) return;
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
  }
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }
  void keyPressEvent(QKeyEvent* e) override { e->accept(); }
  void keyReleaseEvent(QKeyEvent* e) override { e->accept(); }

 private:
  bool _dim;
};

QString tabGlyph(SettingsTabKey key, bool selected) {
  switch (key) {
    case SettingsTabKey::general: return QString::fromUtf8("\u2699");
    case SettingsTabKey::safety: return QString::fromUtf8(selected ? "\u25C6" : "\u25C7");
    case SettingsTabKey::network: return QString::fromUtf8("\u21C4");
    case SettingsTabKey::display: return QString::fromUtf8(selected ? "\u25AC" : "\u25AD");
    case SettingsTabKey::account: return QString::fromUtf8(selected ? "\u263B" : "\u263A");
    case SettingsTabKey::about: return QString::fromUtf8(selected ? "\u25CF" : "\u25CB");
  }
  return {};
}

// common::canBeBlocked through callbacks, not a coroutine: a poll the core
// never answers (its engine went) leaves nothing behind.
void pollBlockable(Engine& engine, std::weak_ptr<const bool> alive, std::shared_ptr<Observable<bool>> blockable) {
  using Answer = bridge::BridgeFuture<std::string>;
  auto* core = &engine.platformFFI().ffiBind();
  auto set = [alive, blockable](bool can) {
    if (!alive.expired()) blockable->set(can);
  };
  core->mainGetCommon("is-remote-modify-enabled-by-control-permissions").then([core, alive, set](const Answer& f) {
    if (f.hasError() || alive.expired()) return;
    if (f.value() == "true") return set(false);
    if (f.value() == "false") return set(true);
    core->mainGetOption("access-mode").then([core, alive, set](const Answer& mode) {
      if (mode.hasError() || alive.expired()) return;
      if (mode.value() == "view") return set(true);
      if (mode.value() == "full") return set(false);
      core->mainGetOption("allow-remote-config-modification").then([set](const Answer& allow) {
        if (!allow.hasError())
          set(!common::option2bool("allow-remote-config-modification", QString::fromStdString(allow.value())));
      });
    });
  });
}

}  // namespace

std::vector<SettingsTabKey> settingsTabKeys(const SettingsBuildModes& m) {
  std::vector<SettingsTabKey> keys;
  if (!m.hideGeneral) keys.push_back(SettingsTabKey::general);
  if (!m.outgoingOnly && !m.disableSettings && !m.hideSecurity) keys.push_back(SettingsTabKey::safety);
  if (!m.disableSettings && !m.hideNetwork) keys.push_back(SettingsTabKey::network);
  if (!m.incomingOnly) keys.push_back(SettingsTabKey::display);
  if (!m.disableAccount) keys.push_back(SettingsTabKey::account);
  keys.push_back(SettingsTabKey::about);
  return keys;
}

QString settingsTabLabel(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general: return "General";
    case SettingsTabKey::safety: return "Security";
    case SettingsTabKey::network: return "Network";
    case SettingsTabKey::display: return "Display";
    case SettingsTabKey::account: return "Account";
    case SettingsTabKey::about: return "About";
  }
  return {};
}

SettingsTab::SettingsTab(common::SettingsContextPtr ctx, QWidget* parent) : QWidget(parent), _ctx(std::move(ctx)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  col->addWidget(_scroll);
}

void SettingsTab::rebuild() {
  const int scrolled = _scroll->verticalScrollBar()->value();
  auto* content = new QWidget;
  content->setObjectName("tab-content");
  content->setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(10);
  build(column);
  column->addStretch(1);
  if (QWidget* old = _scroll->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  _content = content;
  _scroll->setWidget(content);
  _scroll->verticalScrollBar()->setValue(scrolled);
}

const std::vector<SettingsTabKey>& DesktopSettingPage::tabKeys(Engine& engine) {
  auto& registry = engine.registry();
  if (auto found = registry.tryFind<std::vector<SettingsTabKey>>(kTabKeysTag)) return *found;
  SettingsBuildModes m;
  if (engine.platformFFI().isBound()) {
    auto& c = engine.platformFFI().ffiBind();
    m.hideGeneral = c.mainGetBuildinOption("hide-general-settings") == "Y";
    m.hideSecurity = c.mainGetBuildinOption("hide-security-settings") == "Y";
    m.hideNetwork = c.mainGetBuildinOption("hide-network-settings") == "Y";
    m.outgoingOnly = c.isOutgoingOnly();
    m.incomingOnly = c.isIncomingOnly();
    m.disableSettings = c.isDisableSettings();
    m.disableAccount = c.isDisableAccount();
  }
  return *registry.put(kTabKeysTag, std::make_shared<std::vector<SettingsTabKey>>(settingsTabKeys(m)));
}

void DesktopSettingPage::switch2page(Engine& engine, SettingsTabKey key) {
  try {
    const auto& keys = tabKeys(engine);
    auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) return;
    const int index = static_cast<int>(it - keys.begin());
    auto& registry = engine.registry();
    auto controller = registry.tryFind<SettingPageController>(kControllerTag);
    auto tabKey = registry.tryFind<Observable<SettingsTabKey>>(kTabKeyTag);
    DesktopTabPage::onAddSetting(engine, key);
    if (controller && tabKey) {
      tabKey->set(key);
      controller->jumpToPage(index);
    }
  } catch (const std::exception& e) {
    engine.log(std::string(e.what()) + ": switch2page failed");
  }
}

DesktopSettingPage::DesktopSettingPage(Engine& engine, SettingsTabKey initialPage, QWidget* parent)
    : QWidget(parent), _engine(engine), _ctx(std::make_shared<common::SettingsContext>(engine)), _keys(tabKeys(engine)) {
  setObjectName("desktop-setting-page");
  setAttribute(Qt::WA_StyledBackground);  // the window's colour, in either theme
  auto it = std::find(_keys.begin(), _keys.end(), initialPage);
  const int initial = it == _keys.end() ? 0 : static_cast<int>(it - _keys.begin());
  _selectedTab = std::make_shared<Observable<SettingsTabKey>>(_keys[initial]);
  engine.registry().put(kTabKeyTag, _selectedTab);
  engine.registry().put(kControllerTag, _controller);

  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The row, shut while a video connection blocks it, inside a remote
  // block that shuts it while a remote user moves this machine's mouse.
  _row = new QWidget;
  auto* blocked = new QWidget;
  auto* holder = new QVBoxLayout(blocked);
  holder->setContentsMargins(0, 0, 0, 0);
  holder->addWidget(_row);
  const common::BlockCalls calls = common::engineBlockCalls(engine);
  std::function<QCoro::Task<bool>()> check = [calls]() { return common::canBeBlocked(calls); };
  _remoteBlockView = common::buildRemoteBlock(engine.scheduler(), calls, _remoteBlock, blocked, false, std::move(check));
  _remoteBlockView->setObjectName("settings-remote-block");
  outer->addWidget(_remoteBlockView);
  auto* row = new QHBoxLayout(_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* left = new QWidget(_row);
  left->setObjectName("settings-tab-list");
  left->setAttribute(Qt::WA_StyledBackground);
  left->setFixedWidth(kListWidth);
  auto* leftCol = new QVBoxLayout(left);
  leftCol->setContentsMargins(0, 12, 0, 0);
  auto* header = new QLabel(_ctx->tr("Settings"), left);
  header->setObjectName("settings-header");
  header->setTextFormat(Qt::PlainText);
  header->setStyleSheet(QString("color: #0071FF; font-size: 20px; padding-left: 16px;"));
  leftCol->addWidget(header);
  for (size_t i = 0; i < _keys.size(); ++i) {
    auto* item = new QPushButton(left);
    item->setObjectName("settings-tab-" + settingsTabKeyText(_keys[i]).section('.', 1));
    item->setFlat(true);
    item->setCursor(Qt::PointingHandCursor);
    const SettingsTabKey key = _keys[i];
    connect(item, &QPushButton::clicked, this, [this, key](bool) {
      if (key == _selectedTab->get()) return;
      auto found = std::find(_keys.begin(), _keys.end(), key);
      if (found == _keys.end()) return;
      jumpTo(static_cast<int>(found - _keys.begin()));
      _selectedTab->set(key);
    });
    _items.push_back(item);
    leftCol->addWidget(item);
  }
  leftCol->addStretch(1);
  row->addWidget(left);
  auto* divider = new QFrame(_row);
  divider->setFrameShape(QFrame::VLine);
  divider->setFrameShadow(QFrame::Plain);
  row->addWidget(divider);

  _stack = new QStackedWidget(_row);
  for (size_t i = 0; i < _keys.size(); ++i) _stack->addWidget(new QWidget);  // built when first shown
  row->addWidget(_stack, 1);

  // The page view's listener keeps the selection with the page.
  _controller->_jump = [this](int index) { jumpTo(index); };
  jumpTo(initial);
  _selectedTab->listen([this](const SettingsTabKey&) { refreshItems(); });
  refreshItems();

  _dim = new InputShield(true, this);
  _dim->setObjectName("settings-video-block");
  _blockableListener = _blockable->listen([this](const bool&) { refreshBlock(); });
  _videoListener = engine.ui().state().videoConnCount.listen([this](const int&) { refreshBlock(); });
  qApp->installEventFilter(this);  // the application's state changes

  // The blockable flag follows the access settings, asked every second.
  std::weak_ptr<const bool> alive = _alive;
  auto blockable = _blockable;
  Engine* e = &engine;
  _poll = periodicImmediate(engine.scheduler(), 1000, [alive, blockable, e]() -> QCoro::Task<> {
    if (!alive.expired()) pollBlockable(*e, alive, blockable);
    co_return;
  });
}

DesktopSettingPage::~DesktopSettingPage() {
  _poll.cancel();
  // The flags outlive the page (a pending check still writes them).
  _blockable->unlisten(_blockableListener);
  if (_engine.hasUi()) _engine.ui().state().videoConnCount.unlisten(_videoListener);
  auto& registry = _engine.registry();
  registry.removeIfSame(kControllerTag, _controller);
  registry.removeIfSame(kTabKeyTag, _selectedTab);
  _controller->_jump = nullptr;
}

QWidget* DesktopSettingPage::makeTab(SettingsTabKey key) {
  switch (key) {
    case SettingsTabKey::general: return makeGeneralTab(_ctx);
    case SettingsTabKey::safety: return makeSecurityTab(_ctx);
    case SettingsTabKey::network: return makeNetworkTab(_ctx);
    case SettingsTabKey::display: return makeDisplayTab(_ctx);
    case SettingsTabKey::account: return makeAccountTab(_ctx);
    case SettingsTabKey::about: return makeAboutTab(_ctx);
  }
  return new QWidget;
}

void DesktopSettingPage::jumpTo(int index) {
  if (index < 0 || index >= static_cast<int>(_keys.size())) return;
  const SettingsTabKey key = _keys[index];
  // Security and Network keep their state while the page lives; the
  // others are built anew each time they show.
  const bool keep = key == SettingsTabKey::safety || key == SettingsTabKey::network;
  QWidget* current = _stack->widget(index);
  if (!keep || !current->property("built").toBool()) {
    QWidget* fresh = makeTab(key);
    fresh->setProperty("built", true);
    _stack->insertWidget(index, fresh);
    _stack->removeWidget(current);
    current->hide();
    current->deleteLater();
  }
  _stack->setCurrentIndex(index);
  _controller->_page = index;
  if (index < static_cast<int>(_keys.size())) _selectedTab->set(_keys[index]);
}

QWidget* DesktopSettingPage::page(SettingsTabKey key) const {
  auto it = std::find(_keys.begin(), _keys.end(), key);
  return it == _keys.end() ? nullptr : _stack->widget(static_cast<int>(it - _keys.begin()));
}

QAbstractButton* DesktopSettingPage::tabItem(SettingsTabKey key) const {
  auto it = std::find(_keys.begin(), _keys.end(), key);
  return it == _keys.end() ? nullptr : _items[it - _keys.begin()];
}

void DesktopSettingPage::refreshItems() {
  const SettingsTabKey selected = _selectedTab->get();
  for (size_t i = 0; i < _keys.size(); ++i) {
    const bool on = _keys[i] == selected;
    _items[i]->setText(tabGlyph(_keys[i], on) + "   " + _ctx->tr(settingsTabLabel(_keys[i])));
    _items[i]->setProperty("selected", on);
    _items[i]->setStyleSheet(
        on ? "QPushButton { text-align: left; padding: 8px 12px; border: none; border-left: 3px solid #0071FF;"
             " color: #0071FF; }"
           : "QPushButton { text-align: left; padding: 8px 12px; border: none; border-left: 3px solid transparent; }");
  }
}

bool DesktopSettingPage::videoBlocked() const {
  return _blockable->get() && _engine.hasUi() && _engine.ui().state().videoConnCount.get() > 0;
}

void DesktopSettingPage::refreshBlock() {
  const bool video = videoBlocked();
  common::preventMouseKeyBuilder(video, _row);
  _dim->setGeometry(rect());
  _dim->setVisible(video);
  if (video) _dim->raise();
}

void DesktopSettingPage::applyLook() {
  const bool dark = _watchedWindow ? _watchedWindow->property("darkTheme").toBool() : windowIsDark(this);
  // The window's style sheet decides over palettes below it, so the look
  // is a style sheet too.
  const QPalette look = themePalette(dark);
  setStyleSheet(QString("QWidget#desktop-setting-page, QWidget#settings-tab-list, QWidget#tab-content { background: %1; }"
                        " QPushButton[flat=\"true\"] { color: %2; }"
                        " QScrollBar:vertical { background: %1; width: 10px; margin: 0; }"
                        " QScrollBar::handle:vertical { background: %3; border-radius: 4px; min-height: 24px; }"
                        " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                        " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                    .arg(look.color(QPalette::Window).name(), look.color(QPalette::Text).name(),
                         look.color(QPalette::Mid).name()));
}

void DesktopSettingPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The widget the theme is applied to: the nearest one that carries it.
  QWidget* themed = window();
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (w->property("darkTheme").isValid()) {
      themed = w;
      break;
    }
  if (_watchedWindow != themed) {
    if (_watchedWindow) _watchedWindow->removeEventFilter(this);
    _watchedWindow = themed;
    _watchedWindow->installEventFilter(this);
  }
  applyLook();
}

bool DesktopSettingPage::eventFilter(QObject* watched, QEvent* event) {
  // Back in the application: the remote mouse is checked as on pointer entry.
  if (watched == qApp) {
    if (event->type() == QEvent::ApplicationStateChange &&
        static_cast<QApplicationStateChangeEvent*>(event)->applicationState() == Qt::ApplicationActive)
      checkRemoteBlock();
    return false;
  }
  // The theme sets "darkTheme" on that widget before its palette.
  if (watched == _watchedWindow &&
      (event->type() == QEvent::PaletteChange || event->type() == QEvent::DynamicPropertyChange))
    applyLook();
  return QWidget::eventFilter(watched, event);
}

void DesktopSettingPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  _dim->setGeometry(rect());
}

void DesktopSettingPage::checkRemoteBlock() { _remoteBlockView->evaluate(); }

}  // namespace ui
