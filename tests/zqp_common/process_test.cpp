#include <gtest/gtest.h>

#include "process.h"

namespace zqp_common::process {
namespace {

TEST(Process, CollectsOutputAndExitCode) {
  auto r = run("sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
  EXPECT_EQ(r->exit_code, 3);
}

TEST(Process, ArgumentsAreNotInterpretedByAShell) {
  auto r = run("printf", {"%s|", "a b", "$(id)", ";x"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$(id)|;x|");
}

TEST(Process, MissingProgramIsAnError) {
  auto r = run("qexa-no-such-tool", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("qexa-no-such-tool"), std::string::npos);
}

TEST(Process, RunnerCanBeReplaced) {
  set_runner([](const std::string& p, const std::vector<std::string>& a) -> Result<CommandOutput> {
    return CommandOutput{0, p + ":" + a.at(0), ""};
  });
  EXPECT_EQ(run("ioreg", {"-rd1"})->out, "ioreg:-rd1");
  set_runner({});
  EXPECT_EQ(run("printf", {"x"})->out, "x");
}

}  // namespace
}  // namespace zqp_common::process
