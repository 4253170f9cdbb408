#include "files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <signal.h>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core_areas.h"
#include "generated_bridge/file_name_bytes.h"
#include "live.h"

namespace stand_in::core {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Answer {
  bool needOverride = false;
  bool remember = false;
};

// One transfer: what to copy and the state its thread shares with the calls.
struct Transfer {
  std::string sessionId;
  int32_t id = 0;
  std::string from;  // source path (remote side for a download)
  std::string to;
  int32_t fileNum = 0;
  bool includeHidden = false;
  bool isRemote = false;  // a download
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  std::optional<Answer> answer;      // the reply to the open question
  std::optional<bool> rememberedOverride;  // "for all" of this job
  std::thread thread;
  std::chrono::steady_clock::time_point lastProgress;  // of the transfer's thread only
};

// Progress is reported at most this often, and always for a job's last byte:
// a tree of small files would otherwise send one event per file.
constexpr auto kProgressInterval = std::chrono::milliseconds(20);

struct Files {
  std::mutex mutex;
  std::string localRoot = "/";
  std::string remoteRoot;
  size_t chunk = 1 << 20;
  // The worker.
  std::deque<std::function<void()>> queue;
  std::condition_variable queueChanged;
  std::thread worker;
  bool stopping = false;
  bool busy = false;
  std::atomic<bool> holdAfterFirstChunk = false;  // read by the transfers without the lock
  // Transfers by (session, job id); paused ones have no thread yet.
  std::map<std::pair<std::string, int32_t>, std::shared_ptr<Transfer>> transfers;
  std::condition_variable transfersChanged;
};

Files& files() {
  static auto* f = new Files();  // never destroyed: threads may outlive main
  return *f;
}

std::string text(const Args& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool flag(const Args& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}
// A path or name argument: the bridge's text of its bytes (file_name_bytes.h).
// A broken escape stays text, which names no place in a root.
std::string pathArg(const Args& args, const char* name) {
  const std::string t = text(args, name);
  return ui::file_name_bytes::fromWire(t).value_or(t);
}
int32_t number(const Args& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_number_integer() ? it->get<int32_t>() : 0;
}

// File names are bytes: one that is not UTF-8 is shown with U+FFFD in place
// of its bad bytes, and its bytes go beside it (withBytes).
std::string dumpText(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Adds key (raw_name, raw_path) with the bridge's text of the bytes of a
// name or path that is not UTF-8.
void withBytes(Json& j, const char* key, const std::string& bytes) {
  if (!ui::file_name_bytes::isUtf8(bytes)) j[key] = ui::file_name_bytes::toWire(bytes);
}

void postEvent(const std::string& sessionId, Json fields) { postSessionItem(sessionId, eventItem(dumpText(fields))); }

// "detail" tells what the job passed over (the links it skipped), one line each.
void jobError(const std::string& sessionId, int32_t id, const std::string& err, int32_t fileNum,
              const std::string& detail = {}) {
  Json e{{"name", "job_error"}, {"id", std::to_string(id)}, {"err", err}, {"file_num", std::to_string(fileNum)}};
  if (!detail.empty()) e["detail"] = detail;
  postEvent(sessionId, std::move(e));
}
void jobDone(const std::string& sessionId, int32_t id, int32_t fileNum, double speed = 0,
             const std::string& detail = {}) {
  Json e{{"name", "job_done"}, {"id", std::to_string(id)}, {"file_num", std::to_string(fileNum)},
         {"speed", std::to_string(speed)}};
  if (!detail.empty()) e["detail"] = detail;
  postEvent(sessionId, std::move(e));
}

std::string rootOf(bool remote) {
  std::lock_guard lock(files().mutex);
  return remote ? files().remoteRoot : files().localRoot;
}

// A Windows peer's paths: its one drive "C:" is the remote root ("C:\a\b"
// is root/a/b, either separator, the letter in either case), and "/"
// lists that drive. Other peers' paths are the real ones.
constexpr std::string_view kDrive = "C:";
bool windowsSide(bool remote) { return remote && peerPlatform() == "Windows"; }
bool isDrivesPath(const std::string& path) { return path == "/" || path == "\\"; }

// The real path a Windows path names below root; nullopt for another drive
// or a path without one.
std::optional<std::string> fromWindows(const std::string& path, const std::string& root) {
  if (path.empty()) return root;  // the peer's home: the drive's top
  if (path.size() < 2 || (path[0] != 'C' && path[0] != 'c') || path[1] != ':') return std::nullopt;
  if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return std::nullopt;
  std::string out = root + "/";
  for (char c : std::string_view(path).substr(2)) out += c == '\\' ? '/' : c;
  return out;
}

bool below(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), i = p.begin();
  for (; r != root.end() && !r->empty(); ++r, ++i)
    if (i == p.end() || *r != *i) return false;
  return true;
}

// The path inside the side's root, or the reason it is refused. The text
// must stay in the root, and so must the place its existing part leads to.
std::optional<fs::path> confined(const std::string& path, bool remote, std::string* why) {
  const std::string rootText = rootOf(remote);
  if (rootText.empty()) {
    *why = "No remote folder";
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(rootText), ec);
  std::optional<std::string> named = path;
  if (windowsSide(remote)) named = fromWindows(path, root.string());
  fs::path p = !named ? fs::path() : named->empty() ? root : fs::path(*named).lexically_normal();
  if (ec || !named || !p.is_absolute() || path.find('\0') != std::string::npos || !below(root, p)) {
    *why = "Path outside the shared folder: " + path;
    return std::nullopt;
  }
  const fs::path real = fs::weakly_canonical(p, ec);
  if (ec || !below(root, real)) {
    *why = "Path outside the shared folder: " + path;
    return std::nullopt;
  }
  if (p.has_filename() == false && p != root) p = p.parent_path();
  return p;
}

bool hiddenName(std::string_view name) { return !name.empty() && name[0] == '.'; }

// A relative name ("a/b") as its side names it: a Windows peer's "a\b".
std::string shownRelative(std::string rel, bool remote) {
  if (windowsSide(remote)) std::replace(rel.begin(), rel.end(), '/', '\\');
  return rel;
}
// A real path as its side names it: a Windows peer's "C:\a\b".
std::string shownPath(const fs::path& p, bool remote) {
  if (!windowsSide(remote)) return p.string();
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(fs::path(rootOf(remote)), ec);
  std::string out = std::string(kDrive) + "\\";
  const std::string rel = p.lexically_normal().lexically_relative(root).string();
  if (rel != ".") out += shownRelative(rel, remote);
  if (out.size() > 3 && out.back() == '\\') out.pop_back();
  return out;
}
// A folder's listing with its path as its side names it.
Json folderJson(int32_t id, const fs::path& p, bool remote, Json entries) {
  const std::string shown = shownPath(p, remote);
  Json dir{{"id", id}, {"path", shown}, {"entries", std::move(entries)}};
  withBytes(dir, "raw_path", shown);
  return dir;
}

Json entryOf(const fs::directory_entry& e, const std::string& name) {
  struct stat st {};
  int type = 4;
  int64_t size = 0, modified = 0;
  if (lstat(e.path().c_str(), &st) == 0) {
    modified = st.st_mtime;
    if (S_ISLNK(st.st_mode)) {
      struct stat target {};
      const bool dir = stat(e.path().c_str(), &target) == 0 && S_ISDIR(target.st_mode);
      type = dir ? 1 : 5;
    } else if (S_ISDIR(st.st_mode)) {
      type = 0;
    } else {
      size = st.st_size;
    }
  }
  Json j{{"entry_type", type}, {"modified_time", modified}, {"name", name}, {"size", size}};
  withBytes(j, "raw_name", name);
  return j;
}

// One folder's items, or the error text.
std::optional<Json> listing(const std::string& path, bool remote, bool showHidden, int32_t id, std::string* why) {
  if (windowsSide(remote) && isDrivesPath(path))
    return Json{{"id", id}, {"path", path},
                {"entries", Json::array({{{"entry_type", 3}, {"modified_time", 0}, {"name", kDrive}, {"size", 0}}})}};
  auto p = confined(path, remote, why);
  if (!p) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*p, ec);
  if (ec) {
    *why = "Cannot read " + shownPath(*p, remote) + ": " + ec.message();
    return std::nullopt;
  }
  Json entries = Json::array();
  for (const auto& e : it) {
    const std::string name = e.path().filename().string();
    if (!showHidden && hiddenName(name)) continue;
    entries.push_back(entryOf(e, name));
  }
  return folderJson(id, *p, remote, std::move(entries));
}

// Folders at and below dir that hold nothing (as the listing shows them).
Json emptyDirsBelow(const fs::path& dir, bool remote, bool includeHidden) {
  Json out = Json::array();
  std::vector<fs::path> dirs{dir};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!includeHidden && hiddenName(name)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink()) dirs.push_back(it->path());
  }
  for (const auto& d : dirs) {
    bool empty = true;
    for (const auto& e : fs::directory_iterator(d, ec)) {
      if (!includeHidden && hiddenName(e.path().filename().string())) continue;
      empty = false;
      break;
    }
    if (empty && !ec) out.push_back(folderJson(0, d, remote, Json::array()));
  }
  return out;
}

void enqueue(std::function<void()> work) {
  auto& f = files();
  {
    std::lock_guard lock(f.mutex);
    if (!f.worker.joinable()) {
      f.stopping = false;
      f.worker = std::thread([&f] {
        std::unique_lock lock(f.mutex);
        for (;;) {
          f.queueChanged.wait(lock, [&f] { return f.stopping || !f.queue.empty(); });
          if (f.stopping) return;
          auto next = std::move(f.queue.front());
          f.queue.pop_front();
          f.busy = true;
          lock.unlock();
          next();
          lock.lock();
          f.busy = false;
          f.queueChanged.notify_all();
        }
      });
    }
    f.queue.push_back(std::move(work));
  }
  f.queueChanged.notify_all();
}

// ---- Transfers ----

bool sameContent(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const auto sa = fs::file_size(a, ec), sb = fs::file_size(b, ec);
  if (ec || sa != sb || sa > (64u << 20)) return false;
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  bool same = fa && fb;
  char x[65536], y[65536];
  while (same) {
    const size_t n = fread(x, 1, sizeof x, fa), m = fread(y, 1, sizeof y, fb);
    if (n != m || memcmp(x, y, n) != 0) same = false;
    if (n == 0) break;
  }
  if (fa) fclose(fa);
  if (fb) fclose(fb);
  return same;
}

bool cancelled(Transfer& t) {
  std::lock_guard lock(t.mutex);
  return t.cancelled;
}

// Asks before overwriting; nullopt when the job was cancelled meanwhile.
std::optional<bool> askOverride(Transfer& t, int32_t fileNum, const fs::path& target, const fs::path& source) {
  {
    std::lock_guard lock(t.mutex);
    if (t.rememberedOverride) return t.rememberedOverride;
    t.answer.reset();
  }
  postEvent(t.sessionId, {{"name", "override_file_confirm"}, {"id", std::to_string(t.id)},
                          {"file_num", std::to_string(fileNum)}, {"read_path", shownPath(target, !t.isRemote)},
                          {"is_upload", t.isRemote ? "false" : "true"},
                          {"is_identical", sameContent(source, target) ? "true" : "false"}});
  std::unique_lock lock(t.mutex);
  t.changed.wait(lock, [&t] { return t.cancelled || t.answer.has_value(); });
  if (t.cancelled) return std::nullopt;
  if (t.answer->remember) t.rememberedOverride = t.answer->needOverride;
  return t.answer->needOverride;
}

enum class Copied { whole, cancelled, failed, exists };

// A file descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : _fd(fd) {}
  Fd(Fd&& o) noexcept : _fd(std::exchange(o._fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(_fd, o._fd);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (_fd >= 0) close(_fd);
  }
  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }
  explicit operator bool() const { return _fd >= 0; }

 private:
  int _fd = -1;
};

// A failure on one side names the path as that side names it (a Windows
// peer's "C:\\a"), never the real place behind it.
std::string errorText(const std::string& what, const fs::path& path, bool remote, int err) {
  return what + " " + shownPath(path, remote) + ": " + strerror(err);
}

// The side's root as confined() sees it.
fs::path rootPath(bool remote) {
  std::error_code ec;
  return fs::weakly_canonical(fs::path(rootOf(remote)), ec);
}

// Whether an open folder really lies in root, whatever links led to it.
bool inside(int fd, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return !ec && below(root, real);
}

// Opens a folder of a side that confined() let through, and checks where
// it really is.
Fd openFolder(const fs::path& p, bool remote, bool followLink, std::string* why) {
  Fd fd(open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW)));
  if (!fd) {
    *why = errorText("Cannot open", p, remote, errno);
  } else if (!inside(fd.get(), rootPath(remote))) {
    *why = "Path outside the shared folder: " + shownPath(p, remote);
    fd = Fd();
  }
  return fd;
}

// A regular file of a transfer: its folder relative to the sent one (empty
// for the sent folder itself), its name, and its length when listed.
struct Item {
  std::string folder;
  std::string name;
  int64_t size = 0;
};

// The regular files below the open folder dir, in the order of their
// relative paths: each folder's names sorted, a subfolder's files where its
// name falls. Links are not followed: their relative names go to links. An
// unreadable folder ends the listing with *why.
bool listFiles(Fd dir, const std::string& folder, bool includeHidden, std::vector<Item>& files,
               std::vector<std::string>& links, const fs::path& base, bool remote, std::string* why) {
  const fs::path path = folder.empty() ? base : base / folder;
  DIR* d = fdopendir(dir.get());
  if (!d) {
    *why = errorText("Cannot read", path, remote, errno);
    return false;
  }
  dir.release();
  std::vector<std::pair<std::string, unsigned char>> names;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || (!includeHidden && hiddenName(name))) continue;
    names.emplace_back(name, e->d_type);
  }
  if (errno != 0) {
    *why = errorText("Cannot read", path, remote, errno);
    closedir(d);
    return false;
  }
  std::sort(names.begin(), names.end());
  bool ok = true;
  for (auto& [name, type] : names) {
    struct stat st {};
    if (type == DT_REG || type == DT_UNKNOWN) {
      if (fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    std::string rel = folder.empty() ? name : folder + "/" + name;
    if (type == DT_LNK) {
      links.push_back(std::move(rel));
    } else if (type == DT_DIR) {
      Fd sub(openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub) *why = errorText("Cannot read", base / rel, remote, errno);
      if (!sub || !listFiles(std::move(sub), rel, includeHidden, files, links, base, remote, why)) {
        ok = false;
        break;
      }
    } else if (type == DT_REG) {
      files.push_back({folder, std::move(name), static_cast<int64_t>(st.st_size)});
    }
  }
  closedir(d);
  return ok;
}

// The open folders of one side of a transfer, from its base down to the
// folder of the file at hand. Going to the next file's folder closes and
// opens only what differs, so each folder of a tree is opened once. On the
// target side missing folders are made, and a folder that is a link is
// followed only where it stays in the root.
class OpenFolders {
 public:
  OpenFolders(fs::path base, bool remote, bool target)
      : _base(std::move(base)), _root(rootPath(remote)), _remote(remote), _target(target) {}

  // False with *why when the folder cannot be opened or leaves the root.
  bool enter(std::string_view folder, std::string* why) {
    if (!_baseFd) {
      std::error_code ec;
      if (_target) fs::create_directories(_base, ec);
      _baseFd = openFolder(_base, _remote, true, why);
      if (!_baseFd) return false;
    }
    size_t depth = 0, at = 0;
    while (at < folder.size()) {
      const size_t end = std::min(folder.find('/', at), folder.size());
      const std::string_view part = folder.substr(at, end - at);
      at = end + 1;
      if (depth < _below.size() && _below[depth].name == part) {
        ++depth;
        continue;
      }
      _below.resize(depth);
      if (!open(std::string(part), why)) return false;
      ++depth;
    }
    _below.resize(depth);
    return true;
  }
  int fd() const { return _below.empty() ? _baseFd.get() : _below.back().fd.get(); }
  // The current folder was made by this transfer.
  bool made() const { return !_below.empty() && _below.back().made; }
  // True the first time it is asked for a folder opened, not made, here:
  // the one time to look in it for what gone runs left.
  bool firstUse() {
    bool& used = _below.empty() ? _baseUsed : _below.back().used;
    return !std::exchange(used, true) && !made();
  }
  std::string path() const {
    std::string p = _base.string();
    for (const auto& f : _below) p += "/" + f.name;
    return p;
  }

 private:
  struct Folder {
    std::string name;
    Fd fd;
    bool made = false;
    bool used = false;
  };
  bool open(std::string name, std::string* why) {
    const int parent = fd();
    bool made = false;
    if (_target) {
      made = mkdirat(parent, name.c_str(), 0777) == 0;
      if (!made && errno != EEXIST) {
        *why = errorText("Cannot write", path() + "/" + name, _remote, errno);
        return false;
      }
    }
    Fd sub(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (_target ? 0 : O_NOFOLLOW)));
    if (!sub) {
      *why = errorText(_target ? "Cannot write" : "Cannot open", path() + "/" + name, _remote, errno);
      return false;
    }
    if (_target && !inside(sub.get(), _root)) {
      *why = "Path outside the shared folder: " + shownPath(path() + "/" + name, _remote);
      return false;
    }
    _below.push_back({std::move(name), std::move(sub), made});
    return true;
  }
  fs::path _base, _root;
  bool _remote, _target;
  Fd _baseFd;
  bool _baseUsed = false;
  std::vector<Folder> _below;
};

// The name a whole file waits under before it takes its target's place
// (an overwrite's rename, or the answer to a question): hidden, beside the
// target (so the rename stays on one file system), the job's own, and of a
// fixed length whatever the target's name (a hash of it tells the files of
// one job apart).
constexpr std::string_view kPartPrefix = ".qexa-part-";
std::string partName(const std::string& target, int32_t jobId) {
  return fmt::format("{}{}-{}-{:016x}", kPartPrefix, getpid(), jobId, std::hash<std::string>{}(target));
}

// The process a waiting file's name says wrote it: ".qexa-part-PID-..." and
// the earlier ".NAME.part-PID-JOB"; 0 for other names.
pid_t partWriter(std::string_view name) {
  std::string_view digits;
  if (name.starts_with(kPartPrefix)) {
    digits = name.substr(kPartPrefix.size());
  } else if (const auto at = name.rfind(".part-"); name.starts_with('.') && at != std::string_view::npos && at > 0) {
    digits = name.substr(at + 6);
  } else {
    return 0;
  }
  pid_t pid = 0;
  size_t used = 0;
  for (; used < digits.size() && used < 10 && digits[used] >= '0' && digits[used] <= '9'; ++used)
    pid = pid * 10 + (digits[used] - '0');
  return used > 0 && used < digits.size() && digits[used] == '-' ? pid : 0;
}

// Removes the waiting files a process that is gone left in a folder (a
// run killed while a file waited for its place).
void removeLeftParts(int dir) {
  const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return;
  DIR* d = fdopendir(copy);
  if (d == nullptr) {
    close(copy);
    return;
  }
  std::vector<std::string> gone;
  while (const dirent* e = readdir(d)) {
    const pid_t pid = partWriter(e->d_name);
    if (pid > 0 && pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH) gone.emplace_back(e->d_name);
  }
  closedir(d);
  for (const auto& name : gone) unlinkat(dir, name.c_str(), 0);
}

// Gives an unnamed file (O_TMPFILE) its name in dir; fails on a name that
// is taken. Kernels that refuse AT_EMPTY_PATH without a privilege take the
// file's link in /proc.
int linkUnnamed(int fd, int dir, const char* name) {
  if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
  if (errno != EPERM && errno != ENOENT) return -1;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, proc.c_str(), dir, name, AT_SYMLINK_FOLLOW);
}

// One file to copy between two open folders; the paths are for the texts.
struct FileCopy {
  int fromDir = -1, toDir = -1;
  const Item* item = nullptr;
  std::string name;  // in toDir: the item's own but for a single file
  std::string from, to;
  mode_t mode = 0644;
  bool replace = false;  // the user agreed to overwrite the target
};

// Copies one file in chunks, unseen until whole: a cancel or an error
// leaves the old file as it was (or nothing) and no temporary. A file is
// written unnamed: a new one is linked in under its name at the end, an
// overwrite linked in under its temporary name and renamed into place;
// where the file system has no unnamed files it is written under the
// temporary name (which a later job into the folder removes should this
// run be killed meanwhile). No file that has come in the
// target's place meanwhile is replaced without replace (exists: the whole
// file waits under the temporary name for finishPart).
Copied copyFile(Transfer& t, const FileCopy& c, int32_t fileNum, int64_t& done, int64_t total,
                std::chrono::steady_clock::time_point start, std::string* why) {
  const std::string& name = c.name;
  const Fd in(openat(c.fromDir, c.item->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) {
    *why = errorText("Cannot open", c.from, t.isRemote, errno);
    return Copied::failed;
  }
  // The temporary name, made where a path needs it: most copies never do.
  std::string partText;
  const auto part = [&] {
    if (partText.empty()) partText = partName(name, t.id);
    return partText.c_str();
  };
  // Unnamed until whole, an overwrite too: a run killed meanwhile leaves nothing.
  Fd out(openat(c.toDir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, c.mode));
  const bool unnamed = static_cast<bool>(out);
  if (!unnamed) out = Fd(openat(c.toDir, part(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, c.mode));
  if (!unnamed && !out && errno == EEXIST && unlinkat(c.toDir, part(), 0) == 0)  // left by an earlier run
    out = Fd(openat(c.toDir, part(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, c.mode));
  if (!out) {
    *why = errorText("Cannot write", c.to, !t.isRemote, errno);
    return Copied::failed;
  }
  size_t chunk;
  {
    std::lock_guard lock(files().mutex);
    chunk = files().chunk;
  }
  std::vector<char> buf;
  Copied result = Copied::whole;
  int64_t copied = 0;
  for (;;) {
    if (cancelled(t)) {
      result = Copied::cancelled;
      break;
    }
    ssize_t n = copy_file_range(in.get(), nullptr, out.get(), nullptr, chunk, 0);
    if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
      buf.resize(chunk);
      n = read(in.get(), buf.data(), chunk);
      for (ssize_t w = 0; n > 0 && w < n;) {
        const ssize_t k = write(out.get(), buf.data() + w, static_cast<size_t>(n - w));
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) {
          n = -1;
          break;
        }
        w += k;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = errorText("Cannot copy", c.from, t.isRemote, errno);
      result = Copied::failed;
      break;
    }
    if (n == 0) break;
    done += n;
    copied += n;
    // A short piece that reaches the listed length ends the file: no call
    // more to learn of its end (a file that has grown since goes on).
    const bool end = static_cast<size_t>(n) < chunk && copied == c.item->size;
    const auto now = std::chrono::steady_clock::now();
    if (now - t.lastProgress >= kProgressInterval || done >= total) {
      t.lastProgress = now;
      const double seconds = std::chrono::duration<double>(now - start).count();
      postEvent(t.sessionId, {{"name", "job_progress"}, {"id", std::to_string(t.id)},
                              {"file_num", std::to_string(fileNum)},
                              {"speed", std::to_string(seconds > 0 ? static_cast<double>(done) / seconds : 0.0)},
                              {"finished_size", std::to_string(std::min(done, total))}});
      if (files().holdAfterFirstChunk) {
        std::unique_lock lock(t.mutex);
        t.changed.wait(lock, [&t] { return t.cancelled || !files().holdAfterFirstChunk; });
      }
    }
    if (end) break;
  }
  if (result == Copied::whole && unnamed && c.replace) {
    // An agreed overwrite: named beside the target, then renamed over it.
    unlinkat(c.toDir, part(), 0);  // left by an earlier run
    if (linkUnnamed(out.get(), c.toDir, part()) != 0 || close(out.release()) != 0 ||
        renameat(c.toDir, part(), c.toDir, name.c_str()) != 0) {
      *why = errorText("Cannot write", c.to, !t.isRemote, errno);
      unlinkat(c.toDir, part(), 0);
      return Copied::failed;
    }
    return Copied::whole;
  }
  if (result == Copied::whole && unnamed) {
    // linkat never replaces a name: one that is taken sends the file to its
    // temporary name to wait for the answer.
    if (linkUnnamed(out.get(), c.toDir, name.c_str()) == 0) {
      if (close(out.release()) == 0) return Copied::whole;
      *why = errorText("Cannot write", c.to, !t.isRemote, errno);
      unlinkat(c.toDir, name.c_str(), 0);
      return Copied::failed;
    }
    if (errno == EEXIST) {
      unlinkat(c.toDir, part(), 0);  // left by an earlier run
      if (linkUnnamed(out.get(), c.toDir, part()) == 0 && close(out.release()) == 0) return Copied::exists;
    }
    *why = errorText("Cannot write", c.to, !t.isRemote, errno);
    unlinkat(c.toDir, part(), 0);
    return Copied::failed;
  }
  if (close(out.release()) != 0 && result == Copied::whole) {
    *why = errorText("Cannot write", c.to, !t.isRemote, errno);
    result = Copied::failed;
  }
  if (result == Copied::whole) {
    const int moved = c.replace ? renameat(c.toDir, part(), c.toDir, name.c_str())
                                : renameat2(c.toDir, part(), c.toDir, name.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && !c.replace && errno == EEXIST) return Copied::exists;
    if (moved != 0) {
      *why = errorText("Cannot write", c.to, !t.isRemote, errno);
      result = Copied::failed;
    }
  }
  if (result != Copied::whole && !unnamed) unlinkat(c.toDir, part(), 0);
  return result;
}

// Ends a copy that found a file in its target's place: the whole temporary
// replaces it (overwrite) or goes.
bool finishPart(Transfer& t, const FileCopy& c, bool overwrite, std::string* why) {
  const std::string part = partName(c.name, t.id);
  if (overwrite && renameat(c.toDir, part.c_str(), c.toDir, c.name.c_str()) == 0) return true;
  if (overwrite) *why = errorText("Cannot write", c.to, !t.isRemote, errno);
  unlinkat(c.toDir, part.c_str(), 0);
  return !overwrite;
}

void runTransfer(std::shared_ptr<Transfer> t) {
  std::string why;
  const auto from = confined(t->from, t->isRemote, &why);
  const auto to = from ? confined(t->to, !t->isRemote, &why) : std::nullopt;
  if (!from || !to) return jobError(t->sessionId, t->id, why, t->fileNum);
  std::error_code ec;
  const auto kind = fs::symlink_status(*from, ec);
  // A folder's files lie below from and go below to; a single file is the
  // one item of the folder around it.
  std::vector<std::string> links;
  std::vector<Item> items;
  std::optional<OpenFolders> sources, targets;
  std::string top;  // the target folder's name below the targets' base
  if (fs::is_directory(kind)) {
    Fd dir = openFolder(*from, t->isRemote, false, &why);
    if (!dir || !listFiles(std::move(dir), {}, t->includeHidden, items, links, *from, t->isRemote, &why))
      return jobError(t->sessionId, t->id, why, t->fileNum);
    sources.emplace(*from, t->isRemote, false);
    if (to->has_filename()) {
      targets.emplace(to->parent_path(), !t->isRemote, true);
      top = to->filename().string();
    } else {
      targets.emplace(*to, !t->isRemote, true);
    }
  } else if (fs::is_symlink(kind)) {
    links.push_back(from->filename().string());  // a selected link is not followed either
  } else {
    struct stat st {};
    items.push_back({{}, from->filename().string(), stat(from->c_str(), &st) == 0 ? st.st_size : 0});
    sources.emplace(from->parent_path(), t->isRemote, false);
    targets.emplace(to->parent_path(), !t->isRemote, true);
  }
  std::string detail;
  for (const auto& l : links) detail += (detail.empty() ? "" : "\n") + ("Skipped link: " + shownRelative(l, t->isRemote));
  int64_t total = 0;
  for (const auto& i : items) total += i.size;
  postEvent(t->sessionId, {{"name", "update_folder_files"},
                           {"info", Json{{"id", t->id}, {"num_entries", items.size()},
                                         {"total_size", static_cast<double>(total)}}
                                        .dump()}});
  const auto start = std::chrono::steady_clock::now();
  int64_t done = 0;
  int32_t last = t->fileNum;
  int32_t written = 0, skipped = 0;
  const bool single = !fs::is_directory(kind);
  std::string targetFolder;
  for (int32_t i = t->fileNum; i < static_cast<int32_t>(items.size()); ++i) {
    if (cancelled(*t)) return;
    last = i;
    const Item& item = items[i];
    targetFolder = top;
    if (!item.folder.empty()) targetFolder += (top.empty() ? "" : "/") + item.folder;
    if (!sources->enter(item.folder, &why) || !targets->enter(targetFolder, &why))
      return jobError(t->sessionId, t->id, why, i);
    if (targets->firstUse()) removeLeftParts(targets->fd());
    FileCopy c{.fromDir = sources->fd(), .toDir = targets->fd(), .item = &item,
               .name = single ? to->filename().string() : item.name,
               .from = single ? from->string() : sources->path() + "/" + item.name,
               .to = single ? to->string() : targets->path() + "/" + item.name};
    // A folder this job has just made holds nothing to ask about; a file
    // that comes meanwhile is not replaced (the name is taken) and is asked
    // about then.
    struct stat old {};
    if (!targets->made() && fstatat(c.toDir, c.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
      const auto answer = askOverride(*t, i, c.to, c.from);
      if (!answer) return;
      if (!*answer) {
        done += item.size;
        ++skipped;
        continue;
      }
      c.replace = true;
      if (S_ISREG(old.st_mode)) c.mode = old.st_mode & 07777;
    }
    switch (copyFile(*t, c, i, done, total, start, &why)) {
      case Copied::whole: ++written; break;
      case Copied::cancelled: return;
      case Copied::failed: return jobError(t->sessionId, t->id, why, i);
      case Copied::exists: {
        const auto answer = askOverride(*t, i, c.to, c.from);
        if (!answer) {
          finishPart(*t, c, false, &why);
          return;
        }
        if (!finishPart(*t, c, *answer, &why)) return jobError(t->sessionId, t->id, why, i);
        ++(*answer ? written : skipped);
        break;
      }
    }
  }
  if (cancelled(*t)) return;
  // Every file was skipped: the job wrote nothing.
  if (written == 0 && (skipped > 0 || !links.empty())) return jobError(t->sessionId, t->id, "skipped", last, detail);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  jobDone(t->sessionId, t->id, last, seconds > 0 ? static_cast<double>(done) / seconds : 0, detail);
}

std::shared_ptr<Transfer> transferOf(const Args& args) {
  std::lock_guard lock(files().mutex);
  auto it = files().transfers.find({text(args, "sessionId"), number(args, "actId")});
  return it == files().transfers.end() ? nullptr : it->second;
}

void startTransfer(const std::shared_ptr<Transfer>& t) {
  auto& f = files();
  std::lock_guard lock(f.mutex);
  if (t->thread.joinable()) return;  // already running
  t->thread = std::thread([t] {
    runTransfer(t);
    auto& f = files();
    std::lock_guard lock(f.mutex);
    auto it = f.transfers.find({t->sessionId, t->id});
    if (it != f.transfers.end() && it->second == t) {
      t->thread.detach();
      f.transfers.erase(it);
    }
    f.transfersChanged.notify_all();
  });
}

std::shared_ptr<Transfer> addTransfer(const Args& args, const std::string& from, const std::string& to) {
  auto t = std::make_shared<Transfer>();
  t->sessionId = text(args, "sessionId");
  t->id = number(args, "actId");
  t->from = from;
  t->to = to;
  t->fileNum = number(args, "fileNum");
  t->includeHidden = flag(args, "includeHidden");
  t->isRemote = flag(args, "isRemote");
  std::lock_guard lock(files().mutex);
  files().transfers[{t->sessionId, t->id}] = t;
  return t;
}

// ---- The calls ----

void removeFile(const Args& args) {
  const std::string sid = text(args, "sessionId");
  const int32_t id = number(args, "actId"), fileNum = number(args, "fileNum");
  std::string why;
  const bool remote = flag(args, "isRemote");
  auto p = confined(pathArg(args, "path"), remote, &why);
  std::error_code ec;
  if (p && !fs::is_directory(fs::symlink_status(*p, ec)) && fs::remove(*p, ec)) return jobDone(sid, id, fileNum);
  jobError(sid, id, p ? "Cannot remove " + shownPath(*p, remote) + (ec ? ": " + ec.message() : "") : why, fileNum);
}

void removeEmptyDirs(const Args& args) {
  const std::string sid = text(args, "sessionId");
  const int32_t id = number(args, "actId");
  std::string why;
  auto p = confined(pathArg(args, "path"), flag(args, "isRemote"), &why);
  if (!p) return jobError(sid, id, why, 0);
  std::vector<fs::path> dirs{*p};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(*p, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory() && !it->is_symlink()) dirs.push_back(it->path());
  std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.native().size() > b.native().size(); });
  for (const auto& d : dirs) fs::remove(d, ec);  // only empty folders go
  jobDone(sid, id, 0);
}

void listToRemove(const Args& args) {
  const std::string sid = text(args, "sessionId");
  const int32_t id = number(args, "actId");
  const bool remote = flag(args, "isRemote");
  std::string why;
  auto p = confined(pathArg(args, "path"), remote, &why);
  if (!p) return jobError(sid, id, why, 0);
  // What could be read is listed: an unreadable folder keeps its files.
  std::vector<Item> files;
  std::vector<std::string> links;
  if (Fd dir = openFolder(*p, remote, true, &why))
    listFiles(std::move(dir), {}, flag(args, "showHidden"), files, links, *p, remote, &why);
  Json entries = Json::array();
  for (const auto& f : files) {
    const std::string name = shownRelative(f.folder.empty() ? f.name : f.folder + "/" + f.name, remote);
    Json e{{"entry_type", 4}, {"modified_time", 0}, {"name", name}, {"size", f.size}};
    withBytes(e, "raw_name", name);
    entries.push_back(std::move(e));
  }
  const Json dir = folderJson(id, *p, remote, std::move(entries));
  postEvent(sid, {{"name", "file_dir"}, {"value", dumpText(dir)}, {"is_local", remote ? "false" : "true"}});
}

void createDir(const Args& args) {
  const std::string sid = text(args, "sessionId");
  const int32_t id = number(args, "actId");
  std::string why;
  auto p = confined(pathArg(args, "path"), flag(args, "isRemote"), &why);
  std::error_code ec;
  if (p) fs::create_directories(*p, ec);
  if (!p || ec) return jobError(sid, id, p ? ec.message() : why, 0);
  jobDone(sid, id, 0);
}

void renameFile(const Args& args) {
  const std::string sid = text(args, "sessionId");
  const int32_t id = number(args, "actId");
  const std::string name = pathArg(args, "newName");
  const bool remote = flag(args, "isRemote");
  std::string why = "Invalid file name: " + name;
  const bool nameOk = !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
                      name.find('\0') == std::string::npos &&
                      (!windowsSide(remote) || name.find('\\') == std::string::npos);
  auto p = nameOk ? confined(pathArg(args, "path"), remote, &why) : std::nullopt;
  std::error_code ec;
  if (p) fs::rename(*p, p->parent_path() / name, ec);
  if (!p || ec) return jobError(sid, id, p ? ec.message() : why, 0);
  jobDone(sid, id, 0);
}

void readRemoteDir(const Args& args) {
  const std::string sid = text(args, "sessionId");
  std::string why;
  auto dir = listing(pathArg(args, "path"), true, flag(args, "includeHidden"), 0, &why);
  if (!dir) return postEvent(sid, {{"name", "job_error"}, {"id", "0"}, {"err", why}});
  postEvent(sid, {{"name", "file_dir"}, {"value", dumpText(*dir)}, {"is_local", "false"}});
}

void readRemoteEmptyDirs(const Args& args) {
  const std::string sid = text(args, "sessionId");
  const std::string path = text(args, "path");  // answered as it was asked
  std::string why;
  auto p = confined(pathArg(args, "path"), true, &why);
  Json dirs = p ? emptyDirsBelow(*p, true, flag(args, "includeHidden")) : Json::array();
  postEvent(sid, {{"name", "empty_dirs"}, {"value", dumpText(Json{{"path", path}, {"empty_dirs", dirs}})},
                  {"is_local", "false"}});
}

std::optional<Msg> answer(const std::string& call, const Args& args) {
  if (call == "session_read_local_dir_sync") {
    std::string why;
    auto dir = listing(pathArg(args, "path"), false, flag(args, "showHidden"), 0, &why);
    // The reply carries the listing; an unreadable folder answers no listing.
    return str(dir ? dumpText(*dir) : std::string());
  }
  if (call == "session_read_local_empty_dirs_recursive_sync") {
    std::string why;
    auto p = confined(pathArg(args, "path"), false, &why);
    return str(p ? dumpText(emptyDirsBelow(*p, false, flag(args, "includeHidden"))) : std::string());
  }
  // This machine is "Linux"; the peer's side is the peer's platform.
  if (call == "session_get_platform") return str(flag(args, "isRemote") ? peerPlatform() : std::string("Linux"));
  if (call == "session_set_confirm_override_file") {
    if (auto t = transferOf(args)) {
      std::lock_guard lock(t->mutex);
      t->answer = Answer{flag(args, "needOverride"), flag(args, "remember")};
      t->changed.notify_all();
    }
    return null();
  }
  if (call == "session_cancel_job") {
    if (auto t = transferOf(args)) {
      std::lock_guard lock(t->mutex);
      t->cancelled = true;
      t->changed.notify_all();
    }
    return null();
  }
  static constexpr const char* kLater[] = {
      "session_read_remote_dir",     "session_send_files",          "session_remove_file",
      "session_read_dir_to_remove_recursive", "session_remove_all_empty_dirs", "session_create_dir",
      "session_read_remote_empty_dirs_recursive_sync", "session_add_job", "session_resume_job",
      "session_rename_file"};
  for (const char* c : kLater)
    if (call == c) return null();
  return std::nullopt;
}

// Cancels the session's transfers (a closed session leaves none running)
// and forgets its paused ones.
void cancelSessionJobs(const std::string& sessionId) {
  std::vector<std::shared_ptr<Transfer>> running;
  {
    std::lock_guard lock(files().mutex);
    auto& all = files().transfers;
    for (auto it = all.begin(); it != all.end();) {
      if (it->first.first != sessionId) {
        ++it;
        continue;
      }
      if (it->second->thread.joinable()) running.push_back(it->second);
      it = it->second->thread.joinable() ? std::next(it) : all.erase(it);
    }
  }
  for (auto& t : running) {
    std::lock_guard lock(t->mutex);
    t->cancelled = true;
    t->changed.notify_all();
  }
}

void afterReply(const std::string& call, const Args& args) {
  if (call == "session_close") {
    cancelSessionJobs(text(args, "sessionId"));
  } else if (call == "session_send_files") {
    startTransfer(addTransfer(args, pathArg(args, "path"), pathArg(args, "to")));
  } else if (call == "session_add_job") {
    // A restored job waits for its resume; a download reads from "path".
    addTransfer(args, pathArg(args, "path"), pathArg(args, "to"));
  } else if (call == "session_resume_job") {
    if (auto t = transferOf(args)) startTransfer(t);
  } else if (call == "session_read_remote_dir") {
    enqueue([args] { readRemoteDir(args); });
  } else if (call == "session_read_remote_empty_dirs_recursive_sync") {
    enqueue([args] { readRemoteEmptyDirs(args); });
  } else if (call == "session_read_dir_to_remove_recursive") {
    enqueue([args] { listToRemove(args); });
  } else if (call == "session_remove_file") {
    enqueue([args] { removeFile(args); });
  } else if (call == "session_remove_all_empty_dirs") {
    enqueue([args] { removeEmptyDirs(args); });
  } else if (call == "session_create_dir") {
    enqueue([args] { createDir(args); });
  } else if (call == "session_rename_file") {
    enqueue([args] { renameFile(args); });
  }
}

void forget() {
  auto& f = files();
  std::thread worker;
  std::map<std::pair<std::string, int32_t>, std::shared_ptr<Transfer>> transfers;
  {
    std::lock_guard lock(f.mutex);
    f.stopping = true;
    f.queue.clear();
    worker = std::move(f.worker);
    transfers.swap(f.transfers);
    f.localRoot = "/";
    f.remoteRoot.clear();
    f.chunk = 1 << 20;
    f.holdAfterFirstChunk = false;
  }
  f.queueChanged.notify_all();
  if (worker.joinable()) worker.join();
  for (auto& [key, t] : transfers) {
    {
      std::lock_guard lock(t->mutex);
      t->cancelled = true;
      t->changed.notify_all();
    }
    std::thread running;
    {
      std::lock_guard lock(f.mutex);
      running = std::move(t->thread);
    }
    if (running.joinable()) running.join();
  }
}

}  // namespace

void setFileRoots(const std::string& localRoot, const std::string& remoteRoot) {
  std::lock_guard lock(files().mutex);
  files().localRoot = localRoot.empty() ? "/" : localRoot;
  files().remoteRoot = remoteRoot;
}

std::string localFileRoot() { return rootOf(false); }
std::string remoteFileRoot() { return rootOf(true); }

void setTransferChunkSize(size_t bytes) {
  std::lock_guard lock(files().mutex);
  files().chunk = std::max<size_t>(bytes, 1);
}

void holdTransfersAfterFirstChunk(bool hold) {
  std::vector<std::shared_ptr<Transfer>> all;
  {
    std::lock_guard lock(files().mutex);
    files().holdAfterFirstChunk = hold;
    for (const auto& [key, t] : files().transfers) all.push_back(t);
  }
  for (auto& t : all) {
    std::lock_guard lock(t->mutex);
    t->changed.notify_all();
  }
}

bool transfersRunning() {
  std::lock_guard lock(files().mutex);
  return std::any_of(files().transfers.begin(), files().transfers.end(),
                     [](const auto& t) { return t.second->thread.joinable(); });
}

void waitForFileWork() {
  auto& f = files();
  std::unique_lock lock(f.mutex);
  f.queueChanged.wait(lock, [&f] { return f.queue.empty() && !f.busy; });
  f.transfersChanged.wait(lock, [&f] {
    return std::none_of(f.transfers.begin(), f.transfers.end(), [](const auto& t) { return t.second->thread.joinable(); });
  });
}

const Area kFilesArea{.answer = answer, .afterReply = afterReply, .reset = forget};

}  // namespace stand_in::core
