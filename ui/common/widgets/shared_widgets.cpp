#include "common/widgets/shared_widgets.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>
#include <optional>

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
  if (_actions.onDebouncedValue) _debouncerSpeed.setValue(_value->value);
}

void TrackpadSpeedWidget::sliderMoved(int position) {
  apply(position * kSpeedStep);
  if (_actions.onTextChanged) _actions.onTextChanged(_field->text());
}

void TrackpadSpeedWidget::fieldEdited(const QString& text) {
  if (_actions.onTextChanged) _actions.onTextChanged(text);
  const auto v = integerText(text);
  if (!v || *v < 10 || *v > 1000) return;
  _value->value = *v;
  placeSlider(*v);
  // A valid typed value is kept like a slider move, so a page that stores
  // on settle does not lose it.
  if (_actions.onDebouncedValue) _debouncerSpeed.setValue(*v);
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

}  // namespace ui::common
