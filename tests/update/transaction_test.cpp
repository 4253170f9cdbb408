// The update transaction script run for real in a bubblewrap sandbox with
// the launchd stand-in (transaction_sandbox.sh sets it up): a good update
// commits, and a new service that hangs on "--write-plists" (timed out or
// stopped by SIGTERM) or exits at once is rolled back to the old bundle and property lists, with the
// failure marker set and the old daemon and agent running again.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "bwrap_sandbox.h"
#include "platform/macos/update_script.h"
#include "process.h"
#include "sandbox_report.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Outcome = update_test::SandboxReport;

Outcome run_transaction(const std::string& mode) {
  Outcome outcome;
  // Under /var/tmp: the sandbox's /tmp is private, its /var an overlay.
  const fs::path dir = fs::path("/var/tmp") / ("qexa-update-e2e-" + std::to_string(::getpid()) + "-" + mode);
  fs::create_directories(dir);
  auto params = libkelvoran::platform::macos::update_script_parameters("Kelvoran", "/tmp/.kelvoranupdate-root-e2e", {501});
  auto script = libkelvoran::platform::macos::render_update_script(params);
  EXPECT_TRUE(script);
  const auto rendered = dir / "kelvoran_update.sh";
  { std::ofstream(rendered) << script.value_or(""); }
  auto r = zqp_common::process::run_child(
      "bwrap", update_test::bwrap_arguments({"/tmp", "/Applications", "/Library"}, update_test::checkout_folders(),
                                            {QEXA_TRANSACTION_SANDBOX, QEXA_SHIMS_BIN, rendered.string(), mode}));
  fs::remove_all(dir);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  if (!r) return outcome;
  EXPECT_EQ(r->exit_code, 0) << r->err;
  return update_test::read_sandbox_report(r->out);
}

class Transaction : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the sandbox's users and mounts need root";
    if (!zqp_common::process::run_child("bwrap", {"--version"})) GTEST_SKIP() << "bubblewrap is not installed";
  }
};

// A checkout under /tmp runs from inside the sandbox, whose /tmp stays
// private otherwise.
TEST_F(Transaction, FoldersUnderAPrivateFolderAreBoundBackIn) {
  char kept_name[] = "/tmp/qexa-sandbox-kept-XXXXXX";
  char other_name[] = "/tmp/qexa-sandbox-other-XXXXXX";
  ASSERT_TRUE(::mkdtemp(kept_name) && ::mkdtemp(other_name));
  const fs::path kept = kept_name, other = other_name;
  { std::ofstream(kept / "here.sh") << "test -e '" << other.string() << "' && echo other; echo kept\n"; }
  auto r = zqp_common::process::run_child(
      "bwrap", update_test::bwrap_arguments({"/tmp", "/Applications", "/Library"}, {kept.string()},
                                            {"/bin/sh", (kept / "here.sh").string()}));
  fs::remove_all(kept);
  fs::remove_all(other);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(r->out, "kept\n");
}

void expect_values(const Outcome& o, const std::map<std::string, std::string>& want) {
  for (const auto& [key, value] : want) {
    const auto it = o.values.find(key);
    ASSERT_NE(it, o.values.end()) << key;
    EXPECT_EQ(it->second, value) << key << "\n" << o.log;
  }
}

// The new daemon writes its own property list (marked 1.5.5); root:wheel
// shows as root:root, "wheel" being group 0 in the sandbox.
TEST_F(Transaction, GoodUpdateCommits) {
  expect_values(run_transaction("ok"), {{"script-exit", "0"}, {"installed", "1.5.5"}, {"daemon-plist", "<!-- 1.5.5 -->"},
                                        {"owner", "root:root"}, {"daemon-running", "1"}, {"daemon-version", "1.5.5"},
                                        {"agent-running", "1"}, {"backup", "no"}, {"marker", "no"}, {"staging", "no"}});
}

// Each failure ends the script through its exit handler: the old bundle and
// the saved property lists are back and running, the staging folder is kept
// for diagnosis.
void expect_rolled_back(const Outcome& o, const std::string& step) {
  expect_values(o, {{"script-exit", "1"}, {"installed", "1.5.4"}, {"daemon-plist", "<!-- 1.5.4 -->"},
                    {"daemon-running", "1"}, {"daemon-version", "1.5.4"}, {"agent-running", "1"}, {"backup", "no"},
                    {"failed-bundle", "no"}, {"marker", "yes"}, {"staging", "yes"}});
  EXPECT_NE(o.log.find(step), std::string::npos) << o.log;
  EXPECT_NE(o.log.find("[root-update] Rollback daemon and agents verified healthy"), std::string::npos) << o.log;
}

TEST_F(Transaction, NewServiceHangingOnWritePlistsRollsBack) {
  const auto o = run_transaction("hang");
  expect_rolled_back(o, "[root-update] CRITICAL: new binary failed to write plists");
  expect_values(o, {{"writer-running", "no"}});
}

// SIGTERM rolls back too: the log says why and the hanging writer is ended.
TEST_F(Transaction, SigtermRollsBackSayingWhyAndEndsTheWriter) {
  const auto o = run_transaction("term");
  expect_rolled_back(o, "[root-update] Received SIGTERM, rolling back");
  expect_values(o, {{"writer-running", "no"}});
}

TEST_F(Transaction, NewDaemonExitingAtOnceRollsBack) {
  expect_rolled_back(run_transaction("exit"), "[root-update] CRITICAL: daemon failed readiness check, restoring");
}

}  // namespace
