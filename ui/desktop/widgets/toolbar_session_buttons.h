// The toolbar's session buttons: the monitor menu and display switcher, the
// keyboard menu, mobile actions, voice call, recording and close, made for
// the toolbar in its place.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QRgb>
#include <QString>
#include <QWidget>

#include "common/widgets/toolbar.h"
#include "desktop/widgets/popup_menu.h"
#include "models/cached_peer_data.h"

namespace ui {

class Engine;
class FFI;
class IconMenuButton;

inline constexpr QRgb kToolbarRed = 0xFFFF5252;
inline constexpr QRgb kToolbarRedHover = 0xFFD32F2F;

// The button's view, or null when it is not one of these.
QWidget* buildSessionButton(Engine& engine, const std::shared_ptr<FFI>& ffi, ToolbarButton button, QWidget* parent);

// Whether the record button shows: never with "hide-recording-button" "Y";
// while not recording, not when the peer denies recording.
bool showRecordButton(bool hiddenByOption, bool recording, const Permissions& permissions);

// The voice-call menu's entries for the devices read: one radio entry per
// device (the current one checked), a divider and "Stop voice call".
std::vector<MenuEntry> voiceCallMenuEntries(const std::shared_ptr<FFI>& ffi, const std::vector<QString>& devices,
                                            const QString& current);

// A toolbar button that follows session state: rebuilt from the maker
// whenever refresh() runs; the maker may make nothing.
class SessionButton : public QWidget {
 public:
  SessionButton(std::function<QWidget*(QWidget* parent)> make, QWidget* parent);
  void setMaker(std::function<QWidget*(QWidget* parent)> make);
  void refresh();
  QWidget* content() const { return _content; }

 private:
  std::function<QWidget*(QWidget*)> _make;
  QWidget* _content = nullptr;
};

}  // namespace ui
