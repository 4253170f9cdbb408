// CachedPeerData: the state of a session as a window that takes the
// session over sees it, with its JSON text (seven keys, in this order) and
// a strict reader. The permissions are shared with the session's FfiModel,
// so the cache always holds the session's current grants.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <nlohmann/json.hpp>

namespace ui {

using Permissions = std::map<std::string, bool>;

class CachedPeerData {
 public:
  CachedPeerData() : permissions(std::make_shared<Permissions>()) {}

  nlohmann::ordered_json updatePrivacyMode = nlohmann::ordered_json::object();
  nlohmann::ordered_json peerInfo = nlohmann::ordered_json::object();
  nlohmann::ordered_json lastCursorId = nlohmann::ordered_json::object();
  std::shared_ptr<Permissions> permissions;
  bool secure = false;
  bool direct = false;
  std::string streamType;

  std::string toString() const;
  // nullopt, logged as "Failed to parse CachedPeerData: " and the error,
  // when the text is no JSON object or a key is missing or of the wrong type.
  static std::optional<CachedPeerData> fromString(const std::string& text,
                                                  const std::function<void(const QString&)>& log = {});
};

}  // namespace ui
