// What a window engine needs of the host that runs it: the host channels
// (engine to host calls) and the host's device and package information.
// The stand-in host in shims/host implements it; calls and replies between
// engines are always queued, never direct C++ calls.
#pragma once

#include <expected>
#include <functional>

#include <QString>
#include <QUuid>
#include <QVariant>

namespace ui {

// Names of the channels shared by the engines and the host.
inline constexpr const char* kWindowControlChannel = "kelvoran/multi_window_control";
inline constexpr const char* kInterWindowChannel = "kelvoran/multi_window";
inline constexpr const char* kHostChannel = "kelvoran/host";
// Native relative mouse mode: "enableNativeRelativeMouseMode" (answers a
// bool), "disableNativeRelativeMouseMode"; from the host "onMouseDelta".
inline constexpr const char* kRelativeMouseChannel = "kelvoran/relative_mouse";

// A method-channel reply: the value, or an error text.
using MethodResult = std::expected<QVariant, QString>;
using MethodReply = std::function<void(MethodResult)>;

class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // A call from the engine with windowId on a host channel; the reply comes
  // later, queued on the engine's thread.
  virtual void invokeHost(int64_t windowId, const QString& channel, const QString& method, const QVariant& argument,
                          MethodReply reply) = 0;
  virtual std::expected<QString, QString> documentsDirectory() = 0;
  virtual QString computerName() = 0;
  virtual QString systemGuid() = 0;  // empty when the host has none
  virtual QString packageVersion() = 0;
  // Lends the newest frame of a pixel-buffer texture the host made for
  // this window, for the time of `use` (BGRA rows of width x 4 bytes);
  // false when the texture has none.
  virtual bool lendTexture(int64_t textureId, const std::function<void(const uchar* bgra, int width, int height)>& use) {
    return false;
  }
  // A terminal of a session wrote this many bytes of its output into its
  // emulator: the core may send that much more of it, so a flood flows as
  // fast as the window writes it and waits at its source otherwise.
  virtual void terminalOutputTaken(const QUuid& sessionId, int64_t terminalId, int64_t bytes) {}
};

}  // namespace ui
