// AudioInput: the chooser of the sound input device. It reads the devices
// the core offers ("System Sound" first when the core can capture the
// system's own sound), the current device - for a voice call the call's
// input, otherwise the option "audio-input" - and hands them to a builder,
// which draws them and selects a device through setDevice.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include "common/common.h"

namespace ui {
class Engine;
}

namespace ui::common {

// The core's calls the chooser makes.
struct AudioInputCalls {
  std::function<QCoro::Task<std::vector<QString>>()> mainGetSoundInputs;
  std::function<bool()> mainAudioSupportLoopback;
  std::function<QCoro::Task<QString>(bool isCm)> getVoiceCallInputDevice;
  std::function<QCoro::Task<>(bool isCm, QString device)> setVoiceCallInputDevice;
  std::function<QCoro::Task<QString>(QString key)> mainGetOption;
  std::function<QCoro::Task<>(QString key, QString value)> mainSetOption;
  CoreTranslate translate;
  std::function<void(const QString&)> log;
};
AudioInputCalls engineAudioInputCalls(Engine& engine);

struct AudioDevicesInfo {
  std::vector<QString> devices;
  QString current;
};

class AudioInput : public QWidget {
 public:
  using Builder = std::function<QWidget*(const std::vector<QString>& devices, const QString& current,
                                         std::function<void(QString device)> setDevice, QWidget* parent)>;

  // Starts reading the devices at once; until they arrive (and when the
  // query fails) the chooser is an empty box, with no device it is hidden.
  AudioInput(AudioInputCalls calls, Builder builder, bool isCm, bool isVoiceCall, QWidget* parent = nullptr);
  ~AudioInput() override;

  // What the builder made, once the devices arrived.
  QWidget* content() const { return _content; }
  // Runs after a device chosen through the builder's action is stored.
  void setOnDeviceSet(std::function<void()> done) { *_onDeviceSet = std::move(done); }

  static QCoro::Task<AudioDevicesInfo> getDevicesInfo(AudioInputCalls calls, bool isCm, bool isVoiceCall);
  static QCoro::Task<QString> getValue(AudioInputCalls calls, bool isCm, bool isVoiceCall);
  static QString getDefault(const AudioInputCalls& calls);
  static QCoro::Task<QString> getAudioInput(AudioInputCalls calls, bool isCm, bool isVoiceCall);
  // The default device ("System Sound") is stored as the empty text.
  static QCoro::Task<> setDevice(AudioInputCalls calls, QString device, bool isCm, bool isVoiceCall);

 private:
  QCoro::Task<> load();

  AudioInputCalls _calls;
  Builder _builder;
  bool _isCm;
  bool _isVoiceCall;
  QWidget* _content = nullptr;
  std::shared_ptr<std::function<void()>> _onDeviceSet = std::make_shared<std::function<void()>>();
  std::shared_ptr<const bool> _alive = std::make_shared<const bool>(true);
};

}  // namespace ui::common
