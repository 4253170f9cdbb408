#include "base/state_model.h"

namespace ui {

WindowType windowTypeFromIndex(long long index) {
  return index >= 0 && index < 6 ? static_cast<WindowType>(index) : WindowType::Unknown;
}

QString windowTypeText(WindowType t) {
  static constexpr const char* names[] = {"Main", "RemoteDesktop", "FileTransfer", "ViewCamera",
                                          "PortForward", "Terminal", "Unknown"};
  return QString("WindowType.") + names[static_cast<int>(t)];
}

QString desktopTypeText(DesktopType t) {
  static constexpr const char* names[] = {"main", "remote", "fileTransfer", "viewCamera", "portForward", "terminal", "cm"};
  return QString("DesktopType.") + names[static_cast<int>(t)];
}

QString svcStatusText(SvcStatus s) {
  static constexpr const char* names[] = {"notReady", "connecting", "ready"};
  return QString("SvcStatus.") + names[static_cast<int>(s)];
}

QString systemWindowThemeText(SystemWindowTheme t) {
  return t == SystemWindowTheme::light ? QStringLiteral("SystemWindowTheme.light") : QStringLiteral("SystemWindowTheme.dark");
}

QString uriLinkTypeText(UriLinkType t) {
  static constexpr const char* names[] = {"remoteDesktop", "fileTransfer", "viewCamera", "portForward", "rdp", "terminal"};
  return QString("UriLinkType.") + names[static_cast<int>(t)];
}

void StateGlobal::setFullscreen(bool v, bool procWnd) {
  if (fullscreen.get() == v) return;
  fullscreen.set(v);
  showTabBar.set(!v);
  procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  const double edge = refreshResizeEdgeSize();
  if (_calls.log)
    _calls.log(QString("fullscreen: %1, resizeEdgeSize: %2").arg(fullscreen.get() ? "true" : "false").arg(edge));
  windowBorderWidth.set(fullscreen.get() ? 0.0 : kWindowBorderWidth);
  if (procWnd && _calls.setHostFullscreen) _calls.setHostFullscreen(windowId, fullscreen.get());
}

double StateGlobal::refreshResizeEdgeSize() {
  const double edge = fullscreen.get() || isMaximized.get() ? 0.0 : 5.0;
  resizeEdgeSize.set(edge);
  return edge;
}

void StateGlobal::setMaximized(bool v) {
  if (fullscreen.get()) return;
  if (v != isMaximized.get()) {
    isMaximized.set(v);
    refreshResizeEdgeSize();
  }
}

QString StateGlobal::getInputSource(bool force) {
  if ((_inputSource.isEmpty() || force) && _calls.mainGetInputSource) _inputSource = _calls.mainGetInputSource();
  return _inputSource;
}

void StateGlobal::setInputSource(const QString& sessionId, const QString& value) {
  if (_calls.mainSetInputSource) _calls.mainSetInputSource(sessionId, value);
  if (_calls.mainGetInputSource) _inputSource = _calls.mainGetInputSource();
}

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value) {
  _lastResolution[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const {
  auto p = _lastResolution.find(peerId);
  if (p == _lastResolution.end()) return std::nullopt;
  auto d = p->second.find(display);
  return d == p->second.end() ? std::nullopt : d->second;
}

}  // namespace ui
