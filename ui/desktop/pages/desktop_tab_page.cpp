/*
 * Builds the main window's content: a tab view on the engine's tab controller, with the window's
 * move, maximise and save actions handed to the bar as callbacks. The constructor sets the
 * controller's hooks first and adds the Home tab last, so the size hook of the incoming-only build
 * is in place for the first tab. The controller can outlive the page, so callbacks that need the
 * page hold it weakly, and the destructor takes back the hook and the tabs. The Settings page is
 * made on demand through onAddSetting().
 */
#include "desktop/pages/desktop_tab_page.h"

#include <exception>

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/shell_services.h"
#include "common/theme.h"
#include "common/widgets/shared_widgets.h"
#include "common/window_positions.h"
#include "common/window_shell.h"
#include "desktop/pages/desktop_setting_page.h"
#include "generated_bridge/kelvoran_impl.h"

namespace ui {

using common::ActionIcon;

// The enum's value is the index, so the names must stand in the enum's order and a new value needs
// a name here: safety is 1 and gives "SettingsTabKey.safety".
QString settingsTabKeyText(SettingsTabKey key) {
  static constexpr const char* names[] = {"general", "safety", "network", "display", "account", "about"};
  return QString("SettingsTabKey.") + names[static_cast<int>(key)];
}

// With the default left pane of 280 x 300, "Home" gives a fixed 282 x 338. Any other key takes the
// settings size and may be resized.
IncomingOnlyWindowSize incomingOnlyWindowSize(const QString& tabKey, QSize homeLeftPane) {
  if (tabKey == "Home") return {incomingOnlyHomeWindowSize(homeLeftPane), false};
  return {common::getIncomingOnlySettingsSize(), true};
}

namespace {

// The home tab's page: the home page, filling the tab.
QWidget* makeHomeTab(WindowShell& shell) {
  auto* page = new QWidget;
  page->setObjectName("home-tab");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell.services().createHomePage(shell, page), 1);
  return page;
}

}  // namespace

DesktopTabPage::DesktopTabPage(WindowShell& shell, QWidget* parent) : QWidget(parent), _shell(shell) {
  setObjectName("desktop-tab-page");
  Engine& engine = shell.engine();
  DesktopTabController& tabs = engine.ui().tabs();
  // The flag is shared, so the destructor can ask whether the controller still exists without
  // touching the engine, which may already be shutting down.
  _controllerAlive = tabs.aliveFlag();
  // The settings page reaches the shell of its window through the registry.
  engine.registry().put("windowShell", std::shared_ptr<WindowShell>(&shell, [](WindowShell*) {}));
  auto* core = shell.core();
  const bool incomingOnly = core && core->isIncomingOnly();
  const bool disableSettings = core && core->isDisableSettings();
  std::function<QString(const QString&)> tr;
  if (core) tr = common::engineTranslate(engine);

  _view = new DesktopTab(tabs, this, tr);
  _view->setObjectName("main-tabs");
  _view->setScheduler(engine.scheduler());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_view);

  // The bar is the window's title bar: it drags and maximises the window.
  QPointer<DesktopTabPage> self = this;
  TabBarWindow bar;
  // Home is added first and cannot be closed, so index 0 stands for it here.
  bar.tapsBlocked = [self, incomingOnly] { return incomingOnly && self && self->controller().selected() == 0; };
  bar.isMaximized = [self] { return self && self->window()->isMaximized(); };
  bar.setWindowMaximized = [self](bool maximize) {
    if (!self) return;
    maximize ? self->window()->showMaximized() : self->window()->showNormal();
  };
  bar.startDragging = [self] {
    if (self && self->window()->windowHandle()) self->window()->windowHandle()->startSystemMove();
  };
  bar.state = &engine.ui().state();
  bar.scheduler = &engine.scheduler();
  Engine* e = &engine;
  bar.log = [e](const QString& line) { e->log(line.toStdString()); };
  WindowShell* ws = &shell;
  bar.saveFrame = [ws](bool flush) { return ws->positions().saveWindowPosition(WindowType::Main, std::nullopt, flush); };
  _view->setWindow(std::move(bar));

  if (!incomingOnly && !disableSettings) {
    ActionIcon::Options o;
    o.icon = tabbarGlyphIcon(tabbar_glyph::kSettings, QString::fromUtf8("\u2699"));
    o.iconSize = 12;
    o.boxSize = 27;
    o.onTap = [e] { onAddSetting(*e); };
    // Without a core there is no translator, and the icon shows the key itself.
    common::CoreTranslate iconTr = tr ? tr : [](const QString& k) { return k; };
    _settings = new ActionIcon(std::move(o), iconTr, engine.scheduler(), _view->tabbarTheme(), _view);
    _settings->setObjectName("settingsButton");
    _view->setTail(_settings);
  }

  tabs.oneWayBuild = core && (core->isIncomingOnly() || core->isOutgoingOnly());
  tabs.log = [e](const QString& line) { e->log(line.toStdString()); };
  if (incomingOnly) {
    tabs.onSelected = [self](const QString& key) {
      if (self) self->applyIncomingOnlySize(key);
    };
  }
  TabInfo home;
  home.key = "Home";
  home.label = "Home";
  home.selectedIcon = textGlyphIcon(QString::fromUtf8("\u2302"));
  home.unselectedIcon = home.selectedIcon;
  home.closable = false;
  home.page = makeHomeTab(shell);
  tabs.add(std::move(home));
}

DesktopTabPage::~DesktopTabPage() {
  // In a running engine the controller outlives the page: the hook and the
  // tabs, whose pages go with our bar, leave with it.
  if (!*_controllerAlive) return;
  auto& tabs = _shell.engine().ui().tabs();
  // The hook goes before the tabs, so that removing them cannot call back into a page that is
  // being destroyed.
  tabs.onSelected = nullptr;
  tabs.clear();
}

DesktopTabController& DesktopTabPage::controller() { return _shell.engine().ui().tabs(); }

void DesktopTabPage::applyIncomingOnlySize(const QString& key) {
  QWidget* w = window();
  const auto stored = _shell.engine().registry().tryFind<QSize>(kIncomingOnlyHomeSizeTag);
  const auto s = incomingOnlyWindowSize(key, stored ? *stored : QSize(280, 300));
  if (s.resizable) {
    // setFixedSize() for Home made the minimum and the maximum equal; with these limits left in
    // place the resize below would have no effect.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    w->resize(s.size);
  } else {
    w->setFixedSize(s.size);
  }
}

void DesktopTabPage::onAddSetting(Engine& engine, SettingsTabKey initialPage) {
  if (!engine.hasUi()) return;
  try {
    Engine* e = &engine;
    // The qualified name is needed, since the member of the same name hides the free function. The
    // page is built inside the callback, so an exception from its construction ends in the log and
    // not in the event loop.
    ui::onAddSetting(engine.ui().tabs(), [e, initialPage] { return new DesktopSettingPage(*e, initialPage); });
  } catch (const std::exception& err) {
    engine.log(std::string("Failed to add the settings tab: ") + err.what());
  }
}

}  // namespace ui
