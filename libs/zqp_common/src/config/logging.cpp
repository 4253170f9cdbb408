#include "config/logging.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/config_file.h"
#include "config/paths.h"

namespace zqp_common::config {
namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr std::string_view TARGET = "zqp_common::config";
constexpr std::string_view CURRENT_INFIX = "_rCURRENT";
constexpr std::string_view EXTENSION = ".log";
constexpr size_t STAMP_SIZE = 19;  // %Y-%m-%d_%H-%M-%S
constexpr size_t ASYNC_QUEUE_LIMIT = 65536;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool has_space(std::string_view s) { return std::any_of(s.begin(), s.end(), is_space); }

std::optional<LevelFilter> parse_level(std::string_view s) {
  static constexpr std::pair<std::string_view, LevelFilter> names[] = {
      {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace}};
  for (const auto& [name, level] : names) {
    if (s.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < s.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(s[i])) == name[i];
    if (same) return level;
  }
  return std::nullopt;
}

bool level_allows(LevelFilter filter, log::Level level) {
  return static_cast<int>(level) <= static_cast<int>(filter);
}

// Local broken-down time and the UTC offset in seconds.
struct LocalTime {
  std::tm tm{};
  long offset = 0;
};

LocalTime local_time(system_clock::time_point t) {
  const std::time_t secs = system_clock::to_time_t(t);
  LocalTime out;
  localtime_r(&secs, &out.tm);
  out.offset = out.tm.tm_gmtoff;
  return out;
}

// to_time_t truncates toward zero; this floors, so that fractions stay positive.
system_clock::time_point floor_seconds(system_clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

std::string rotation_stamp(system_clock::time_point t) {
  const LocalTime lt = local_time(floor_seconds(t));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &lt.tm);
  return buf;
}

// Days are compared in local time.
int64_t local_day(system_clock::time_point t) {
  const LocalTime lt = local_time(floor_seconds(t));
  return (static_cast<int64_t>(lt.tm.tm_year) + 1900) * 1000 + lt.tm.tm_yday;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A rotated file's stamp and collision number, or nullopt for any other file.
std::optional<std::pair<std::string, uint64_t>> rotated_key(std::string_view name, std::string_view base) {
  const std::string prefix = std::string(base) + "_r";
  if (!name.starts_with(prefix) || !name.ends_with(EXTENSION)) return std::nullopt;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - EXTENSION.size());
  if (rest.size() < STAMP_SIZE) return std::nullopt;
  const std::string_view stamp = rest.substr(0, STAMP_SIZE);
  for (size_t i = 0; i < STAMP_SIZE; ++i) {
    const char c = stamp[i];
    const bool sep = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (sep ? (c != (i == 10 ? '_' : '-')) : (c < '0' || c > '9')) return std::nullopt;
  }
  rest.remove_prefix(STAMP_SIZE);
  uint64_t n = 0;
  if (!rest.empty()) {
    if (rest.front() != '_' || !all_digits(rest.substr(1)) || rest.size() > 20) return std::nullopt;
    n = std::strtoull(std::string(rest.substr(1)).c_str(), nullptr, 10);
  }
  return std::pair{std::string(stamp), n};
}

}  // namespace

// ---------------------------------------------------------------- filter

std::optional<LogFilter> LogFilter::parse(std::string_view value) {
  if (std::count(value.begin(), value.end(), '/') > 1) return std::nullopt;
  std::string_view mods = value;
  std::optional<std::string_view> pattern;
  if (const size_t slash = value.find('/'); slash != std::string_view::npos) {
    mods = value.substr(0, slash);
    pattern = value.substr(slash + 1);
  }

  std::vector<LogDirective> directives;
  auto put = [&](std::string module, LevelFilter level) {
    // A later directive for the same module replaces the earlier one.
    std::erase_if(directives, [&](const LogDirective& d) { return d.module == module; });
    directives.push_back({std::move(module), level});
  };
  while (true) {
    const size_t comma = mods.find(',');
    const std::string_view piece = trim(mods.substr(0, comma));
    if (!piece.empty()) {
      const size_t eqs = std::count(piece.begin(), piece.end(), '=');
      if (eqs == 0) {
        if (auto level = parse_level(piece)) {
          put("", *level);
        } else {
          if (has_space(piece)) return std::nullopt;
          put(std::string(piece), LevelFilter::Trace);
        }
      } else if (eqs == 1) {
        const size_t eq = piece.find('=');
        const std::string_view name = trim(piece.substr(0, eq));
        const auto level = parse_level(trim(piece.substr(eq + 1)));
        if (name.empty() || has_space(name) || !level) return std::nullopt;
        put(std::string(name), *level);
      } else {
        return std::nullopt;
      }
    }
    if (comma == std::string_view::npos) break;
    mods.remove_prefix(comma + 1);
  }

  LogFilter filter;
  if (pattern) {
    RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_shared<const RE2>(re2::StringPiece(pattern->data(), pattern->size()), options);
    if (!re->ok()) return std::nullopt;
    filter.regex_ = std::move(re);
  }
  std::stable_sort(directives.begin(), directives.end(), [](const LogDirective& a, const LogDirective& b) {
    return a.module.size() > b.module.size();
  });
  filter.directives_ = std::move(directives);
  return filter;
}

const LogFilter& LogFilter::default_filter() {
  static const auto* filter = new LogFilter(*parse(DEFAULT_LOG_FILTER));
  return *filter;
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  for (const auto& d : directives_)
    if (target.starts_with(d.module)) return level_allows(d.level, level);
  return false;
}

bool LogFilter::allows(const log::Record& record) const {
  if (!enabled(record.level, record.target)) return false;
  return !regex_ || RE2::PartialMatch(re2::StringPiece(record.message.data(), record.message.size()), *regex_);
}

// ---------------------------------------------------------------- line format

std::string format_log_line(const log::Record& record) {
  const system_clock::time_point t = record.time == system_clock::time_point{} ? system_clock::now() : record.time;
  const system_clock::time_point secs = floor_seconds(t);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t - secs).count();
  const LocalTime lt = local_time(secs);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &lt.tm);
  const long off = lt.offset < 0 ? -lt.offset : lt.offset;
  const std::string_view file = record.file.empty() ? std::string_view("<unnamed>") : record.file;
  return fmt::format("[{}.{:06} {}{:02}:{:02}] {} [{}:{}] {}", stamp, micros, lt.offset < 0 ? '-' : '+', off / 3600,
                     off % 3600 / 60, log::level_name(record.level), file, record.line, record.message);
}

// ---------------------------------------------------------------- file sink

struct FileLogSink::State {
  FileLogOptions options;
  fs::path current;

  // File state: touched by the writing thread only (under write_mutex).
  std::mutex write_mutex;
  int fd = -1;
  uint64_t size = 0;
  std::optional<int64_t> day;

  // Asynchronous mode.
  std::mutex queue_mutex;
  std::condition_variable queue_cv;
  std::condition_variable idle_cv;
  std::deque<std::pair<std::string, system_clock::time_point>> queue;
  bool busy = false;
  bool stopping = false;
  std::thread writer;

  bool closed = false;  // under write_mutex (sync) / queue_mutex (async)
  std::atomic<bool> open{true};

  bool open_current() {
    fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st{};
    if (fstat(fd, &st) == 0) {
      size = static_cast<uint64_t>(st.st_size);
      day = size > 0 ? std::optional(local_day(system_clock::from_time_t(st.st_mtime))) : std::nullopt;
    }
    return true;
  }

  // A free name for the file rotated at `t`: the stamp, then "_1", "_2"... on collision.
  fs::path rotated_path(system_clock::time_point t) const {
    const std::string stem = options.base_name + "_r" + rotation_stamp(t);
    fs::path p = options.folder / (stem + std::string(EXTENSION));
    std::error_code ec;
    for (uint64_t n = 1; fs::exists(fs::symlink_status(p, ec)); ++n)
      p = options.folder / (stem + "_" + std::to_string(n) + std::string(EXTENSION));
    return p;
  }

  void prune() {
    std::vector<std::pair<std::pair<std::string, uint64_t>, fs::path>> rotated;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(options.folder, ec)) {
      std::error_code type_ec;
      if (!entry.is_regular_file(type_ec)) continue;
      if (auto key = rotated_key(entry.path().filename().native(), options.base_name))
        rotated.emplace_back(std::move(*key), entry.path());
    }
    if (rotated.size() <= options.keep_rotated) return;
    std::sort(rotated.begin(), rotated.end());
    const size_t excess = rotated.size() - options.keep_rotated;
    for (size_t i = 0; i < excess; ++i) fs::remove(rotated[i].second, ec);
  }

  void rotate(system_clock::time_point t) {
    ::close(fd);
    fd = -1;
    std::error_code ec;
    fs::rename(current, rotated_path(t), ec);
    // When the rename fails the lines keep going to the same file.
    if (!open_current()) return;
    if (!ec) {
      size = 0;
      day.reset();
      prune();
    }
  }

  void write_line(std::string line, system_clock::time_point t) {
    line += '\n';
    const int64_t today = local_day(t);
    if (fd >= 0 && size > 0 && ((day && *day != today) || size + line.size() > options.max_file_size)) rotate(t);
    if (fd < 0 && !open_current()) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
      size += static_cast<uint64_t>(n);
    }
    day = today;
  }

  void run_writer() {
    std::unique_lock lock(queue_mutex);
    while (true) {
      queue_cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) break;
      auto batch = std::move(queue);
      queue.clear();
      busy = true;
      lock.unlock();
      {
        std::lock_guard wl(write_mutex);
        for (auto& [line, t] : batch) write_line(std::move(line), t);
      }
      lock.lock();
      busy = false;
      idle_cv.notify_all();
    }
  }

  void submit(std::string line, system_clock::time_point t) {
    if (!options.async) {
      std::lock_guard wl(write_mutex);
      if (!closed) write_line(std::move(line), t);
      return;
    }
    std::lock_guard lock(queue_mutex);
    if (closed || queue.size() >= ASYNC_QUEUE_LIMIT) return;
    queue.emplace_back(std::move(line), t);
    queue_cv.notify_one();
  }
};

FileLogSink::FileLogSink(std::unique_ptr<State> state) : state_(std::move(state)) {}

FileLogSink::~FileLogSink() { close(); }

Result<std::shared_ptr<FileLogSink>> FileLogSink::open(FileLogOptions options) {
  if (options.folder.empty()) return fail("no log folder");
  // Private whatever the umask: the log holds what the service did.
  if (const int err = create_private_directories(options.folder); err != 0) {
    return fail(fmt::format("cannot create the log folder {}: {}", options.folder.native(), std::strerror(err)));
  }
  auto state = std::make_unique<State>();
  state->current = options.folder / (options.base_name + std::string(CURRENT_INFIX) + std::string(EXTENSION));
  state->options = std::move(options);
  if (!state->open_current())
    return fail(fmt::format("cannot open the log file {}: {}", state->current.native(), std::strerror(errno)));
  std::shared_ptr<FileLogSink> sink(new FileLogSink(std::move(state)));
  if (sink->state_->options.async) sink->state_->writer = std::thread([s = sink->state_.get()] { s->run_writer(); });
  return sink;
}

bool FileLogSink::enabled(log::Level level, std::string_view target) const {
  return state_->open.load(std::memory_order_relaxed) && state_->options.filter.enabled(level, target);
}

void FileLogSink::write(const log::Record& record) {
  if (!state_->options.filter.allows(record)) return;
  const system_clock::time_point t = record.time == system_clock::time_point{} ? system_clock::now() : record.time;
  log::Record stamped = record;
  stamped.time = t;
  state_->submit(format_log_line(stamped), t);
}

void FileLogSink::write_early(const log::EarlyRecords& early) {
  for (const auto& r : early.records) write(r.view());
  if (early.dropped > 0) {
    const std::string message = fmt::format("{} log records from before the logging set-up were dropped", early.dropped);
    write(log::Record{log::Level::Warn, TARGET, message, log::source_file(__FILE__), __LINE__, system_clock::now()});
  }
}

void FileLogSink::flush() {
  if (!state_->options.async) return;
  std::unique_lock lock(state_->queue_mutex);
  state_->idle_cv.wait(lock, [&] { return state_->queue.empty() && !state_->busy; });
}

void FileLogSink::close() {
  auto& s = *state_;
  s.open = false;
  if (s.options.async) {
    {
      std::lock_guard lock(s.queue_mutex);
      if (s.closed) return;
      s.closed = true;
      s.stopping = true;
      s.queue_cv.notify_one();
    }
    if (s.writer.joinable()) s.writer.join();
  }
  std::lock_guard wl(s.write_mutex);
  if (!s.options.async) s.closed = true;
  if (s.fd >= 0) ::close(s.fd);
  s.fd = -1;
}

fs::path FileLogSink::current_path() const { return state_->current; }

// ---------------------------------------------------------------- handle and set-up

LogHandle& LogHandle::operator=(LogHandle&& other) noexcept {
  if (this != &other) {
    if (sink_) sink_->close();
    sink_ = std::move(other.sink_);
  }
  return *this;
}

LogHandle::~LogHandle() {
  if (sink_) sink_->close();
}

fs::path log_folder(std::string_view name) {
  const std::string dir = log_dir();
  if (!name.empty() && name.front() == '/') return fs::path(name);
  if (dir.empty()) return {};
  return name.empty() ? fs::path(dir) : fs::path(dir) / fs::path(name);
}

std::string program_base_name() {
  const char* argv0 = program_invocation_name;
  if (!argv0 || !*argv0) return {};
  return fs::path(argv0).stem().native();
}

LogFilter filter_from_env() {
  const char* value = std::getenv(std::string(LOG_FILTER_ENV).c_str());
  if (!value || !*value) return LogFilter::default_filter();
  if (auto parsed = LogFilter::parse(value)) return *parsed;
  return LogFilter::default_filter();
}

Result<LogHandle> install_file_log(FileLogOptions options) {
  auto sink = FileLogSink::open(std::move(options));
  if (!sink) return std::unexpected(sink.error());
  std::shared_ptr<FileLogSink> s = std::move(*sink);
  log::set_sink(s);
  // The set-up runs before other threads log, so the early records come first.
  s->write_early(log::take_early_records());
  return LogHandle(std::move(s));
}

std::optional<LogHandle> init_log(bool async, std::string_view name) {
  static std::once_flag once;
  std::optional<LogHandle> handle;
  std::call_once(once, [&] {
    FileLogOptions options;
    options.folder = log_folder(name);
    options.base_name = program_base_name();
    options.filter = filter_from_env();
    options.async = async;
    if (auto installed = install_file_log(std::move(options))) handle.emplace(std::move(*installed));
  });
  return handle;
}

}  // namespace zqp_common::config
