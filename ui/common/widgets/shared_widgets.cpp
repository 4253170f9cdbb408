#include "common/widgets/shared_widgets.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/resizable_side_panel.h"

namespace ui::common {

namespace {
constexpr int kSpeedStep = 10;

std::optional<int> integerText(const QString& text) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return std::nullopt;
  return v;
}
}  // namespace

TrackpadSpeedWidget::TrackpadSpeedWidget(std::shared_ptr<SimpleWrapper<int>> value, Scheduler& scheduler,
                                         Actions actions, QWidget* parent)
    : QWidget(parent),
      _value(value ? std::move(value) : std::make_shared<SimpleWrapper<int>>(100)),
      _actions(std::move(actions)),
      _debouncerSpeed(scheduler, kDebounceMs, _value->value, [this](const int& v) {
        if (_actions.onDebouncedValue) _actions.onDebouncedValue(v);
      }) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);

  // Positions 1..100 stand for 10..1000, so the slider stops only at
  // multiples of 10.
  _slider = new QSlider(Qt::Horizontal, this);
  _slider->setObjectName("trackpadSpeedSlider");
  _slider->setRange(1, 100);
  _slider->setSingleStep(1);
  _slider->setPageStep(1);
  row->addWidget(_slider, 3);

  auto* right = new QWidget(this);
  auto* rightRow = new QHBoxLayout(right);
  rightRow->setContentsMargins(0, 0, 0, 0);
  _field = new QLineEdit(right);
  _field->setObjectName("trackpadSpeedField");
  _field->setFixedWidth(56);
  QFont f = _field->font();
  f.setPixelSize(13);
  _field->setFont(f);
  _field->setAlignment(Qt::AlignCenter);
  _field->setInputMethodHints(Qt::ImhDigitsOnly);
  auto* percent = new QLabel("%", right);
  QFont pf = percent->font();
  pf.setPixelSize(15);
  percent->setFont(pf);
  rightRow->addWidget(_field);
  rightRow->addWidget(percent);
  rightRow->addStretch(1);
  row->addWidget(right, 1);

  connect(_slider, &QSlider::valueChanged, this, [this](int p) { sliderMoved(p); });
  connect(_field, &QLineEdit::textEdited, this, [this](const QString& t) { fieldEdited(t); });
  connect(_field, &QLineEdit::returnPressed, this, [this] { fieldSubmitted(); });
  refresh();
}

void TrackpadSpeedWidget::refresh() {
  placeSlider(_value->value);
  if (_field->text().isEmpty()) _field->setText(QString::number(_value->value));
}

void TrackpadSpeedWidget::showEvent(QShowEvent* e) {
  refresh();
  QWidget::showEvent(e);
}

void TrackpadSpeedWidget::placeSlider(int v) {
  const QSignalBlocker block(_slider);
  _slider->setValue(static_cast<int>(std::lround(v / double(kSpeedStep))));
}

void TrackpadSpeedWidget::apply(int v) {
  _value->value = clampTrackpadSpeed(v);
  _field->setText(QString::number(_value->value));
  placeSlider(_value->value);
  // The same value again (Enter pressed twice) is not stored again.
  if (_actions.onDebouncedValue && _value->value != _debouncerSpeed.value()) _debouncerSpeed.setValue(_value->value);
}

void TrackpadSpeedWidget::sliderMoved(int position) {
  apply(position * kSpeedStep);
  if (_actions.onTextChanged) _actions.onTextChanged(_field->text());
}

void TrackpadSpeedWidget::fieldEdited(const QString& text) {
  if (_actions.onTextChanged) _actions.onTextChanged(text);
  const auto v = integerText(text);
  if (!v || *v < 10 || *v > 1000) return;
  // The slider follows; nothing is stored until Enter commits the text.
  _value->value = *v;
  placeSlider(*v);
}

void TrackpadSpeedWidget::fieldSubmitted() {
  const QString text = _field->text();
  if (_actions.onSubmitted) {
    _actions.onSubmitted(text);
    return;
  }
  if (_actions.onTextChanged) return;
  if (const auto v = integerText(text)) apply(*v);
}

void AnimationClock::restart() {
  _start = _s.nowMs();
  tick();
}

double AnimationClock::progress() const {
  if (_start < 0 || _ms <= 0) return 1;
  return std::clamp(double(_s.nowMs() - _start) / _ms, 0.0, 1.0);
}

void AnimationClock::tick() {
  if (_onTick) _onTick();
  if (progress() < 1) _timer.start(16, [this] { tick(); });
}

namespace {

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  auto mix = [t](double x, double y) { return static_cast<int>(std::lround(x + (y - x) * t)); };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                mix(a.alpha(), b.alpha()));
}

// The icon's shape filled with one colour.
QPixmap tinted(const QIcon& icon, int size, const QColor& color, qreal dpr) {
  QPixmap pm = icon.pixmap(QSize(size, size), dpr);
  if (pm.isNull()) return pm;
  QPainter p(&pm);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pm.rect(), color);
  return pm;
}

bool inside(const QWidget* w, QMouseEvent* e) { return w->rect().contains(e->position().toPoint()); }

}  // namespace

ActionIcon::ActionIcon(Options options, const CoreTranslate& tr, Scheduler& scheduler, const TabbarTheme& theme,
                       QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _theme(theme) {
  setFixedSize(_o.boxSize, _o.boxSize);
  setAttribute(Qt::WA_Hover);
  const QString text = _o.message.isEmpty() ? QString() : translate(tr, _o.message);
  _tip = new DelayedToolTip(this, scheduler, text, kTooltipMs);
  if (_o.onTap) setCursor(Qt::PointingHandCursor);
}

void ActionIcon::setTheme(const TabbarTheme& theme) {
  _theme = theme;
  update();
}

QColor ActionIcon::iconColor() const {
  if (!_o.onTap) return QColor::fromRgba(kIdleGrey);
  if (_o.isClose && hovered()) return QColor(Qt::white);
  return _theme.unselectedIcon;
}

QColor ActionIcon::background() const {
  if (!_o.onTap || !hovered()) return QColor(Qt::transparent);
  return _o.isClose ? QColor::fromRgba(kCloseHover) : _theme.actionHover;
}

void ActionIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), background());
  const QPixmap pm = tinted(_o.icon, _o.iconSize, iconColor(), devicePixelRatioF());
  if (pm.isNull()) return;
  const QRect at((width() - _o.iconSize) / 2, (height() - _o.iconSize) / 2, _o.iconSize, _o.iconSize);
  p.drawPixmap(at, pm);
}

void ActionIcon::enterEvent(QEnterEvent* e) {
  _hovered.set(true);
  update();
  QWidget::enterEvent(e);
}

void ActionIcon::leaveEvent(QEvent* e) {
  _hovered.set(false);
  update();
  QWidget::leaveEvent(e);
}

void ActionIcon::mousePressEvent(QMouseEvent* e) {
  if (!_o.onTap || e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  _down = true;
  if (_o.onTapDown) _o.onTapDown();
}

void ActionIcon::mouseReleaseEvent(QMouseEvent* e) {
  if (!_down || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  _down = false;
  if (inside(this, e) && _o.onTap) _o.onTap();
}

MenuButton::MenuButton(Options options, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _from(_o.color), _anim(scheduler, kColorMs, [this] { update(); }) {
  setAttribute(Qt::WA_Hover);
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(_o.padding);
  if (_o.icon) {
    _o.icon->setParent(this);
    _o.icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->addWidget(_o.icon, 0, Qt::AlignCenter);
  }
  _tip = new DelayedToolTip(this, scheduler, _o.tooltip, kTooltipMs);
  setCursor(Qt::PointingHandCursor);
}

QColor MenuButton::currentColor() const {
  return lerpColor(_from, _hovered ? _o.hoverColor : _o.color, _anim.progress());
}

void MenuButton::setHovered(bool h) {
  if (h == _hovered) return;
  _from = currentColor();
  _hovered = h;
  _anim.restart();
}

void MenuButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(currentColor());
  p.drawRoundedRect(QRectF(rect()).marginsRemoved(QMarginsF(_o.padding)), 8, 8);
}

void MenuButton::enterEvent(QEnterEvent* e) {
  setHovered(true);
  QWidget::enterEvent(e);
}

void MenuButton::leaveEvent(QEvent* e) {
  setHovered(false);
  QWidget::leaveEvent(e);
}

void MenuButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  _down = true;
}

void MenuButton::mouseReleaseEvent(QMouseEvent* e) {
  if (!_down || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  _down = false;
  if (inside(this, e) && _o.onPressed) _o.onPressed();
}

namespace {

// Taps its widget on Space or Enter, ahead of the widget's own key handling
// (a button's Space would otherwise click it on release as well).
class KeyTap : public QObject {
 public:
  KeyTap(QWidget* w, std::function<void()> onTap) : QObject(w), _onTap(std::move(onTap)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* e = static_cast<QKeyEvent*>(event);
    const bool tap = e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (!tap || (e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    if (!e->isAutoRepeat() && _onTap) {
      // A copy: the tap may take the widget, and this filter with it, away.
      auto onTap = _onTap;
      onTap();
    }
    return true;  // a held key taps once
  }

 private:
  std::function<void()> _onTap;
};

}  // namespace

void tapWithKeys(QWidget* w, std::function<void()> onTap) {
  w->setFocusPolicy(Qt::StrongFocus);
  w->installEventFilter(new KeyTap(w, std::move(onTap)));
}

FixedWidthButton::FixedWidthButton(std::function<void()> onTap, const QString& label, const CoreTranslate& tr,
                                   QWidget* parent)
    : QWidget(parent), _onTap(std::move(onTap)), _text(translate(tr, label)) {
  setAttribute(Qt::WA_Hover);
  // The largest size from 20 down to 12 at which the label fits.
  const int room = kWidth - 2 * kPadding;
  QFont f = font();
  for (_fontPx = kMaxFont; _fontPx > kMinFont; --_fontPx) {
    f.setPixelSize(_fontPx);
    if (QFontMetrics(f).horizontalAdvance(_text) <= room) break;
  }
  f.setPixelSize(_fontPx);
  setFont(f);
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
  tapWithKeys(this, [this] {
    if (_onTap) _onTap();
  });
}

QSize FixedWidthButton::sizeHint() const {
  const QRect r = fontMetrics().boundingRect(QRect(0, 0, kWidth - 2 * kPadding, 10000),
                                             Qt::AlignCenter | Qt::TextWordWrap, _text);
  return {kWidth, r.height() + 2 * kPadding};
}

QColor FixedWidthButton::background() const {
  return pressed() ? QColor::fromRgba(kAccent) : QColor(Qt::transparent);
}

QColor FixedWidthButton::border() const {
  if (pressed()) return QColor::fromRgba(kAccent);
  return hovered() ? QColor::fromRgba(0xFF999999) : QColor(Qt::white);
}

void FixedWidthButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int w = borderWidth();
  p.setPen(QPen(border(), w));
  p.setBrush(background());
  p.drawRoundedRect(QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0), 10, 10);
  p.setPen(Qt::white);
  p.drawText(rect().adjusted(kPadding, kPadding, -kPadding, -kPadding), Qt::AlignCenter | Qt::TextWordWrap, _text);
}

void FixedWidthButton::enterEvent(QEnterEvent* e) {
  _hovered.set(true);
  update();
  QWidget::enterEvent(e);
}

void FixedWidthButton::leaveEvent(QEvent* e) {
  _hovered.set(false);
  update();
  QWidget::leaveEvent(e);
}

void FixedWidthButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  _pressed.set(true);
  update();
}

void FixedWidthButton::mouseReleaseEvent(QMouseEvent* e) {
  if (!pressed() || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  _pressed.set(false);
  update();
  // A release outside the button cancels the tap.
  if (inside(this, e) && _onTap) _onTap();
}

void FixedWidthButton::focusInEvent(QFocusEvent* e) {
  update();
  QWidget::focusInEvent(e);
}

void FixedWidthButton::focusOutEvent(QFocusEvent* e) {
  update();
  QWidget::focusOutEvent(e);
}

AnimatedRotationWidget::AnimatedRotationWidget(Options options, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), _o(std::move(options)), _anim(scheduler, kTurnMs, [this] { update(); }) {
  setFixedSize(_o.iconSize, _o.iconSize);
  setAttribute(Qt::WA_Hover);
  if (!_o.tooltip.isEmpty()) _tip = new DelayedToolTip(this, scheduler, _o.tooltip);
  setCursor(Qt::PointingHandCursor);
  // A stop of Tab: Space or Enter turns it as a click does.
  tapWithKeys(this, [this] {
    if (isVisible()) turn();
  });
}

void AnimatedRotationWidget::turn() {
  _fromTurns = shownTurns();
  _turns += 1;
  _anim.restart();
  if (_o.onPressed) _o.onPressed();
}

double AnimatedRotationWidget::shownTurns() const { return _fromTurns + (_turns - _fromTurns) * _anim.progress(); }

void AnimatedRotationWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (hasFocus()) {
    // The focus: a ring in the accent colour, which does not turn.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    p.restore();
  }
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(360.0 * shownTurns());
  p.translate(-width() / 2.0, -height() / 2.0);
  if (!_o.tinted) {
    _o.icon.paint(&p, rect());
    return;
  }
  const qreal ratio = devicePixelRatioF();
  QPixmap pm = _o.icon.pixmap(size(), ratio);
  {
    QPainter tint(&pm);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(pm.rect(), palette().color(QPalette::WindowText));
  }
  const QSize shown = pm.deviceIndependentSize().toSize();
  p.drawPixmap(QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown), pm);
}

void AnimatedRotationWidget::enterEvent(QEnterEvent* e) {
  if (_o.onHover) _o.onHover(true);
  QWidget::enterEvent(e);
}

void AnimatedRotationWidget::leaveEvent(QEvent* e) {
  if (_o.onHover) _o.onHover(false);
  QWidget::leaveEvent(e);
}

void AnimatedRotationWidget::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  _down = true;
}

void AnimatedRotationWidget::mouseReleaseEvent(QMouseEvent* e) {
  if (!_down || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  _down = false;
  if (!inside(this, e) || !isVisible()) return;
  turn();
}

DraggableDivider::DraggableDivider(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options)) {
  if (_o.axis == Qt::Vertical)
    setFixedWidth(_o.thickness + _o.padding.left() + _o.padding.right());
  else
    setFixedHeight(_o.thickness + _o.padding.top() + _o.padding.bottom());
  setCursor(Qt::SizeHorCursor);
}

void DraggableDivider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect().marginsRemoved(_o.padding);
  if (_o.axis == Qt::Vertical)
    p.fillRect(QRect(r.left(), r.top(), _o.thickness, r.height()), _o.color);
  else
    p.fillRect(QRect(r.left(), r.top(), r.width(), _o.thickness), _o.color);
}

void DraggableDivider::mousePressEvent(QMouseEvent* e) {
  _down = true;
  _lastX = e->globalPosition().x();
}

void DraggableDivider::mouseMoveEvent(QMouseEvent* e) {
  if (!_down || e->buttons() == Qt::NoButton) return;
  const double x = e->globalPosition().x();
  const double dx = x - _lastX;
  _lastX = x;
  if (dx != 0 && _o.onPointerMove) _o.onPointerMove(dx);
}

void DraggableDivider::mouseReleaseEvent(QMouseEvent* e) {
  if (e->buttons() == Qt::NoButton) _down = false;
}

WidgetOP::WidgetOP(QString provider, QString label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _provider(std::move(provider)) {
  auto* box = new QHBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  _button = new QPushButton(QString(label).replace('&', "&&"), this);
  _button->setObjectName("widgetOP_" + _provider);
  box->addWidget(_button);
  QObject::connect(_button, &QPushButton::clicked, this, [fn = std::move(onTap)] {
    if (fn) fn();
  });
}

}  // namespace ui::common
