#include "common/widgets/resizable_side_panel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QResizeEvent>

namespace ui::common {

double sidePanelStartWidth(const QString& stored, double defaultWidth) {
  bool ok = false;
  double w = stored.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(w)) w = defaultWidth;
  return std::clamp(w, kSidePanelMin, kSidePanelMax);
}

double sidePanelMaxWidth(double rowWidth) {
  const double v = rowWidth - kSidePanelHandle;
  if (!std::isfinite(v)) return std::numeric_limits<double>::infinity();
  return std::max(0.0, std::max(v - 232, std::min(150.0, v - 120)));
}

double sidePanelDrag(double width, double maxWidth, double d) {
  return std::clamp(std::min(width, maxWidth) + d, kSidePanelMin, kSidePanelMax);
}

QString sidePanelStoredWidth(double width) { return QString::number(std::lround(width)); }

int clampTrackpadSpeed(double v) { return std::clamp(static_cast<int>(std::lround(v)), 10, 1000); }

// The strip at the panel's end that the user drags.
class SidePanelHandle : public QWidget {
 public:
  SidePanelHandle(ResizableSidePanel* panel) : QWidget(panel), _panel(panel) {
    setObjectName("sidePanelHandle");
    setFixedWidth(static_cast<int>(kSidePanelHandle));
    setCursor(Qt::SizeHorCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    _dragging = true;
    _moved = false;
    _lastX = e->globalPosition().x();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!_dragging) return;
    const double x = e->globalPosition().x();
    double d = x - _lastX;
    _lastX = x;
    if (layoutDirection() == Qt::RightToLeft) d = -d;
    if (d == 0) return;
    _moved = true;
    _panel->dragBy(d);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) end();
  }
  // A drag that loses the pointer (the panel hides, a grab moves away)
  // ends there and is stored as well.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::Hide || e->type() == QEvent::UngrabMouse) end();
    return QWidget::event(e);
  }

 private:
  // A press without movement is no drag and stores nothing.
  void end() {
    if (!_dragging) return;
    _dragging = false;
    if (_moved) _panel->dragEnded();
  }
  ResizableSidePanel* _panel;
  bool _dragging = false;
  bool _moved = false;
  double _lastX = 0;
};

ResizableSidePanel::ResizableSidePanel(QString optionKey, double defaultWidth, QWidget* child,
                                       LocalOptionCalls options, QWidget* parent)
    : QWidget(parent), _optionKey(std::move(optionKey)), _child(child), _options(std::move(options)) {
  _width = sidePanelStartWidth(_options.mainGetLocalOption ? _options.mainGetLocalOption(_optionKey) : QString(),
                               defaultWidth);
  if (_child) _child->setParent(this);
  _handle = new SidePanelHandle(this);
  // Placed by hand, so the panel's width never holds its row open: the
  // row's width decides the panel's maximum, not the other way round.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  relayout();
}

double ResizableSidePanel::shownWidth() const { return std::min(_width, _maxWidth); }

void ResizableSidePanel::setRowWidth(double rowWidth) {
  const double m = sidePanelMaxWidth(rowWidth);
  if (m == _maxWidth) return;
  _maxWidth = m;
  relayout();
}

void ResizableSidePanel::dragBy(double d) {
  _width = sidePanelDrag(_width, _maxWidth, d);
  relayout();
}

void ResizableSidePanel::dragEnded() {
  if (_options.mainSetLocalOption) _options.mainSetLocalOption(_optionKey, sidePanelStoredWidth(_width));
}

QSize ResizableSidePanel::sizeHint() const {
  return {static_cast<int>(std::lround(shownWidth())) + static_cast<int>(kSidePanelHandle),
          _child ? _child->sizeHint().height() : 0};
}

void ResizableSidePanel::relayout() {
  setMaximumWidth(sizeHint().width());
  updateGeometry();
  place();
}

void ResizableSidePanel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  place();
}

void ResizableSidePanel::place() {
  const int shown = static_cast<int>(std::lround(shownWidth()));
  const int handle = static_cast<int>(kSidePanelHandle);
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const int w = std::max(width(), shown + handle);
  if (_child) _child->setGeometry(rtl ? w - shown : 0, 0, shown, height());
  _handle->setGeometry(rtl ? w - shown - handle : shown, 0, handle, height());
}

ResizablePanelRow::ResizablePanelRow(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
}

void ResizablePanelRow::addWidget(QWidget* w, int stretch) {
  static_cast<QHBoxLayout*>(layout())->addWidget(w, stretch);
  // Until the row is laid out its width means nothing.
  if (isVisible()) publish();
}

void ResizablePanelRow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  publish();
}

void ResizablePanelRow::publish() {
  // Only the panels of this row; a nested row tells its own.
  for (auto* w : findChildren<QWidget*>()) {
    auto* p = dynamic_cast<ResizableSidePanel*>(w);
    if (!p) continue;
    QWidget* up = p->parentWidget();
    while (up && up != this && !dynamic_cast<ResizablePanelRow*>(up)) up = up->parentWidget();
    if (up == this) p->setRowWidth(width());
  }
}

ResizableSidePanel* resizable(QWidget* child, const QString& optionKey, double defaultWidth,
                              LocalOptionCalls options) {
  return new ResizableSidePanel(optionKey, defaultWidth, child, std::move(options));
}

}  // namespace ui::common
