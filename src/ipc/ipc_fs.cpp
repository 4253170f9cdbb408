#include "ipc/ipc_fs.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "config/paths.h"
#include "config/random.h"
#include "ipc/auth/ipc_auth.h"
#include "ipc/client.h"
#include "log.h"
#include "text.h"

namespace libkelvoran::ipc::ipc_fs {

namespace {

constexpr std::string_view FS_TARGET = "libkelvoran::ipc::ipc_fs";
constexpr std::string_view IPC_TARGET = "libkelvoran::ipc";

std::string os_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Closes a descriptor on every path out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

int open_dir_nofollow(const std::string& dir) { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

}  // namespace

std::optional<uint64_t> parse_pid_text(std::string_view bytes) {
  std::string text = lossy_text(bytes);
  auto b = text.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::nullopt;
  auto e = text.find_last_not_of(" \t\r\n\f\v");
  std::string_view t(text.data() + b, e - b + 1);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc{} || p != t.data() + t.size()) return std::nullopt;
  return v;
}

namespace {

// Removes the directory `name` of `parent_fd` with everything below it,
// every step relative to an open descriptor and never through a link. An
// explicit stack of open directories stands in for recursion, so no depth
// of a planted tree can exhaust the call stack; the descriptor table bounds
// it instead. False with errno set when something stays.
bool remove_tree_at(int parent_fd, const std::string& name) {
  struct Level {
    DIR* dir;
    std::string name;  // in the level above
  };
  std::vector<Level> stack;
  auto open_level = [&](int at, const char* entry) -> bool {
    const int fd = ::openat(at, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return false;
    }
    stack.push_back({dir, entry});
    return true;
  };
  // One step of the walk; false when something cannot be removed.
  auto step = [&]() -> bool {
    Level& top = stack.back();
    const int top_fd = ::dirfd(top.dir);
    errno = 0;
    const dirent* e = ::readdir(top.dir);
    if (!e) {
      if (errno != 0) return false;
      // Empty now: remove it from the level above.
      const std::string done = std::move(top.name);
      ::closedir(top.dir);
      stack.pop_back();
      const int at = stack.empty() ? parent_fd : ::dirfd(stack.back().dir);
      return ::unlinkat(at, done.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    }
    const std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") return true;
    struct stat st {};
    if (::fstatat(top_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) {
      if (open_level(top_fd, e->d_name)) return true;
      // Replaced by something else meanwhile: removed below as what it is now.
      if (errno != ENOTDIR && errno != ELOOP) return false;
    }
    return ::unlinkat(top_fd, e->d_name, 0) == 0 || errno == ENOENT;
  };
  if (!open_level(parent_fd, name.c_str())) return errno == ENOENT;
  while (!stack.empty()) {
    if (step()) continue;
    const int err = errno;
    for (auto& l : stack) ::closedir(l.dir);
    errno = err;
    return false;
  }
  return true;
}

// Renames the entry `name` of the folder `dir_fd` to `<prefix>.<random>`,
// a name nobody can guess ahead (pids are public and handed out in order),
// never replacing what stands there. The entry is renamed as it is: a link
// is not followed. Returns the new name, or the OS error number.
std::expected<std::string, int> rename_aside_at(int dir_fd, const std::string& name, const std::string& prefix) {
  int err = EEXIST;
  for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
    const std::string aside = prefix + "." + zqp_common::config::random_chars(16, zqp_common::config::PASSWORD_CHARS);
    if (::renameat2(dir_fd, name.c_str(), dir_fd, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    err = errno;
  }
  return std::unexpected(err);
}

// What a planted entry is, for the log.
std::string_view entry_kind(mode_t mode) {
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISREG(mode)) return "regular file";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISDIR(mode)) return "directory";
  return "special file";
}

// Clears what stands at `path` (never a directory) without following it: it
// is renamed beside itself to an unpredictable name, so its owner finds it
// again; when no such name can be made it is removed. Returns what became of it.
Result<std::string> move_aside(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string parent = p.parent_path().string();
  const std::string name = p.filename().string();
  const int parent_fd = open_dir_nofollow(parent);
  if (parent_fd < 0) {
    return zqp_common::fail(
        fmt::format("failed to open the folder of the ipc parent entry: parent={}, err={}", path, os_text(errno)));
  }
  Fd guard(parent_fd);
  struct stat here {};
  if (::fstatat(parent_fd, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::string("gone meanwhile");
    return zqp_common::fail(
        fmt::format("failed to stat the non-directory ipc parent entry: parent={}, err={}", path, os_text(errno)));
  }
  if (S_ISDIR(here.st_mode)) return zqp_common::fail(fmt::format("ipc parent dir changed while being moved aside: {}", path));
  const std::string kind(entry_kind(here.st_mode));
  auto renamed = rename_aside_at(parent_fd, name, name + ".stale");
  if (renamed) return fmt::format("{} owned by uid {}, moved to {}/{}", kind, here.st_uid, parent, *renamed);
  if (::unlinkat(parent_fd, name.c_str(), 0) == 0 || errno == ENOENT) {
    return fmt::format("{} owned by uid {}, removed (no name beside it: {})", kind, here.st_uid, os_text(renamed.error()));
  }
  return zqp_common::fail(fmt::format("failed to move aside non-directory ipc parent entry: parent={}, err={}", path,
                                      os_text(errno)));
}

// Trees this server renamed aside inside its folder because they could not be
// emptied at the time (see clear_parent_entry): another try on every start.
void remove_own_leftovers(int dir_fd, const std::string& dir, const std::string& postfix) {
  const int fd = ::dup(dir_fd);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  const std::string socket = ".ipc" + postfix + ".stale.";
  const std::string pid = ".ipc" + postfix + ".pid.stale.";
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n.starts_with(socket) || n.starts_with(pid)) names.emplace_back(n);
  }
  ::closedir(d);
  for (const auto& n : names) {
    struct stat st {};
    if (::fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool removed = S_ISDIR(st.st_mode) ? remove_tree_at(dir_fd, n) : ::unlinkat(dir_fd, n.c_str(), 0) == 0;
    if (!removed) {
      zqp_common::log::debug(FS_TARGET, "Failed to remove an ipc entry set aside earlier: parent={}, entry={}, err={}",
                             dir, n, os_text(errno));
    }
  }
}

// Steps 1.1 to 1.10: the folder exists with the right owner and mode.
// Sets `corrected` when owner or mode had to change. The descriptor stays
// open in `kept_fd` for the lock and the scrub.
Result<void> prepare_dir(const std::string& postfix, const std::string& dir, bool protected_channel, bool& corrected,
                         int& kept_fd) {
  const uid_t server_uid = ::geteuid();
  const mode_t want = protected_channel ? 0711 : 0700;
  int fd = open_dir_nofollow(dir);
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP) && server_uid == 0 && protected_channel) {
    // A link or a file planted at the folder's path would keep the service
    // down for good (in a sticky /tmp only its owner or root may remove it):
    // root renames it aside, without following it, and makes the folder anew.
    auto moved = move_aside(dir);
    if (!moved) return std::unexpected(moved.error());
    zqp_common::log::warn(FS_TARGET, "Cleared a non-directory ipc parent entry: postfix={}, parent={}, entry={}",
                          postfix, dir, *moved);
    errno = ENOENT;
  }
  if (fd < 0 && errno == ENOENT) {
    if (::mkdir(dir.c_str(), want) != 0 && errno != EEXIST) {
      return zqp_common::fail(fmt::format("failed to mkdir ipc parent dir: postfix={}, parent={}, err={}", postfix, dir,
                                          os_text(errno)));
    }
    fd = open_dir_nofollow(dir);
  }
  if (fd < 0) {
    return zqp_common::fail(fmt::format("failed to open ipc parent dir (no-follow): postfix={}, parent={}, err={}",
                                        postfix, dir, os_text(errno)));
  }
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return zqp_common::fail(
        fmt::format("failed to stat ipc parent dir: postfix={}, parent={}, err={}", postfix, dir, os_text(errno)));
  }
  if (!S_ISDIR(st.st_mode)) {
    return zqp_common::fail(fmt::format("ipc parent is not directory: postfix={}, parent={}", postfix, dir));
  }
  if (server_uid == 0 && st.st_uid != 0 && protected_channel) {
    const int rc = ::fchown(fd, 0, static_cast<gid_t>(-1));
    if (rc != 0) {
      const int err = errno;
      zqp_common::log::warn(FS_TARGET,
                            "Failed to chown ipc parent dir, parent={}, postfix={}, expected_uid={}, rc={}, err={}", dir,
                            postfix, server_uid, rc, os_text(err));
    } else {
      struct stat again {};
      if (::fstat(fd, &again) == 0) {
        st = again;
        corrected = true;
      }
    }
  }
  if (st.st_uid != server_uid) {
    return zqp_common::fail(
        fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}", postfix, server_uid, st.st_uid, dir));
  }
  if ((st.st_mode & 07777) != want) {
    if (::fchmod(fd, want) != 0) {
      return zqp_common::fail(
          fmt::format("failed to chmod ipc parent dir: postfix={}, parent={}, err={}", postfix, dir, os_text(errno)));
    }
    corrected = true;
  }
  if (corrected) {
    // The folder we changed must still be the one at the path: in a sticky
    // /tmp its owner could have swapped another in between.
    struct stat by_path {};
    if (::lstat(dir.c_str(), &by_path) != 0 || by_path.st_dev != st.st_dev || by_path.st_ino != st.st_ino) {
      return zqp_common::fail(fmt::format("ipc parent dir was replaced while being secured: postfix={}, parent={}", postfix, dir));
    }
  }
  kept_fd = guard.fd;
  guard.fd = -1;
  return {};
}

// Step 2: does the pid file name a live process of our own program?
bool pid_file_names_sibling(const std::string& pid_path) {
  const int fd = ::open(pid_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char buf[64];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n < 1) return false;
  const auto pid = parse_pid_text(std::string_view(buf, static_cast<size_t>(n)));
  if (!pid || *pid == 0 || *pid > static_cast<uint64_t>(INT32_MAX)) return false;
  const auto theirs = process_name(static_cast<int>(*pid));
  const auto ours = process_name(static_cast<int>(::getpid()));
  return theirs && ours && *theirs == *ours;
}

Result<void> write_pid_file(const std::string& pid_path) {
  if (pid_path.find('\0') != std::string::npos) {
    return zqp_common::fail(fmt::format("invalid pid file path '{}': contains a NUL byte", pid_path));
  }
  const int fd = ::open(pid_path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return zqp_common::fail(fmt::format("failed to open pid file with no-follow '{}': {}", pid_path, os_text(errno)));
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return zqp_common::fail(fmt::format("failed to stat pid file '{}': {}", pid_path, os_text(errno)));
  if (!S_ISREG(st.st_mode)) return zqp_common::fail(fmt::format("pid file path is not a regular file: '{}'", pid_path));
  if (st.st_uid != ::geteuid()) {
    return zqp_common::fail(fmt::format("pid file owner mismatch: expected uid {}, got {} for '{}'", ::geteuid(), st.st_uid, pid_path));
  }
  if (::fchmod(fd, 0600) != 0) return zqp_common::fail(fmt::format("failed to chmod pid file '{}': {}", pid_path, os_text(errno)));
  if (::ftruncate(fd, 0) != 0) {
    return zqp_common::fail(fmt::format("failed to truncate pid file '{}': {}", pid_path, os_text(errno)));
  }
  const std::string digits = std::to_string(::getpid());
  size_t done = 0;
  while (done < digits.size()) {
    const ssize_t n = ::write(fd, digits.data() + done, digits.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return zqp_common::fail(fmt::format("failed to write pid file '{}': {}", pid_path, os_text(errno)));
    }
    if (n == 0) return zqp_common::fail(fmt::format("failed to write pid file '{}': write returned 0 bytes", pid_path));
    done += static_cast<size_t>(n);
  }
  return {};
}

Result<void> remove_stale_socket(const std::string& socket_path) {
  const std::filesystem::path p(socket_path);
  const std::string name = p.filename().string();
  const std::string dir = p.parent_path().string();
  if (name.empty() || dir.empty() || !zqp_common::text::is_valid_utf8(name)) {
    return zqp_common::fail("invalid ipc path: " + socket_path);
  }
  const int fd = open_dir_nofollow(dir);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return zqp_common::fail(fmt::format(
        "failed to open ipc parent dir for stale socket cleanup (no-follow): path={}, parent={}, err={}", socket_path, dir,
        os_text(errno)));
  }
  Fd guard(fd);
  return clear_parent_entry(fd, dir, name);
}

}  // namespace

std::optional<std::string> process_name(int pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!in || !std::getline(in, name)) return std::nullopt;
  return name;
}

Result<void> clear_parent_entry(int dir_fd, std::string_view dir, std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    return zqp_common::fail(fmt::format("invalid ipc parent entry name (contains '/'): parent={}, entry={}", dir, name));
  }
  if (name.find('\0') != std::string_view::npos) {
    return zqp_common::fail(fmt::format("invalid ipc parent entry name: parent={}, entry={}, err=contains a NUL byte", dir,
                                        lossy_text(name)));
  }
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return zqp_common::fail(fmt::format("failed to stat preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}",
                                        dir, name, os_text(errno)));
  }
  // A directory goes as a whole tree: a non-empty one planted under the
  // socket's name would otherwise keep every later start from binding.
  bool removed = S_ISDIR(st.st_mode) ? remove_tree_at(dir_fd, entry)
                                     : ::unlinkat(dir_fd, entry.c_str(), 0) == 0 || errno == ENOENT;
  if (!removed && S_ISDIR(st.st_mode)) {
    // A tree that cannot be emptied (its owner keeps filling it, or it is
    // deeper than the descriptor table) is renamed out of the way within the
    // folder, so the name is free all the same.
    const int err = errno;
    auto aside = rename_aside_at(dir_fd, entry, "." + entry + ".stale");
    removed = aside || aside.error() == ENOENT;
    if (!removed) errno = err;
  }
  if (!removed) {
    return zqp_common::fail(fmt::format(
        "failed to remove preexisting ipc parent dir entry by fd: parent={}, entry={}, err={}", dir, name, os_text(errno)));
  }
  return {};
}

void repair_modes(const std::string& postfix) {
  const bool protected_channel = zqp_common::config::is_protected_postfix(postfix);
  const std::filesystem::path socket(zqp_common::config::ipc_path(postfix));
  const std::string dir = socket.parent_path().string();
  const int fd = open_dir_nofollow(dir);
  if (fd < 0) return;
  Fd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return;
  const mode_t dir_mode = protected_channel ? 0711 : 0700;
  if ((st.st_mode & 07777) != dir_mode) {
    if (::fchmod(fd, dir_mode) == 0) {
      zqp_common::log::warn(FS_TARGET, "Repaired the mode of ipc parent dir: postfix={}, parent={}, mode={:o}, now {:o}",
                            postfix, dir, st.st_mode & 07777, dir_mode);
    } else {
      zqp_common::log::warn(FS_TARGET, "Failed to repair the mode of ipc parent dir: postfix={}, parent={}, err={}",
                            postfix, dir, os_text(errno));
    }
  }
  // Only a socket of ours in our own folder, so the change by name below
  // cannot be led elsewhere.
  const std::string name = socket.filename().string();
  const mode_t socket_mode = protected_channel ? 0666 : 0600;
  struct stat sock {};
  if (::fstatat(fd, name.c_str(), &sock, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(sock.st_mode) ||
      sock.st_uid != ::geteuid() || (sock.st_mode & 07777) == socket_mode) {
    return;
  }
  if (::fchmodat(fd, name.c_str(), socket_mode, 0) == 0) {
    zqp_common::log::warn(FS_TARGET, "Repaired the mode of ipc socket: postfix={}, path={}, mode={:o}, now {:o}", postfix,
                          socket.string(), sock.st_mode & 07777, socket_mode);
  } else {
    zqp_common::log::warn(FS_TARGET, "Failed to repair the mode of ipc socket: postfix={}, path={}, err={}", postfix,
                          socket.string(), os_text(errno));
  }
}

asio::awaitable<bool> probe_running_server(std::string postfix) {
  auto conn = co_await connect(1000, postfix);
  if (!conn) co_return false;
  if (postfix != "_service") co_return true;
  // A named local: GCC 12 destroys an aggregate temporary inside co_await twice.
  const Data request(data::SyncConfig{});
  if (!co_await conn->send(request)) co_return false;
  auto reply = co_await conn->next_timeout(1000);
  if (!reply || !*reply) co_return false;
  if (const auto* sync = (*reply)->get<data::SyncConfig>()) co_return static_cast<bool>(sync->value);
  co_return (*reply)->get<data::SecurityConfigError>() != nullptr;
}

ChannelLock::~ChannelLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool ChannelLock::holds(int dir_fd, const std::string& name) const {
  struct stat mine {}, at_name {};
  return fd_ >= 0 && ::fstat(fd_, &mine) == 0 && ::fstatat(dir_fd, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == at_name.st_dev && mine.st_ino == at_name.st_ino;
}

Result<void> ChannelLock::take(int dir_fd, const std::string& dir, const std::string& name) {
  for (int attempt = 0;; ++attempt) {
    const int fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st {};
    const bool usable = fd >= 0 && ::fstat(fd, &st) == 0;
    // Only a file of our own that nobody else can open tells a live holder:
    // anything else at the name was planted and goes.
    if (usable && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && st.st_nlink == 1) {
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) {
          return zqp_common::fail(
              fmt::format("another instance serves this channel (it holds {}/{})", dir, name));
        }
        return zqp_common::fail(fmt::format("failed to lock {}/{}: {}", dir, name, os_text(err)));
      }
      if (fd_ >= 0) ::close(fd_);
      fd_ = fd;
      return {};
    }
    const int err = fd >= 0 ? 0 : errno;
    if (fd >= 0) ::close(fd);
    if (attempt > 0) {
      return zqp_common::fail(fmt::format("failed to make the lock file {}/{}: {}", dir, name,
                                          err ? os_text(err) : std::string("not a private regular file")));
    }
    if (auto r = clear_parent_entry(dir_fd, dir, name); !r) return r;
  }
}

asio::awaitable<Result<Listener>> new_listener(std::string postfix, ChannelLock& lock) {
  const bool protected_channel = zqp_common::config::is_protected_postfix(postfix);
  const std::string socket_path = zqp_common::config::ipc_path(postfix);
  const std::filesystem::path sp(socket_path);
  if (socket_path.empty() || !sp.has_parent_path() || sp.parent_path() == sp) {
    co_return zqp_common::fail("invalid ipc path: " + socket_path);
  }
  const std::string dir = sp.parent_path().string();
  bool corrected = false;
  int kept_fd = -1;
  if (auto r = prepare_dir(postfix, dir, protected_channel, corrected, kept_fd); !r) co_return std::unexpected(r.error());
  Fd kept(kept_fd);
  auto bind_fail = [&](std::string text) -> Result<Listener> {
    zqp_common::log::error(IPC_TARGET, "Failed to start ipc{} server at path {}: {}", postfix, socket_path, text);
    return zqp_common::fail(std::move(text));
  };
  // A busy socket is not a dead one: whoever holds the lock serves it, and
  // nothing of its folder is touched.
  const std::string lock_name = "ipc" + postfix + ".lock";
  if (!lock.holds(kept.fd, lock_name)) {
    if (auto r = lock.take(kept.fd, dir, lock_name); !r) co_return bind_fail(r.error().message);
  }
  remove_own_leftovers(kept.fd, dir, postfix);

  const std::string pid_path = socket_path + ".pid";
  bool live = false;
  if (pid_file_names_sibling(pid_path)) live = co_await probe_running_server(postfix);
  if (!live) live = co_await probe_running_server(postfix);
  if (!live) {
    if (auto r = remove_stale_socket(socket_path); !r) {
      zqp_common::log::debug(FS_TARGET, "Failed to remove stale ipc socket via secure parent fd: postfix={}, err={}", postfix,
                             r.error().message);
    }
    if (corrected) {
      // Scrub through the descriptor we secured, not a fresh open by path.
      const std::string name = "ipc" + postfix;
      if (auto r = clear_parent_entry(kept.fd, dir, name); !r) co_return std::unexpected(r.error());
      if (auto r = clear_parent_entry(kept.fd, dir, name + ".pid"); !r) co_return std::unexpected(r.error());
    }
  }

  auto ex = co_await asio::this_coro::executor;
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) co_return bind_fail("path must be shorter than SUN_LEN");
  const int sfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sfd < 0) co_return bind_fail(os_text(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.data(), socket_path.size());
  if (::bind(sfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sfd, 1024) != 0) {
    const int err = errno;
    ::close(sfd);
    co_return bind_fail(os_text(err));
  }
  Listener listener(ex);
  boost::system::error_code ec;
  listener.assign(asio::local::stream_protocol(), sfd, ec);
  if (ec) {
    ::close(sfd);
    co_return bind_fail(os_error_text(ec));
  }
  if (postfix == "_service") {
    zqp_common::log::info(IPC_TARGET, "Started protected ipc service server: postfix={}", postfix);
  } else {
    zqp_common::log::info(IPC_TARGET, "Started ipc{} server at path: {}", postfix, socket_path);
  }
  if (::chmod(socket_path.c_str(), protected_channel ? 0666 : 0600) != 0) {
    const std::string text = os_text(errno);
    zqp_common::log::error(IPC_TARGET, "Failed to set permissions on ipc{} socket at path {}: {}", postfix, socket_path, text);
    ::unlink(socket_path.c_str());
    listener.close(ec);
    co_return zqp_common::fail(text);
  }
  if (auto r = write_pid_file(pid_path); !r) {
    zqp_common::log::warn(FS_TARGET, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix, pid_path,
                          r.error().message);
  }
  co_return std::move(listener);
}

}  // namespace libkelvoran::ipc::ipc_fs
