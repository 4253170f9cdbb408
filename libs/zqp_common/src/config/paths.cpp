#include "config/paths.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "text.h"

namespace zqp_common::config {
namespace fs = std::filesystem;

RwLocked<std::string>& APP_NAME() {
  static auto* name = new RwLocked<std::string>(std::string(BUILTIN_APP_NAME));
  return *name;
}

RwLocked<std::string>& ORG() {
  static auto* org = new RwLocked<std::string>(std::string(BUILTIN_ORG));
  return *org;
}

std::string app_name() { return APP_NAME().get(); }

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE) buf.resize(buf.size() * 2);
  if (result && result->pw_dir && *result->pw_dir) return fs::path(result->pw_dir);
  return std::nullopt;
}

namespace {

std::string folder_part(std::string part) {
  for (char& c : part)
    if (c == ' ') c = '-';
  return part;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

fs::path config_path(std::string_view name) {
  const std::string org = ORG().get();
  return APP_NAME().read([&](const std::string& app) -> fs::path {
    std::string folder_name;
    for (const std::string& part : {org, app}) {
      if (part.empty()) continue;
      if (!folder_name.empty()) folder_name += '.';
      folder_name += folder_part(part);
    }
    const auto home = home_dir();
    if (!home) return {};
    fs::path folder = *home / "Library/Application Support" / folder_name;
    if (std::string s = folder.native(); text::is_valid_utf8(s)) {
      replace_all(s, "Application Support", "Preferences");
      folder = s;
    }
    return folder / fs::path(name);
  });
}

fs::path config_file_path(std::string_view suffix) {
  fs::path p = config_path(app_name() + std::string(suffix));
  if (p.empty()) return p;
  // The whole final name stays and ".toml" follows it, dots or not.
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s + ".toml");
}

std::string log_dir() {
  if (const auto home = home_dir()) return (*home / ("Library/Logs/" + app_name())).native();
  const fs::path parent = config_path("").parent_path();
  if (parent.empty()) return {};
  std::string s = parent.native();
  if (s.back() != '/') s += '/';
  return s + "log";
}

bool is_protected_postfix(std::string_view postfix) {
  return postfix == "_service" || (postfix.size() >= 8 && postfix.starts_with("_uinput_"));
}

std::string ipc_dir(uint32_t uid, std::string_view postfix) {
  if (is_protected_postfix(postfix)) return "/tmp/" + app_name() + "-service";
  return "/tmp/" + app_name() + "-" + std::to_string(uid);
}

std::string ipc_path(std::string_view postfix) {
  std::string path = ipc_dir(geteuid(), postfix) + "/ipc" + std::string(postfix);
  return text::is_valid_utf8(path) ? path : std::string();
}

}  // namespace zqp_common::config
