#include "connection_manager.h"

#include <fstream>
#include <mutex>

#include "core_areas.h"
#include "live.h"

namespace stand_in::core {

namespace {

std::mutex mutex;
nlohmann::json clients = nlohmann::json::array();
double clickTime = 0;

// The client of that ID leaves the list (the lock held).
void eraseClient(int id) {
  if (!clients.is_array()) return;
  for (auto it = clients.begin(); it != clients.end(); ++it)
    if (it->is_object() && it->value("id", -1) == id) {
      clients.erase(it);
      return;
    }
}

size_t listedCount() {
  std::lock_guard lock(mutex);
  return clients.is_array() ? clients.size() : 0;
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "cm_get_clients_state") return str(cmClients().dump());
  if (call == "cm_get_clients_length") return i64(static_cast<int64_t>(listedCount()));
  if (call == "cm_get_click_time") {
    std::lock_guard lock(mutex);
    return f64(clickTime);
  }
  if (call == "cm_check_clients_length") {
    // Nothing when the window holds as many clients as the core.
    const auto it = args.find("length");
    const size_t count = listedCount();
    if (it != args.end() && it->is_number_integer() && it->get<int64_t>() == static_cast<int64_t>(count)) return null();
    return str(std::to_string(count));
  }
  return std::nullopt;
}

// The listed client of that ID, or nullptr (the lock held).
nlohmann::json* findClient(int id) {
  if (!clients.is_array()) return nullptr;
  for (auto& c : clients)
    if (c.is_object() && c.value("id", -1) == id) return &c;
  return nullptr;
}

// What a working core does with the operator's controls: a closed
// connection ends (its client stays listed as disconnected until "Close"),
// and its removal by "Close" is reported; a permission keeps its new value,
// an accepted login is authorized and a refused one leaves, and the peer
// answers a chat message.
void answerOperator(const std::string& call, const Args& args) {
  if (!args.contains("connId") || !args["connId"].is_number_integer()) return;
  const int id = args["connId"].get<int>();
  std::optional<std::string> event;
  {
    std::lock_guard lock(mutex);
    nlohmann::json* client = findClient(id);
    if (client == nullptr && call != "cm_remove_disconnected_connection") return;
    if (call == "cm_remove_disconnected_connection") {
      // Gone from the list already (afterReply); its removal is reported.
      event = nlohmann::json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "true"}}.dump();
    } else if (call == "cm_close_connection") {
      (*client)["disconnected"] = true;
      event = nlohmann::json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", "false"}}.dump();
    } else if (call == "cm_switch_permission" && args.contains("name") && args["name"].is_string() &&
               args.contains("enabled") && args["enabled"].is_boolean()) {
      (*client)[args["name"].get<std::string>()] = args["enabled"].get<bool>();
    } else if (call == "cm_login_res" && args.contains("res") && args["res"].is_boolean()) {
      if (args["res"].get<bool>()) (*client)["authorized"] = true;
      else eraseClient(id);  // the window drops it at once, without an event
    } else if (call == "cm_send_chat" && args.contains("msg") && args["msg"].is_string()) {
      event = nlohmann::json{{"name", "chat_server_mode"},
                             {"id", std::to_string(id)},
                             {"text", cmPeerReply(args["msg"].get<std::string>())}}
                  .dump();
    }
  }
  if (event) postGlobalEvent(*event, "cm");
}

// A link the connection manager passed on goes to the main window; a
// removed disconnected client leaves the list.
void afterReply(const std::string& call, const Args& args) {
  if (call == "cm_remove_disconnected_connection" && args.contains("connId") && args["connId"].is_number_integer()) {
    std::lock_guard lock(mutex);
    eraseClient(args["connId"].get<int>());
  }
  if (call.starts_with("cm_") && liveSettings().on) answerOperator(call, args);
  if (call == "send_url_scheme")
    postGlobalEvent(nlohmann::json{{"name", "on_url_scheme_received"}, {"url", args["url"]}}.dump(), "main");
}

void resetArea() {
  setCmClients(nlohmann::json::array());
  setCmClickTime(0);
}

}  // namespace

std::string cmPeerReply(const std::string& message) { return "Received: " + message; }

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
    eraseClient(id);
  }
  postGlobalEvent(
      nlohmann::json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}}.dump(),
      "cm");
}

void setCmClickTime(double ms) {
  std::lock_guard lock(mutex);
  clickTime = ms;
}

bool loadCmClients(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  nlohmann::json list = nlohmann::json::parse(in, nullptr, false);
  if (!list.is_array()) {
    error = path + " holds no JSON list";
    return false;
  }
  setCmClients(std::move(list));
  return true;
}

const Area kConnectionManagerArea{.answer = answer, .afterReply = afterReply, .reset = resetArea};

}  // namespace stand_in::core
