/*
 * Hands one shared sink to the logger for the lifetime of a CaptureLog; records are stored under
 * the sink's mutex, and messages() and contains() work on a snapshot that lines() takes under it.
 */
#include "support/capture_log.h"

namespace qexa_test {

struct CaptureLog::Sink final : zqp_common::log::Sink {
  mutable std::mutex mutex;
  std::vector<LoggedLine> lines;
  bool enabled(zqp_common::log::Level, std::string_view) const override { return true; }
  void write(const zqp_common::log::Record& r) override {
    std::lock_guard lock(mutex);
    // Copies the texts into strings of its own, so a stored line does not depend on r once write()
    // returns.
    lines.push_back({r.level, std::string(r.target), std::string(r.message), std::string(r.file), r.line});
  }
};

CaptureLog::CaptureLog() : sink_(std::make_shared<Sink>()) { zqp_common::log::set_sink(sink_); }
CaptureLog::~CaptureLog() { zqp_common::log::set_sink(nullptr); }

std::vector<LoggedLine> CaptureLog::lines() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->lines;
}

std::vector<std::string> CaptureLog::messages() const {
  std::vector<std::string> out;
  for (const auto& l : lines()) out.push_back(l.message);
  return out;
}

bool CaptureLog::contains(const std::string& fragment) const {
  for (const auto& l : lines())
    if (l.message.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace qexa_test
