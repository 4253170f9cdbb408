// The active-session query of the updater against the real main-channel
// IPC server of this process (postfix ""), which answers HasNoActiveConns.
#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>

#include "config/paths.h"
#include "ipc/client.h"
#include "ipc/queries.h"
#include "ipc/server.h"
#include "process.h"
#include "support/capture_log.h"
#include "support/run_coroutine.h"
#include "support/temp_dir.h"
#include "updater/active_session.h"

namespace {

using namespace libkelvoran;

constexpr std::string_view WARNING = "[root-update] Unable to determine active connection state; deferring update: ";

class ActiveSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: main channel of uid 0 under /tmp";
    app_ = fmt::format("qexa-as-{}", ::getpid());
    zqp_common::config::APP_NAME().set(app_);
    // Nobody in `who`, the console owned by root: the query asks uid 0.
    zqp_common::process::set_runner([](const std::string& program, const std::vector<std::string>& args)
                                        -> zqp_common::Result<zqp_common::process::CommandOutput> {
      if (program == "/usr/bin/who") return zqp_common::process::CommandOutput{0, "", ""};
      if (program == "ls") return zqp_common::process::CommandOutput{0, "crw------- 1 0 0 0, 0 Dec 1 00:00 /dev/console\n", ""};
      if (program == "/bin/launchctl") return zqp_common::process::CommandOutput{1, "", ""};
      return zqp_common::process::run_child(program, args);
    });
    ipc::set_main_executable_path(std::filesystem::read_symlink("/proc/self/exe"));
  }
  void TearDown() override {
    zqp_common::process::set_runner({});
    ipc::set_main_executable_path(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all("/tmp/" + app_ + "-0", ec);
  }
  std::vector<std::string> warnings(const qexa_test::CaptureLog& log) const {
    std::vector<std::string> out;
    for (const auto& l : log.lines()) {
      if (l.target == "libkelvoran::updater") out.push_back(l.message);
    }
    return out;
  }
  void set_sessions(std::uint64_t count) {
    const std::string socket = zqp_common::config::ipc_dir(0, "") + "/ipc";
    qexa_test::run([&]() -> boost::asio::awaitable<int> {
      auto conn = co_await ipc::connect_with_timeout(socket, 1000);
      EXPECT_TRUE(conn);
      if (!conn) co_return 0;
      const ipc::Data message(ipc::data::ControllingSessionCount{count});
      EXPECT_TRUE(co_await conn->send(message));
      co_await boost::asio::steady_timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(200))
          .async_wait(boost::asio::use_awaitable);
      co_return 0;
    }());
  }

  qexa_test::TempHome home_;
  std::string app_;
};

TEST_F(ActiveSession, AnswersOfTheUsersServer) {
  {
    qexa_test::CaptureLog log;
    EXPECT_FALSE(updater::query_active_session()) << "no server: doubt counts as active";
    const auto lines = warnings(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(WARNING) + "IPC connection failed for uid 0: ")) << lines[0];
  }
  auto server = ipc::ServerHandle::launch("", 2);
  ASSERT_TRUE(server) << server.error().message;
  {
    qexa_test::CaptureLog log;
    EXPECT_TRUE(updater::query_active_session());
    EXPECT_TRUE(warnings(log).empty());
  }
  set_sessions(1);
  {
    qexa_test::CaptureLog log;
    EXPECT_FALSE(updater::query_active_session());
    EXPECT_TRUE(warnings(log).empty()) << "a session in progress is no failure";
  }
  set_sessions(0);
  EXPECT_TRUE(updater::query_active_session());

  // A server that is not the application's main executable is rejected.
  ipc::set_main_executable_path("/bin/sh");
  qexa_test::CaptureLog log;
  EXPECT_FALSE(updater::query_active_session());
  EXPECT_EQ(warnings(log), std::vector<std::string>{std::string(WARNING) +
                                                    "IPC connection failed for uid 0: Rejected user IPC peer for uid 0"});
}

}  // namespace
