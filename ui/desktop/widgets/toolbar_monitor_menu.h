// The toolbar's display choosers: the monitor menu (a row of numbered
// monitor buttons, or one button that opens them as a menu), the display
// switcher of the expanded toolbar that steps to the next display, and the
// click rule they share: the display already shown does nothing, a peer
// showing displays as individual windows opens the display on its own,
// else the session switches to it in its tab.
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

#include "desktop/widgets/remote_toolbar.h"
#include "models/peer_info.h"

namespace ui {

class Engine;
class FFI;

// The display in view and how many there are; current -1 is all displays.
struct MonitorCycle {
  int total = 0;
  int current = 0;
  bool inRange() const { return current >= 0 && current < total; }
  // current + 1 when in range, else "*".
  QString label() const;
  // "Switch display (label/total)", the first words translated.
  QString tooltip(Engine& engine) const;
  // The display a step goes to: from all displays or out of range to 0,
  // from the last to 0; none with one display or none.
  std::optional<int> nextTarget() const;
};
MonitorCycle monitorCycleOf(const FFI& ffi);
// Steps the session to the next display.
void monitorCycleNext(FFI& ffi);
// A click on the button of display `index` (-1 all displays); the menu's
// buttons run the menu-dismiss step first.
void monitorMenuOnPressed(FFI& ffi, int index, bool rowMode);
// The display indexes the monitor buttons stand for: each display, then
// -1 when the peer may show several and there are at least two.
std::vector<int> monitorButtonIndexes(const FFI& ffi);
// The entries of the monitor menu: one radio entry per button, then, when
// the peer supports several windows, "Show displays as individual windows".
std::vector<MenuEntry> monitorMenuEntries(const std::shared_ptr<FFI>& ffi);

// The miniature map of the peer's displays in a 32 high box: each display
// in logical size (its pixels over its scale when above 1), laid out as on
// the peer within the bounding rectangle of all of them; its width follows.
struct MiniatureMap {
  std::vector<QRectF> boxes;  // by display index
  double width = 0;
};
MiniatureMap miniatureMap(const std::vector<Display>& displays, std::optional<QRectF> bounds);

// A toolbar icon button with a text drawn over its picture.
class LabelledIconButton : public IconMenuButton {
 public:
  LabelledIconButton(Engine& engine, Options options, QString label, int pointSize, QRgb textColor,
                     QWidget* parent = nullptr);
  QString label() const { return _label; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString _label;
  int _pointSize;
  QRgb _textColor;
};

// The monitor menu's button: the miniature map with the display in view
// filled in, as wide as the map.
class MonitorMapButton : public IconSubmenuButton {
 public:
  MonitorMapButton(Engine& engine, std::shared_ptr<FFI> ffi, std::function<std::vector<MenuEntry>()> getter,
                   MiniatureMap map, int current, QWidget* parent);
  const MiniatureMap& map() const { return _map; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  MiniatureMap _map;
  int _current;
};

// The monitor menu of the toolbar; rebuilt whenever the display in view changes.
class MonitorMenu : public QWidget {
 public:
  MonitorMenu(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  ~MonitorMenu() override;
  bool rowMode() const { return _rowMode; }
  // Row mode: the numbered buttons; menu mode: the one submenu button.
  std::vector<IconMenuButton*> buttons() const { return _buttons; }
  IconSubmenuButton* submenuButton() const { return _submenu; }

 private:
  void rebuild();
  Engine& _engine;
  std::weak_ptr<FFI> _ffi;
  bool _rowMode = false;
  std::vector<IconMenuButton*> _buttons;
  IconSubmenuButton* _submenu = nullptr;
  std::function<void()> _unlisten;
};

// The display switcher of the expanded toolbar: nothing below two
// displays, else the display's label over the switcher picture; a press
// steps to the next display. Rebuilt whenever the display in view changes.
class MainMonitorSwitchButton : public QWidget {
 public:
  MainMonitorSwitchButton(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  ~MainMonitorSwitchButton() override;
  LabelledIconButton* button() const { return _button; }

 private:
  void rebuild();
  Engine& _engine;
  std::weak_ptr<FFI> _ffi;
  LabelledIconButton* _button = nullptr;
  std::function<void()> _unlisten;
};

}  // namespace ui
