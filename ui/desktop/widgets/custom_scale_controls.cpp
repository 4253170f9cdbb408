#include "desktop/widgets/custom_scale_controls.h"

#include <algorithm>
#include <cmath>

#include <QBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVariantAnimation>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"
#include "base/option_helpers.h"
#include "common/common.h"
#include "common/widgets/value_thumb_slider.h"
#include "generated_bridge/bridge_exception.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/canvas_model.h"
#include "models/model.h"

namespace ui {

namespace {

constexpr double kThird = 1.0 / 3.0;
constexpr const char* kPercentKey = "custom_scale_percent";

bridge::KelvoranImpl& bindOf(Engine& engine) { return engine.platformFFI().ffiBind(); }

QString trOf(Engine& engine, const QString& key) {
  return engine.platformFFI().isBound() ? common::translate(common::engineTranslate(engine), key) : key;
}

}  // namespace

double CustomScaleControls::mapPercentToPos(int percent) {
  const double p = std::clamp(percent, kMinPercent, kMaxPercent);
  if (p > 100) return (p - 100) / 900 * (2.0 / 3.0) + kThird;
  return (p - kMinPercent) / 95 * kThird;
}

int CustomScaleControls::mapPosToPercent(double position) {
  if (position <= 0) return kMinPercent;
  if (position >= 1) return kMaxPercent;
  const double p = position <= kThird ? position / kThird * 95 + kMinPercent
                                      : (position - kThird) / (2.0 / 3.0) * 900 + 100;
  return std::clamp(static_cast<int>(std::lround(p)), kMinPercent, kMaxPercent);
}

double CustomScaleControls::snapNormalizedPos(double position) {
  // Inclusive, also for a position that is 1/3 +- 0.006 up to rounding.
  if (std::abs(position - kThird) <= kSnapDistance + 1e-12) return kThird;
  return std::clamp(position, 0.0, 1.0);
}

CustomScaleControls::CustomScaleControls(std::shared_ptr<FFI> ffi, std::function<void(int)> onChanged,
                                         std::function<void()> shown)
    : _ffi(ffi),
      _engine(&ffi->engine()),
      _onChanged(std::move(onChanged)),
      _shown(std::move(shown)),
      _debouncerScale(ffi->engine().scheduler(), kDebounceMs, 100, [this](const int& percent) { applyScale(percent); }) {}

CustomScaleControls::~CustomScaleControls() = default;

void CustomScaleControls::log(const QString& line) const { _engine->log(line.toStdString()); }

void CustomScaleControls::show(int percent, double position) {
  _scaleValue = percent;
  _sliderPosition = position;
  if (_shown) _shown();
}

QCoro::Task<> CustomScaleControls::read() {
  auto ffi = _ffi.lock();
  if (!ffi) co_return;
  std::weak_ptr<const bool> alive = _alive;
  Engine* engine = _engine;
  const QUuid sid = ffi->sessionId;
  ffi.reset();
  try {
    auto reading = bindOf(*engine).sessionGetUiOption(sid, kPercentKey);
    const auto stored = co_await reading;
    if (alive.expired()) co_return;
    const int percent =
        common::parseCustomScalePercent(stored ? std::optional(QString::fromStdString(*stored)) : std::nullopt);
    show(percent, mapPercentToPos(percent));
  } catch (const std::exception& e) {
    engine->log(std::string("[CustomScale] Failed to get initial value: ") + e.what());
  }
}

void CustomScaleControls::nudgeScale(int delta) {
  const int percent = std::clamp(_scaleValue + delta, kMinPercent, kMaxPercent);
  show(percent, mapPercentToPos(percent));
  if (_onChanged) _onChanged(percent);
  _debouncerScale.setValue(percent);
}

void CustomScaleControls::onSliderChanged(double position) {
  const double snapped = snapNormalizedPos(position);
  const int percent = mapPosToPercent(snapped);
  if (percent == _scaleValue && snapped == _sliderPosition) return;
  show(percent, snapped);
  if (_onChanged) _onChanged(percent);
  _debouncerScale.setValue(percent);
}

QCoro::Task<> CustomScaleControls::applyScale(int percent) {
  const int p = common::clampCustomScalePercent(percent);
  show(p, _sliderPosition);
  auto ffi = _ffi.lock();
  if (!ffi) co_return;
  std::weak_ptr<FFI> weak = ffi;
  std::weak_ptr<const bool> alive = _alive;
  Engine* engine = _engine;
  const QUuid sid = ffi->sessionId;
  ffi.reset();
  auto& bind = bindOf(*engine);
  try {
    auto storing = bind.sessionSetUiOption(sid, kPercentKey, std::to_string(p));
    co_await storing;
    auto reading = bind.sessionGetViewStyle(sid);
    const auto style = co_await reading;
    if (style.value_or(std::string()) != "custom") {
      auto switching = bind.sessionSetViewStyle(sid, "custom");
      co_await switching;
    }
  } catch (const std::exception& e) {
    engine->log(std::string("[CustomScale] Apply failed: ") + e.what());
    co_return;
  }
  ffi = weak.lock();
  if (!ffi) co_return;
  // The canvas reads the percent back; the change is reported once it rescaled.
  ffi->canvasModel->updateViewStyle(true, [this, alive, p] {
    if (!alive.expired() && _onChanged) _onChanged(p);
  });
}

CustomScaleMenuControls::CustomScaleMenuControls(std::shared_ptr<FFI> ffi, std::function<void(int)> onChanged,
                                                 QWidget* parent)
    : QWidget(parent) {
  setObjectName("customScaleControls");
  Engine& engine = ffi->engine();
  _sliderLabel = trOf(engine, "Custom scale slider");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(0);
  auto iconButton = [&](const QString& glyph, const QString& tooltip, const char* name) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setText(glyph);
    b->setToolTip(trOf(engine, tooltip));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(16, 16));
    b->setMinimumSize(28, 28);
    return b;
  };
  _decrease = iconButton(QString::fromUtf8("\u2212"), "Decrease", "customScaleDecrease");
  // The knob shows the percent itself: a nudge moves by less than a step.
  auto knob = [this](int step) {
    const int percent = _controls ? _controls->scaleValue()
                                  : CustomScaleControls::mapPosToPercent(double(step) / CustomScaleControls::kSliderDivisions);
    return QString::number(percent) + "%";
  };
  _slider = new common::ValueThumbSlider(0, CustomScaleControls::kSliderDivisions, "%", knob, this);
  _slider->setMinimumWidth(180);
  _slider->setObjectName("customScaleSlider");
  _slider->setFocusPolicy(Qt::NoFocus);
  _slider->setAccessibleName(_sliderLabel);
  _increase = iconButton("+", "Increase", "customScaleIncrease");
  row->addWidget(_decrease);
  row->addWidget(_slider, 1);
  row->addWidget(_increase);
  _controls = std::make_unique<CustomScaleControls>(ffi, std::move(onChanged), [this] { refresh(); });
  QObject::connect(_decrease, &QToolButton::clicked, this, [this] { _controls->nudgeScale(-1); });
  QObject::connect(_increase, &QToolButton::clicked, this, [this] { _controls->nudgeScale(1); });
  QObject::connect(_slider, &QSlider::valueChanged, this, [this](int v) {
    _controls->onSliderChanged(double(v) / CustomScaleControls::kSliderDivisions);
  });
  refresh();
  _controls->read();
}

void CustomScaleMenuControls::growIn() {
  const int full = sizeHint().height();
  setMaximumHeight(0);
  auto* grow = new QVariantAnimation(this);
  grow->setDuration(kGrowMs);
  grow->setEasingCurve(QEasingCurve::OutCubic);
  grow->setStartValue(0);
  grow->setEndValue(full);
  // The menu around lays itself out again as the row grows.
  QObject::connect(grow, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& h) { setMaximumHeight(h.toInt()); });
  QObject::connect(grow, &QVariantAnimation::finished, this, [this] { setMaximumHeight(QWIDGETSIZE_MAX); });
  grow->start(QAbstractAnimation::DeleteWhenStopped);
}

void CustomScaleMenuControls::refresh() {
  const int step = static_cast<int>(std::lround(_controls->sliderPosition() * CustomScaleControls::kSliderDivisions));
  if (_slider->value() != step) {
    const QSignalBlocker quiet(_slider);
    _slider->setValue(step);
  }
  _slider->setAccessibleDescription(QString::number(_controls->scaleValue()) + "%");
  _slider->update();
}

}  // namespace ui
