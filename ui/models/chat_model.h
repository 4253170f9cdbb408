// ChatModel: the session's chat and voice call. Until the chat is built it
// keeps the voice-call status and counts what it is given.
#pragma once

#include <QString>

#include <memory>

namespace ui {

class FFI;
namespace common {
class BlockableOverlayState;
}

enum class VoiceCallStatus { notStarted, waitingForResponse, connected, incoming };

class ChatModel {
 public:
  static constexpr int clientModeID = -1;
  explicit ChatModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) {}
  VoiceCallStatus voiceCallStatus = VoiceCallStatus::notStarted;
  int received = 0;
  void resetClientMode() {}
  void receive(int /*id*/, const QString& /*text*/) { ++received; }
  void onVoiceCallWaiting() { voiceCallStatus = VoiceCallStatus::waitingForResponse; }
  void onVoiceCallStarted() { voiceCallStatus = VoiceCallStatus::connected; }
  void onVoiceCallClosed() { voiceCallStatus = VoiceCallStatus::notStarted; }
  void onVoiceCallIncoming() { voiceCallStatus = VoiceCallStatus::incoming; }
  void close() {}
  void setOverlayState(std::shared_ptr<common::BlockableOverlayState> state) { _overlay = std::move(state); }

 private:
  std::weak_ptr<FFI> _parent;
  std::shared_ptr<common::BlockableOverlayState> _overlay;
};

}  // namespace ui
