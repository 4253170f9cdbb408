// The logging set-up: the log filter from KELVORAN_LOG (or the default one),
// the fixed line format and the rotating file sink in the per-user log
// folder. `init_log` installs it once per process and writes the records
// that were buffered before it ran.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "log.h"

namespace re2 {
class RE2;
}

namespace zqp_common::config {

inline constexpr std::string_view LOG_FILTER_ENV = "KELVORAN_LOG";

// Debug for everything; the third-party layers (HTTP client and its
// connection layer, TLS, the WebRTC stack with SCTP and ICE, the windowing
// client) are quieter when their records reach this logger.
inline constexpr std::string_view DEFAULT_LOG_FILTER =
    "debug,http_client=warn,http_client::connection=warn,tls=warn,webrtc=warn,webrtc::sctp=warn,"
    "webrtc::ice::agent_internal=error,webrtc::peer_connection=error,windowing_client=warn";

inline constexpr uint64_t LOG_FILE_MAX_SIZE = 16 * 1024 * 1024;
inline constexpr size_t LOG_FILES_KEPT = 90;

// Off, or the most verbose level written.
enum class LevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct LogDirective {
  std::string module;  // empty: every target
  LevelFilter level;
  bool operator==(const LogDirective&) const = default;
};

class LogFilter {
 public:
  // Comma-separated directives ("level", "module" or "module=level") and an
  // optional "/regex" that messages must match; nullopt when any part is invalid.
  static std::optional<LogFilter> parse(std::string_view value);
  static const LogFilter& default_filter();

  // Longest module first, the one without a module last.
  const std::vector<LogDirective>& directives() const { return directives_; }
  bool has_text_filter() const { return regex_ != nullptr; }

  bool enabled(log::Level level, std::string_view target) const;
  bool allows(const log::Record& record) const;

 private:
  std::vector<LogDirective> directives_;
  std::shared_ptr<const re2::RE2> regex_;
};

// "[2026-01-02 03:04:05.000006 +01:00] INFO [src/file.cpp:12] text", without
// the line end. The time is local; a record without time is stamped now.
std::string format_log_line(const log::Record& record);

struct FileLogOptions {
  std::filesystem::path folder;
  std::string base_name;  // files: base + "_rCURRENT.log", base + "_r" + time + ".log"
  LogFilter filter = LogFilter::default_filter();
  bool async = false;
  uint64_t max_file_size = LOG_FILE_MAX_SIZE;
  size_t keep_rotated = LOG_FILES_KEPT;
};

// The rotating file sink: a new file with the first record of a new local
// day or when the next line would pass the size limit; the newest
// `keep_rotated` rotated files stay. Synchronous mode writes each line
// before `write` returns; asynchronous mode hands lines to a writer thread.
class FileLogSink final : public log::Sink {
 public:
  static Result<std::shared_ptr<FileLogSink>> open(FileLogOptions options);
  ~FileLogSink() override;

  bool enabled(log::Level level, std::string_view target) const override;
  void write(const log::Record& record) override;

  // Writes the early records that the filter allows, in order, with their own times.
  void write_early(const log::EarlyRecords& early);
  // Waits until the writer thread has written every queued line.
  void flush();
  // Flushes, stops the writer thread and closes the file; later records are dropped.
  void close();

  std::filesystem::path current_path() const;

 private:
  struct State;
  explicit FileLogSink(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Keeps the installed logger running; when it goes, the logger is closed.
class LogHandle {
 public:
  explicit LogHandle(std::shared_ptr<FileLogSink> sink) : sink_(std::move(sink)) {}
  LogHandle(LogHandle&& other) noexcept = default;
  LogHandle& operator=(LogHandle&& other) noexcept;
  LogHandle(const LogHandle&) = delete;
  LogHandle& operator=(const LogHandle&) = delete;
  ~LogHandle();

  FileLogSink& sink() const { return *sink_; }

 private:
  std::shared_ptr<FileLogSink> sink_;
};

// The log folder: the user's log directory plus the name (a name that starts
// with "/" replaces it); empty when there is no log directory.
std::filesystem::path log_folder(std::string_view name);
// The program's file name as started, without its extension.
std::string program_base_name();
// The filter of KELVORAN_LOG; the default when unset, empty or invalid.
LogFilter filter_from_env();

// Opens the file sink, installs it as the process-wide sink and writes the
// early records through it.
[[nodiscard]] Result<LogHandle> install_file_log(FileLogOptions options);

// Once per process: later calls, and a set-up that fails, return nullopt.
[[nodiscard]] std::optional<LogHandle> init_log(bool async, std::string_view name);

}  // namespace zqp_common::config
