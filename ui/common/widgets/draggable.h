// Floating items of a session page that the user drags: the generic
// `Draggable` (the chat window), the mobile-actions bar of mobile peers and
// the chat window's title bar. Positions are remembered through
// `DraggableKeyPosition`; items live on the page's overlay and measure
// against it.
#pragma once

#include <functional>

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include "common/widgets/overlay.h"

class QToolButton;

namespace ui::common {

// Carries one drag movement (dx, dy) to the item being dragged.
using DragHandler = std::function<void(QPointF delta)>;

// Turns press-and-move over a widget into drag movements.
class PanTracker {
 public:
  // Returns true when the event was a pan event it handled.
  bool handle(QEvent* e, const DragHandler& onPan);

 private:
  bool _down = false;
  QPointF _last;
};

class Draggable : public QWidget {
 public:
  // Builds the content for the drag handler; the content decides which
  // part of it starts a drag.
  using Builder = std::function<QWidget*(Draggable* self, DragHandler onDrag)>;
  struct Options {
    bool checkKeyboard = false;
    bool checkScreenSize = false;
    double width = 0;
    double height = 0;
    // The chat model's position report after every drag, when set.
    std::function<void(QPointF)> chatPosition;
  };
  // The item floats on parent (the page's overlay), whose size is the
  // window area it is kept in.
  Draggable(DraggableKeyPosition& position, Options options, Builder builder, QWidget* parent);

  QWidget* content() const { return _content; }
  DraggableKeyPosition& position() const { return _position; }
  // One drag movement: kept inside the window, redrawn and remembered.
  void onDragUpdate(QPointF delta);
  // Re-runs the checks and places the item at its position.
  void rebuild();
  // The window's bottom inset taken by an on-screen keyboard (none on the
  // desktop, so it stays 0 there).
  void setBottomInset(double inset);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  QSizeF windowSize() const;
  void keyboardCheck();

  DraggableKeyPosition& _position;
  Options _options;
  QWidget* _content = nullptr;
  bool _keyboardVisible = false;
  double _savedY = 0;
  double _bottomInset = 0;
  double _lastBottomInset = 0;
};

// The floating bar of back, home, recent-apps and hide buttons shown for
// mobile peers; the whole bar drags.
class DraggableMobileActions : public Draggable {
 public:
  static constexpr double kWidth = 200;
  static constexpr double kHeight = 45;
  struct Actions {
    std::function<void()> onBackPressed, onHomePressed, onRecentPressed, onHidePressed;
  };
  DraggableMobileActions(double scale, DraggableKeyPosition& position, Actions actions, QWidget* parent);
  double scale() const { return _scale; }
  QToolButton* button(const QString& name) const;

 private:
  double _scale;
};

// Where the page puts the bar: centred near the bottom when nothing is
// remembered, else the remembered place pulled inside the window.
void placeMobileActions(DraggableKeyPosition& position, QSizeF window, double scale);

// The chat window's title bar: full width, 56 high; pans over its content
// go to onPanUpdate.
class CustomAppBar : public QWidget {
 public:
  static constexpr int kHeight = 56;
  CustomAppBar(DragHandler onPanUpdate, QWidget* appBar, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QWidget* appBar() const { return _appBar; }

 protected:
  bool event(QEvent* e) override;

 private:
  DragHandler _onPanUpdate;
  QWidget* _appBar;
  PanTracker _pan;
};

}  // namespace ui::common
