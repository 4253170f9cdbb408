#include "prompts.h"

#include <mutex>

#include "core_areas.h"

namespace stand_in::core {

namespace {

using Json = nlohmann::ordered_json;

struct Prompts {
  std::mutex mutex;
  std::string password;
  std::string screenshotAnswer;
  std::vector<std::string> printers;
};

Prompts& prompts() {
  static auto* p = new Prompts();  // never destroyed: exports may run after main
  return *p;
}

std::string passwordBox(const std::string& type) {
  return Json{{"name", "msgbox"}, {"type", type}, {"title", "Password Required"}, {"text", ""},
              {"link", ""},      {"hasRetry", "false"}}
      .dump();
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

// The asking peer goes on (its usual first items) once the password is right.
void afterReply(const std::string& call, const Args& args) {
  if (call != "session_login") return;
  const std::string sessionId = args["sessionId"].get<std::string>();
  std::string expected;
  {
    std::lock_guard lock(prompts().mutex);
    expected = prompts().password;
  }
  if (expected.empty()) return;
  std::string peer;  // the session's peer, as the UI added it
  for (const auto& added : journalOf("session_add_sync"))
    if (added.args["sessionId"] == sessionId) peer = added.args["id"].get<std::string>();
  if (args["password"].get<std::string>() != expected) {
    postSessionItem(sessionId, eventItem(passwordBox("re-input-password")));
    return;
  }
  for (auto& item : defaultPeerItems(peer, {})) postSessionItem(sessionId, std::move(item));
}

void forget() {
  std::lock_guard lock(prompts().mutex);
  prompts().password.clear();
  prompts().screenshotAnswer.clear();
  prompts().printers.clear();
}

}  // namespace

const Area kPromptsArea{.answer = answer, .afterReply = afterReply, .reset = forget};

void askForPassword(std::string password) {
  const bool asks = !password.empty();
  {
    std::lock_guard lock(prompts().mutex);
    prompts().password = std::move(password);
  }
  if (!asks) {
    scriptPeer(nullptr);
    return;
  }
  scriptPeer([](const std::string&, const std::vector<int32_t>&) {
    return std::vector<Msg>{eventItem(passwordBox("input-password"))};
  });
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
