// The connection manager of the stand-in core: the incoming clients that a
// test sets, answered to the connection-manager window's list calls, and
// what that window sends to the core. A link it passes on
// ("wire_send_url_scheme") reaches the main window as an
// "on_url_scheme_received" event, as the core does. The working core
// (live.h) also plays the far side of each connection: closing one reports
// it disconnected, permission switches and login answers change the listed
// client, and the peer answers chat messages.
#pragma once

#include <nlohmann/json.hpp>

namespace stand_in::core {

// Replaces the list of incoming clients (a JSON list of Client objects, or
// any other JSON text a test wants the window to read).
void setCmClients(nlohmann::json clients);
nlohmann::json cmClients();
// Lists a client and announces it to the "cm" stream ("add_connection").
void addCmClient(const nlohmann::json& client);
// Forgets a client and tells the "cm" stream ("on_client_remove").
void removeCmClient(int id, bool close);
// The time (ms since the epoch) of the last click the remote controller
// injected, as cm_get_click_time answers it; 0 until set.
void setCmClickTime(double ms);
// Reads a JSON list of Client objects from a file into the client list;
// false (with the reason in error) when the file is unreadable or no list.
bool loadCmClients(const std::string& path, std::string& error);
// The working core's peer answers each chat message ("cm_send_chat") with
// this text, as "chat_server_mode" of that connection.
std::string cmPeerReply(const std::string& message);

}  // namespace stand_in::core
