#include "platform/macos/gui_session.h"

#include <charconv>
#include <set>
#include <sstream>

#include "ipc/auth/ipc_auth.h"
#include "peer_credentials.h"
#include "process.h"

namespace libkelvoran::platform::macos {

namespace {

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

bool has_gui_domain(uint32_t uid) {
  auto r = zqp_common::process::run("/bin/launchctl", {"print", "gui/" + std::to_string(uid)});
  return r && r->exit_code == 0;
}

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::optional<uint32_t> parse_uid(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string console_user(std::string_view option) {
  auto r = zqp_common::process::run("ls", {std::string(option), macos_shims::console_path()});
  if (!r) return {};
  for (auto line : lines(r->out)) {
    auto w = words(line);
    if (w.size() >= 3) return w[2];
  }
  return {};
}

std::vector<uint32_t> gui_session_uids() {
  std::set<uint32_t> uids;
  if (auto who = zqp_common::process::run("/usr/bin/who", {})) {
    const std::string text = ipc::lossy_text(who->out);
    for (auto line : lines(text)) {
      auto w = words(line);
      if (w.empty()) continue;
      auto id = zqp_common::process::run("/usr/bin/id", {"-u", w[0]});
      if (!id) continue;
      auto uid = parse_uid(trim(id->out));
      if (uid && has_gui_domain(*uid)) uids.insert(*uid);
    }
  }
  if (auto owner = parse_uid(console_user("-n"))) {
    if (*owner == 0 || has_gui_domain(*owner)) uids.insert(*owner);
  }
  if (uids.empty()) uids.insert(0);
  return {uids.begin(), uids.end()};
}

}  // namespace libkelvoran::platform::macos
