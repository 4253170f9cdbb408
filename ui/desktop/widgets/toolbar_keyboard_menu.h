// The toolbar's keyboard menu: the keyboard mode and the input source, view
// mode and "Show my cursor", the keyboard and mouse toggles, the trackpad
// speed and, for Android peers, the mobile hardware keys. Its entries are built afresh each time it opens.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "desktop/widgets/remote_toolbar.h"

namespace ui {

class Engine;
class FFI;

// The keyboard modes in menu order: key and label.
struct InputModeMenu {
  const char* key;
  const char* label;
};
inline constexpr InputModeMenu kInputModes[] = {
    {"legacy", "Legacy mode"}, {"map", "Map mode"}, {"translate", "Translate mode"}};

// The mode keys the menu offers: with input source 2 only the first of
// "map", "legacy" the session supports; otherwise every supported mode,
// and on Wayland "map" alone.
std::vector<std::string> keyboardModeKeys(const std::function<bool(const std::string&)>& supported, bool wayland,
                                          bool inputSource2);
// The host's input sources from their JSON text (a list of [key, label]
// pairs); none, logged, when it does not decode.
std::vector<std::pair<QString, QString>> parseInputSources(const std::string& text,
                                                           const std::function<void(const QString&)>& log);
// Whether the Android mobile keys show: an Android peer from 1.2.7.
bool showMobileKeys(Engine& engine, const QString& platform, const QString& version);

// The menu's entries for the keyboard mode read (none: no mode entries yet).
std::vector<MenuEntry> keyboardMenuEntries(const std::shared_ptr<FFI>& ffi, std::optional<QString> mode);

// The toggles' change handlers: toggle the session option, read it back
// (the value asked for when nothing is read) and apply it.
QCoro::Task<> changeViewMode(std::weak_ptr<FFI> weak, bool value);
QCoro::Task<> changeShowMyCursor(std::weak_ptr<FFI> weak, bool value);

// The keyboard button: nothing without keyboard permission. A press reads
// the keyboard mode from the core and then opens the menu with it.
class KeyboardMenu : public QWidget {
 public:
  KeyboardMenu(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  IconSubmenuButton* button() const { return _button; }
  std::optional<QString> modeRead() const { return *_mode; }
  void openWithMode();

 private:
  bool _reading = false;
  Engine& _engine;
  std::weak_ptr<FFI> _ffi;
  std::shared_ptr<std::optional<QString>> _mode = std::make_shared<std::optional<QString>>();
  IconSubmenuButton* _button = nullptr;
};

}  // namespace ui
