#include "common/widgets/draggable.h"

#include <cmath>

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace ui::common {

bool PanTracker::handle(QEvent* e, const DragHandler& onPan) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) return false;
      _down = true;
      _last = m->globalPosition();
      return true;
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (!_down || !(m->buttons() & Qt::LeftButton)) return false;
      const QPointF now = m->globalPosition();
      const QPointF delta = now - _last;
      _last = now;
      if (onPan && !delta.isNull()) onPan(delta);
      return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::UngrabMouse:
      if (!_down) return false;
      _down = false;
      return true;
    default: return false;
  }
}

Draggable::Draggable(DraggableKeyPosition& position, Options options, Builder builder, QWidget* parent)
    : QWidget(parent), _position(position), _options(std::move(options)) {
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (builder) _content = builder(this, [this](QPointF d) { onDragUpdate(d); });
  if (_content) box->addWidget(_content);
  // Every re-layout of the window is a build: the checks run again.
  if (parent) parent->installEventFilter(this);
  rebuild();
}

QSizeF Draggable::windowSize() const { return parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(size()); }

void Draggable::rebuild() {
  if (_options.checkKeyboard) keyboardCheck();
  if (_options.checkScreenSize) _position.tryAdjust(windowSize(), _options.width, _options.height, 1);
  const QPointF p = _position.position();
  setGeometry(static_cast<int>(std::lround(p.x())), static_cast<int>(std::lround(p.y())),
              static_cast<int>(std::lround(_options.width)), static_cast<int>(std::lround(_options.height)));
}

void Draggable::onDragUpdate(QPointF delta) {
  const QPointF next = dragStep(_position.position(), delta, windowSize(), _options.width, _options.height);
  _position.update(next);
  rebuild();
  if (_options.chatPosition) _options.chatPosition(next);
}

void Draggable::setBottomInset(double inset) {
  _bottomInset = std::max(0.0, inset);
  rebuild();
}

void Draggable::keyboardCheck() {
  const double h = windowSize().height();
  QPointF p = _position.position();
  if (_bottomInset > 0 && _lastBottomInset == 0 && !_keyboardVisible) {
    _keyboardVisible = true;
    _savedY = p.y();
  }
  if (_keyboardVisible && _bottomInset > 0 && p.y() + _options.height + _bottomInset > h) {
    p.setY(h - (_bottomInset + _options.height));
    _position.update(p);
  } else if (_keyboardVisible && _bottomInset == 0) {
    _keyboardVisible = false;
    p.setY(_savedY);
    _position.update(p);
  }
  _lastBottomInset = _bottomInset;
}

bool Draggable::eventFilter(QObject* o, QEvent* e) {
  if (o == parentWidget() && e->type() == QEvent::Resize) rebuild();
  return QWidget::eventFilter(o, e);
}

namespace {

constexpr QRgb kBarColor = 0x660071FF;  // 0xFF0071FF at 40 % opacity

// The bar's white glyphs, drawn at the button's size.
enum class Glyph { back, home, recent, hide };

QIcon glyphIcon(Glyph g, int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, std::max(1.5, size / 12.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double s = size;
  QPainterPath path;
  switch (g) {
    case Glyph::back:
      path.moveTo(s * 0.62, s * 0.2);
      path.lineTo(s * 0.32, s * 0.5);
      path.lineTo(s * 0.62, s * 0.8);
      break;
    case Glyph::home:
      path.moveTo(s * 0.2, s * 0.5);
      path.lineTo(s * 0.5, s * 0.2);
      path.lineTo(s * 0.8, s * 0.5);
      path.moveTo(s * 0.3, s * 0.42);
      path.lineTo(s * 0.3, s * 0.8);
      path.lineTo(s * 0.7, s * 0.8);
      path.lineTo(s * 0.7, s * 0.42);
      break;
    case Glyph::recent: path.addRect(QRectF(s * 0.25, s * 0.25, s * 0.5, s * 0.5)); break;
    case Glyph::hide:
      path.moveTo(s * 0.2, s * 0.4);
      path.lineTo(s * 0.5, s * 0.7);
      path.lineTo(s * 0.8, s * 0.4);
      break;
  }
  p.drawPath(path);
  return QIcon(pm);
}

class MobileActionsBar : public QWidget {
 public:
  MobileActionsBar(double scale, DragHandler onDrag, QWidget* parent)
      : QWidget(parent), _scale(scale), _onDrag(std::move(onDrag)) {
    setObjectName("mobileActionsBar");
    setAttribute(Qt::WA_TranslucentBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(kBarColor));
    const double r = 15 * _scale;
    p.drawRoundedRect(QRectF(rect()), r, r);
  }
  bool event(QEvent* e) override {
    if (_pan.handle(e, _onDrag)) return true;
    return QWidget::event(e);
  }

 private:
  double _scale;
  DragHandler _onDrag;
  PanTracker _pan;
};

class Divider : public QWidget {
 public:
  Divider(double scale, QWidget* parent) : QWidget(parent) {
    setFixedWidth(2);
    setMinimumHeight(static_cast<int>(std::lround(45 * scale)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(0, 10, 2, std::max(0, height() - 20)), QColor(Qt::white));
  }
};

}  // namespace

DraggableMobileActions::DraggableMobileActions(double scale, DraggableKeyPosition& position, Actions actions,
                                               QWidget* parent)
    : Draggable(position, {false, false, kWidth * scale, kHeight * scale, {}},
                [scale, actions](Draggable* self, DragHandler onDrag) -> QWidget* {
                  auto* bar = new MobileActionsBar(scale, std::move(onDrag), self);
                  auto* row = new QHBoxLayout(bar);
                  row->setContentsMargins(0, 0, 0, 0);
                  row->setSpacing(0);
                  const int iconSize = static_cast<int>(std::lround(24 * scale));
                  auto add = [&](const char* name, Glyph g, const std::function<void()>& fn) {
                    auto* b = new QToolButton(bar);
                    b->setObjectName(name);
                    b->setAutoRaise(true);
                    b->setIcon(glyphIcon(g, iconSize));
                    b->setIconSize(QSize(iconSize, iconSize));
                    b->setStyleSheet("QToolButton { border: none; background: transparent; }");
                    QObject::connect(b, &QToolButton::clicked, bar, [fn] {
                      if (fn) fn();
                    });
                    row->addStretch(1);
                    row->addWidget(b);
                  };
                  add("back", Glyph::back, actions.onBackPressed);
                  add("home", Glyph::home, actions.onHomePressed);
                  add("recent", Glyph::recent, actions.onRecentPressed);
                  row->addStretch(1);
                  row->addWidget(new Divider(scale, bar));
                  add("hide", Glyph::hide, actions.onHidePressed);
                  row->addStretch(1);
                  return bar;
                },
                parent),
      _scale(scale) {}

QToolButton* DraggableMobileActions::button(const QString& name) const {
  return content() ? content()->findChild<QToolButton*>(name) : nullptr;
}

void placeMobileActions(DraggableKeyPosition& position, QSizeF window, double scale) {
  const double w = DraggableMobileActions::kWidth, h = DraggableMobileActions::kHeight;
  if (position.isInvalid())
    position.update({(window.width() - w * scale) / 2, window.height() - 125 * scale});
  else
    position.tryAdjust(window, w, h, scale);
}

CustomAppBar::CustomAppBar(DragHandler onPanUpdate, QWidget* appBar, QWidget* parent)
    : QWidget(parent), _onPanUpdate(std::move(onPanUpdate)), _appBar(appBar) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeight);
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  if (_appBar) box->addWidget(_appBar);
}

QSize CustomAppBar::sizeHint() const {
  return {parentWidget() ? parentWidget()->width() : QWidget::sizeHint().width(), kHeight};
}

bool CustomAppBar::event(QEvent* e) {
  // Presses that the content does not take (labels, empty space) arrive
  // here and move the window.
  if (_pan.handle(e, _onPanUpdate)) return true;
  return QWidget::event(e);
}

}  // namespace ui::common
