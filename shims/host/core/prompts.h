// Prompts of the peer the stand-in core plays: a peer that asks for its
// access password and goes on once the UI's login brings it, scripted
// prompt events ("msgbox", "toast", "screenshot", "printer_request",
// "update_quality_status") to a session's stream, and the answers of the
// screenshot and printer calls.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace stand_in::core {

// The peer asks ("input-password") until "session_login" brings this
// password; a wrong one is answered with "re-input-password" ("Wrong
// Password"). Empty: the peer asks for nothing (the default).
void askForPassword(std::string password);
// The peer asks for an account of its OS as well ("terminal-admin-login",
// or "terminal-admin-login-password" with a password) until "session_login"
// brings a user name and a password for it; off by default.
void askForOsLogin(bool on);
// The peer holds several sessions of its OS with these names: a new
// session's stream starts with "set_multiple_windows_session" listing them
// (sid "1", "2", ...), and the peer goes on (to its login, when it asks for
// one) once "session_send_selected_session_id" brings the choice. Empty:
// one session, nothing to choose (the default).
void offerWindowsSessions(std::vector<std::string> names);
// Whether a new session waits for a login or a choice of the peer's
// sessions before the peer lets it in (and sends it anything of its screen).
bool peerAsksForLogin();

// Posts a session event (an object with a "name") to the session's stream.
void postPromptEvent(const std::string& sessionId, const nlohmann::ordered_json& event);

// What "session_handle_screenshot" answers for a save ("0:" and a path):
// empty for success (the default), else the error text.
void setScreenshotSaveAnswer(std::string answer);
// The local printers "main_get_printer_names" lists (none by default).
void setPrinterNames(std::vector<std::string> names);

}  // namespace stand_in::core
