// Any text is either a filter or refused; a parsed filter keeps its
// directives ordered longest module first with the catch-all last, and its
// decisions and line layout never fail.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/logging.h"

using namespace zqp_common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const auto filter = config::LogFilter::parse(in);
  const log::Record record{log::Level::Info, "zqp_common::config", in, "src/x.cpp", 1, {}};
  if (config::format_log_line(record).find(in) == std::string::npos) std::abort();
  if (!filter) return 0;
  const auto& d = filter->directives();
  for (size_t i = 1; i < d.size(); ++i)
    if (d[i - 1].module.size() < d[i].module.size() || d[i - 1].module.empty()) std::abort();
  for (auto level : {log::Level::Error, log::Level::Trace}) {
    (void)filter->enabled(level, in);
    (void)filter->allows(log::Record{level, in, in, {}, 0, {}});
  }
  return 0;
}
