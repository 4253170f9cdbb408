#include "log.h"

#include <cstdio>
#include <mutex>

namespace zqp_common::log {
namespace {

// Until the logging set-up runs: info and above to standard error.
class StderrSink final : public Sink {
 public:
  bool enabled(Level level, std::string_view) const override { return level <= Level::Info; }
  void write(const Record& r) override {
    const std::string line = fmt::format("[{} {}] {}\n", level_name(r.level), r.target, r.message);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

struct SinkSlot {
  std::mutex mutex;
  std::shared_ptr<Sink> sink = std::make_shared<StderrSink>();
};

SinkSlot& slot() {
  static auto* s = new SinkSlot;  // never destroyed: detached threads may log after main returns
  return *s;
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

void set_sink(std::shared_ptr<Sink> s) {
  auto& sl = slot();
  std::lock_guard lock(sl.mutex);
  sl.sink = s ? std::move(s) : std::make_shared<StderrSink>();
}

std::shared_ptr<Sink> sink() {
  auto& sl = slot();
  std::lock_guard lock(sl.mutex);
  return sl.sink;
}

bool enabled(Level level, std::string_view target) { return sink()->enabled(level, target); }

void write(Level level, std::string_view target, std::string_view message) {
  sink()->write(Record{level, target, message});
}

}  // namespace zqp_common::log
