#include "config/config_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "text.h"

namespace zqp_common::config {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view TARGET = "zqp_common::config";
// A name is drawn again while one of that name exists; a stuck clock must not loop forever.
constexpr uint64_t MAX_NAME_ATTEMPTS = 1000;
}  // namespace

std::string ConfigFileError::message() const {
  std::string text = kind_text();
  if (os_error_ != 0) text += fmt::format(": {} (os error {})", std::strerror(os_error_), os_error_);
  return text;
}

std::string ConfigFileError::kind_text() const {
  switch (kind_) {
    case Kind::BadToml: return "Bad TOML data";
    case Kind::CreateDir: return "Failed to create directory";
    case Kind::Load: return "Failed to load configuration file";
    case Kind::BadDir: return "Bad configuration directory: " + text::quoted(path_.native()) + " is a root or prefix";
    case Kind::Serialize: return "Failed to serialize configuration data into TOML";
    case Kind::Write: return "Failed to write configuration file";
    case Kind::Read: return "Failed to read configuration file";
    case Kind::Open: return "Failed to open configuration file";
    case Kind::Permissions: return "Failed to set configuration file permissions";
  }
  return {};
}

int create_private_directories(const fs::path& dir) {
  // Outermost missing folder first; the umask can only take bits away
  // from 0700.
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return ENOTDIR;
      break;
    }
    if (errno != ENOENT) return errno;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  return 0;
}

namespace {
// The new file is in place; a folder that cannot be synced only risks the rename on power loss.
void sync_folder(const fs::path& parent) {
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::fsync(dir) != 0)
    log::warn(TARGET, "Failed to sync configuration directory {}", text::quoted(parent.native()));
  if (dir >= 0) ::close(dir);
}
}  // namespace

namespace detail {

std::optional<uint64_t> system_epoch_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

uint64_t thread_number() {
  static std::atomic<uint64_t> next{1};
  thread_local const uint64_t mine = next.fetch_add(1);
  return mine;
}

fs::path temp_path_for(const fs::path& path, std::optional<uint64_t> nanos, uint64_t attempt) {
  fs::path tmp = path;
  tmp.replace_extension(std::to_string(getpid()) + "_ThreadId(" + std::to_string(thread_number()) + ")_" +
                        std::to_string(nanos ? *nanos : attempt));
  return tmp;
}

StoreResult prepare_folder(const fs::path& path) {
  using Kind = ConfigFileError::Kind;
  const fs::path parent = path.parent_path();
  if (!path.has_filename() || parent.empty()) return std::unexpected(ConfigFileError(Kind::BadDir, path));
  if (const int err = create_private_directories(parent); err != 0) {
    return std::unexpected(ConfigFileError::with_os_error(Kind::CreateDir, err));
  }
  return {};
}

StoreResult write_file_atomically(const fs::path& path, std::string_view bytes, EpochNanos clock) {
  if (auto r = prepare_folder(path); !r) return r;
  return write_prepared(path, bytes, clock);
}

std::expected<fs::path, ConfigFileError> write_temp(const fs::path& path, std::string_view bytes, EpochNanos clock,
                                                   uint64_t* dev, uint64_t* ino) {
  using Kind = ConfigFileError::Kind;
  // A private, freshly created file: never an existing file or a link planted beside the target.
  fs::path tmp;
  int fd = -1;
  for (uint64_t attempt = 1; attempt <= MAX_NAME_ATTEMPTS && fd < 0; ++attempt) {
    tmp = temp_path_for(path, clock(), attempt);
    struct stat st{};
    if (lstat(tmp.c_str(), &st) == 0) continue;
    // Private from its creation: the umask can only take bits away.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return std::unexpected(ConfigFileError::with_os_error(Kind::Open, errno));
  }
  if (fd < 0) return std::unexpected(ConfigFileError::with_os_error(Kind::Open, EEXIST));

  auto fail = [&](Kind kind) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(ConfigFileError::with_os_error(kind, err));
  };

  // The umask may have stripped bits at creation; set the mode through the descriptor.
  if (::fchmod(fd, 0600) != 0) return fail(Kind::Permissions);

  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return fail(Kind::Write);
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(Kind::Write);
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(Kind::Write);
  if (dev) *dev = st.st_dev;
  if (ino) *ino = st.st_ino;
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(Kind::Write);
  return tmp;
}

StoreResult write_prepared(const fs::path& path, std::string_view bytes, EpochNanos clock) {
  auto tmp = write_temp(path, bytes, clock);
  if (!tmp) return std::unexpected(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    return std::unexpected(ConfigFileError::with_os_error(ConfigFileError::Kind::Write, err));
  }
  sync_folder(path.parent_path());
  return {};
}

}  // namespace detail

StoreResult write_file_atomically(const fs::path& path, std::string_view bytes) {
  return detail::write_file_atomically(path, bytes, &detail::system_epoch_nanos);
}

StoreResult store_config_file(const fs::path& path, const TomlTable& record) {
  if (auto r = detail::prepare_folder(path); !r) return r;
  auto text = to_toml(record);
  if (!text) return std::unexpected(ConfigFileError(ConfigFileError::Kind::Serialize));
  return detail::write_prepared(path, *text, &detail::system_epoch_nanos);
}

FileBatch::FileBatch(FileBatch&& other) noexcept : entries_(std::move(other.entries_)), failed_(other.failed_) {
  other.entries_.clear();
}

FileBatch::~FileBatch() {
  for (const auto& e : entries_) {
    if (!e.temp.empty()) ::unlink(e.temp.c_str());
    if (!e.kept.empty()) ::unlink(e.kept.c_str());
  }
}

std::expected<size_t, ConfigFileError> FileBatch::add(const fs::path& path, std::string_view bytes) {
  if (auto r = detail::prepare_folder(path); !r) return std::unexpected(r.error());
  Entry e;
  auto tmp = detail::write_temp(path, bytes, &detail::system_epoch_nanos, &e.dev, &e.ino);
  if (!tmp) return std::unexpected(tmp.error());
  e.path = path;
  e.temp = std::move(*tmp);
  entries_.push_back(std::move(e));
  return entries_.size() - 1;
}

StoreResult FileBatch::commit() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    int err = 0;
    // The file it replaces stays reachable under a name of its own (a second
    // link: no room needed on a full disk) until the batch ends.
    struct stat st{};
    if (::lstat(e.path.c_str(), &st) == 0) {
      err = EEXIST;
      for (uint64_t attempt = 1; attempt <= MAX_NAME_ATTEMPTS && err == EEXIST; ++attempt) {
        fs::path kept = detail::temp_path_for(e.path, detail::system_epoch_nanos(), attempt);
        err = ::link(e.path.c_str(), kept.c_str()) == 0 ? 0 : errno;
        if (err == 0) e.kept = std::move(kept);
      }
    } else if (errno != ENOENT) {
      err = errno;
    }
    if (err == 0 && ::rename(e.temp.c_str(), e.path.c_str()) != 0) err = errno;
    if (err != 0) {
      if (!e.kept.empty()) ::unlink(e.kept.c_str());
      e.kept.clear();
      for (size_t j = i; j-- > 0;) {
        if (!restore(entries_[j]))
          log::error(TARGET, "Failed to put back {}: {}", text::quoted(entries_[j].path.native()), std::strerror(errno));
      }
      failed_ = i;
      return std::unexpected(ConfigFileError::with_os_error(ConfigFileError::Kind::Write, err));
    }
    e.temp.clear();
    e.moved = true;
  }
  for (const auto& e : entries_) sync_folder(e.path.parent_path());
  return {};
}

bool FileBatch::restore(Entry& e) {
  if (!e.moved) return false;
  const bool done = e.kept.empty() ? ::unlink(e.path.c_str()) == 0 : ::rename(e.kept.c_str(), e.path.c_str()) == 0;
  if (!done) return false;
  e.kept.clear();
  e.moved = false;
  sync_folder(e.path.parent_path());
  return true;
}

bool FileBatch::put_back(size_t place) {
  if (place >= entries_.size()) return false;
  Entry& e = entries_[place];
  struct stat st{};
  if (!e.moved || ::lstat(e.path.c_str(), &st) != 0 || st.st_dev != e.dev || st.st_ino != e.ino) return false;
  return restore(e);
}

std::expected<std::string, FileReadError> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileReadError{false, errno});
  std::string data;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(FileReadError{true, err});
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

std::expected<std::string, ConfigFileError> read_config_text(const fs::path& path, bool require_utf8) {
  using Kind = ConfigFileError::Kind;
  auto data = read_whole_file(path);
  if (!data) return std::unexpected(ConfigFileError(data.error().opened ? Kind::Read : Kind::Load));
  if (require_utf8 && !text::is_valid_utf8(*data)) return std::unexpected(ConfigFileError(Kind::Read));
  return std::move(*data);
}

}  // namespace zqp_common::config
