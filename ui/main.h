// The app's entry for one window engine: the process arguments decide the
// window kind (LaunchPlan); AppShell then starts that kind - the main
// window, a session window, the connection manager or the install page -
// and holds the window's app state: its multi-window manager, its saved
// window positions, its window-wide flags and the termination rule.
#pragma once

#include <memory>
#include <optional>
#include <set>

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "base/consts.h"
#include "common/deep_links.h"
#include "common/links.h"
#include "common/service_switch.h"
#include "common/theme.h"
#include "common/window_shell.h"

namespace ui {

class Engine;
class KelvoranMultiWindowManager;
class WindowPositions;
class SessionTabWindow;
class DesktopTabPage;
class ShellServices;
namespace bridge {
class KelvoranImpl;
}

enum class LaunchKind { Main, SessionWindow, ConnectionManager, Install };

struct LaunchPlan {
  LaunchKind kind = LaunchKind::Main;
  std::optional<int64_t> windowId;          // session windows only
  WindowType windowType = WindowType::Unknown;
  std::optional<DesktopType> desktopType;   // none in the install page
  QVariantMap startMap;                     // session windows: the start JSON plus "windowId"
  QString sessionKindText;                  // "remote", "file transfer", ...; empty when nothing starts
};

LaunchPlan planLaunch(const QStringList& args);
// The prefix of the inter-window calls a session window logs ("[Remote Page] call "); empty for none.
QString callLogPrefix(WindowType type);
// A terminal window's call argument as logged: "new_terminal" without its password and connection token.
QString terminalCallArgsForLog(const QString& method, const QVariant& arguments);
// "Remote Desktop - " and the others before the application name.
QString windowNamePrefix(WindowType type);

class AppShell : public QObject, public WindowShell {
  Q_OBJECT
 public:
  AppShell(Engine& engine, const QStringList& args);
  ~AppShell() override;

  QCoro::Task<> run() override;

  Engine& engine() override { return _engine; }
  const LaunchPlan& plan() const { return _plan; }
  const QStringList& bootArgs() const { return _bootArgs; }
  KelvoranMultiWindowManager& manager() { return *_manager; }
  WindowPositions& positions() override { return *_positions; }
  ShellServices& services() override { return *_services; }
  void setServices(std::unique_ptr<ShellServices> services);
  bridge::KelvoranImpl* core() override;  // nullptr when the bridge is not bound
  QWidget* window() const override { return _window; }
  SessionTabWindow* sessionWindow() const;
  // The main window's tab page; nullptr in other windows.
  DesktopTabPage* mainTabPage() const;
  int64_t windowId() const override { return _plan.windowId.value_or(0); }
  bool isMainWindow() const { return _plan.desktopType == DesktopType::main; }
  void log(const QString& line) const override;
  QObject* shellObject() override { return this; }

  // Window-wide state: full screen is the engine's StateGlobal.fullscreen
  // (the tab bar and the window border follow it). procWnd false records
  // a change the window already made.
  bool fullscreen() const override;
  void setFullscreen(bool on, bool procWnd = true) override;
  QString updateUrl() const { return _updateUrl; }
  // The mode this window was last asked to show, and whether it shows dark.
  ThemeMode themeMode() const override { return _themeMode; }
  bool darkTheme() const { return _dark; }
  // The user's preference: the local option "theme".
  ThemeMode themeModePreference();
  // Shows the mode in this window; in the main window it is also stored
  // and the core tells the other windows.
  QCoro::Task<> changeDarkMode(ThemeMode mode) override;
  // Tells the host the window theme unless the preference follows the system.
  void updateSystemWindowTheme();
  // Rebuilds this window; reloadAllWindows also asks every sub-window.
  void reloadCurrentWindow() override;
  void reloadAllWindows();
  int rebuilds() const { return _rebuilds; }
  bool terminating() const { return _terminating; }

  QString getWindowName(std::optional<WindowType> overrideType = {}) override;

  // Starts an outgoing session from this window.
  QCoro::Task<> connect(QString id, bool isFileTransfer = false, bool isViewCamera = false, bool isTerminal = false,
                        bool isTcpTunneling = false, bool isRDP = false, std::optional<QString> password = {},
                        std::optional<bool> isSharedPassword = {}, std::optional<QString> connToken = {},
                        QString loginMethod = {}) override;
  QCoro::Task<> connectMainDesktop(QString id, std::optional<bool> forceRelay, bool isFileTransfer, bool isRDP,
                                   bool isTcpTunneling, bool isTerminal, bool isViewCamera, QString loginMethod,
                                   std::optional<QString> password, std::optional<bool> isSharedPassword,
                                   std::optional<QString> connToken);
  // Links and launch options; true when taken. The opening is scheduled.
  bool handleUriLink(const std::optional<QStringList>& cmdArgs, const std::optional<QString>& uri = {},
                     const std::optional<QString>& uriString = {});
  // The link the application was opened with; true when it was taken.
  QCoro::Task<bool> initDeepLinks();
  // Later links: handled here, or (handleByUi false) passed on to the core.
  DeepLinkSubscription listenDeepLinks(bool handleByUi = true);
  DeepLinks& deepLinks() { return *_deepLinks; }

  // Administrator rights from the system; the main window shows again after the prompt.
  QCoro::Task<bool> callMainCheckSuperUserPermission();
  // The service switch's calls over this window's core (start_service).
  ServiceSwitchCalls serviceSwitchCalls();

  // The main window follows the platform's light or dark appearance while
  // the preference is "system".
  static bool platformIsDark();
  void onPlatformBrightnessChanged();
  // Shift held in the main window, for range selection in the peer lists.
  Observable<bool>& shiftDown() { return _shiftDown; }

  // The connection-manager window: shown (opacity 1) or hidden (opacity 0);
  // later requests are ignored until the first one at start completed.
  QCoro::Task<> showCmWindow(bool isStartup = false) override;
  QCoro::Task<> hideCmWindow(bool isStartup = false) override;
  QCoro::Task<> setCmWindowSize(QSize size) override;
  bool cmWindowReady() const { return _cmWindowReady; }
  bool cmHidden() const { return _cmHidden; }

  // Brings a window to the front (none: this engine's main-like window).
  void windowOnTop(std::optional<int64_t> windowId) override;
  // The main window's rule when its set of active windows changes.
  QCoro::Task<> onActiveWindowChanged(const std::set<int64_t>& active);
  // Closes every sub-window and this window, then asks the host to end the app.
  QCoro::Task<> closeAllInstances();
  // The user closed the main window: it is only hidden.
  QCoro::Task<> mainWindowCloseRequested();

 private:
  QCoro::Task<> runMainApp();
  QCoro::Task<> runMultiWindow();
  QCoro::Task<> runConnectionManagerScreen();
  QCoro::Task<> runInstallPage();
  QCoro::Task<> initEnv(QString appType);
  void registerEventHandlers();
  void checkUpdate();
  void installMainHandler();
  void terminateLoop();
  void registerUrlSchemeHandler();
  void placeCmWindow(QSize size = {});  // an invalid size keeps the window's
  // The window's palette, style sheet and dialog mask in the theme.
  void applyWindowTheme(bool dark);
  void applyStartTheme();

  Engine& _engine;
  QStringList _bootArgs;
  LaunchPlan _plan;
  std::unique_ptr<KelvoranMultiWindowManager> _manager;
  std::unique_ptr<WindowPositions> _positions;
  std::unique_ptr<ShellServices> _services;
  QPointer<QWidget> _window;
  bool _terminating = false;
  QString _updateUrl;
  ThemeMode _themeMode = ThemeMode::system;
  bool _dark = false;
  std::unique_ptr<MyTheme> _theme;
  int _rebuilds = 0;
  Observable<bool> _shiftDown{false};
  bool _cmWindowReady = false;
  bool _cmHidden = false;
  std::unique_ptr<DeepLinks> _deepLinks;
  DeepLinkSubscription _deepLinkSubscription;  // after _deepLinks: cancelled first
};

}  // namespace ui
