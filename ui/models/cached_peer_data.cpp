/*
 * Turns a session's cached state into one JSON object and reads it back; the reader stops at the
 * first member that does not fit, so a caller gets a complete state or none.
 */
#include "models/cached_peer_data.h"

#include <stdexcept>

namespace ui {

using Json = nlohmann::ordered_json;

std::string CachedPeerData::toString() const {
  // The grants are copied as they stand at this call, so a later change to the shared map does not
  // show in a text already made.
  Json perms = Json::object();
  for (const auto& [k, v] : *permissions) perms[k] = v;
  Json j = Json::object();
  j["updatePrivacyMode"] = updatePrivacyMode;
  j["peerInfo"] = peerInfo;
  j["lastCursorId"] = lastCursorId;
  j["permissions"] = std::move(perms);
  j["secure"] = secure;
  j["direct"] = direct;
  j["streamType"] = streamType;
  return j.dump();
}

std::optional<CachedPeerData> CachedPeerData::fromString(const std::string& text,
                                                         const std::function<void(const QString&)>& log) {
  // The parser and the checks below all report by throwing; the single catch drops the half-filled
  // data and logs the reason if a log was given.
  try {
    const Json j = Json::parse(text);
    if (!j.is_object()) throw std::invalid_argument("not a JSON object");
    // A null value counts as a missing key. The reference points into j, so it is good only inside
    // this block.
    auto member = [&](const char* key) -> const Json& {
      auto it = j.find(key);
      if (it == j.end() || it->is_null()) throw std::invalid_argument(std::string("missing key ") + key);
      return *it;
    };
    auto object = [&](const char* key) -> const Json& {
      const Json& v = member(key);
      if (!v.is_object()) throw std::invalid_argument(std::string(key) + " is not an object");
      return v;
    };
    auto flag = [&](const char* key) {
      const Json& v = member(key);
      if (!v.is_boolean()) throw std::invalid_argument(std::string(key) + " is not a bool");
      return v.get<bool>();
    };
    CachedPeerData data;
    data.updatePrivacyMode = object("updatePrivacyMode");
    data.peerInfo = object("peerInfo");
    data.lastCursorId = object("lastCursorId");
    // The values go into the map that data's constructor made, so the result shares no grants with
    // the session that wrote the text. Names are not checked, but one value such as 1 instead of
    // true fails the whole text.
    for (const auto& [k, v] : object("permissions").items()) {
      if (!v.is_boolean()) throw std::invalid_argument("permission " + k + " is not a bool");
      (*data.permissions)[k] = v.get<bool>();
    }
    data.secure = flag("secure");
    data.direct = flag("direct");
    const Json& stream = member("streamType");
    if (!stream.is_string()) throw std::invalid_argument("streamType is not a text");
    data.streamType = stream.get<std::string>();
    return data;
  } catch (const std::exception& e) {
    if (log) log(QString("Failed to parse CachedPeerData: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace ui
