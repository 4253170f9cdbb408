// Load on the IPC server: 200 concurrent clients with 100 request/reply
// rounds each on a main channel, 200 concurrent configuration pushes on
// "_service" (root only), and a raw framed echo over a Unix socket beside
// them for scale. Lost replies make a run fail.
#include "config/paths.h"
#include "ipc/client.h"
#include "ipc/server.h"

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace libkelvoran;

constexpr int CLIENTS = 200;
constexpr int ROUNDS = 100;
constexpr int CLIENT_THREADS = 4;

long rss_kb() {
  malloc_trim(0);
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Private application name and home, so nothing is shared with a real install.
struct Isolated {
  fs::path home;
  std::string app;
  Isolated() {
    char tmpl[] = "/tmp/qexa-bench-XXXXXX";
    home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    app = fmt::format("qexa-bench-{}", ::getpid());
    zqp_common::config::APP_NAME().set(app);
  }
  ~Isolated() {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all("/tmp/" + app + "-service", ec);
    fs::remove_all(fmt::format("/tmp/{}-{}", app, ::geteuid()), ec);
  }
};

void run_clients(int clients, const std::function<asio::awaitable<int>()>& client, std::atomic<long>& answered) {
  asio::io_context ctx;
  for (int i = 0; i < clients; ++i) {
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { answered += co_await client(); }, asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < CLIENT_THREADS; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();
}

void BM_MainChannelRequests(benchmark::State& state) {
  Isolated iso;
  auto server = ipc::ServerHandle::launch("", 0);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  const long rss_before = rss_kb();
  long total = 0;
  for (auto _ : state) {
    std::atomic<long> answered{0};
    run_clients(
        CLIENTS,
        []() -> asio::awaitable<int> {
          auto conn = co_await ipc::connect(5000, "");
          if (!conn) co_return 0;
          int ok = 0;
          for (int i = 0; i < ROUNDS; ++i) {
            const bool config = i % 2 == 0;
            const char* request = config ? R"({"t":"Config","c":["id",null]})" : R"({"t":"VideoConnCount"})";
            if (!co_await conn->send_payload(request)) break;
            auto reply = co_await conn->next_timeout(10'000);
            if (!reply || !*reply) break;
            if (config ? (*reply)->get<ipc::data::Config>() != nullptr
                       : (*reply)->get<ipc::data::VideoConnCount>() != nullptr) {
              ++ok;
            }
          }
          co_return ok;
        },
        answered);
    total += answered;
    if (answered != CLIENTS * ROUNDS) state.SkipWithError("replies were lost");
  }
  server->reset();
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.counters["rss_before_kb"] = static_cast<double>(rss_before);
  state.counters["rss_after_kb"] = static_cast<double>(rss_kb());
}
BENCHMARK(BM_MainChannelRequests)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ServicePushes(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root: the service channel is root's");
    return;
  }
  Isolated iso;
  auto server = ipc::ServerHandle::launch("_service", 0);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  long total = 0;
  int round = 0;
  for (auto _ : state) {
    std::atomic<long> answered{0};
    ++round;
    run_clients(
        CLIENTS,
        [round]() -> asio::awaitable<int> {
          auto conn = co_await ipc::connect(5000, "_service");
          if (!conn) co_return 0;
          zqp_common::config::Config config;
          config.keys_confirmed[fmt::format("bench-{}", round)] = true;
          zqp_common::config::Config2 config2;
          config2.rendezvous_server = "rs.bench.test";
          const ipc::Data push(ipc::data::SyncConfig{ipc::json::Box<ipc::ConfigPair>(ipc::ConfigPair{config, config2})});
          if (!co_await conn->send(push)) co_return 0;
          auto reply = co_await conn->next_timeout(30'000);
          if (!reply || !*reply) co_return 0;
          const auto* sync = (*reply)->get<ipc::data::SyncConfig>();
          co_return sync && !sync->value ? 1 : 0;
        },
        answered);
    total += answered;
    if (answered != CLIENTS) state.SkipWithError("pushes were not all answered");
  }
  state.counters["pushes_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServicePushes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same traffic shape as framed bytes echoed by a bare Asio server.
void BM_RawUnixEcho(benchmark::State& state) {
  Isolated iso;
  const std::string path = (iso.home / "echo").string();
  asio::io_context server_ctx;
  asio::local::stream_protocol::acceptor acceptor(server_ctx, asio::local::stream_protocol::endpoint(path));
  asio::co_spawn(
      server_ctx,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          asio::co_spawn(
              server_ctx,
              [s = std::move(socket)]() mutable -> asio::awaitable<void> {
                char buf[256];
                for (;;) {
                  auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
                  if (ec) co_return;
                  co_await asio::async_write(s, asio::buffer(buf, n), asio::as_tuple(asio::use_awaitable));
                }
              },
              asio::detached);
        }
      },
      asio::detached);
  std::vector<std::thread> server_threads;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
    server_threads.emplace_back([&] { server_ctx.run(); });
  }
  long total = 0;
  const std::string frame = std::string(1, static_cast<char>(31 << 2)) + R"({"t":"Config","c":["id",null]})";
  for (auto _ : state) {
    std::atomic<long> answered{0};
    run_clients(
        CLIENTS,
        [&]() -> asio::awaitable<int> {
          asio::local::stream_protocol::socket s(co_await asio::this_coro::executor);
          auto [ec] = co_await s.async_connect(asio::local::stream_protocol::endpoint(path), asio::as_tuple(asio::use_awaitable));
          if (ec) co_return 0;
          int ok = 0;
          std::string back(frame.size(), '\0');
          for (int i = 0; i < ROUNDS; ++i) {
            auto [we, wn] = co_await asio::async_write(s, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
            if (we) break;
            auto [re, rn] = co_await asio::async_read(s, asio::buffer(back), asio::as_tuple(asio::use_awaitable));
            if (re || back != frame) break;
            ++ok;
          }
          co_return ok;
        },
        answered);
    total += answered;
    if (answered != CLIENTS * ROUNDS) state.SkipWithError("echoes were lost");
  }
  server_ctx.stop();
  for (auto& t : server_threads) t.join();
  state.counters["msgs_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RawUnixEcho)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
