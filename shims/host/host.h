// The stand-in main executable's host side: runs one engine per window (the
// engines come from libapp.so), implements the multi-window host (create
// windows, relay inter-window calls adding "fromWindowId", deliver window
// events as "onEvent", window operations over QWidget) and the host channel
// ("setWindowTheme", "bumpMouse", "terminate") and the deep-link facility
// (the link the application was opened with, later links to every window
// that listens). Every delivery between engines is queued on the GUI thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>

#include "custom_cursors.h"
#include "engine_host.h"
#include "hosted_engine.h"
#include "relative_mouse.h"
#include "textures.h"
#include "wakelock.h"

namespace stand_in {

struct AppLibrary {
  qexa_app_create_engine_fn create = nullptr;
  qexa_app_destroy_engine_fn destroy = nullptr;
};

// dlopen()s libapp.so and resolves its entry points; throws on failure.
AppLibrary loadAppLibrary(const QString& path);

class Host : public QObject, public ui::EngineHost {
  Q_OBJECT
 public:
  explicit Host(AppLibrary app, QObject* parent = nullptr);
  ~Host() override;

  // Creates the main window's engine (window ID 0) with the process
  // arguments; start(0) then brings it up.
  ui::HostedEngine* createMain(const QStringList& args);
  // Starts a window's engine and watches its window for window events.
  QCoro::Task<> start(int64_t windowId);
  // A session window: "multi_window", the new ID, the start JSON.
  int64_t createWindow(const QString& startJson);
  ui::HostedEngine* engine(int64_t windowId) const;
  std::vector<int64_t> subWindowIds() const;
  bool terminated() const { return _terminated; }
  // The deep-link facility: the link the application was opened with, and
  // a later link (none: a missing link) for every window that listens.
  void setInitialDeepLink(const QString& link) { _initialDeepLink = link; }
  void deliverDeepLink(const std::optional<QString>& link);
  // Tells the listening windows of a fault of the link stream.
  void deliverDeepLinkError(const QString& error);
  // Later links from a local socket: one link per line; an empty line is a missing link.
  bool listenForDeepLinks(const QString& socketPath);
  std::vector<int64_t> deepLinkListeners() const { return {_deepLinkListeners.begin(), _deepLinkListeners.end()}; }
  const QString& lastTheme() const { return _lastTheme; }
  // The screens the screen list reports (frame = visible frame) instead of
  // the platform's; none goes back to the platform's.
  void setScreens(std::optional<std::vector<QRect>> screens) { _screens = std::move(screens); }
  const WakeLock& wakeLock() const { return _wakeLock; }
  const CustomCursors& customCursors() const { return _customCursors; }
  const Textures& textures() const { return _textures; }
  RelativeMouse& relativeMouse() { return _relativeMouse; }
  bool lendTexture(int64_t textureId, const std::function<void(const uchar*, int, int)>& use) override {
    return _textures.lend(textureId, use);
  }

  void terminalOutputTaken(const QUuid& sessionId, int64_t terminalId, int64_t bytes) override;

  void invokeHost(int64_t windowId, const QString& channel, const QString& method, const QVariant& argument,
                  ui::MethodReply reply) override;
  std::expected<QString, QString> documentsDirectory() override;
  QString computerName() override;
  QString systemGuid() override;
  QString packageVersion() override;

 signals:
  void terminateRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Window {
    ui::HostedEngine* engine = nullptr;
    bool preventClose = false;
    bool watched = false;
  };
  ui::HostedEngine* spawn(int64_t windowId, const QStringList& args);
  void destroyLater(int64_t windowId);
  void sendWindowEvent(int64_t windowId, const QString& name);
  void watch(int64_t windowId);
  ui::MethodResult windowControl(int64_t fromWindowId, const QString& method, const QVariant& argument);
  void interWindow(int64_t fromWindowId, const QString& method, const QVariant& argument, ui::MethodReply reply);
  ui::MethodResult hostChannel(int64_t fromWindowId, const QString& method, const QVariant& argument);
  ui::MethodResult deepLinkChannel(int64_t fromWindowId, const QString& method);
  QWidget* widgetOf(const QVariant& argument) const;

  AppLibrary _app;
  std::map<int64_t, Window> _windows;
  int64_t _nextWindowId = 1;
  bool _terminated = false;
  QString _lastTheme;
  std::optional<std::vector<QRect>> _screens;
  QString _initialDeepLink;
  std::set<int64_t> _deepLinkListeners;
  WakeLock _wakeLock;
  CustomCursors _customCursors;
  Textures _textures;
  RelativeMouse _relativeMouse{[this](int64_t windowId, int dx, int dy) { postMouseDelta(windowId, dx, dy); }};
  void postMouseDelta(int64_t windowId, int dx, int dy);
};

}  // namespace stand_in
