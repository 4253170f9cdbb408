#include "main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "base/desktop_multi_window.h"
#include "base/engine.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "base/window_state.h"
#include "common/common.h"
#include "common/model_ui_impl.h"
#include "common/shell_services.h"
#include "common/widgets/dialog.h"
#include "common/window_positions.h"
#include "desktop/app_services/app_services.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/install_page.h"
#include "desktop/pages/session_tab_page.h"
#include "generated_bridge/kelvoran_impl.h"
#include "generated_bridge/option_keys.h"
#include "generated_bridge/wait_gone.h"
#include "models/model.h"
#include "models/server_model.h"
#include "utils/multi_window_manager.h"

namespace ui {

namespace keys = ::ui::option_keys;

namespace {

struct SessionKind {
  WindowType type;
  DesktopType desktop;
  const char* text;
};

constexpr SessionKind kSessionKinds[] = {
    {WindowType::RemoteDesktop, DesktopType::remote, "remote"},
    {WindowType::FileTransfer, DesktopType::fileTransfer, "file transfer"},
    {WindowType::ViewCamera, DesktopType::viewCamera, "view camera"},
    {WindowType::PortForward, DesktopType::portForward, "port forward"},
    {WindowType::Terminal, DesktopType::terminal, "terminal"},
};

// The main window: closing it only hides it (the termination rule decides).
// Its content is the tab page: "Home", and "Settings" when opened.
class MainWindow : public QWidget {
 public:
  DesktopTabPage* page() const { return _page; }
  explicit MainWindow(AppShell& shell) : _shell(shell) {
    setObjectName("main-window");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _page = new DesktopTabPage(shell, this);
    layout->addWidget(_page);
    // The platform's appearance and Shift anywhere in this window.
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::ApplicationPaletteChange:
        if (watched == qApp) _shell.onPlatformBrightnessChanged();
        break;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w == nullptr || w->window() != this) break;
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift)
          _shell.shiftDown().set(event->type() == QEvent::KeyPress);
        break;
      }
      default: break;
    }
    return false;  // every key passes through
  }

  void closeEvent(QCloseEvent* event) override {
    if (_shell.terminating()) return QWidget::closeEvent(event);
    event->ignore();
    _shell.mainWindowCloseRequested();
  }

 private:
  AppShell& _shell;
  DesktopTabPage* _page;
};

// A session window's root. It exists from the window's creation, as the
// host's native window does; its content comes once the engine is set up.
class SessionRoot : public QWidget {
 public:
  SessionRoot() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setObjectName("root-window");
  }
  void setContent(SessionTabWindow* content) {
    _content = content;
    content->setParent(this);
    layout()->addWidget(content);
  }
  SessionTabWindow* content() const { return _content; }

 private:
  SessionTabWindow* _content = nullptr;
};

// A session window's events from the host: "close" on a prevent-close
// window, and full screen left by the window system (recorded only).
class CloseListener : public MultiWindowListener {
 public:
  CloseListener(SessionTabWindow* w, AppShell& shell) : _w(w), _shell(&shell) {}
  void onWindowClose() override {
    if (_w) _w->windowCloseRequested();
  }
  void onWindowLeaveFullScreen() override {
    if (_w) _shell->setFullscreen(false, false);
  }
  QPointer<SessionTabWindow> _w;
  AppShell* _shell;
};

QJsonValue optText(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }
QJsonValue optBool(const std::optional<bool>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

std::optional<QString> textOrNone(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  return v.toString();
}
std::optional<bool> boolOrNone(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  return v.toBool();
}

}  // namespace

LaunchPlan planLaunch(const QStringList& args) {
  LaunchPlan plan;
  if (!args.isEmpty() && args[0] == "multi_window") {
    plan.kind = LaunchKind::SessionWindow;
    const int64_t id = args.value(1).toLongLong();
    plan.windowId = id;
    const QString json = args.value(2);
    if (!json.isEmpty()) plan.startMap = QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap();
    const QVariant type = plan.startMap.value("type");
    plan.windowType = type.isValid() && !type.isNull() ? windowTypeFromIndex(type.toLongLong()) : WindowType::Unknown;
    plan.startMap["windowId"] = QVariant::fromValue(id);
    for (const auto& k : kSessionKinds)
      if (k.type == plan.windowType) {
        plan.desktopType = k.desktop;
        plan.sessionKindText = k.text;
      }
    return plan;
  }
  if (!args.isEmpty() && args[0] == "--cm") {
    plan.kind = LaunchKind::ConnectionManager;
    plan.desktopType = DesktopType::cm;
    return plan;
  }
  if (args.contains("--install")) {
    plan.kind = LaunchKind::Install;
    return plan;
  }
  plan.desktopType = DesktopType::main;
  return plan;
}

QString callLogPrefix(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return "[Remote Page] call ";
    case WindowType::ViewCamera: return "[View Camera Page] call ";
    case WindowType::PortForward: return "[Port Forward] call ";
    default: return {};
  }
}

QString terminalCallArgsForLog(const QString& method, const QVariant& arguments) {
  const QString text = arguments.toString();
  if (method != "new_terminal") return text;
  auto doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return text;
  QJsonObject o = doc.object();
  o.remove("password");
  o.remove("connToken");
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString windowNamePrefix(WindowType type) {
  switch (type) {
    case WindowType::FileTransfer: return "File Transfer - ";
    case WindowType::ViewCamera: return "View Camera - ";
    case WindowType::PortForward: return "Port Forward - ";
    case WindowType::RemoteDesktop: return "Remote Desktop - ";
    default: return "";
  }
}

AppShell::AppShell(Engine& engine, const QStringList& args)
    : QObject(nullptr), _engine(engine), _bootArgs(args), _plan(planLaunch(args)),
      _manager(std::make_unique<KelvoranMultiWindowManager>(*this)), _services(std::make_unique<AppServices>()),
      _deepLinks(std::make_unique<DeepLinks>(engine)) {
  _positions = std::make_unique<WindowPositions>(*this);
  common::installModelUi(engine);  // what the window's models ask of its widgets
}

AppShell::~AppShell() {
  _deepLinkSubscription.cancel();
  delete _window;
}

DesktopTabPage* AppShell::mainTabPage() const {
  auto* main = dynamic_cast<MainWindow*>(_window.data());
  return main ? main->page() : nullptr;
}

void AppShell::setServices(std::unique_ptr<ShellServices> services) { _services = std::move(services); }

bridge::KelvoranImpl* AppShell::core() {
  return _engine.platformFFI().isBound() ? &_engine.platformFFI().ffiBind() : nullptr;
}

SessionTabWindow* AppShell::sessionWindow() const {
  if (auto* root = dynamic_cast<SessionRoot*>(_window.data())) return root->content();
  return nullptr;
}

void AppShell::log(const QString& line) const { _engine.log(line.toStdString()); }

bool AppShell::fullscreen() const { return _engine.hasUi() && _engine.ui().state().fullscreen.get(); }

void AppShell::setFullscreen(bool on, bool procWnd) {
  if (_engine.hasUi()) _engine.ui().state().setFullscreen(on, procWnd);
}

QString AppShell::getWindowName(std::optional<WindowType> overrideType) {
  QString name = "Qexa Remote Support";
  if (auto* c = core()) {
    const auto n = QString::fromStdString(c->mainGetAppNameSync());
    if (!n.isEmpty()) name = n;
  }
  return windowNamePrefix(overrideType.value_or(_plan.windowType)) + name;
}

QCoro::Task<> AppShell::initEnv(QString appType) {
  co_await _engine.platformFFI().init(appType);
  if (_plan.desktopType != DesktopType::main) registerEventHandlers();
  QPointer<AppShell> self = this;
  MyTheme::Calls calls;
  calls.mainGetLocalOption = [self](const QString& key) {
    auto* c = self ? self->core() : nullptr;
    return c ? QString::fromStdString(c->mainGetLocalOption(key.toStdString())) : QString();
  };
  calls.mainSetLocalOption = [self](QString key, QString value) -> QCoro::Task<> {
    if (auto* c = self ? self->core() : nullptr) co_await c->mainSetLocalOption(key.toStdString(), value.toStdString());
  };
  calls.mainChangeTheme = [self](QString mode) -> QCoro::Task<> {
    if (auto* c = self ? self->core() : nullptr) co_await c->mainChangeTheme(mode.toStdString());
  };
  calls.updateSystemWindowTheme = [self](SystemWindowTheme) {
    if (self) self->updateSystemWindowTheme();
  };
  calls.platformDark = [] { return platformIsDark(); };
  calls.apply = [self](bool dark) {
    if (self) self->applyWindowTheme(dark);
  };
  const bool custom = core() && core()->isCustomClient();
  _theme = std::make_unique<MyTheme>(nullptr, isMainWindow(), custom, std::move(calls));
  _themeMode = _theme->currentThemeMode();
  _dark = _themeMode == ThemeMode::dark;
  updateSystemWindowTheme();
}

ThemeMode AppShell::themeModePreference() {
  return _theme ? _theme->getThemeModePreference() : ThemeMode::system;
}

QCoro::Task<> AppShell::changeDarkMode(ThemeMode mode) {
  _themeMode = mode;
  if (_theme) co_await _theme->changeDarkMode(mode);
}

void AppShell::applyWindowTheme(bool dark) {
  _dark = dark;
  if (_window) applyTheme(_window, dark);
  if (_engine.hasUi()) _engine.ui().dialogManager().setDark(dark);
}

// A new window shows the mode it started with.
void AppShell::applyStartTheme() { applyWindowTheme(_dark); }

void AppShell::updateSystemWindowTheme() {
  const ThemeMode pref = themeModePreference();
  if (pref == ThemeMode::system) return;
  _engine.invokeHost(kHostChannel, "setWindowTheme",
                     QVariantMap{{"themeName", pref == ThemeMode::light ? "light" : "dark"}}, {});
}

// Windows other than the main one learn theme and language changes from the core.
void AppShell::registerEventHandlers() {
  auto& ffi = _engine.platformFFI();
  ffi.registerEventHandler("theme", "theme", [this](GlobalEvent event) -> QCoro::Task<> {
    const auto it = event.find("dark");
    if (it == event.end()) co_return;
    const std::string v = it->is_string() ? it->get<std::string>() : it->dump();
    co_await changeDarkMode(themeModeFromOption(QString::fromStdString(v)));
  });
  ffi.registerEventHandler("language", "language", [this](GlobalEvent) -> QCoro::Task<> {
    reloadAllWindows();
    co_return;
  });
}

void AppShell::reloadCurrentWindow() {
  if (!_window) {
    log("Failed to reload current window, the global navigation context does not exist");
    return;
  }
  log(QString("=====Global State Rebuild (win-%1)=====").arg(_plan.windowId ? QString::number(*_plan.windowId) : "main"));
  ++_rebuilds;
  updateSystemWindowTheme();
  _window->update();
}

void AppShell::reloadAllWindows() {
  reloadCurrentWindow();
  auto ids = _engine.multiWindow().getAllSubWindowIds();
  Engine* engine = &_engine;
  ids.then([engine](const bridge::BridgeFuture<std::vector<int64_t>>& f) {
    if (f.hasError()) return;
    for (auto id : f.value()) engine->multiWindow().invokeMethod(id, "rebuild");
  });
}

QCoro::Task<> AppShell::run() {
  log("launch args: " + redactLaunchArgs(_bootArgs).join(", "));
  switch (_plan.kind) {
    case LaunchKind::SessionWindow:
      if (!_plan.sessionKindText.isEmpty()) co_await runMultiWindow();
      co_return;
    case LaunchKind::ConnectionManager:
      log("--cm started");
      co_await runConnectionManagerScreen();
      co_return;
    case LaunchKind::Install: co_await runInstallPage(); co_return;
    case LaunchKind::Main: co_await runMainApp(); co_return;
  }
}

QCoro::Task<> AppShell::runMainApp() {
  co_await initEnv("main");
  registerUrlSchemeHandler();
  checkUpdate();
  if (auto* c = core()) co_await c->mainCheckConnectStatus();
  QPointer<AppShell> self = this;
  co_await _services->startService(*this);
  co_await _services->loadAddressBookCache(*this);
  co_await _services->loadGroupCache(*this);
  if (!self) co_return;
  _services->refreshCurrentUser(*this);
  _window = new MainWindow(*this);
  _window->resize(800, 600);
  applyStartTheme();
  installMainHandler();
  if (auto* c = core(); c && c->mainGetBuildinOption(std::string(keys::builtin::kMainWindowAlwaysOnTop)) == "Y")
    _window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  co_await _positions->restoreWindowPosition(WindowType::Main);
  if (!self || !_window) co_return;
  bool handled = co_await initDeepLinks();
  log(QString("initDeepLinks handled: %1").arg(handled ? "true" : "false"));
  if (!handled) handled = handleUriLink(_bootArgs);
  if (!self || !_window) co_return;
  if (handled) {
    _window->hide();  // the link opens a session window instead
  } else {
    _window->show();
    _window->activateWindow();
    co_await _manager->registerActiveWindow(0);
  }
  if (!self || !_window) co_return;
  _window->setWindowOpacity(1);
  _window->setWindowTitle(getWindowName());
  const bool incomingOnly = core() && core()->isIncomingOnly();
  if (incomingOnly) _window->setFixedSize(_window->size());
}

QCoro::Task<> AppShell::runMultiWindow() {
  auto* root = new SessionRoot;
  root->resize(1280, 720);
  _window = root;
  co_await initEnv(_plan.sessionKindText);
  registerUrlSchemeHandler();  // links of the own scheme reach session windows too
  const QString title = getWindowName();
  const int64_t id = *_plan.windowId;
  WindowController controller(_engine, id);
  controller.setPreventClose(true);
  controller.setMovable();
  if (_plan.windowType == WindowType::RemoteDesktop || _plan.windowType == WindowType::ViewCamera) {
    _services->loadDraggablePositions(*this);
    _services->initInputSource(*this);
  }
  auto* content = new SessionTabWindow(*this, _plan.windowType, _plan.startMap);
  root->setContent(content);
  applyStartTheme();
  root->setWindowTitle(title);
  auto* listener = new CloseListener(content, *this);
  _engine.multiWindow().addListener(listener);
  QObject::connect(content, &QObject::destroyed, [this, listener] {
    _engine.multiWindow().removeListener(listener);
    delete listener;
  });
  QPointer<SessionTabWindow> tabs = content;
  _engine.multiWindow().setMethodHandler([this, tabs](MethodCall call, int64_t from) {
    bridge::BridgePromise<QVariant> reply(&_engine.hub());
    // Never with the arguments: they may hold a password.
    if (const QString prefix = callLogPrefix(_plan.windowType); !prefix.isEmpty())
      log(QString("%1%2 from window %3").arg(prefix, call.method).arg(from));
    // A terminal window logs the argument too, less the secrets of "new_terminal".
    if (_plan.windowType == WindowType::Terminal)
      log(QString("[Remote Terminal] call %1 with args %2 from window %3")
              .arg(call.method, terminalCallArgsForLog(call.method, call.arguments))
              .arg(from));
    if (!tabs) {
      reply.complete(QVariant());
      return reply.future();
    }
    [](QPointer<SessionTabWindow> t, MethodCall c, bridge::BridgePromise<QVariant> r) -> QCoro::Task<> {
      try {
        r.complete(co_await t->handleCall(c.method, c.arguments));
      } catch (const WaitGone&) {
        throw;  // the window went: nothing more runs
      } catch (...) {
        r.fail(std::current_exception());
      }
    }(tabs, call, reply);
    return reply.future();
  });
  const bool hasScreenRect = parseScreenRect(_plan.startMap.value("screen_rect")).has_value();
  if (_plan.windowType == WindowType::RemoteDesktop || _plan.windowType == WindowType::ViewCamera) {
    if (!hasScreenRect) {
      const QVariant display = _plan.startMap.value("display");
      co_await _positions->restoreWindowPosition(
          _plan.windowType, id, _plan.startMap.value("id").toString(),
          display.isValid() && !display.isNull() ? std::optional<int>(display.toInt()) : std::nullopt);
    }
  } else {
    co_await _positions->restoreWindowPosition(_plan.windowType, id);
  }
  co_await controller.show();
  // A monitor opened on a given screen goes there, in full screen.
  if (hasScreenRect) co_await _positions->tryMoveToScreenAndSetFullscreen(parseScreenRect(_plan.startMap.value("screen_rect")));
}

namespace {

constexpr QSize kCmWindowSize(300, 490);

}  // namespace

QCoro::Task<> AppShell::runConnectionManagerScreen() {
  co_await initEnv("cm");
  // Hidden title bar and a transparent window; the page paints its own background.
  auto* w = new QWidget(nullptr, Qt::FramelessWindowHint);
  w->setObjectName("cm-window");
  w->setAttribute(Qt::WA_TranslucentBackground);
  w->setFixedSize(kCmWindowSize);  // not resizable
  auto* outer = new QVBoxLayout(w);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new QWidget(w);
  page->setAutoFillBackground(true);
  outer->addWidget(page);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  _window = w;
  layout->addWidget(services().createServerPage(*this, page));
  applyStartTheme();
  QPointer<AppShell> self = this;
  bool hidden = false;
  if (auto* c = core()) hidden = (co_await c->cmGetConfig()) == "true";
  if (!self) co_return;
  _cmHidden = hidden;
  FFI::global(engine())->serverModel->hideCm = hidden;
  if (hidden) {
    co_await hideCmWindow(true);
  } else {
    co_await showCmWindow(true);
  }
  if (!self) co_return;
  _deepLinkSubscription = listenDeepLinks(false);
}

// At the top-right corner of the first screen (300 x 490 without the side
// page, 700 x 490 with it).
void AppShell::placeCmWindow(QSize size) {
  if (!_window) return;
  if (!size.isValid()) size = _window->size().isEmpty() ? kCmWindowSize : _window->size();
  _window->setFixedSize(size);
  const auto screens = _positions->getScreenRectList();
  QRectF area;
  if (!screens.empty()) {
    area = screens.front();
  } else if (auto* screen = _window->screen()) {
    area = screen->availableGeometry();
  }
  if (area.isEmpty()) return;
  _window->move(int(area.left() + area.width()) - size.width(), int(area.top()));
}

QCoro::Task<> AppShell::setCmWindowSize(QSize size) {
  QWidget* w = _window;
  if (w == nullptr) co_return;
  auto shown = showCmWindow();
  co_await shown;
  if (w->isMinimized()) w->showNormal();
  placeCmWindow(size);
}

QCoro::Task<> AppShell::showCmWindow(bool isStartup) {
  QWidget* w = _window;
  if (w == nullptr) co_return;
  if (isStartup) {
    w->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (auto* c = core()) c->mainHideDock();
    w->show();
    w->activateWindow();
    w->setWindowOpacity(1);
    placeCmWindow();
    _cmWindowReady = true;
    co_return;
  }
  if (!_cmWindowReady || w->windowOpacity() == 1) co_return;
  w->setWindowOpacity(1);
  w->activateWindow();
  w->setWindowState(w->windowState() | Qt::WindowMinimized);
  placeCmWindow();
  windowOnTop(std::nullopt);
}

QCoro::Task<> AppShell::hideCmWindow(bool isStartup) {
  QWidget* w = _window;
  if (w == nullptr) co_return;
  if (!isStartup && (!_cmWindowReady || w->windowOpacity() == 0)) co_return;
  w->setWindowOpacity(0);
  if (auto* c = core()) c->mainHideDock();
  w->setWindowState(w->windowState() | Qt::WindowMinimized);
  w->hide();
  if (isStartup) {
    w->resize(kCmWindowSize);
    _cmWindowReady = true;
  }
}

QCoro::Task<> AppShell::runInstallPage() {
  co_await initEnv("main");
  // The window's own frame: its close and minimise buttons are the way out,
  // also while installing (when the page's Cancel is off).
  auto* w = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                     Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  w->setObjectName("install-window");
  w->resize(800, 600);
  auto* layout = new QVBoxLayout(w);
  layout->setContentsMargins(0, 0, 0, 0);
  _window = w;
  applyStartTheme();  // first: the page reads the theme as it is built
  layout->addWidget(new InstallPage(*this, w));
  w->show();
  w->activateWindow();
  w->setWindowOpacity(1);
  if (auto* screen = w->screen()) w->move(screen->availableGeometry().center() - w->rect().center());
}

void AppShell::checkUpdate() {
  auto* c = core();
  if (c == nullptr || c->isCustomClient()) return;
  _engine.platformFFI().registerEventHandler(
      "check_software_update_finish", "check_software_update_finish",
      [this](GlobalEvent event) -> QCoro::Task<> {
        if (auto it = event.find("url"); it != event.end() && it->is_string()) {
          _updateUrl = QString::fromStdString(it->get<std::string>());
          if (_engine.hasUi()) _engine.ui().state().updateUrl.set(_updateUrl);
        }
        co_return;
      });
  QPointer<AppShell> self = this;
  _engine.scheduler().after(1000, [self] {
    if (auto* c = self ? self->core() : nullptr) c->mainGetSoftwareUpdateUrl();
  });
}

void AppShell::installMainHandler() {
  _deepLinkSubscription = listenDeepLinks(true);
  _manager->registerActiveWindowListener(
      [this](std::set<int64_t> active) -> QCoro::Task<> { co_await onActiveWindowChanged(active); });
  _engine.multiWindow().setMethodHandler([this](MethodCall call, int64_t from) {
    bridge::BridgePromise<QVariant> reply(&_engine.hub());
    if (call.method != "bump_mouse") log(QString("[Main] call %1 from window %2").arg(call.method).arg(from));
    [](AppShell* self, MethodCall c, bridge::BridgePromise<QVariant> r) -> QCoro::Task<> {
      try {
        const QVariantMap m = c.arguments.toMap();
        QVariant out;
        if (c.method == "main_window_on_top") {
          self->windowOnTop(std::nullopt);
        } else if (c.method == "show") {
          co_await self->_manager->registerActiveWindow(m.value("id").toLongLong());
        } else if (c.method == "hide") {
          co_await self->_manager->unregisterActiveWindow(m.value("id").toLongLong());
        } else if (c.method == "connect") {
          co_await self->connectMainDesktop(
              m.value("id").toString(), boolOrNone(m.value("forceRelay")), m.value("isFileTransfer").toBool(),
              m.value("isRDP").toBool(), m.value("isTcpTunneling").toBool(), m.value("isTerminal").toBool(),
              m.value("isViewCamera").toBool(), m.value("loginMethod").toString(), textOrNone(m.value("password")),
              boolOrNone(m.value("isSharedPassword")), textOrNone(m.value("connToken")));
        } else if (c.method == "rebuild") {
          self->reloadCurrentWindow();
        } else if (c.method == "refresh_current_user") {
          self->_services->refreshCurrentUser(*self);
        } else if (c.method == "bump_mouse") {
          bridge::BridgePromise<QVariant> bumped(&self->_engine.hub());
          self->_engine.invokeHost(kHostChannel, "bumpMouse", c.arguments, [bumped](MethodResult res) {
            bumped.complete(res && res->isValid() && res->toBool());
          });
          out = co_await bumped.future();
        } else if (c.method == "get_screen_list") {
          auto frame = [](const QRectF& r) {
            return QJsonObject{{"l", r.left()}, {"t", r.top()}, {"r", r.right()}, {"b", r.bottom()}};
          };
          QJsonArray list;
          for (const auto& screen : co_await self->_positions->screenList())
            list.append(QJsonObject{{"frame", frame(screen.frame)},
                                    {"visibleFrame", frame(screen.visibleFrame)},
                                    {"scaleFactor", screen.scaleFactor}});
          out = QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
        } else if (c.method == "move_tab_to_new_window") {
          const QStringList parts = c.arguments.toString().split(',');
          bool ok = false;
          const int64_t wid = parts.value(0).toLongLong(&ok);
          const auto kind = windowTypeFromName(parts.value(3));
          if (!ok) self->log(QString("Failed to parse window id '%1'").arg(c.arguments.toString()));
          if (!kind) self->log(QString("Failed to parse window type '%1'").arg(c.arguments.toString()));
          if (ok && kind) co_await self->_manager->moveTabToNewWindow(wid, parts.value(1), parts.value(2), *kind);
        } else if (c.method == "open_monitor_session") {
          const auto o = QJsonDocument::fromJson(c.arguments.toString().toUtf8()).object();
          co_await self->_manager->openMonitorSession(
              o.value("window_id").toInteger(), o.value("peer_id").toString(), o.value("display").toInt(),
              o.value("display_count").toInt(), parseScreenRect(o.value("screen_rect").toVariant()),
              o.value("window_type").toInt());
        } else if (c.method == "remote_window_coords") {
          bool ok = false;
          const int64_t wid = c.arguments.toString().toLongLong(&ok);
          if (ok) {
            const auto coords = co_await self->_manager->getOtherRemoteWindowCoords(wid);
            out = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(coords)).toJson(QJsonDocument::Compact));
          }
        }
        r.complete(out);
      } catch (...) {
        r.fail(std::current_exception());
      }
    }(this, call, reply);
    return reply.future();
  });
}

QCoro::Task<> AppShell::connect(QString id, bool isFileTransfer, bool isViewCamera, bool isTerminal,
                                bool isTcpTunneling, bool isRDP, std::optional<QString> password,
                                std::optional<bool> isSharedPassword, std::optional<QString> connToken,
                                QString loginMethod) {
  // Blanks go first: an ID of blanks is no ID and opens nothing.
  id.remove(' ');
  if (id.isEmpty()) co_return;
  // The connection page's field shows the ID connected to, from wherever the connection starts.
  if (isMainWindow())
    if (auto field = _engine.registry().tryFind<common::IDTextEditingController>(""))
      field->setId(id);
  QString id2 = id;
  if (auto* c = core()) id2 = QString::fromStdString(co_await c->mainHandleRelayId(id.toStdString()));
  const bool forceRelay = id2 != id;
  if (isMainWindow()) {
    co_await connectMainDesktop(id2, forceRelay, isFileTransfer, isRDP, isTcpTunneling, isTerminal, isViewCamera,
                                loginMethod, password, isSharedPassword, connToken);
    co_return;
  }
  const QJsonObject args{{"id", id2},
                         {"isFileTransfer", isFileTransfer},
                         {"isViewCamera", isViewCamera},
                         {"isTerminal", isTerminal},
                         {"isTcpTunneling", isTcpTunneling},
                         {"isRDP", isRDP},
                         {"password", optText(password)},
                         {"isSharedPassword", optBool(isSharedPassword)},
                         {"forceRelay", forceRelay},
                         {"connToken", optText(connToken)},
                         {"loginMethod", loginMethod}};
  co_await _engine.multiWindow().invokeMethod(0, "connect", args.toVariantMap());
}

QCoro::Task<> AppShell::connectMainDesktop(QString id, std::optional<bool> forceRelay, bool isFileTransfer, bool isRDP,
                                           bool isTcpTunneling, bool isTerminal, bool isViewCamera,
                                           QString loginMethod, std::optional<QString> password,
                                           std::optional<bool> isSharedPassword, std::optional<QString> connToken) {
  if (isFileTransfer) {
    co_await _manager->newFileTransfer(id, forceRelay, loginMethod, password, isSharedPassword, connToken);
  } else if (isViewCamera) {
    co_await _manager->newViewCamera(id, forceRelay, loginMethod, password, isSharedPassword, connToken);
  } else if (isTcpTunneling || isRDP) {
    co_await _manager->newPortForward(id, isRDP, forceRelay, loginMethod, password, isSharedPassword, connToken);
  } else if (isTerminal) {
    co_await _manager->newTerminal(id, forceRelay, loginMethod, password, isSharedPassword, connToken);
  } else {
    co_await _manager->newRemoteDesktop(id, forceRelay, loginMethod, password, isSharedPassword);
  }
}

bool AppShell::handleUriLink(const std::optional<QStringList>& cmdArgs, const std::optional<QString>& uri,
                             const std::optional<QString>& uriString) {
  std::optional<QStringList> options;
  if (!cmdArgs || cmdArgs->size() < 2) {
    if (uri) {
      options = urlLinkToCmdArgs(*uri);
    } else if (uriString) {
      options = urlLinkToCmdArgs(*uriString);
    }
  } else {
    const QString prefix = core() ? QString::fromStdString(core()->mainUriPrefixSync()) : QString();
    if (!prefix.isEmpty() && cmdArgs->front().startsWith(prefix)) {
      options = urlLinkToCmdArgs(cmdArgs->front());
    }
    if (!options) {
      options = *cmdArgs;
    }
  }
  if (!options) return false;
  if (options->isEmpty()) {
    windowOnTop(std::nullopt);
    return true;
  }
  const auto request = parseLinkOptions(*options);
  if (!request) return false;
  if (request->terminalAdmin)
    if (auto* c = core()) c->mainSetEnv();
  const LinkRequest r = *request;
  QTimer::singleShot(0, this, [this, r] {
    const std::optional<QString> password = r.password.isEmpty() ? std::nullopt : std::optional<QString>(r.password);
    switch (r.kind) {
      case LinkSession::RemoteDesktop:
        _manager->newRemoteDesktop(r.peerId, r.forceRelay, r.loginMethod, password, std::nullopt,
                                   r.switchUuid.isEmpty() ? std::nullopt : std::optional<QString>(r.switchUuid));
        break;
      case LinkSession::FileTransfer: _manager->newFileTransfer(r.peerId, r.forceRelay, r.loginMethod, password); break;
      case LinkSession::ViewCamera: _manager->newViewCamera(r.peerId, r.forceRelay, r.loginMethod, password); break;
      case LinkSession::PortForward:
        _manager->newPortForward(r.peerId, false, r.forceRelay, r.loginMethod, password);
        break;
      case LinkSession::Rdp: _manager->newPortForward(r.peerId, true, r.forceRelay, r.loginMethod, password); break;
      case LinkSession::Terminal: _manager->newTerminal(r.peerId, r.forceRelay, r.loginMethod, password); break;
    }
  });
  return true;
}

// Links that reach the core from another window (the connection manager's)
// come back to the main window as "on_url_scheme_received".
void AppShell::registerUrlSchemeHandler() {
  _engine.platformFFI().registerEventHandler(
      "on_url_scheme_received", "on_url_scheme_received", [this](GlobalEvent event) -> QCoro::Task<> {
        const auto it = event.find("url");
        const QString url =
            it != event.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
        const QString prefix = core() ? QString::fromStdString(core()->mainUriPrefixSync()) : QString();
        if (!prefix.isEmpty() && url.startsWith(prefix) && handleUriLink(std::nullopt, std::nullopt, url)) co_return;
        if (url == "close") {
          log("closing all instances");
          co_await closeAllInstances();
          co_return;
        }
        windowOnTop(std::nullopt);
      });
}

QCoro::Task<bool> AppShell::initDeepLinks() {
  try {
    const std::optional<QString> link = co_await _deepLinks->getInitialLink();
    log("initialLink: " + (link ? redactLink(*link) : QString("null")));
    if (!link || link->isEmpty()) co_return false;
    co_return handleUriLink(std::nullopt, std::nullopt, *link);
  } catch (const std::exception& e) {
    log(QString("Failed to handle the initial link: %1").arg(e.what()));
    co_return false;
  }
}

DeepLinkSubscription AppShell::listenDeepLinks(bool handleByUi) {
  QPointer<AppShell> self = this;
  const uint64_t id = _deepLinks->listen(
      [self, handleByUi](std::optional<QString> link) {
        if (!self) return;
        self->log(QString("A uri was received: %1, handleByUi: %2")
                      .arg(link ? redactLink(*link) : QString("null"), handleByUi ? "true" : "false"));
        if (!link) return;
        if (handleByUi) {
          self->handleUriLink(std::nullopt, *link);
        } else if (auto* c = self->core()) {
          c->sendUrlScheme(link->toStdString());
        }
      },
      [self](QString error) {
        if (self) self->log("Deep link stream error: " + error);
      });
  return DeepLinkSubscription(*_deepLinks, id);
}

QCoro::Task<bool> AppShell::callMainCheckSuperUserPermission() {
  auto* c = core();
  if (c == nullptr) co_return false;
  QPointer<AppShell> self = this;
  const bool granted = co_await c->mainCheckSuperUserPermission();
  if (self && isMainWindow() && self->_window) {
    _window->show();
    _window->activateWindow();
  }
  co_return granted;
}

ServiceSwitchCalls AppShell::serviceSwitchCalls() {
  QPointer<AppShell> self = this;
  return ServiceSwitchCalls{
      [self] { return self && self->core() && self->core()->mainIsInstalled(); },
      [self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await self->callMainCheckSuperUserPermission();
      },
      [self](QString key, bool on) -> QCoro::Task<> {
        auto* c = self ? self->core() : nullptr;
        if (c == nullptr) co_return;
        co_await c->mainSetOption(key.toStdString(), common::bool2option(key, on, c->isCustomClient()).toStdString());
      }};
}

bool AppShell::platformIsDark() { return ui::platformIsDark(); }

void AppShell::onPlatformBrightnessChanged() {
  if (!isMainWindow() || themeModePreference() != ThemeMode::system) return;
  const bool dark = platformIsDark();
  _themeMode = dark ? ThemeMode::dark : ThemeMode::light;
  applyWindowTheme(dark);
  updateSystemWindowTheme();
  // The other windows follow through the core's "theme" event.
  if (auto* c = core()) c->mainChangeTheme(dark ? "dark" : "light");
}

void AppShell::windowOnTop(std::optional<int64_t> windowId) {
  log(QString("Bring window '%1' on top").arg(windowId ? QString::number(*windowId) : QString("null")));
  if (!windowId) {
    if (_window) {
      if (_window->isMinimized()) _window->showNormal();
      _window->show();
      _window->activateWindow();
    }
    _manager->registerActiveWindow(0);
    return;
  }
  WindowController controller(_engine, *windowId);
  controller.focus();
  controller.show();
  _engine.multiWindow().invokeMethod(0, "show", QVariantMap{{"id", QVariant::fromValue(*windowId)}});
}

QCoro::Task<> AppShell::mainWindowCloseRequested() {
  // The save completes before the UI may end.
  co_await _positions->saveWindowPosition(WindowType::Main, std::nullopt, true);
  if (_window) _window->hide();
  co_await _manager->unregisterActiveWindow(0);
}

QCoro::Task<> AppShell::onActiveWindowChanged(const std::set<int64_t>& active) {
  QStringList ids;
  for (auto id : active) ids << QString::number(id);
  log("[MultiWindowHandler] active window changed: {" + ids.join(", ") + "}");
  if (!active.empty()) co_return;
  co_await closeAllInstances();
}

QCoro::Task<> AppShell::closeAllInstances() {
  if (_terminating) co_return;
  _terminating = true;
  try {
    co_await _manager->closeAllSubWindows();
  } catch (const std::exception& e) {
    log(QString("closeAllSubWindows failed: %1").arg(e.what()));
  }
  log("Start closing Kelvoran...");
  if (_window) _window->close();
  terminateLoop();
}

// The host ends the application; ask at once and every 30 ms until it does.
void AppShell::terminateLoop() {
  _engine.invokeHost(kHostChannel, "terminate", {}, {});
  QPointer<AppShell> self = this;
  _engine.scheduler().after(30, [self] {
    if (self) self->terminateLoop();
  });
}

}  // namespace ui
