#include "ipc/auth/ipc_auth.h"

#include <cerrno>
#include <cstring>
#include <limits.h>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "config/log_throttle.h"
#include "config/paths.h"
#include "ipc/client.h"
#include "ipc/server.h"
#include "log.h"
#include "peer_credentials.h"
#include "text.h"

namespace libkelvoran::ipc {

namespace {

constexpr std::string_view AUTH_TARGET = "libkelvoran::ipc::ipc_auth";

zqp_common::config::LogThrottle& service_reject_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}
// The console user can connect as fast as they like: the mismatch line is
// throttled like the other rejections, so the log keeps its history.
zqp_common::config::LogThrottle& executable_mismatch_throttle() {
  static auto& t = detail::new_throttle(std::chrono::seconds(5));
  return t;
}

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

template <class T>
std::string some_or_none(const std::optional<T>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}

Result<std::filesystem::path> canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return zqp_common::fail(os_text(errno));
  return std::filesystem::path(buf);
}

bool ieq_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool sibling_name(const std::filesystem::path& p) {
  const std::string name = lossy_text(p.filename().string());
  return ieq_ascii(name, zqp_common::config::app_name()) || ieq_ascii(name, "service");
}

}  // namespace

std::string lossy_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    // Length of the valid sequence starting here, 0 when invalid.
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (len > 1 && (i + len > bytes.size() || !zqp_common::text::is_valid_utf8(bytes.substr(i, len)))) len = 0;
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::optional<uint32_t> console_owner() {
  struct stat st {};
  if (::stat(macos_shims::console_path().c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint32_t>(st.st_uid);
}

Result<std::filesystem::path> current_executable_path() {
  char buf[PROC_PIDPATHINFO_MAXSIZE];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
    return zqp_common::fail(fmt::format("Failed to resolve current executable path: {}", os_text(n <= 0 ? errno : ENAMETOOLONG)));
  }
  return std::filesystem::path(std::string(buf, static_cast<size_t>(n)));
}

Result<std::filesystem::path> peer_executable_path(int32_t pid) {
  char buf[PROC_PIDPATHINFO_MAXSIZE];
  const int n = ::proc_pidpath(pid, buf, sizeof buf);
  if (n <= 0) return zqp_common::fail(fmt::format("Failed to query peer process path from pid {}", pid));
  const std::string path = lossy_text(std::string_view(buf, static_cast<size_t>(n)));
  auto resolved = canonical(path);
  if (!resolved) {
    return zqp_common::fail(fmt::format("Failed to canonicalize peer executable path '{}': {}", path, resolved.error().message));
  }
  return resolved;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto components = [](const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
      if (!c.empty()) out.push_back(c.string());
    }
    return out;
  };
  if (components(a) == components(b)) return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<void> verify_peer_executable(std::optional<int32_t> pid, std::string_view postfix) {
  if (!pid) return zqp_common::fail(fmt::format("Failed to resolve peer pid on ipc channel '{}'", postfix));
  auto peer = peer_executable_path(*pid);
  if (!peer) return std::unexpected(peer.error());
  auto own_raw = current_executable_path();
  if (!own_raw) return std::unexpected(own_raw.error());
  const std::string own_text = lossy_text(own_raw->string());
  auto own = canonical(own_raw->string());
  if (!own) {
    return zqp_common::fail(
        fmt::format("Failed to canonicalize current executable path '{}': {}", own_text, own.error().message));
  }
  if (same_file(*peer, *own)) return {};
  if (postfix == "_service" && peer->has_parent_path() && own->has_parent_path() &&
      same_file(peer->parent_path(), own->parent_path()) && sibling_name(*peer) && sibling_name(*own)) {
    return {};
  }
  return zqp_common::fail(fmt::format(
      "Peer executable path mismatch on ipc channel '{}': peer_pid={}, peer_exe='{}', current_exe='{}'", postfix, *pid,
      lossy_text(peer->string()), lossy_text(own->string())));
}

namespace ipc_auth {

bool authorize_service_peer(int fd, std::string_view postfix) {
  const auto pid = peer_pid(fd);
  const auto uid = peer_uid(fd);
  const auto active = console_owner();
  const bool allowed = uid && (*uid == 0 || (active && *active == *uid));
  if (allowed) {
    auto verified = verify_peer_executable(pid, postfix);
    if (verified) return true;
    zqp_common::config::log_throttled(executable_mismatch_throttle(), zqp_common::log::Level::Warn, AUTH_TARGET,
                                      "Rejected unauthorized connection on protected service-scoped IPC channel due to "
                                      "executable mismatch: postfix={}, peer_pid={}, err={}",
                                      postfix, some_or_none(pid), verified.error().message);
    return false;
  }
  zqp_common::config::log_throttled(
      service_reject_throttle(), zqp_common::log::Level::Warn, AUTH_TARGET,
      "Rejected unauthorized connection on protected service-scoped IPC channel: postfix={}, peer_uid={}, active_uid={}",
      postfix, some_or_none(uid), some_or_none(active));
  return false;
}

}  // namespace ipc_auth
}  // namespace libkelvoran::ipc
