// Log records with a level and a target (the module path of the code that
// logs). Records go to one process-wide sink; until the logging set-up
// installs the filtered, rotating one, the default copies info and above to
// stderr and keeps a bounded buffer of early records for the set-up to write.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace zqp_common::log {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;
  std::string_view message;
  std::string_view file{};  // empty when the site is unknown
  uint32_t line = 0;
  std::chrono::system_clock::time_point time{};  // epoch: the sink takes "now"
};

// A record kept by the default sink until the logging set-up takes it.
struct EarlyRecord {
  Level level;
  std::string target;
  std::string message;
  std::string file;
  uint32_t line = 0;
  std::chrono::system_clock::time_point time;

  Record view() const { return Record{level, target, message, file, line, time}; }
};

// The early buffer keeps the first records only; later ones are counted.
inline constexpr size_t EARLY_RECORD_LIMIT = 1000;
inline constexpr size_t EARLY_BYTES_LIMIT = 256 * 1024;

struct EarlyRecords {
  std::vector<EarlyRecord> records;
  uint64_t dropped = 0;
};

// Drains the early buffer (records logged while the default sink was installed).
EarlyRecords take_early_records();

// A format string together with the place of the log call (the compiler
// builtins work in every compiler this tree is built with).
template <class... Args>
struct FormatAt {
  fmt::format_string<Args...> format;
  const char* file;
  uint32_t line;

  template <class S, std::enable_if_t<std::is_convertible_v<const S&, std::string_view>, int> = 0>
  consteval FormatAt(const S& s, const char* f = __builtin_FILE(), uint32_t l = __builtin_LINE())
      : format(s), file(f), line(l) {}
  FormatAt(fmt::format_string<Args...> s, const char* f = __builtin_FILE(), uint32_t l = __builtin_LINE())
      : format(s), file(f), line(l) {}
  FormatAt(fmt::basic_runtime<char> s, const char* f = __builtin_FILE(), uint32_t l = __builtin_LINE())
      : format(s), file(f), line(l) {}
};

// The source file as logged: relative to the project root when inside it.
std::string_view source_file(const char* compiled_path);

class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool enabled(Level level, std::string_view target) const = 0;
  virtual void write(const Record& record) = 0;
};

// Replaces the process-wide sink; nullptr restores the default.
void set_sink(std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> sink();

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
// `file` is the compiler's path of the calling source.
void write(Level level, std::string_view target, std::string_view message, const char* file, uint32_t line);

template <class... Args>
void log(Level level, std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  if (!enabled(level, target)) return;
  write(level, target, fmt::format(format.format, std::forward<Args>(args)...), format.file, format.line);
}

template <class... Args>
void error(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace zqp_common::log
