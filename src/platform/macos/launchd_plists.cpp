#include "platform/macos/launchd_plists.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bundle.h"
#include "common/custom_client.h"
#include "config/paths.h"
#include "log.h"
#include "platform/macos/service.h"
#include "text.h"

namespace libkelvoran::platform::macos {

namespace {

constexpr std::string_view TARGET = "libkelvoran::platform::macos";

constexpr std::string_view DAEMON_PLIST = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>com.quendal.Kelvoran_service</string>
  <key>AssociatedBundleIdentifiers</key>
  <string>com.quendal.kelvoran</string>
  <key>KeepAlive</key>
  <true/>
  <key>ThrottleInterval</key>
  <integer>1</integer>
  <key>ProgramArguments</key>
  <array>
    <string>/Applications/Kelvoran.app/Contents/MacOS/service</string>
  </array>
  <key>RunAtLoad</key>
  <true/>
  <key>WorkingDirectory</key>
  <string>/Applications/Kelvoran.app/Contents/MacOS/</string>
  <key>StandardErrorPath</key>
  <string>/var/log/kelvoran_service.err</string>
  <key>StandardOutPath</key>
  <string>/var/log/kelvoran_service.out</string>
</dict>
</plist>
)";

constexpr std::string_view AGENT_PLIST = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>Label</key>
  <string>com.quendal.Kelvoran_server</string>
  <key>AssociatedBundleIdentifiers</key>
  <string>com.quendal.kelvoran</string>
  <key>LimitLoadToSessionType</key>
  <array>
    <string>LoginWindow</string>
    <string>Aqua</string>
  </array>
  <key>KeepAlive</key>
  <dict>
    <key>SuccessfulExit</key>
    <false/>
    <key>AfterInitialDemand</key>
    <false/>
  </dict>
  <key>ThrottleInterval</key>
  <integer>1</integer>
  <key>RunAtLoad</key>
  <true/>
  <key>ProgramArguments</key>
  <array>
    <string>/Applications/Kelvoran.app/Contents/MacOS/Kelvoran</string>
    <string>--server</string>
  </array>
  <key>WorkingDirectory</key>
  <string>/Applications/Kelvoran.app/Contents/MacOS/</string>
  <key>ProcessType</key>
  <string>Interactive</string>
</dict>
</plist>
)";

std::mutex root_mutex;
std::optional<std::string> library_root;

std::string library() {
  std::lock_guard lock(root_mutex);
  return library_root.value_or("/Library");
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

}  // namespace

void set_library_root(std::optional<std::string> root) {
  std::lock_guard lock(root_mutex);
  library_root = std::move(root);
}

std::string daemon_plist_path(std::string_view app) {
  return library() + "/LaunchDaemons/com.quendal." + std::string(app) + "_service.plist";
}
std::string agent_plist_path(std::string_view app) {
  return library() + "/LaunchAgents/com.quendal." + std::string(app) + "_server.plist";
}

std::optional<std::string_view> embedded_resource(std::string_view name) {
  if (name == "daemon.plist") return DAEMON_PLIST;
  if (name == "agent.plist") return AGENT_PLIST;
  return std::nullopt;
}

std::optional<std::string> main_bundle_identifier() {
  const auto exe = common::executable_path();
  if (!exe) return std::nullopt;
  return macos_shims::bundle_identifier_of(*exe);
}

std::string correct_app_name(std::string_view template_text) {
  std::string text(template_text);
  if (auto id = main_bundle_identifier()) replace_all(text, "com.quendal.kelvoran", *id);
  const std::string app = zqp_common::config::APP_NAME().get();
  std::string lower = app;
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  replace_all(text, "kelvoran", lower);
  replace_all(text, "Kelvoran", app);
  return text;
}

zqp_common::Result<void> write_file_atomically(const std::string& path, std::string_view content) {
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int e = errno;
    // A stale file of this process id is cleared for the next run.
    if (e == EEXIST) ::unlink(temp.c_str());
    return zqp_common::fail(std::strerror(e));
  }
  const auto failed = [&](int e) -> zqp_common::Result<void> {
    ::close(fd);
    ::unlink(temp.c_str());
    return zqp_common::fail(std::strerror(e));
  };
  if (::fchmod(fd, 0644) != 0) return failed(errno);
  std::string_view rest = content;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // F_FULLFSYNC on macOS; fsync is the same promise here.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return failed(errno);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) return failed(errno);
  ::close(fd);
  return {};
}

zqp_common::Result<void> write_plists() {
  const std::string app = zqp_common::config::APP_NAME().get();
  const auto daemon_path = daemon_plist_path(app);
  const auto agent_path = agent_plist_path(app);
  const auto daemon = embedded_resource("daemon.plist");
  if (!daemon) return zqp_common::fail("daemon.plist not found in embedded resources");
  if (!zqp_common::text::is_valid_utf8(*daemon)) return zqp_common::fail("Failed to read daemon.plist");
  const auto daemon_text = correct_app_name(*daemon);
  const auto agent = embedded_resource("agent.plist");
  if (!agent) return zqp_common::fail("agent.plist not found in embedded resources");
  if (!zqp_common::text::is_valid_utf8(*agent)) return zqp_common::fail("Failed to read agent.plist");
  const auto agent_text = correct_app_name(*agent);
  if (auto r = write_file_atomically(daemon_path, daemon_text); !r) return r;
  if (auto r = write_file_atomically(agent_path, agent_text); !r) return r;
  zqp_common::log::info(TARGET, "[write-plists] Wrote daemon and agent plists");
  return {};
}

}  // namespace libkelvoran::platform::macos
