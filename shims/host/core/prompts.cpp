#include "prompts.h"

#include <mutex>

#include "core_areas.h"
#include "frames.h"

namespace stand_in::core {

namespace {

using Json = nlohmann::ordered_json;

struct Prompts {
  std::mutex mutex;
  std::string password;
  bool osLogin = false;
  std::vector<std::string> windowsSessions;  // names, the peer's sessions to choose from
  std::string screenshotAnswer;
  std::vector<std::string> printers;
};

Prompts& prompts() {
  static auto* p = new Prompts();  // never destroyed: exports may run after main
  return *p;
}

std::string loginBox(const std::string& type, const std::string& title, const std::string& text) {
  return Json{{"name", "msgbox"}, {"type", type}, {"title", title}, {"text", text}, {"link", ""}, {"hasRetry", "false"}}
      .dump();
}

// The box the peer asks with: its access password, its OS account, or both.
std::string askingBox(const std::string& text = "") {
  std::lock_guard lock(prompts().mutex);
  const auto& p = prompts();
  if (!p.osLogin) return loginBox("input-password", "Password Required", text);
  return loginBox(p.password.empty() ? "terminal-admin-login" : "terminal-admin-login-password", "Login Required",
                  text);
}

bool asksForLogin() {
  std::lock_guard lock(prompts().mutex);
  return !prompts().password.empty() || prompts().osLogin;
}

// The peer's sessions to choose from ("sid" 1, 2, ...); null when it has one.
Json windowsSessionsEvent() {
  std::lock_guard lock(prompts().mutex);
  if (prompts().windowsSessions.empty()) return nullptr;
  Json list = Json::array();
  for (size_t i = 0; i < prompts().windowsSessions.size(); ++i)
    list.push_back(Json{{"sid", std::to_string(i + 1)}, {"name", prompts().windowsSessions[i]}});
  return Json{{"name", "set_multiple_windows_session"}, {"windows_sessions", list.dump()}};
}

// A new session's stream starts with the choice of the peer's sessions,
// else the asking box, while the peer waits for either.
void scriptAsking() {
  if (!peerAsksForLogin()) {
    scriptPeer(nullptr);
    return;
  }
  scriptPeer([](const std::string&, const std::vector<int32_t>&) {
    const Json choice = windowsSessionsEvent();
    return std::vector<Msg>{eventItem(choice.is_null() ? askingBox() : choice.dump())};
  });
}

// The session's peer, as the UI added it.
std::string peerOfSession(const std::string& sessionId) {
  std::string peer;
  for (const auto& added : journalOf("session_add_sync"))
    if (added.args["sessionId"] == sessionId) peer = added.args["id"].get<std::string>();
  return peer;
}

// The peer lets the session in: its usual first items, then its frames.
void admit(const std::string& sessionId) {
  for (auto& item : defaultPeerItems(peerOfSession(sessionId), {})) postSessionItem(sessionId, std::move(item));
  admitSession(sessionId);
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  auto& p = prompts();
  if (call == "session_handle_screenshot") {
    std::lock_guard lock(p.mutex);
    return str(args["action"].get<std::string>().rfind("0:", 0) == 0 ? p.screenshotAnswer : "");
  }
  if (call == "main_get_printer_names") {
    std::lock_guard lock(p.mutex);
    Json list = Json::array();
    for (const auto& n : p.printers) list.push_back(n);
    return str(list.dump());
  }
  return std::nullopt;
}

// The asking peer goes on (its usual first items, then its frames) once
// the login is right.
void afterReply(const std::string& call, const Args& args) {
  if (call == "session_send_selected_session_id" && !windowsSessionsEvent().is_null()) {
    const std::string sessionId = args["sessionId"].get<std::string>();
    if (asksForLogin()) postSessionItem(sessionId, eventItem(askingBox()));
    else admit(sessionId);
    return;
  }
  if (call != "session_login" || !asksForLogin()) return;
  const std::string sessionId = args["sessionId"].get<std::string>();
  std::string expected;
  bool osLogin = false;
  {
    std::lock_guard lock(prompts().mutex);
    expected = prompts().password;
    osLogin = prompts().osLogin;
  }
  if (!expected.empty() && args["password"].get<std::string>() != expected) {
    postSessionItem(sessionId, eventItem(loginBox("re-input-password", "Wrong Password", "Do you want to enter again?")));
    return;
  }
  if (osLogin && (args["osUsername"].get<std::string>().empty() || args["osPassword"].get<std::string>().empty())) {
    postSessionItem(sessionId, eventItem(askingBox("Wrong user name or password")));
    return;
  }
  admit(sessionId);
}

void forget() {
  std::lock_guard lock(prompts().mutex);
  prompts().password.clear();
  prompts().osLogin = false;
  prompts().windowsSessions.clear();
  prompts().screenshotAnswer.clear();
  prompts().printers.clear();
}

}  // namespace

const Area kPromptsArea{.answer = answer, .afterReply = afterReply, .reset = forget};

void askForPassword(std::string password) {
  {
    std::lock_guard lock(prompts().mutex);
    prompts().password = std::move(password);
  }
  scriptAsking();
}

void askForOsLogin(bool on) {
  {
    std::lock_guard lock(prompts().mutex);
    prompts().osLogin = on;
  }
  scriptAsking();
}

void offerWindowsSessions(std::vector<std::string> names) {
  {
    std::lock_guard lock(prompts().mutex);
    prompts().windowsSessions = std::move(names);
  }
  scriptAsking();
}

bool peerAsksForLogin() {
  std::lock_guard lock(prompts().mutex);
  return !prompts().password.empty() || prompts().osLogin || !prompts().windowsSessions.empty();
}

void postPromptEvent(const std::string& sessionId, const Json& event) { postSessionItem(sessionId, eventItem(event.dump())); }

void setScreenshotSaveAnswer(std::string answer) {
  std::lock_guard lock(prompts().mutex);
  prompts().screenshotAnswer = std::move(answer);
}

void setPrinterNames(std::vector<std::string> names) {
  std::lock_guard lock(prompts().mutex);
  prompts().printers = std::move(names);
}

}  // namespace stand_in::core
