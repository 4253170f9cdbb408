// The show-password button beside a password field: an eye drawn in the
// button's text colour, open while the password shows and struck through
// while it is hidden. Checkable; checked means shown.
#pragma once

#include <QIcon>
#include <QToolButton>

namespace ui::common {

// The eye at side pixels (device pixel ratio dpr), open or struck through.
QIcon eyeIcon(bool open, const QColor& ink, int side, double dpr = 1.0);

class EyeButton : public QToolButton {
 public:
  explicit EyeButton(QWidget* parent = nullptr);
  // Shows the state without toggling (no toggled signal).
  void showOpen(bool open);

 protected:
  void changeEvent(QEvent* e) override;

 private:
  void redraw();
};

}  // namespace ui::common
