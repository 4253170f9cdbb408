#include "log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace zqp_common::log {
namespace {

struct EarlyBuffer {
  std::mutex mutex;
  EarlyRecords kept;
  size_t bytes = 0;
  std::atomic<bool> full = false;  // then only what goes to stderr is still formatted
  std::atomic<uint64_t> skipped = 0;  // records not formatted since the buffer is full
};

EarlyBuffer& early() {
  static auto* b = new EarlyBuffer;  // never destroyed: detached threads may log after main returns
  return *b;
}

// Until the logging set-up runs: every record is kept (bounded) for the set-up
// to filter and write, and info and above also go to standard error.
class EarlySink final : public Sink {
 public:
  bool enabled(Level level, std::string_view) const override {
    if (level <= Level::Info || !early().full.load(std::memory_order_relaxed)) return true;
    early().skipped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  void write(const Record& r) override {
    if (r.level <= Level::Info) {
      const std::string line = fmt::format("[{} {}] {}\n", level_name(r.level), r.target, r.message);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    auto& b = early();
    const size_t size = r.target.size() + r.message.size() + r.file.size();
    std::lock_guard lock(b.mutex);
    if (b.kept.records.size() >= EARLY_RECORD_LIMIT || b.bytes + size > EARLY_BYTES_LIMIT) {
      ++b.kept.dropped;
      b.full = true;
      return;
    }
    b.bytes += size;
    b.kept.records.push_back(EarlyRecord{r.level, std::string(r.target), std::string(r.message), std::string(r.file),
                                         r.line, r.time});
  }
};

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<Sink> sink = std::make_shared<EarlySink>();
};

SinkSlot& slot() {
  static auto* s = new SinkSlot;  // never destroyed: detached threads may log after main returns
  return *s;
}

// The project root as this file was compiled: everything before "libs/zqp_common/src/log.cpp".
std::string_view project_root() {
  static const std::string_view root = [] {
    constexpr std::string_view self = __FILE__;
    constexpr std::string_view tail = "libs/zqp_common/src/log.cpp";
    return self.ends_with(tail) ? self.substr(0, self.size() - tail.size()) : std::string_view();
  }();
  return root;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

std::string_view source_file(const char* compiled_path) {
  if (!compiled_path) return {};
  std::string_view path(compiled_path);
  const std::string_view root = project_root();
  if (!root.empty() && path.size() > root.size() && path.starts_with(root)) path.remove_prefix(root.size());
  return path;
}

EarlyRecords take_early_records() {
  auto& b = early();
  std::lock_guard lock(b.mutex);
  EarlyRecords out = std::move(b.kept);
  out.dropped += b.skipped.exchange(0);
  b.kept = {};
  b.bytes = 0;
  b.full = false;
  return out;
}

void set_sink(std::shared_ptr<Sink> s) {
  auto& sl = slot();
  std::lock_guard lock(sl.mutex);
  sl.sink = s ? std::move(s) : std::make_shared<EarlySink>();
}

std::shared_ptr<Sink> sink() {
  auto& sl = slot();
  std::lock_guard lock(sl.mutex);
  return sl.sink;
}

bool enabled(Level level, std::string_view target) { return sink()->enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
  sink()->write(Record{level, target, message, {}, 0, std::chrono::system_clock::now()});
}

void write(Level level, std::string_view target, std::string_view message, const char* file, uint32_t line) {
  sink()->write(Record{level, target, message, source_file(file), line, std::chrono::system_clock::now()});
}

}  // namespace zqp_common::log
