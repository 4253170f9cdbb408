// Names and indexes of the window kinds of the desktop UI.
#pragma once

#include <optional>

#include <QString>

#include "base/state_model.h"

namespace ui {

// WindowType, DesktopType and the window constants live with the window-wide state.
inline constexpr int kWindowTypeCount = 7;

inline int windowTypeIndex(WindowType t) { return static_cast<int>(t); }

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

// The session kind as a session window names it ("Remote Desktop", ...).
inline QString sessionKindLabel(WindowType kind) {
  switch (kind) {
    case WindowType::RemoteDesktop: return "Remote Desktop";
    case WindowType::FileTransfer: return "File Transfer";
    case WindowType::ViewCamera: return "View Camera";
    case WindowType::PortForward: return "Port Forward";
    case WindowType::Terminal: return "Terminal";
    default: return "Unknown";
  }
}

inline std::optional<WindowType> windowTypeFromName(const QString& name) {
  for (int i = 0; i < kWindowTypeCount; ++i)
    if (windowTypeName(static_cast<WindowType>(i)) == name) return static_cast<WindowType>(i);
  return std::nullopt;
}

}  // namespace ui
