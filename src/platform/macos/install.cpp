#include "platform/macos/install.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/custom_client.h"
#include "config/paths.h"
#include "log.h"
#include "platform/macos/gui_session.h"
#include "platform/macos/launchd_plists.h"
#include "platform/macos/update_script.h"
#include "platform/macos/verified_dmg.h"
#include "process.h"
#include "text.h"
#include "updater/active_session.h"

extern char** environ;

namespace libkelvoran::platform::macos {

namespace {

constexpr std::string_view TARGET = "libkelvoran::platform::macos";
namespace log = zqp_common::log;
namespace fs = std::filesystem;

std::mutex seams_mutex;
std::optional<InstallSeams> seams_override;

InstallSeams seams() {
  std::lock_guard lock(seams_mutex);
  if (seams_override) return *seams_override;
  return InstallSeams{};
}

bool session_allows(const InstallSeams& s) { return s.query_active_session ? s.query_active_session() : updater::query_active_session(); }
std::vector<std::uint32_t> gui_uids(const InstallSeams& s) {
  return s.gui_session_uids ? s.gui_session_uids() : gui_session_uids();
}

zqp_common::Error system_error(int e) { return zqp_common::Error{std::strerror(e)}; }

std::string trimmed(std::string_view s) { return std::string(common::trim_unicode_space(s)); }

void remove_staging(const std::string& staging, bool report) {
  std::error_code ec;
  fs::remove_all(staging, ec);
  if (ec && report) log::warn(TARGET, "[root-update] Failed to remove temp dir {}: {}", staging, ec.message());
}

// PlistBuddy's "Print :key" of one property list, with the messages given.
struct PlistMessages {
  std::string failed, not_utf8, empty;
};
Result<std::string> plist_value(const std::string& plist, const std::string& key, const PlistMessages& m) {
  auto out = zqp_common::process::run("/usr/libexec/PlistBuddy", {"-c", "Print :" + key, plist});
  if (!out) return std::unexpected(out.error());
  if (out->exit_code != 0) return zqp_common::fail(m.failed + trimmed(zqp_common::text::lossy_utf8(out->err)));
  if (!zqp_common::text::is_valid_utf8(out->out)) return zqp_common::fail(m.not_utf8 + "invalid utf-8 sequence");
  auto value = trimmed(out->out);
  if (value.empty()) return zqp_common::fail(m.empty);
  return value;
}

bool inside(const fs::path& target, const fs::path& root) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

}  // namespace

void set_install_seams(std::optional<InstallSeams> s) {
  std::lock_guard lock(seams_mutex);
  seams_override = std::move(s);
}

Result<void> validate_app_name(std::string_view name) {
  if (name.empty()) return zqp_common::fail("Application name must not be empty.");
  const auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  bool ok = alnum(name[0]) || name[0] == '_';
  for (std::size_t i = 1; ok && i < name.size(); ++i) ok = alnum(name[i]) || name[i] == '-' || name[i] == '_';
  if (!ok) {
    return zqp_common::fail(
        "Application name must start with a letter, number, or underscore and contain only letters, numbers, "
        "hyphens, and underscores.");
  }
  return {};
}

Result<void> check_bundle_tree(const std::string& path, const std::optional<std::string>& framework_root) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_error(errno));
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return zqp_common::fail(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const auto entry = it->path().string();
      const auto name = it->path().filename().string();
      std::optional<std::string> root = framework_root;
      if (zqp_common::text::is_valid_utf8(name) && name.ends_with(".framework")) {
        struct stat est{};
        if (::lstat(entry.c_str(), &est) != 0) return std::unexpected(system_error(errno));
        if (S_ISDIR(est.st_mode)) root = entry;
      }
      if (auto r = check_bundle_tree(entry, root); !r) return r;
    }
    if (ec) return zqp_common::fail(ec.message());
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    if (!framework_root) return zqp_common::fail("[root-update] symlink outside framework: " + path);
    std::error_code ec;
    const auto link = fs::read_symlink(path, ec);
    if (ec) return zqp_common::fail(ec.message());
    fs::path resolved = link;
    if (link.empty() || !link.string().starts_with('/')) {
      const auto parent = fs::path(path).parent_path();
      resolved = (parent.empty() ? fs::path("/") : parent) / link;
    }
    const auto target = fs::canonical(resolved, ec);
    if (ec) return zqp_common::fail(ec.message());
    const auto root = fs::canonical(*framework_root, ec);
    if (ec) return zqp_common::fail(ec.message());
    if (!inside(target, root)) return zqp_common::fail("[root-update] symlink in update bundle: " + path);
    return {};
  }
  return zqp_common::fail("[root-update] unsupported file in update bundle: " + path);
}

Result<std::string> read_bundle_plist_value(const std::string& bundle, const std::string& key) {
  return plist_value(bundle + "/Contents/Info.plist", key,
                     {"[root-update] failed to read bundle plist value " + key + ": ",
                      "[root-update] bundle plist value " + key + " is not UTF-8: ",
                      "[root-update] bundle plist value " + key + " is empty"});
}

Result<std::string> read_staged_bundle_version(const std::string& plist) {
  return plist_value(plist, "CFBundleShortVersionString",
                     {"[root-update] failed to read staged bundle version: ",
                      "[root-update] staged bundle version is not UTF-8: ", "[root-update] staged bundle version is empty"});
}

Result<void> backup_installed_plist(const std::string& source, const std::string& destination) {
  struct stat st{};
  if (::lstat(source.c_str(), &st) != 0) {
    if (errno == ENOENT) return zqp_common::fail("[root-update] required installed plist is missing: " + source);
    return std::unexpected(system_error(errno));
  }
  if (!S_ISREG(st.st_mode)) return zqp_common::fail("[root-update] plist is not a regular file: " + source);
  std::error_code ec;
  fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return zqp_common::fail(ec.message());
  return {};
}

Result<void> launch_detached(const std::string& script) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else of the daemon reaches the script (the update lock above all).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  std::string bash = "/bin/bash";
  std::string arg = script;
  char* argv[] = {bash.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, bash.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(system_error(rc));
  // Reaped in the background: the script outlives this call.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Result<void> install_update(const std::string& image, const std::string& version) {
  const InstallSeams s = seams();
  const std::string app = zqp_common::config::APP_NAME().get();
  if (auto v = validate_app_name(app); !v) return v;
  auto made = zqp_common::process::run("/usr/bin/mktemp", {"-d", s.tmp + "/.kelvoranupdate-root-XXXXXX"});
  if (!made) return std::unexpected(made.error());
  if (!zqp_common::text::is_valid_utf8(made->out)) {
    return zqp_common::fail("[root-update] mktemp output error: invalid utf-8 sequence");
  }
  const std::string staging = trimmed(made->out);
  if (staging.empty()) return zqp_common::fail("[root-update] Failed to create temp directory");
  if (::chmod(staging.c_str(), 0700) != 0) return std::unexpected(system_error(errno));
  log::info(TARGET, "[root-update] Starting silent root update from {}", image);
  if (!session_allows(s)) return zqp_common::fail("[root-update] Active session detected, deferring update.");
  struct stat st{};
  if (::stat(staging.c_str(), &st) != 0) return zqp_common::fail("[root-update] Temp directory does not exist: " + staging);

  auto p = update_script_parameters(app, staging, {});
  p.installed = s.applications + "/" + app + ".app";
  auto mount = verified_dmg::mount(image);
  if (!mount) return std::unexpected(mount.error());
  const std::string source = *mount + "/" + app + ".app";
  Result<void> copied;
  auto ditto = zqp_common::process::run("/usr/bin/ditto", {source, p.extracted});
  if (!ditto) {
    copied = std::unexpected(ditto.error());
  } else if (ditto->exit_code != 0) {
    copied = zqp_common::fail("Failed to copy application from " + source + " to " + p.extracted +
                              ": exit status: " + std::to_string(ditto->exit_code));
  } else if (::stat(p.extracted.c_str(), &st) != 0) {
    copied = zqp_common::fail("Copy operation failed - destination not found at " + p.extracted);
  }
  verified_dmg::detach(*mount);
  if (!copied) return copied;
  log::info(TARGET, "[root-update] DMG extracted to {}", p.extracted);

  if (auto t = check_bundle_tree(p.extracted, std::nullopt); !t) return t;
  auto installed_id = read_bundle_plist_value(p.installed, "CFBundleIdentifier");
  if (!installed_id) return std::unexpected(installed_id.error());
  auto staged_id = read_bundle_plist_value(p.extracted, "CFBundleIdentifier");
  if (!staged_id) return std::unexpected(staged_id.error());
  if (*installed_id != *staged_id) return zqp_common::fail("[root-update] candidate bundle identifier mismatch");
  auto staged_version = read_staged_bundle_version(p.extracted + "/Contents/Info.plist");
  if (!staged_version) {
    remove_staging(staging, true);
    return std::unexpected(staged_version.error());
  }
  if (*staged_version != version) {
    remove_staging(staging, true);
    return zqp_common::fail("[root-update] staged bundle version mismatch: expected " + version + ", found " +
                            *staged_version);
  }
  for (const auto& recovery : {p.installed + ".bak", p.installed + ".failed-update"}) {
    if (::lstat(recovery.c_str(), &st) == 0) {
      remove_staging(staging, false);
      return zqp_common::fail("[root-update] stale application recovery path requires inspection: " + recovery);
    }
    if (errno != ENOENT) {
      const int e = errno;
      remove_staging(staging, false);
      return std::unexpected(system_error(e));
    }
  }
  if (auto b = backup_installed_plist(p.daemon_plist, p.daemon_bak); !b) return b;
  if (auto b = backup_installed_plist(p.agent_plist, p.agent_bak); !b) return b;
  const std::string staged_service = p.extracted + "/Contents/MacOS/service";
  if (::stat(staged_service.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return zqp_common::fail("[root-update] staged service binary is missing: " + staged_service);
  }
  if (!session_allows(s)) {
    remove_staging(staging, false);
    return zqp_common::fail("[root-update] Active session detected after extraction, deferring update.");
  }
  if (s.pause) {
    s.pause(std::chrono::seconds(3));
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  if (!session_allows(s)) return zqp_common::fail("[root-update] active session started before update launch");
  const auto uids = gui_uids(s);
  p.gui_uids = uids;
  auto text = render_update_script(p);
  if (!text) return std::unexpected(text.error());
  const std::string script = staging + "/kelvoran_update.sh";
  const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_error(errno));
  std::string_view rest = *text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(system_error(e));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(system_error(errno));
  auto chmod = zqp_common::process::run("/bin/chmod", {"+x", script});
  if (!chmod) return std::unexpected(chmod.error());
  if (chmod->exit_code != 0) {
    return zqp_common::fail("[root-update] failed to make update script executable: exit status: " +
                            std::to_string(chmod->exit_code));
  }
  if (gui_uids(s) != uids) return zqp_common::fail("[root-update] GUI session set changed before update launch");
  if (!session_allows(s)) return zqp_common::fail("[root-update] active session started before update launch");
  auto launched = s.launch ? s.launch(script) : launch_detached(script);
  if (!launched) return launched;
  log::info(TARGET, "[root-update] Update script launched.");
  return {};
}

}  // namespace libkelvoran::platform::macos
