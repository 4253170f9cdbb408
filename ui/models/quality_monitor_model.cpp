#include "models/quality_monitor_model.h"

#include <QPointer>
#include <QStringList>

#include "base/engine.h"
#include "base/helpers.h"
#include "base/native_model.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;

// The text of a present, non-empty key; throws on a value that is not text.
std::optional<QString> present(const Json& evt, const char* key) {
  auto it = evt.find(key);
  if (it == evt.end()) return std::nullopt;
  const std::string v = it->get<std::string>();
  if (v.empty()) return std::nullopt;
  return QString::fromStdString(v);
}

bool noFrames(const QString& fps) {
  for (QChar c : fps)
    if (c != ' ' && c != '0') return false;
  return true;
}

}  // namespace

void QualityMonitorModel::updateQualityStatus(const Json& evt) {
  QualityMonitorData next = _data;
  try {
    if (auto v = present(evt, "speed")) next.speed = v;
    if (auto v = present(evt, "fps")) {
      const Json fps = Json::parse(v->toStdString());
      if (!fps.is_object()) throw std::invalid_argument("fps is not an object");
      auto entry = [&fps](int index) -> std::optional<QString> {
        auto it = fps.find(std::to_string(index));
        if (it == fps.end()) return std::nullopt;
        return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
      };
      auto ffi = _parent.lock();
      if (!ffi) {
        next.fps.reset();
      } else if (const int current = ffi->ffiModel->pi.currentDisplay; current != -1) {
        if (auto e = entry(current)) next.fps = e;
      } else if (!fps.empty()) {
        QStringList all;
        const int count = static_cast<int>(ffi->ffiModel->pi.displays.size());
        for (int i = 0; i < count; ++i) all << entry(i).value_or("0");
        next.fps = all.join(' ');
      }
    }
    if (auto v = present(evt, "delay")) next.delay = v;
    if (auto v = present(evt, "target_bitrate")) next.targetBitrate = v;
    if (auto v = present(evt, "codec_format")) next.codecFormat = v;
    if (auto v = present(evt, "chroma")) next.chroma = v;
  } catch (const std::exception&) {
    return;  // dropped quietly, nothing changed
  }
  _data = std::move(next);
  emit changed();
}

void QualityMonitorModel::checkShowQualityMonitor(const QUuid& sessionId) {
  auto ffi = _parent.lock();
  if (!ffi) return;
  QPointer<QualityMonitorModel> self = this;
  ffi->engine().platformFFI().ffiBind().sessionGetToggleOption(sessionId, "show-quality-monitor").then(
      [self](const auto& answer) {
        if (!self) return;
        const bool on = !answer.hasError() && answer.value().value_or(false);
        if (on == self->_show) return;
        self->_show = on;
        emit self->changed();
      });
}

std::vector<QualityRow> qualityRows(const QualityMonitorData& d) {
  auto or_ = [](const std::optional<QString>& v) { return v.value_or("-"); };
  QString delay = "-";
  if (d.delay) delay = (d.fps && noFrames(*d.fps) ? QString("0") : *d.delay) + "ms";
  return {{"Speed", or_(d.speed)},
          {"FPS", or_(d.fps)},
          {"Delay", delay},
          {"Target Bitrate", or_(d.targetBitrate) + "kb"},
          {"Codec", or_(d.codecFormat)},
          {"Chroma", or_(d.chroma)}};
}

QCoro::Task<> RecordingModel::toggle() {
  std::weak_ptr<FFI> weak = _parent;
  auto ffi = weak.lock();
  if (!ffi) co_return;
  const bool requested = !start;
  Engine* engine = &ffi->engine();
  const QUuid sid = ffi->sessionId;
  if (requested) {
    const int current = ffi->ffiModel->pi.currentDisplay;
    const int count = static_cast<int>(ffi->ffiModel->pi.displays.size());
    ffi.reset();
    common::SessionRefresh refresh = [engine](QString id, int display) -> QCoro::Task<> {
      co_await engine->platformFFI().ffiBind().sessionRefresh(QUuid(id), static_cast<uintptr_t>(display));
    };
    auto refreshed = common::sessionRefreshVideo(refresh, sid.toString(QUuid::WithoutBraces), current, count);
    co_await refreshed;
    if (weak.expired()) co_return;
  }
  ffi.reset();
  auto recorded = engine->platformFFI().ffiBind().sessionRecordScreen(sid, requested);
  co_await recorded;
}

void RecordingModel::updateStatus(bool recording) {
  start = recording;
  emit changed();
}

}  // namespace ui
