/*
 * Fetches a release's signed metadata, has it verified, and brings the artifact to its final path
 * through a temporary file in the same folder. The artifact's bytes pass from the HTTP sink to a
 * writer whose own thread hashes and stores them, so size and digest are judged without a second
 * read. The rename to the final path comes after both checks, and a failed check removes the
 * temporary file. One mutex guards the two test overrides, which are read when a name is drawn or
 * a client is made.
 */
#include "updater/download.h"

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/http_status.h"
#include "common/release_url.h"
#include "log.h"
#include "update_hash/update_hash.h"
#include "zqps_http/http_client.h"

namespace libkelvoran::updater::download {

namespace {

constexpr std::string_view TARGET = "libkelvoran::updater::download";
namespace http = zqps_http::http_client;

std::mutex seams_mutex;
std::function<std::uint64_t()> temp_name_source;
std::optional<std::chrono::milliseconds> read_limit_override;

std::string errno_text(int e) { return std::strerror(e); }
Result<void> errno_fail(int e) { return zqp_common::fail(errno_text(e)); }

std::uint64_t temp_random() {
  {
    std::lock_guard lock(seams_mutex);
    // The source runs while the lock is held, so it must not call either of the setters.
    if (temp_name_source) return temp_name_source();
  }
  // One generator per thread, seeded at its first use, so the draw itself needs no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator();
}

Result<http::BlockingClient> strict_client(const std::string& url) {
  auto client = http::create_strict_client(url);
  if (!client) return client;
  std::lock_guard lock(seams_mutex);
  // Read once per client: changing the override later leaves clients already made as they are.
  if (read_limit_override) client->set_read_limit(*read_limit_override);
  return client;
}

// Writes the whole chunk, retrying interrupted and short writes.
bool write_all(int fd, std::string_view data, int& error) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    // After a short write the rest stays in data: if 8 of 20 bytes were written, the next pass
    // asks for 12.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The body's bytes to the file in large writes, hashed on the way: a thread
// of its own hashes and writes one full piece while the transfer fills the
// next, so the transfer waits for neither.
class HashingWriter {
 public:
  // 2^20 bytes, or 1 MiB. With two buffers of this size the writer holds about 2 MiB, however
  // large the body is.
  static constexpr std::size_t PIECE = std::size_t{1} << 20;

  explicit HashingWriter(int fd) : fd_(fd) {
    filling_.reserve(PIECE);
    full_.reserve(PIECE);
    // Started in the constructor's body, once the members are built, because work() uses the
    // mutex, the flags and the buffers straight away.
    worker_ = std::thread([this] { work(); });
  }
  ~HashingWriter() { (void)finish(); }
  HashingWriter(const HashingWriter&) = delete;
  HashingWriter& operator=(const HashingWriter&) = delete;

  // Takes the bytes; false once a write has failed (see error()).
  bool put(std::string_view bytes) {
    while (!bytes.empty()) {
      // Keeps the buffer from passing PIECE: with 1,048,000 bytes held, a chunk of 1,000 gives 576
      // first, and the other 424 go into the emptied buffer.
      const std::size_t n = std::min(bytes.size(), PIECE - filling_.size());
      filling_.insert(filling_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes.remove_prefix(n);
      if (filling_.size() == PIECE && !hand_over()) return false;
    }
    return error() == 0;
  }
  // Writes what is left and stops the thread; false when a write failed.
  bool finish() {
    // A second call finds no thread to join and just reports the stored error, so the destructor
    // can run after an explicit finish().
    if (!worker_.joinable()) return error() == 0;
    if (!filling_.empty()) (void)hand_over();
    {
      std::lock_guard lock(mutex_);
      // Set after the last hand-over, so that piece is still written: work() returns on done_ only
      // when has_full_ is false.
      done_ = true;
    }
    changed_.notify_all();
    worker_.join();
    return error() == 0;
  }
  int error() {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // After finish(): the SHA-256 of every byte taken.
  update_hash::Sha256& sha() { return sha_; }

 private:
  // Gives the full piece to the thread once it is done with the last one.
  bool hand_over() {
    std::unique_lock lock(mutex_);
    // Waits while the thread still works on full_. Once error_ is set the thread has ended, so a
    // further piece is refused instead of being left with nobody to take it.
    changed_.wait(lock, [&] { return !has_full_ || error_ != 0; });
    if (error_ != 0) return false;
    // The buffers trade places without copying their bytes, and the one that comes back keeps its
    // capacity for the next piece.
    std::swap(filling_, full_);
    filling_.clear();
    has_full_ = true;
    lock.unlock();
    changed_.notify_all();
    return true;
  }
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return has_full_ || done_; });
      if (!has_full_) return;
      // Unlocked for the slow hashing and writing. has_full_ stays true meanwhile, which keeps
      // hand_over() from swapping full_ away.
      lock.unlock();
      sha_.update(full_.data(), full_.size());
      int e = 0;
      const bool written = write_all(fd_, std::string_view(full_.data(), full_.size()), e);
      lock.lock();
      if (!written) error_ = e;
      has_full_ = false;
      changed_.notify_all();
      if (!written) return;
    }
  }

  int fd_;
  // Updated by the thread without the lock, so other code may use it only after finish() has
  // joined the thread.
  update_hash::Sha256 sha_;
  std::vector<char> filling_;  // the transfer's side
  std::vector<char> full_;     // the thread's side while has_full_
  std::mutex mutex_;
  std::condition_variable changed_;
  bool has_full_ = false;
  bool done_ = false;
  int error_ = 0;
  std::thread worker_;
};

// Owns one descriptor and closes it on destruction; a negative number stands for none. Copying is
// deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace

void set_temp_name_source(std::function<std::uint64_t()> source) {
  std::lock_guard lock(seams_mutex);
  temp_name_source = std::move(source);
}

void set_read_limit(std::optional<std::chrono::milliseconds> limit) {
  std::lock_guard lock(seams_mutex);
  read_limit_override = limit;
}

std::string asset_folder_url(std::string_view release_id) {
  return "https://" + common::release_host() + "/kelvoran/kelvoran/releases/download/" + std::string(release_id) + "/";
}

Result<std::string> download_sidecar(const std::string& url) {
  auto client = strict_client(url);
  if (!client) return std::unexpected(client.error());
  std::string body;
  bool oversized = false;
  // Set by on_status and again from a complete response, so a failed status can be reported even
  // when send() returns an error.
  std::optional<long> status;
  http::Request request;
  request.url = url;
  request.timeout = SIDECAR_TIMEOUT;
  request.on_status = [&](long code) { status = code; };
  // Reads stop one byte past the limit, so an oversized body shows as such;
  // the body of a failed status is not read at all.
  request.sink = [&](std::string_view chunk) {
    if (status && (*status < 200 || *status > 299)) return false;
    const std::size_t room = MAX_SIDECAR_SIZE + 1 - body.size();
    body.append(chunk.substr(0, room));
    if (body.size() > MAX_SIDECAR_SIZE) {
      oversized = true;
      return false;
    }
    return true;
  };
  auto response = client->send(request);
  if (response) status = response->status;
  // Status and size are tested before the response's own error: the sink stops the transfer in
  // both cases, and a general transfer error would hide the real cause.
  if (status && (*status < 200 || *status > 299)) {
    return zqp_common::fail("Failed to download update metadata sidecar: " + common::status_text(*status));
  }
  if (oversized) {
    return zqp_common::fail(fmt::format("Update metadata sidecar exceeds maximum allowed size of {} bytes",
                                        MAX_SIDECAR_SIZE));
  }
  if (!response) return zqp_common::fail(response.error().message);
  return body;
}

// Derives the identifier, version and folder from the release URL and passes them on as
// expectations, together with platform, architecture and format, so metadata is judged against the
// release that was asked for. The signature's URL is the metadata's with ".sig" added.
Result<VerifiedUpdate> fetch_update_metadata(std::string_view release_url, std::string_view platform,
                                             std::string_view arch, std::string_view format) {
  auto release_id = common::validate_release_url(release_url);
  if (!release_id) return std::unexpected(release_id.error());
  auto version = common::release_display_version(*release_id);
  if (!version) return std::unexpected(version.error());
  const std::string folder = asset_folder_url(*release_id);
  const std::string metadata_url = folder + "kelvoran-update.json";
  const auto key = builtin_update_key();
  // Tested before the first request, so nothing is downloaded when there is no key to verify it
  // with.
  if (!key) return zqp_common::fail(std::string(NO_UPDATE_KEY));
  auto metadata = download_sidecar(metadata_url);
  if (!metadata) return std::unexpected(metadata.error());
  auto signature = download_sidecar(metadata_url + ".sig");
  if (!signature) return std::unexpected(signature.error());
  MetadataExpectations expect{*version, *release_id, std::string(platform), std::string(arch), std::string(format),
                              "kelvoran", {*key}, folder};
  return verify_update_metadata(*metadata, *signature, expect);
}

// Accepts one shape of URL and maps its last segment to a file in the temporary folder. After the
// host, "kelvoran/kelvoran/releases/download/1.2/a.dmg" splits into six segments; if
// is_plain_file_name accepts "a.dmg", the result is that name under TMPDIR, or under /tmp.
std::optional<std::filesystem::path> allowed_download_path(std::string_view url) {
  auto parsed = common::parse_url(url);
  if (!parsed) return std::nullopt;
  const std::string host = common::release_host();
  // Compares the raw text, so the cut below is sure to start just after the host's slash, whatever
  // spelling the parser accepts.
  if (!url.starts_with("https://" + host + "/")) return std::nullopt;
  const auto& a = parsed->authority;
  if (a.scheme != "https" || a.host != host) return std::nullopt;
  if (!a.username.empty() || !a.password.empty() || a.port || parsed->query || parsed->fragment) return std::nullopt;
  // Segments as they stand in the text: percent escapes stay undecoded.
  std::string_view path = url.substr(("https://" + host).size() + 1);
  std::vector<std::string_view> segments;
  while (true) {
    const auto slash = path.find('/');
    // Empty segments are kept: a trailing slash makes seven, and an empty release part is caught
    // by the test of segment 4.
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (segments.size() != 6 || segments[0] != "kelvoran" || segments[1] != "kelvoran" || segments[2] != "releases" ||
      segments[3] != "download" || segments[4].empty() || !is_plain_file_name(segments[5])) {
    return std::nullopt;
  }
  const char* tmpdir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::filesystem::path base = tmpdir && *tmpdir ? tmpdir : "/tmp";
  return base / std::string(segments[5]);
}

namespace {

Result<void> sha256_outcome(const update_hash::Sha256Check& outcome, const std::filesystem::path& path) {
  if (std::holds_alternative<update_hash::Matches>(outcome)) return {};
  if (std::holds_alternative<update_hash::Malformed>(outcome)) {
    return zqp_common::fail("Expected update file SHA256 is malformed for " + path.string());
  }
  if (const auto* io = std::get_if<update_hash::Io>(&outcome)) return zqp_common::fail(io->error.message());
  // Mismatch is the one alternative left here, so std::get does not throw.
  const auto& m = std::get<update_hash::Mismatch>(outcome);
  return zqp_common::fail("SHA256 mismatch for " + path.string() + ": expected " + m.expected + ", got " + m.actual);
}

}  // namespace

Result<void> verify_file_sha256(int fd, const std::filesystem::path& path, std::string_view expected) {
  return sha256_outcome(update_hash::file_sha256(fd, expected), path);
}

// An absent path counts as success, which lets callers use this to clear a place that may be
// empty. lstat looks at the entry itself: a link is unlinked and its target stays, while a
// directory, socket or device is refused.
Result<void> remove_update_file(const std::filesystem::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return errno_fail(errno);
  }
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return zqp_common::fail("Refusing to remove update cache path that is not a file: " + path.string());
  }
  if (::unlink(path.c_str()) != 0) return errno_fail(errno);
  return {};
}

// Serves cleanup where the caller already has an outcome to report: a failed unlink is logged
// instead of returned, and an absent file passes in silence.
void remove_temp_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    zqp_common::log::warn(TARGET, "Failed to remove update file {}: {}", path.string(), errno_text(errno));
  }
}

namespace {

// True when a verified copy is already at the path; false when it must be
// downloaded (anything unusable there has been removed).
Result<bool> verify_cached_file(const std::filesystem::path& path, const VerifiedUpdate& update) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(zqp_common::Error{errno_text(errno)});
  }
  // A successful removal gives false, so the caller downloads again; a failed one ends the whole
  // download with its error.
  const auto remove = [&]() -> Result<bool> {
    if (auto r = remove_update_file(path); !r) return std::unexpected(r.error());
    return false;
  };
  if (S_ISLNK(st.st_mode)) {
    zqp_common::log::warn(TARGET, "Removing cached update symlink: {}", path.string());
    return remove();
  }
  if (!S_ISREG(st.st_mode)) {
    return zqp_common::fail("Refusing to use update cache path that is not a regular file: " + path.string());
  }
  // The cheap test comes first: a wrong size rules the copy out without reading it.
  if (static_cast<std::uint64_t>(st.st_size) != update.size) {
    zqp_common::log::warn(TARGET, "Removing cached update file with size mismatch for {}: expected {}, got {}",
                          path.string(), update.size, st.st_size);
    return remove();
  }
  // O_NOFOLLOW makes the open fail if the entry has become a link since lstat; that failure is
  // then treated like a bad digest and the entry is removed.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  Result<void> check = fd.get() < 0 ? errno_fail(errno) : verify_file_sha256(fd.get(), path, update.sha256);
  fd.reset();
  if (check) return true;
  zqp_common::log::warn(TARGET, "Removing cached update file with invalid SHA256: {}", check.error().message);
  return remove();
}

}  // namespace

// Returns early when a verified copy is in place. Otherwise the callbacks and the code after
// send() share the locals below, and the results are judged in a fixed order: setup, writing,
// status, transfer, size, digest. The first failure is the one returned.
Result<void> download_update_file(const std::filesystem::path& path, const VerifiedUpdate& update) {
  auto cached = verify_cached_file(path, update);
  if (!cached) return std::unexpected(cached.error());
  if (*cached) return {};

  auto client = strict_client(update.url);
  if (!client) return std::unexpected(client.error());
  if (!path.has_parent_path()) return zqp_common::fail("Update file has no parent directory: " + path.string());
  if (!path.has_filename()) return zqp_common::fail("Update file has no file name: " + path.string());

  // The body goes straight to a temporary file made only once the response
  // head is good; the status arrives before the first body byte.
  std::filesystem::path temp;
  Fd fd;
  // Declared after fd and so destroyed before it: the thread has stopped writing by the time the
  // descriptor is closed.
  std::optional<HashingWriter> out;  // made with the temporary file
  std::optional<long> status;
  std::uint64_t written = 0;
  // One byte past the declared size is enough to show an oversized body: for size 100 the cap is
  // 101. At the type's maximum the addition would wrap to 0, so the size itself is used.
  const std::uint64_t cap = update.size == std::numeric_limits<std::uint64_t>::max() ? update.size : update.size + 1;
  int io_error = 0;
  std::optional<zqp_common::Error> setup_error;
  bool capped = false;

  const auto open_temp = [&]() -> Result<void> {
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
      const auto name = fmt::format(".{}.{}.{}.download", path.filename().string(), ::getpid(), temp_random());
      const auto candidate = path.parent_path() / name;
      // O_EXCL makes a name already in use fail with EEXIST, and the loop then draws another one.
      // A different error ends the attempts at once, since a new name would not help.
      const int f = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (f >= 0) {
        temp = candidate;
        fd.adopt(f);
        out.emplace(f);
        return {};
      }
      if (errno != EEXIST) return errno_fail(errno);
    }
    return zqp_common::fail("Failed to create temporary update file");
  };

  http::Request request;
  request.url = update.url;
  request.on_status = [&](long code) { status = code; };
  request.sink = [&](std::string_view chunk) {
    // A failed status ends the transfer before anything is written.
    if (status && (*status < 200 || *status > 299)) return false;
    if (fd.get() < 0) {
      if (auto r = open_temp(); !r) {
        setup_error = r.error();
        return false;
      }
    }
    while (!chunk.empty()) {
      // written does not pass cap, because each piece is cut to this room, so the subtraction
      // cannot wrap.
      const std::uint64_t room = cap - written;
      const auto piece = chunk.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(room, chunk.size())));
      if (piece.empty()) {
        capped = true;
        return false;
      }
      // The thread writes a piece later than put() takes it, so a failure reported here may belong
      // to earlier bytes.
      if (!out->put(piece)) {
        io_error = out->error();
        return false;
      }
      // Counts bytes handed to the writer, which may not be on disk yet; finish() settles whether
      // they were written.
      written += piece.size();
      chunk.remove_prefix(piece.size());
    }
    if (written >= cap) {
      // capped lets the code after send() pass over the transfer error this stop may cause and
      // report the size mismatch instead.
      capped = true;
      return false;
    }
    return true;
  };
  auto response = client->send(request);
  // Writes the last partial piece and waits for the thread before the error is judged or the file
  // removed. A write that fails only at this point still sets io_error.
  if (out && !out->finish() && io_error == 0) io_error = out->error();
  const auto drop_temp = [&] {
    if (!temp.empty()) remove_temp_file(temp);
    fd.reset();
  };
  if (setup_error) return std::unexpected(*setup_error);
  if (io_error) {
    drop_temp();
    return errno_fail(io_error);
  }
  if (response) status = response->status;
  if (status && (*status < 200 || *status > 299)) {
    drop_temp();
    return zqp_common::fail("Failed to download the new version file: " + common::status_text(*status));
  }
  if (!response && !capped) {
    drop_temp();
    return zqp_common::fail(response.error().message);
  }
  if (fd.get() < 0) {
    // An empty body: the temporary file still has to exist for the checks.
    if (auto r = open_temp(); !r) return r;
  }
  if (written != update.size) {
    const auto shown = temp.string();
    drop_temp();
    return zqp_common::fail(
        fmt::format("Update artifact size mismatch for {}: expected {}, got {}", shown, update.size, written));
  }
  // Hashed as it was written, so the file is not read back.
  (void)out->finish();
  // The digest may be read only once the thread has been joined. For an empty body the finish()
  // just above does that, because its writer was made after send().
  const auto hashed = out->sha().ready() ? update_hash::compare_sha256(update.sha256, out->sha().hex())
                                         : update_hash::Io{std::make_error_code(std::errc::not_enough_memory)};
  if (auto v = sha256_outcome(hashed, temp); !v) {
    drop_temp();
    return v;
  }
  fd.reset();
  // Rename would replace a file or link by itself; this step also refuses other kinds of entry
  // with a message that names the path.
  if (auto r = remove_update_file(path); !r) {
    remove_temp_file(temp);
    return r;
  }
  // Both names are in one folder, so the rename is a single step and a reader of the final path
  // does not see a half-written file.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first, because removing the temporary file may change errno.
    const int e = errno;
    remove_temp_file(temp);
    return errno_fail(e);
  }
  return {};
}

}  // namespace libkelvoran::updater::download
