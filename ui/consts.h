// Window kinds of the desktop UI and the window constants.
#pragma once

#include <QString>

#include <optional>

namespace ui {

// The kind of a window; the index is the "type" of a session window's start JSON.
enum class WindowType { Main = 0, RemoteDesktop = 1, FileTransfer = 2, ViewCamera = 3, PortForward = 4, Terminal = 5, Unknown = 6 };

// What a UI engine is; none in the install page.
enum class DesktopType { main, cm, remote, fileTransfer, viewCamera, portForward, terminal };

inline constexpr int kNewWindowOffset = 30;
inline constexpr int kWindowTypeCount = 7;

inline int windowTypeIndex(WindowType t) { return static_cast<int>(t); }

// 0..5 name a kind, any other number is Unknown.
inline WindowType windowTypeFromIndex(long long i) {
  return i >= 0 && i <= 5 ? static_cast<WindowType>(i) : WindowType::Unknown;
}

inline QString windowTypeName(WindowType t) {
  switch (t) {
    case WindowType::Main: return "Main";
    case WindowType::RemoteDesktop: return "RemoteDesktop";
    case WindowType::FileTransfer: return "FileTransfer";
    case WindowType::ViewCamera: return "ViewCamera";
    case WindowType::PortForward: return "PortForward";
    case WindowType::Terminal: return "Terminal";
    case WindowType::Unknown: break;
  }
  return "Unknown";
}

inline std::optional<WindowType> windowTypeFromName(const QString& name) {
  for (int i = 0; i < kWindowTypeCount; ++i)
    if (windowTypeName(static_cast<WindowType>(i)) == name) return static_cast<WindowType>(i);
  return std::nullopt;
}

}  // namespace ui
