// Window kinds, window constants and StateGlobal, the window-wide UI state
// of one engine (full screen, maximised, focus, tab bar, input source, ...).
// Values that views follow are Observable: listeners run on every change.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <utility>

#include <QString>

namespace ui {

enum class WindowType { Main, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };
WindowType windowTypeFromIndex(long long index);  // 0..5 name a kind, any other number is Unknown
QString windowTypeText(WindowType t);       // "WindowType.Main"

enum class DesktopType { main, remote, fileTransfer, viewCamera, portForward, terminal, cm };
enum class SvcStatus { notReady, connecting, ready };
enum class SystemWindowTheme { light, dark };
// The kind of session a deep link asks for.
enum class UriLinkType { remoteDesktop, fileTransfer, viewCamera, portForward, rdp, terminal };
// The text forms logs and messages print: "DesktopType.cm", "SvcStatus.ready", ...
QString desktopTypeText(DesktopType t);
QString svcStatusText(SvcStatus s);
QString systemWindowThemeText(SystemWindowTheme t);
QString uriLinkTypeText(UriLinkType t);

inline constexpr double kWindowBorderWidth = 1.0;
inline constexpr double kNewWindowOffset = 30.0;

template <typename T>
class Observable {
 public:
  explicit Observable(T v = T{}) : _value(std::move(v)) {}
  const T& get() const { return _value; }
  void set(T v) {
    if (v == _value) return;
    _value = std::move(v);
    for (auto& [id, fn] : _listeners) fn(_value);
  }
  size_t listen(std::function<void(const T&)> fn) {
    _listeners[_next] = std::move(fn);
    return _next++;
  }
  void unlisten(size_t id) { _listeners.erase(id); }

 private:
  T _value;
  std::map<size_t, std::function<void(const T&)>> _listeners;
  size_t _next = 1;
};

class StateGlobal {
 public:
  // What the state needs of its window: the host's full-screen request,
  // the core's input source calls and the UI log.
  struct Calls {
    std::function<void(int64_t windowId, bool fullscreen)> setHostFullscreen;
    std::function<QString()> mainGetInputSource;
    std::function<void(const QString& sessionId, const QString& value)> mainSetInputSource;
    std::function<void(const QString& line)> log;
  };
  explicit StateGlobal(Calls calls = {}) : _calls(std::move(calls)) {}

  int64_t windowId = -1;
  Observable<bool> fullscreen{false};
  bool isMinimized = false;
  Observable<bool> isMaximized{false};
  Observable<bool> showTabBar{true};
  Observable<double> resizeEdgeSize{5.0};
  Observable<double> windowBorderWidth{kWindowBorderWidth};
  Observable<SvcStatus> svcStatus{SvcStatus::notReady};
  Observable<int> videoConnCount{0};
  Observable<bool> isFocused{false};
  Observable<bool> isPortrait{false};
  Observable<QString> updateUrl{};
  Observable<std::map<QString, bool>> relativeMouseModes{};

  int tabBarHeight() const { return fullscreen.get() ? 0 : 28; }
  void setFullscreen(bool v, bool procWnd = true);
  double refreshResizeEdgeSize();
  void setMaximized(bool v);
  QString getInputSource(bool force = false);
  void setInputSource(const QString& sessionId, const QString& value);

  void setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value);
  std::optional<QString> getLastResolutionGroupValue(const QString& peerId, int display) const;
  void resetLastResolutionGroupValues(const QString& peerId) { _lastResolution[peerId] = {}; }

 private:
  void procFullscreenNative(bool procWnd);
  Calls _calls;
  QString _inputSource;
  std::map<QString, std::map<int, std::optional<QString>>> _lastResolution;
};

// One-shot token for focus after leaving full screen: the latest queued wins.
class MacOSFullScreenFocusRecovery {
 public:
  int queue() {
    _pending = ++_generation;
    return *_pending;
  }
  bool consume(int token) {
    if (_pending != token) return false;
    _pending.reset();
    return true;
  }
  void cancel() { _pending.reset(); }
  int generation() const { return _generation; }
  std::optional<int> pendingGeneration() const { return _pending; }
  ~MacOSFullScreenFocusRecovery() { _pending.reset(); }

 private:
  int _generation = 0;
  std::optional<int> _pending;
};

}  // namespace ui
