#include "ipc/ipc_fs.h"

#include <algorithm>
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

// The names in the folder open as `dir_fd`, "." and ".." left out. The
// listing shares the position of the descriptor it is made from, so it
// starts from the top every time.
std::vector<std::string> entry_names(int dir_fd) {
  std::vector<std::string> names;
  const int fd = ::dup(dir_fd);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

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

// The suffix of the names this server gives to what it moves aside beside
// its folder, and to its own fresh folders before they are moved into place:
// "<folder name>.stale." and 16 characters nobody can guess ahead (pids are
// public and handed out in order).
constexpr size_t ASIDE_SUFFIX_LENGTH = 16;

bool is_aside_name(std::string_view entry, std::string_view prefix) {
  if (!entry.starts_with(prefix)) return false;
  const std::string_view rest = entry.substr(prefix.size());
  return rest.size() == ASIDE_SUFFIX_LENGTH &&
         rest.find_first_not_of(zqp_common::config::PASSWORD_CHARS) == std::string_view::npos;
}

// How often a start takes the folder's path again when what stands there
// changes while it is being secured (a link planted again the moment it was
// moved aside). Each turn is a few system calls, and root's folder, once in
// place, cannot be moved by anyone else.
constexpr int SECURE_ATTEMPTS = 64;

// A fresh folder of root's own, made under an unguessable name beside the
// path and moved into place in one step: over nothing, or exchanged with
// what stands there (a link or a file, which is not followed, or another
// owner's folder, which stays theirs), which then has that name. In a
// sticky /tmp nobody but root can move or remove it afterwards.
struct Placed {
  int fd = -1;          // the folder now at the path; -1 when a folder appeared there meanwhile
  std::string cleared;  // what stood at the path and where it went, when something did
  std::string aside;    // that new name
  bool folder = false;  // it was a folder
};

Result<Placed> place_fresh_dir(const std::string& postfix, const std::string& dir, mode_t want) {
  const std::filesystem::path p(dir);
  const std::string parent = p.parent_path().string();
  const std::string name = p.filename().string();
  const int parent_fd = open_dir_nofollow(parent);
  if (parent_fd < 0) {
    return zqp_common::fail(fmt::format("failed to open the folder of the ipc parent dir: postfix={}, parent={}, err={}",
                                        postfix, dir, os_text(errno)));
  }
  Fd parent_guard(parent_fd);
  auto mkdir_failed = [&](int err) {
    return zqp_common::fail(
        fmt::format("failed to mkdir ipc parent dir: postfix={}, parent={}, err={}", postfix, dir, os_text(err)));
  };
  std::string fresh;
  int made = EEXIST;
  for (int attempt = 0; attempt < 16 && made == EEXIST; ++attempt) {
    fresh = name + ".stale." + zqp_common::config::random_chars(ASIDE_SUFFIX_LENGTH, zqp_common::config::PASSWORD_CHARS);
    made = ::mkdirat(parent_fd, fresh.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (made != 0) return mkdir_failed(made);
  const int fd = ::openat(parent_fd, fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  Fd guard(fd);
  auto give_up = [&](int err) {
    ::unlinkat(parent_fd, fresh.c_str(), AT_REMOVEDIR);
    return mkdir_failed(err);
  };
  // The umask may have taken bits away at creation.
  if (fd < 0 || ::fchmod(fd, want) != 0) return give_up(errno);
  Placed out;
  for (int attempt = 0; attempt < SECURE_ATTEMPTS; ++attempt) {
    if (::renameat2(parent_fd, fresh.c_str(), parent_fd, name.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno != EEXIST) return give_up(errno);
    struct stat here {};
    if (::fstatat(parent_fd, name.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return give_up(errno);
    }
    if (S_ISDIR(here.st_mode) && here.st_uid == ::geteuid()) {
      // A folder of ours: it is examined as the folder at the path.
      ::unlinkat(parent_fd, fresh.c_str(), AT_REMOVEDIR);
      return out;
    }
    if (::renameat2(parent_fd, fresh.c_str(), parent_fd, name.c_str(), RENAME_EXCHANGE) == 0) {
      struct stat moved {};
      if (::fstatat(parent_fd, fresh.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) moved = here;
      out.cleared = fmt::format("{} owned by uid {}, moved to {}/{}", entry_kind(moved.st_mode), moved.st_uid, parent, fresh);
      out.aside = fresh;
      out.folder = S_ISDIR(moved.st_mode);
      break;
    }
    if (errno != ENOENT) return give_up(errno);
  }
  struct stat mine {}, at_path {};
  if (::fstat(fd, &mine) != 0 || ::fstatat(parent_fd, name.c_str(), &at_path, AT_SYMLINK_NOFOLLOW) != 0 ||
      mine.st_dev != at_path.st_dev || mine.st_ino != at_path.st_ino) {
    if (out.aside.empty()) return give_up(EEXIST);
    // Exchanged and then gone from the path: only root could have moved it.
    return zqp_common::fail(fmt::format("ipc parent dir was replaced while being secured: postfix={}, parent={}", postfix, dir));
  }
  out.fd = guard.fd;
  guard.fd = -1;
  return out;
}

// What earlier starts moved aside beside the folder (the users' links and
// files, renamed) and fresh folders of ours that never reached the path:
// removed without following them. A folder of another owner under such a
// name is that user's (swapped in at the last moment) and stays for its
// owner to remove. `keep` are the names this start moved aside.
void remove_aside_leftovers(const std::string& dir, const std::vector<std::string>& keep) {
  const std::filesystem::path p(dir);
  const std::string parent = p.parent_path().string();
  const std::string prefix = p.filename().string() + ".stale.";
  const int parent_fd = open_dir_nofollow(parent);
  if (parent_fd < 0) return;
  Fd guard(parent_fd);
  for (const auto& n : entry_names(parent_fd)) {
    if (!is_aside_name(n, prefix) || std::find(keep.begin(), keep.end(), n) != keep.end()) continue;
    struct stat st {};
    if (::fstatat(parent_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid != ::geteuid()) continue;
    const bool removed = S_ISDIR(st.st_mode) ? remove_tree_at(parent_fd, n) : ::unlinkat(parent_fd, n.c_str(), 0) == 0;
    if (!removed && errno != ENOENT) {
      zqp_common::log::debug(FS_TARGET, "Failed to remove an entry moved aside earlier: parent={}, entry={}, err={}", parent,
                             n, os_text(errno));
    }
  }
}

// Trees this server renamed aside inside its folder because they could not be
// emptied at the time (see clear_parent_entry): another try on every start.
void remove_own_leftovers(int dir_fd, const std::string& dir, const std::string& postfix) {
  const std::string socket = ".ipc" + postfix + ".stale.";
  const std::string pid = ".ipc" + postfix + ".pid.stale.";
  for (const auto& n : entry_names(dir_fd)) {
    if (!n.starts_with(socket) && !n.starts_with(pid)) continue;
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
// Sets `corrected` when its mode had to change. The descriptor stays open in
// `kept_fd` for the lock and the scrub. `aside` gets the names under which
// what stood at the path was moved aside beside it.
//
// As root on a protected channel, a folder of another owner is not taken
// over in place: its owner could swap it for another between our open and
// our chown, and a rename of theirs already under way when the chown lands
// still completes, so no check after it can tell that the folder at the path
// is the one secured. A fresh folder of root's is exchanged with it in one
// step instead (as with a planted link), and theirs stays theirs beside it.
Result<void> prepare_dir(const std::string& postfix, const std::string& dir, bool protected_channel, bool& corrected,
                         std::vector<std::string>& aside, int& kept_fd) {
  const uid_t server_uid = ::geteuid();
  const mode_t want = protected_channel ? 0711 : 0700;
  // A link or a file planted at the folder's path would keep the service
  // down for good (in a sticky /tmp only its owner or root may remove it).
  const bool root_protected = server_uid == 0 && protected_channel;
  int cleared = 0;
  bool said_replaced = false;
  for (int attempt = 0;; ++attempt) {
    if (attempt == SECURE_ATTEMPTS) {
      return zqp_common::fail(fmt::format("ipc parent dir was replaced while being secured: postfix={}, parent={}", postfix, dir));
    }
    int fd = open_dir_nofollow(dir);
    if (fd >= 0 && root_protected) {
      struct stat found {};
      if (::fstat(fd, &found) == 0 && found.st_uid != server_uid) {
        ::close(fd);
        fd = -1;
        errno = ENOTDIR;
      }
    }
    if (fd < 0 && root_protected && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
      auto placed = place_fresh_dir(postfix, dir, want);
      if (!placed) return std::unexpected(placed.error());
      if (!placed->cleared.empty()) {
        aside.push_back(placed->aside);
        if (placed->folder) {
          zqp_common::log::warn(FS_TARGET, "Moved aside an ipc parent dir of another owner: postfix={}, parent={}, entry={}",
                                postfix, dir, placed->cleared);
        } else if (cleared++ == 0) {
          zqp_common::log::warn(FS_TARGET, "Cleared a non-directory ipc parent entry: postfix={}, parent={}, entry={}",
                                postfix, dir, placed->cleared);
        }
      }
      if (placed->fd < 0) continue;  // a folder of ours stands there now: taken as it is
      fd = placed->fd;
    } else if (fd < 0 && errno == ENOENT) {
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
    if (st.st_uid != server_uid) {
      return zqp_common::fail(fmt::format("unsafe ipc parent owner, postfix={}, expected uid {}, got {}: {}", postfix,
                                          server_uid, st.st_uid, dir));
    }
    bool changed = false;
    if ((st.st_mode & 07777) != want) {
      if (::fchmod(fd, want) != 0) {
        return zqp_common::fail(
            fmt::format("failed to chmod ipc parent dir: postfix={}, parent={}, err={}", postfix, dir, os_text(errno)));
      }
      changed = true;
    }
    if (changed) {
      // The folder we changed must still be the one at the path; if not, the
      // path is taken again.
      struct stat by_path {};
      if (::lstat(dir.c_str(), &by_path) != 0 || by_path.st_dev != st.st_dev || by_path.st_ino != st.st_ino) {
        if (!said_replaced) {
          said_replaced = true;
          zqp_common::log::warn(FS_TARGET, "ipc parent dir was replaced while being secured; trying again: postfix={}, parent={}",
                                postfix, dir);
        }
        continue;
      }
    }
    if (cleared > 1) {
      zqp_common::log::warn(FS_TARGET, "The ipc parent entry was planted again while being cleared: postfix={}, parent={}, "
                            "entries moved aside={}", postfix, dir, cleared);
    }
    corrected = changed;
    kept_fd = guard.fd;
    guard.fd = -1;
    return {};
  }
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

// The pid file is written under a fresh private name in the folder and
// renamed over its own name: whatever stands there (a hard or symbolic link
// to another file, another owner's file, planted while the folder was open
// to others) is replaced, never written through.
Result<void> write_pid_file(int dir_fd, const std::string& pid_path) {
  if (pid_path.find('\0') != std::string::npos) {
    return zqp_common::fail(fmt::format("invalid pid file path '{}': contains a NUL byte", pid_path));
  }
  const std::string name = std::filesystem::path(pid_path).filename().string();
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = "." + name + ".stale." + zqp_common::config::random_chars(ASIDE_SUFFIX_LENGTH, zqp_common::config::PASSWORD_CHARS);
    fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return zqp_common::fail(fmt::format("failed to open pid file with no-follow '{}': {}", pid_path, os_text(errno)));
  Fd guard(fd);
  auto failed = [&](std::string text) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return zqp_common::fail(std::move(text));
  };
  if (::fchmod(fd, 0600) != 0) return failed(fmt::format("failed to chmod pid file '{}': {}", pid_path, os_text(errno)));
  const std::string digits = std::to_string(::getpid());
  size_t done = 0;
  while (done < digits.size()) {
    const ssize_t n = ::write(fd, digits.data() + done, digits.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(fmt::format("failed to write pid file '{}': {}", pid_path, os_text(errno)));
    }
    if (n == 0) return failed(fmt::format("failed to write pid file '{}': write returned 0 bytes", pid_path));
    done += static_cast<size_t>(n);
  }
  struct stat at_name {};
  if (::fstatat(dir_fd, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(at_name.st_mode)) {
    return failed(fmt::format("pid file path is not a regular file: '{}'", pid_path));
  }
  if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
    return failed(fmt::format("failed to write pid file '{}': {}", pid_path, os_text(errno)));
  }
  return {};
}

// True when the folder holds our own pid file: a regular file of ours that
// no other name links to.
bool holds_own_pid_file(int dir_fd, const std::string& pid_path) {
  const std::string name = std::filesystem::path(pid_path).filename().string();
  struct stat st {};
  return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// Removes the entries of the folder this server did not make: those of
// another owner and files linked in from elsewhere (a hard link to someone
// else's file); `keep` (the lock file we hold) stays. Nothing is followed.
// Returns how many went.
size_t remove_foreign_entries(int dir_fd, const std::string& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (auto& n : entry_names(dir_fd)) {
    if (n == keep) continue;
    struct stat st {};
    if (::fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A socket of ours may carry other names (a link cannot make us write
    // through it); a file of ours never does.
    const bool ours = st.st_uid == ::geteuid() && (S_ISDIR(st.st_mode) || S_ISSOCK(st.st_mode) || st.st_nlink == 1);
    if (!ours) names.push_back(std::move(n));
  }
  size_t removed = 0;
  for (const auto& n : names) {
    if (auto r = clear_parent_entry(dir_fd, dir, n); r) {
      ++removed;
    } else {
      zqp_common::log::debug(FS_TARGET, "Failed to remove an entry of the ipc parent dir: {}", r.error().message);
    }
  }
  return removed;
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
      // While it was open others could plant entries in it (a hard link at
      // the pid file's name to a file of root's): they go, and the pid file
      // is written again when it was among them.
      const std::string lock_name = "ipc" + postfix + ".lock";
      if (const size_t removed = remove_foreign_entries(fd, dir, lock_name); removed > 0) {
        zqp_common::log::warn(FS_TARGET, "Removed entries of the ipc parent dir that the service did not make: "
                              "postfix={}, parent={}, entries={}", postfix, dir, removed);
      }
      const std::string pid_path = socket.string() + ".pid";
      if (!holds_own_pid_file(fd, pid_path)) {
        if (auto r = write_pid_file(fd, pid_path); !r) {
          zqp_common::log::warn(FS_TARGET, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix,
                                pid_path, r.error().message);
        }
      }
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
  std::vector<std::string> aside;
  int kept_fd = -1;
  if (auto r = prepare_dir(postfix, dir, protected_channel, corrected, aside, kept_fd); !r) {
    co_return std::unexpected(r.error());
  }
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
  // The channel is ours now: what others planted in its folder while it was
  // open to them goes.
  if (const size_t removed = remove_foreign_entries(kept.fd, dir, lock_name); removed > 0) {
    zqp_common::log::warn(FS_TARGET, "Removed entries of the ipc parent dir that the service did not make: postfix={}, "
                          "parent={}, entries={}", postfix, dir, removed);
  }
  remove_own_leftovers(kept.fd, dir, postfix);
  if (protected_channel && ::geteuid() == 0) remove_aside_leftovers(dir, aside);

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
  if (auto r = write_pid_file(kept.fd, pid_path); !r) {
    zqp_common::log::warn(FS_TARGET, "Failed to write pid file for postfix '{}', path='{}', err={}", postfix, pid_path,
                          r.error().message);
  }
  co_return std::move(listener);
}

}  // namespace libkelvoran::ipc::ipc_fs
