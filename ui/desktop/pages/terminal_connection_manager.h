// TerminalConnectionManager: all terminal tabs of one peer in a window share
// one session. The window's engine holds the sessions and their reference
// counts; the last release closes the session.
#pragma once

#include <memory>
#include <optional>

#include <QString>

namespace ui {

class Engine;
class FFI;

struct TerminalConnectionArgs {
  QString peerId;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<QString> connToken;
  QString loginMethod;
};

class TerminalConnectionManager {
 public:
  // The peer's open session with one more reference, or a new one started.
  static std::shared_ptr<FFI> getConnection(Engine& engine, const TerminalConnectionArgs& args);
  // Gives one reference back; the last one closes the session.
  static void releaseConnection(Engine& engine, const QString& peerId);
  static bool hasConnection(Engine& engine, const QString& peerId);
  static int getTerminalCount(Engine& engine, const QString& peerId);
  // The stored session, closed or not; never creates one.
  static std::shared_ptr<FFI> getExistingConnection(Engine& engine, const QString& peerId);
};

}  // namespace ui
