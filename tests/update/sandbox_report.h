// What a sandboxed update run reports on its standard output: "key=value"
// lines, then the script's or service's log after a "--- log" line.
#pragma once

#include <map>
#include <sstream>
#include <string>

namespace update_test {

struct SandboxReport {
  std::map<std::string, std::string> values;
  std::string log;
};

inline SandboxReport read_sandbox_report(const std::string& out) {
  SandboxReport report;
  std::istringstream lines(out);
  bool in_log = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "--- log") {
      in_log = true;
    } else if (in_log) {
      report.log += line + "\n";
    } else if (auto eq = line.find('='); eq != std::string::npos) {
      report.values[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  return report;
}

}  // namespace update_test
