// Small controls that several pages share: the trackpad-speed editor, the
// icon buttons of tab, title and file-manager bars, the help cards'
// fixed-width button, the turning refresh icon, the column divider and the
// side panel whose width the user drags. Every delay runs on the engine's
// scheduler.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <QColor>
#include <QIcon>
#include <QMargins>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "base/scheduler.h"
#include "base/state_model.h"
#include "common/common.h"
#include "common/theme.h"

class QEnterEvent;
class QLabel;
class QMouseEvent;
class QPushButton;
class QLineEdit;
class QSlider;

namespace ui::common {

class DelayedToolTip;

// One mutable value that a dialog and the controls inside it share.
template <typename T>
struct SimpleWrapper {
  explicit SimpleWrapper(T v = T{}) : value(std::move(v)) {}
  T value;
};

// Feeds the last value to an action once it has settled for a period.
template <typename T>
class Debouncer {
 public:
  Debouncer(Scheduler& s, int64_t ms, T initial, std::function<void(const T&)> onValue)
      : _timer(s), _ms(ms), _value(std::move(initial)), _onValue(std::move(onValue)) {}
  void setValue(T v) {
    _value = std::move(v);
    _timer.start(_ms, [this] {
      if (_onValue) _onValue(_value);
    });
  }
  const T& value() const { return _value; }

 private:
  ScopedTimer _timer;
  int64_t _ms;
  T _value;
  std::function<void(const T&)> _onValue;
};

// The trackpad-speed editor: a slider from 10 to 1000 in steps of 10 and a
// number field, both writing through to the shared value.
class TrackpadSpeedWidget : public QWidget {
 public:
  static constexpr int kDebounceMs = 1000;
  struct Actions {
    std::function<void(int)> onDebouncedValue;
    std::function<void(const QString&)> onTextChanged;
    std::function<void(const QString&)> onSubmitted;
  };
  TrackpadSpeedWidget(std::shared_ptr<SimpleWrapper<int>> value, Scheduler& scheduler, Actions actions = {},
                      QWidget* parent = nullptr);

  QSlider* slider() const { return _slider; }
  QLineEdit* field() const { return _field; }
  // Shows the shared value again: the slider follows it, an empty field is
  // filled with it.
  void refresh();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void sliderMoved(int position);
  void fieldEdited(const QString& text);
  void fieldSubmitted();
  void apply(int v);
  void placeSlider(int v);

  std::shared_ptr<SimpleWrapper<int>> _value;
  Actions _actions;
  Debouncer<int> _debouncerSpeed;
  QSlider* _slider;
  QLineEdit* _field;
};

// Progress of a short animation on the scheduler, so tests step it in
// virtual time; each tick asks for a repaint.
class AnimationClock {
 public:
  AnimationClock(Scheduler& s, int durationMs, std::function<void()> onTick)
      : _s(s), _timer(s), _ms(durationMs), _onTick(std::move(onTick)) {}
  void restart();
  // 0 at restart, 1 once the duration has passed (1 before any restart).
  double progress() const;

 private:
  void tick();
  Scheduler& _s;
  ScopedTimer _timer;
  int _ms;
  std::function<void()> _onTick;
  int64_t _start = -1;
};

// The small square icon button of tab bars and title bars.
class ActionIcon : public QWidget {
 public:
  static constexpr int kTooltipMs = 1000;
  static constexpr QRgb kCloseHover = 0xFFC42B1C;
  static constexpr QRgb kIdleGrey = 0xFF9E9E9E;
  struct Options {
    QString message;  // translation key of the tooltip
    QIcon icon;
    std::function<void()> onTap;
    std::function<void()> onTapDown;
    bool isClose = false;
    int iconSize = 16;
    int boxSize = 28;
  };
  ActionIcon(Options options, const CoreTranslate& tr, Scheduler& scheduler, const TabbarTheme& theme,
             QWidget* parent = nullptr);
  bool hovered() const { return _hovered.get(); }
  Observable<bool>& hoveredState() { return _hovered; }
  void setTheme(const TabbarTheme& theme);
  QColor iconColor() const;
  // The background drawn now; transparent when none.
  QColor background() const;
  DelayedToolTip* toolTip() const { return _tip; }
  QSize sizeHint() const override { return {_o.boxSize, _o.boxSize}; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  Options _o;
  TabbarTheme _theme;
  Observable<bool> _hovered{false};
  DelayedToolTip* _tip;
  bool _down = false;
};

// The hover-coloured icon button of the file manager's bars.
class MenuButton : public QWidget {
 public:
  static constexpr int kTooltipMs = 300;
  static constexpr int kColorMs = 200;
  struct Options {
    std::function<void()> onPressed;
    QColor color;
    QColor hoverColor;
    QWidget* icon = nullptr;
    QString tooltip;  // shown as given
    QMargins padding;
  };
  MenuButton(Options options, Scheduler& scheduler, QWidget* parent = nullptr);
  bool hovered() const { return _hovered; }
  // The box colour drawn now, moving towards the hover state's colour.
  QColor currentColor() const;
  DelayedToolTip* toolTip() const { return _tip; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void setHovered(bool h);
  Options _o;
  bool _hovered = false;
  QColor _from;
  AnimationClock _anim;
  DelayedToolTip* _tip;
  bool _down = false;
};

// Makes w a stop of Tab whose Space or Enter (keypad Enter too, no other
// modifier) runs onTap once; a held key's repeats do not run it again and
// other keys go on to w. The focus is for w to show (it is repainted as
// the focus comes and goes).
void tapWithKeys(QWidget* w, std::function<void()> onTap);

// The help cards' action button: 150 wide, the label shrunk to fit. Tab
// reaches it (a thicker border shows the focus) and Space or Enter taps it.
class FixedWidthButton : public QWidget {
 public:
  static constexpr int kWidth = 150;
  static constexpr int kPadding = 8;
  static constexpr int kMaxFont = 20;
  static constexpr int kMinFont = 12;
  FixedWidthButton(std::function<void()> onTap, const QString& label, const CoreTranslate& tr,
                   QWidget* parent = nullptr);
  bool pressed() const { return _pressed.get(); }
  bool hovered() const { return _hovered.get(); }
  QColor background() const;
  QColor border() const;
  int borderWidth() const { return hasFocus() ? 2 : 1; }
  int fontPixelSize() const { return _fontPx; }
  QString text() const { return _text; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  std::function<void()> _onTap;
  QString _text;
  int _fontPx = kMaxFont;
  Observable<bool> _pressed{false};
  Observable<bool> _hovered{false};
};

// An icon that turns once, animated, each time it is pressed (the
// one-time password's refresh icon).
class AnimatedRotationWidget : public QWidget {
 public:
  static constexpr int kTurnMs = 200;
  struct Options {
    std::function<void()> onPressed;
    std::function<void(bool)> onHover;
    QIcon icon;
    int iconSize = 16;
    QString tooltip;  // shown as given
    // The icon is a white glyph on transparent (a text glyph icon): drawn in
    // the widget's text colour, so it shows in either theme.
    bool tinted = false;
  };
  AnimatedRotationWidget(Options options, Scheduler& scheduler, QWidget* parent = nullptr);
  double turns() const { return _turns; }
  // The rotation drawn now, in turns.
  double shownTurns() const;
  QSize sizeHint() const override { return {_o.iconSize, _o.iconSize}; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void turn();
  Options _o;
  double _turns = 0;
  double _fromTurns = 0;
  AnimationClock _anim;
  DelayedToolTip* _tip = nullptr;
  bool _down = false;
};

// A column divider the user drags: reports the horizontal distance moved
// while a button is held.
class DraggableDivider : public QWidget {
 public:
  struct Options {
    Qt::Orientation axis = Qt::Vertical;
    int thickness = 1;
    QColor color = QColor::fromRgba(0xC8B1AFAF);
    std::function<void(double dx)> onPointerMove;
    QMargins padding;
  };
  explicit DraggableDivider(Options options, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  Options _o;
  bool _down = false;
  double _lastX = 0;
};

// Which file list of the file manager the mouse is over.
enum class MouseFocusScope { local, remote, none };

// The sign-in state of one provider's button in the login dialog; the
// login flow drives it, it starts idle.
struct WidgetOPState {
  bool isInProgress = false;
  int curCounter = 0;
  QString stateMsg;
  QString failedMsg;
  QString url;
};

// The button of one sign-in provider; the login flow owns what it does.
class WidgetOP : public QWidget {
 public:
  WidgetOP(QString provider, QString label, std::function<void()> onTap, QWidget* parent = nullptr);
  const QString& provider() const { return _provider; }
  WidgetOPState& state() { return _state; }
  QPushButton* button() const { return _button; }

 private:
  QString _provider;
  WidgetOPState _state;
  QPushButton* _button;
};

}  // namespace ui::common
