// Runs the macOS tools' absolute paths from our stand-ins in shims/macos/bin
// for the scope; a tool mapped to a missing path does not exist.
#pragma once

#include <map>
#include <string>

#include "process.h"

namespace update_test {

inline const std::string SHIMS = QEXA_SHIMS_BIN;

class ToolPaths {
 public:
  explicit ToolPaths(std::map<std::string, std::string> tools) : tools_(std::move(tools)) {
    zqp_common::process::set_runner([this](const std::string& program, const std::vector<std::string>& args) {
      auto it = tools_.find(program);
      return zqp_common::process::run_child(it == tools_.end() ? program : it->second, args);
    });
  }
  ~ToolPaths() { zqp_common::process::set_runner({}); }
  ToolPaths(const ToolPaths&) = delete;
  ToolPaths& operator=(const ToolPaths&) = delete;

 private:
  std::map<std::string, std::string> tools_;
};

}  // namespace update_test
