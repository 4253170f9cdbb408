#include "desktop/pages/terminal_connection_manager.h"

#include <map>

#include "base/engine.h"
#include "base/object_registry.h"
#include "models/model.h"

namespace ui {

namespace {

// The window's shared terminal sessions, kept in its registry.
struct TerminalConnections {
  std::map<QString, std::shared_ptr<FFI>> connections;
  std::map<QString, int> counts;
};

constexpr const char* kConnectionsTag = "terminal_connections";

TerminalConnections& connectionsOf(Engine& engine) {
  auto& registry = engine.registry();
  auto found = registry.tryFind<TerminalConnections>(kConnectionsTag);
  if (!found) found = registry.put(kConnectionsTag, std::make_shared<TerminalConnections>());
  return *found;
}

// Read-only look-ups register nothing.
const TerminalConnections* existingConnectionsOf(Engine& engine) {
  return engine.registry().tryFind<TerminalConnections>(kConnectionsTag).get();
}

void log(Engine& engine, const QString& line) { engine.log(line.toStdString()); }

}  // namespace

std::shared_ptr<FFI> TerminalConnectionManager::getConnection(Engine& engine, const TerminalConnectionArgs& args) {
  auto& c = connectionsOf(engine);
  const QString& peer = args.peerId;
  auto it = c.connections.find(peer);
  if (it != c.connections.end() && !it->second->closed) {
    const int count = ++c.counts[peer];
    log(engine, QString("[TerminalConnectionManager] Reusing existing connection for peer %1. Reference count: %2")
                    .arg(peer)
                    .arg(count));
    return it->second;
  }
  log(engine, "[TerminalConnectionManager] Creating new terminal connection for peer " + peer);
  auto ffi = FFI::create(engine);
  FfiStartArgs start;
  start.id = peer;
  start.password = args.password;
  start.isSharedPassword = args.isSharedPassword;
  start.forceRelay = args.forceRelay;
  start.connToken = args.connToken;
  start.loginMethod = args.loginMethod;
  start.isTerminal = true;
  ffi->start(std::move(start));
  c.connections[peer] = ffi;
  c.counts[peer] = 1;
  engine.registry().put("terminal_" + peer, ffi);
  log(engine, QString("[TerminalConnectionManager] New connection created. Total connections: %1").arg(c.connections.size()));
  return ffi;
}

void TerminalConnectionManager::releaseConnection(Engine& engine, const QString& peerId) {
  auto& c = connectionsOf(engine);
  auto count = c.counts.find(peerId);
  const int n = count == c.counts.end() ? 0 : count->second;
  log(engine, QString("[TerminalConnectionManager] Releasing connection for peer %1. Current ref count: %2").arg(peerId).arg(n));
  if (n > 1) {
    count->second = n - 1;
    log(engine, QString("[TerminalConnectionManager] Connection still in use. New ref count: %1").arg(n - 1));
    return;
  }
  auto it = c.connections.find(peerId);
  if (it == c.connections.end()) return;
  log(engine, "[TerminalConnectionManager] Closing connection for peer " + peerId + " (last reference)");
  auto ffi = it->second;
  c.connections.erase(it);
  c.counts.erase(peerId);
  engine.registry().remove<FFI>("terminal_" + peerId);
  ffi->close();  // not waited for
}

bool TerminalConnectionManager::hasConnection(Engine& engine, const QString& peerId) {
  auto ffi = getExistingConnection(engine, peerId);
  return ffi && !ffi->closed;
}

int TerminalConnectionManager::getTerminalCount(Engine& engine, const QString& peerId) {
  const auto* c = existingConnectionsOf(engine);
  if (!c) return 0;
  auto it = c->counts.find(peerId);
  return it == c->counts.end() ? 0 : it->second;
}

std::shared_ptr<FFI> TerminalConnectionManager::getExistingConnection(Engine& engine, const QString& peerId) {
  const auto* c = existingConnectionsOf(engine);
  if (!c) return nullptr;
  auto it = c->connections.find(peerId);
  return it == c->connections.end() ? nullptr : it->second;
}

}  // namespace ui
