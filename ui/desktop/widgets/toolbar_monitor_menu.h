// The toolbar's display choosers: the monitor menu (a row of numbered
// monitor buttons, or one button that opens them as a menu), the display
// switcher of the expanded toolbar that steps to the next display, and the
// click rule they share: the display already shown does nothing, a peer
// showing displays as individual windows opens the display on its own,
// else the session switches to it in its tab.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QRectF>
#include <QString>
#include <QWidget>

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
// The entries of the monitor menu: the monitor buttons in a row, then,
// when the peer supports several windows, a divider and "Show displays as
// individual windows".
std::vector<MenuEntry> monitorMenuEntries(const std::shared_ptr<FFI>& ffi);
// The tooltip of a monitor button in the menu: "All monitors", or the
// translated "#{n} monitor" ("#n monitor" where the translation has none).
QString monitorButtonTooltip(Engine& engine, int index);
// How far the monitor menu is turned at a toolbar edge, in quarter turns
// clockwise: one on the left, three on the right, none on top and bottom.
int monitorQuarterTurns(ToolbarEdge edge);
// The monitor buttons: row mode as in the toolbar, else as in the menu
// (wider margins, tooltips; a press closes the menu first).
std::vector<IconMenuButton*> makeMonitorButtons(Engine& engine, const std::shared_ptr<FFI>& ffi, bool rowMode,
                                                int quarterTurns, QWidget* parent);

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
  // Draws the button turned (quarter turns clockwise), its size turned with it.
  void setQuarterTurns(int turns);
  int quarterTurns() const { return _turns; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QString _label;
  int _pointSize;
  QRgb _textColor;
  int _turns = 0;
};

// The all-displays button: the miniature map, the display in view filled
// with the active colour, as wide as the map.
class AllMonitorsButton : public IconMenuButton {
 public:
  AllMonitorsButton(Engine& engine, Options options, MiniatureMap map, int current, int quarterTurns,
                    QWidget* parent = nullptr);
  const MiniatureMap& map() const { return _map; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  MiniatureMap _map;
  int _current;
  int _turns;
};

// The monitor menu's button: the miniature map with the display in view
// filled in, as wide as the map.
class MonitorMapButton : public IconSubmenuButton {
 public:
  MonitorMapButton(Engine& engine, std::shared_ptr<FFI> ffi, std::function<std::vector<MenuEntry>()> getter,
                   MiniatureMap map, int current, QWidget* parent, std::optional<MenuConfig> menuStyle = std::nullopt,
                   int quarterTurns = 0);
  const MiniatureMap& map() const { return _map; }
  int quarterTurns() const { return _turns; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  MiniatureMap _map;
  int _current;
  int _turns;
};

// The monitor menu of the toolbar; rebuilt whenever the display in view
// or the displays' map changes, and turned with the edge of the toolbar it is made in.
class MonitorMenu : public QWidget {
 public:
  MonitorMenu(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  ~MonitorMenu() override;
  bool rowMode() const { return _rowMode; }
  int quarterTurns() const { return _turns; }
  // Row mode: the numbered buttons; menu mode: the one submenu button.
  std::vector<IconMenuButton*> buttons() const { return _buttons; }
  IconSubmenuButton* submenuButton() const { return _submenu; }

 private:
  void rebuild();
  Engine& _engine;
  std::weak_ptr<FFI> _ffi;
  bool _rowMode = false;
  int _turns = 0;  // from the edge of the toolbar it is in
  std::vector<IconMenuButton*> _buttons;
  IconSubmenuButton* _submenu = nullptr;
  std::vector<QRectF> _shownBoxes;  // the displays' map the buttons were made for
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

// Whether the peer's displays may be switched now: always while privacy
// mode is off, else as the peer's platform, version and implementation allow.
bool displaySwitchAllowedNow(const FFI& ffi);

// The display switcher of the collapsed strip: shown only with both
// "allow-monitor-switch-main-toolbar" and "allow-monitor-switch-min-toolbar"
// on, at least two displays and switching allowed under privacy mode; the
// display's label in white over the switcher picture in the active colour,
// 20 x 20; a press steps to the next display. Rebuilt whenever the display
// in view changes.
class MinimizedMonitorSwitchButton : public QWidget {
 public:
  MinimizedMonitorSwitchButton(Engine& engine, std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  ~MinimizedMonitorSwitchButton() override;
  // The face shown, null while hidden.
  QAbstractButton* button() const { return _button; }
  QString label() const { return _label; }
  QString tooltipText() const { return _tooltip; }

 private:
  void rebuild();
  Engine& _engine;
  std::weak_ptr<FFI> _ffi;
  QAbstractButton* _button = nullptr;
  QString _label;
  QString _tooltip;
  std::function<void()> _unlisten;
};

}  // namespace ui
