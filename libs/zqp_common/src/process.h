// Running system tools as child processes (ioreg, route, launchctl, ...).
// Tests replace the runner to feed fixture outputs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "error.h"

namespace zqp_common::process {

struct CommandOutput {
  int exit_code = 0;  // -1 when the child was killed by a signal
  std::string out;
  std::string err;
};

using Runner = std::function<Result<CommandOutput>(const std::string& program, const std::vector<std::string>& args)>;

// Runs program (looked up on PATH) with args, no shell, and collects its output.
Result<CommandOutput> run(const std::string& program, const std::vector<std::string>& args);

// The real runner, whatever is installed.
Result<CommandOutput> run_child(const std::string& program, const std::vector<std::string>& args);

// Replaces the runner for this process; an empty function restores the real one.
void set_runner(Runner runner);

}  // namespace zqp_common::process
