// Load on the protected channel of a service running as its own process:
// 200 admitted clients at once, each pushing a configuration and querying
// it back. Every push is answered, the file on disk holds the record the
// service kept, and the service's memory returns to where it was once the
// clients are gone. Bounded by counts, not by time.
#include <atomic>
#include <fstream>
#include <set>
#include <signal.h>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <toml++/toml.h>
#include <unistd.h>

#include "config/config2.h"
#include "config/identity.h"
#include "config/paths.h"
#include "ipc/client.h"
#include "ipc_peer.h"
#include "support/temp_dir.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace libkelvoran;

constexpr int CLIENTS = 200;

// Resident set of a process in KiB.
long rss_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string server_of(int round, int client) { return fmt::format("rs-{}-{}.load.test", round, client); }

struct Outcome {
  std::atomic<int> answered{0};
  std::atomic<int> queried{0};
};

// One client: push its own record, then ask for the stored pair.
asio::awaitable<void> client(int round, int index, Outcome& out) {
  auto conn = co_await ipc::connect(10'000, "_service");
  if (!conn) co_return;
  zqp_common::config::Config config;
  config.keys_confirmed[fmt::format("load-{}", index)] = true;
  zqp_common::config::Config2 config2;
  config2.rendezvous_server = server_of(round, index);
  const ipc::Data push(ipc::data::SyncConfig{ipc::json::Box<ipc::ConfigPair>(ipc::ConfigPair{config, config2})});
  if (!co_await conn->send(push)) co_return;
  auto reply = co_await conn->next_timeout(120'000);
  if (!reply || !*reply) co_return;
  const auto* done = (*reply)->get<ipc::data::SyncConfig>();
  if (!done || done->value) co_return;
  ++out.answered;
  const ipc::Data query(ipc::data::SyncConfig{});
  if (!co_await conn->send(query)) co_return;
  auto stored = co_await conn->next_timeout(120'000);
  if (!stored || !*stored) co_return;
  const auto* pair = (*stored)->get<ipc::data::SyncConfig>();
  if (pair && pair->value && pair->value->second.rendezvous_server.ends_with(".load.test")) ++out.queried;
}

void run_round(int round, Outcome& out) {
  asio::io_context ctx;
  for (int i = 0; i < CLIENTS; ++i) asio::co_spawn(ctx, client(round, i, out), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();
}

TEST(IpcLoad, TwoHundredClientsPushAndQueryOnTheServiceChannel) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the service channel is root's";
  const std::string app = fmt::format("qexa-load-{}", ::getpid());
  zqp_common::config::APP_NAME().set(app);
  qexa_test::TempDir home;

  // The service: this program (the clients' own executable, so they are
  // admitted) serving "_service" with a home of its own. ASan's quarantine
  // is off there, so freed memory counts as free.
  const std::string program = qexa_test::self_exe();
  std::vector<std::string> args{program, "--ipc-serve", app, "_service"};
  std::vector<std::string> env{"HOME=" + home.path().string(), "PATH=" QEXA_SHIMS_BIN ":/usr/bin:/bin",
                               "ASAN_OPTIONS=quarantine_size_mb=0:detect_leaks=0"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t server = -1;
  ASSERT_EQ(::posix_spawn(&server, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  struct Stop {
    pid_t pid;
    std::string app;
    ~Stop() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      std::error_code ec;
      fs::remove_all("/tmp/" + app + "-service", ec);
    }
  } stop{server, app};
  const std::string socket = zqp_common::config::ipc_path("_service");
  bool up = false;
  for (int i = 0; i < 1500 && !up; ++i) {
    up = qexa_test::read_file(socket + ".pid") == std::to_string(server);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(up) << "the service never listened";

  // The first half of the rounds brings pools, caches and the allocator's
  // per-thread stores to their working size (the service grows by some
  // MiB over the first three or four); the second half must not make it grow.
  constexpr int ROUNDS = 8;
  long baseline = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    Outcome out;
    run_round(round, out);
    EXPECT_EQ(out.answered.load(), CLIENTS) << "round " << round;
    EXPECT_EQ(out.queried.load(), CLIENTS) << "round " << round;
    if (round == ROUNDS / 2 - 1) baseline = rss_kb(server);
  }
  const long after = rss_kb(server);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's own shadow and history memory grows with the rounds'
  // threads and counts in the resident set.
  constexpr long kGrowthKiB = 16 * 1024;
#else
  constexpr long kGrowthKiB = 8 * 1024;
#endif
  EXPECT_LT(after - baseline, kGrowthKiB) << "baseline " << baseline << " KiB, after " << after << " KiB";

  // The record the service holds is one of the last round's, and it is the
  // one on disk.
  std::string held;
  {
    asio::io_context ctx;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
          auto conn = co_await ipc::connect(10'000, "_service");
          if (!conn) co_return;
          const ipc::Data query(ipc::data::SyncConfig{});
          if (!co_await conn->send(query)) co_return;
          auto r = co_await conn->next_timeout(60'000);
          if (r && *r)
            if (const auto* pair = (*r)->get<ipc::data::SyncConfig>(); pair && pair->value)
              held = pair->value->second.rendezvous_server;
        },
        asio::detached);
    ctx.run();
  }
  ASSERT_TRUE(held.starts_with(fmt::format("rs-{}-", ROUNDS - 1))) << held;
  qexa_test::ScopedEnv service_home("HOME", home.path().string());
  const fs::path file = zqp_common::config::config_file_path("2");
  auto table = toml::parse(qexa_test::read_file(file));
  EXPECT_EQ(table["rendezvous_server"].value_or(std::string()), held);
}

}  // namespace
