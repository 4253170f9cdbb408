// A log sink that keeps every record, installed for the scope.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "log.h"

namespace qexa_test {

struct LoggedLine {
  zqp_common::log::Level level;
  std::string target;
  std::string message;
  std::string file;  // as logged: relative to the project root; empty when unknown
  uint32_t line = 0;
};

class CaptureLog {
 public:
  CaptureLog();
  ~CaptureLog();
  std::vector<LoggedLine> lines() const;
  // Messages only, in order.
  std::vector<std::string> messages() const;
  bool contains(const std::string& fragment) const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace qexa_test
