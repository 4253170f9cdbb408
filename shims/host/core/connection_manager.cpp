#include "connection_manager.h"

#include <mutex>

#include "core_areas.h"

namespace stand_in::core {

namespace {

std::mutex mutex;
nlohmann::json clients = nlohmann::json::array();

size_t listedCount() {
  std::lock_guard lock(mutex);
  return clients.is_array() ? clients.size() : 0;
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "cm_get_clients_state") return str(cmClients().dump());
  if (call == "cm_get_clients_length") return i64(static_cast<int64_t>(listedCount()));
  if (call == "cm_check_clients_length") {
    // Nothing when the window holds as many clients as the core.
    const auto it = args.find("length");
    const size_t count = listedCount();
    if (it != args.end() && it->is_number_integer() && it->get<int64_t>() == static_cast<int64_t>(count)) return null();
    return str(std::to_string(count));
  }
  return std::nullopt;
}

// A link the connection manager passed on goes to the main window.
void afterReply(const std::string& call, const Args& args) {
  if (call == "send_url_scheme")
    postGlobalEvent(nlohmann::json{{"name", "on_url_scheme_received"}, {"url", args["url"]}}.dump(), "main");
}

void resetArea() { setCmClients(nlohmann::json::array()); }

}  // namespace

void setCmClients(nlohmann::json list) {
  std::lock_guard lock(mutex);
  clients = std::move(list);
}

nlohmann::json cmClients() {
  std::lock_guard lock(mutex);
  return clients;
}

void addCmClient(const nlohmann::json& client) {
  {
    std::lock_guard lock(mutex);
    if (!clients.is_array()) clients = nlohmann::json::array();
    clients.push_back(client);
  }
  postGlobalEvent(nlohmann::json{{"name", "add_connection"}, {"client", client.dump()}}.dump(), "cm");
}

void removeCmClient(int id, bool close) {
  {
    std::lock_guard lock(mutex);
    if (clients.is_array())
      for (auto it = clients.begin(); it != clients.end(); ++it)
        if (it->is_object() && it->value("id", -1) == id) {
          clients.erase(it);
          break;
        }
  }
  postGlobalEvent(
      nlohmann::json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}}.dump(),
      "cm");
}

const Area kConnectionManagerArea{.answer = answer, .afterReply = afterReply, .reset = resetArea};

}  // namespace stand_in::core
