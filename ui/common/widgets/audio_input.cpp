#include "common/widgets/audio_input.h"

#include <QVBoxLayout>

#include "base/engine.h"
#include "base/engine_bindings.h"
#include "base/native_model.h"

namespace ui::common {

namespace {
std::string s8(const QString& s) { return s.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }
constexpr char kSystemSound[] = "System Sound";
constexpr char kAudioInputOption[] = "audio-input";
QString systemSound(const AudioInputCalls& calls) {
  return calls.translate ? translate(calls.translate, kSystemSound) : QString(kSystemSound);
}
}  // namespace

AudioInputCalls engineAudioInputCalls(Engine& engine) {
  auto* e = &engine;
  AudioInputCalls c;
  c.mainGetSoundInputs = [e]() -> QCoro::Task<std::vector<QString>> {
    const std::vector<std::string> names = co_await e->platformFFI().ffiBind().mainGetSoundInputs();
    std::vector<QString> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(q(n));
    co_return out;
  };
  c.mainAudioSupportLoopback = [e] { return e->platformFFI().ffiBind().mainAudioSupportLoopback(); };
  c.getVoiceCallInputDevice = [e](bool isCm) -> QCoro::Task<QString> {
    co_return q(co_await e->platformFFI().ffiBind().getVoiceCallInputDevice(isCm));
  };
  c.setVoiceCallInputDevice = [e](bool isCm, QString device) -> QCoro::Task<> {
    co_await e->platformFFI().ffiBind().setVoiceCallInputDevice(isCm, s8(device));
  };
  c.mainGetOption = [e](QString key) -> QCoro::Task<QString> {
    co_return q(co_await e->platformFFI().ffiBind().mainGetOption(s8(key)));
  };
  c.mainSetOption = [e](QString key, QString value) -> QCoro::Task<> {
    co_await e->platformFFI().ffiBind().mainSetOption(s8(key), s8(value));
  };
  c.translate = engineTranslate(engine);
  c.log = [e](const QString& line) { e->log(line.toStdString()); };
  return c;
}

AudioInput::AudioInput(AudioInputCalls calls, Builder builder, bool isCm, bool isVoiceCall, QWidget* parent)
    : QWidget(parent), _calls(std::move(calls)), _builder(std::move(builder)), _isCm(isCm), _isVoiceCall(isVoiceCall) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  load();
}

AudioInput::~AudioInput() = default;

QCoro::Task<> AudioInput::load() {
  std::weak_ptr<const bool> alive = _alive;
  AudioDevicesInfo info;
  try {
    auto query = getDevicesInfo(_calls, _isCm, _isVoiceCall);
    info = co_await query;
  } catch (const std::exception& e) {
    if (!alive.expired() && _calls.log) _calls.log(QString("Failed to get audio input devices: ") + e.what());
    co_return;
  }
  if (alive.expired()) co_return;
  if (info.devices.empty()) {
    hide();
    co_return;
  }
  AudioInputCalls calls = _calls;
  const bool isCm = _isCm, isVoiceCall = _isVoiceCall;
  auto done = _onDeviceSet;
  auto select = [calls, isCm, isVoiceCall, done](QString device) -> void {
    [](AudioInputCalls calls, QString device, bool isCm, bool isVoiceCall,
       std::shared_ptr<std::function<void()>> done) -> QCoro::Task<> {
      auto set = setDevice(calls, std::move(device), isCm, isVoiceCall);
      co_await set;
      if (*done) (*done)();
    }(calls, std::move(device), isCm, isVoiceCall, done);
  };
  if (_builder) _content = _builder(info.devices, info.current, std::move(select), this);
  if (_content) layout()->addWidget(_content);
}

QCoro::Task<AudioDevicesInfo> AudioInput::getDevicesInfo(AudioInputCalls calls, bool isCm, bool isVoiceCall) {
  AudioDevicesInfo info;
  info.devices = co_await calls.mainGetSoundInputs();
  if (calls.mainAudioSupportLoopback()) info.devices.insert(info.devices.begin(), systemSound(calls));
  auto current = getValue(calls, isCm, isVoiceCall);
  info.current = co_await current;
  co_return info;
}

QCoro::Task<QString> AudioInput::getValue(AudioInputCalls calls, bool isCm, bool isVoiceCall) {
  auto read = getAudioInput(calls, isCm, isVoiceCall);
  const QString value = co_await read;
  co_return value.isEmpty() ? getDefault(calls) : value;
}

QString AudioInput::getDefault(const AudioInputCalls& calls) {
  return calls.mainAudioSupportLoopback() ? systemSound(calls) : QString();
}

QCoro::Task<QString> AudioInput::getAudioInput(AudioInputCalls calls, bool isCm, bool isVoiceCall) {
  if (isVoiceCall) co_return co_await calls.getVoiceCallInputDevice(isCm);
  co_return co_await calls.mainGetOption(kAudioInputOption);
}

QCoro::Task<> AudioInput::setDevice(AudioInputCalls calls, QString device, bool isCm, bool isVoiceCall) {
  if (device == getDefault(calls)) device.clear();
  if (isVoiceCall) {
    co_await calls.setVoiceCallInputDevice(isCm, device);
  } else {
    co_await calls.mainSetOption(kAudioInputOption, device);
  }
}

}  // namespace ui::common
