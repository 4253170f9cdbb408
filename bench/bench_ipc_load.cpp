// Load on the IPC server: 200 concurrent clients with 100 request/reply
// rounds each on a main channel, measured round by round against a raw
// framed echo over a Unix socket with the same clients, and 200 concurrent
// configuration pushes on "_service" (root only). Lost replies make a run
// fail.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <benchmark/benchmark.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <malloc.h>
#include <unistd.h>

#include "config/paths.h"
#include "ipc/client.h"
#include "ipc/server.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace libkelvoran;

// Each iteration expects 200 * 100 = 20,000 replies from either server, and a smaller total marks
// the run as failed.
constexpr int CLIENTS = 200;
constexpr int ROUNDS = 100;
constexpr int CLIENT_THREADS = 4;

long rss_kb() {
  // Hands free heap pages back to the system first, so memory that is already freed but still held
  // by malloc does not count as resident.
  malloc_trim(0);
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  // The second field of statm counts resident pages. With 4096-byte pages the factor is 4, so 1000
  // pages give 4000 KB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Private application name and home, so nothing is shared with a real install.
struct Isolated {
  fs::path home;
  std::string app;
  // Changes process-wide state, so it has to be constructed before the server is launched. Being
  // declared before the servers, it is also destroyed after them, and the directories go last.
  Isolated() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/qexa-bench-XXXXXX";
    home = ::mkdtemp(tmpl);
    ::setenv("HOME", home.c_str(), 1);
    app = fmt::format("qexa-bench-{}", ::getpid());
    zqp_common::config::APP_NAME().set(app);
  }
  ~Isolated() {
    // Failures land in ec instead of being thrown out of the destructor.
    std::error_code ec;
    fs::remove_all(home, ec);
    // For process 4242 running as user 0, the two directories are /tmp/qexa-bench-4242-service and
    // /tmp/qexa-bench-4242-0.
    fs::remove_all("/tmp/" + app + "-service", ec);
    fs::remove_all(fmt::format("/tmp/{}-{}", app, ::geteuid()), ec);
  }
};

// Request/reply latencies of one round, in nanoseconds.
struct Latencies {
  std::mutex lock;
  std::vector<double> all;
  // Each client hands in its whole list once, after its last round, so waiting for the lock never
  // falls inside a measured round trip.
  void add(const std::vector<double>& some) {
    std::lock_guard g(lock);
    all.insert(all.end(), some.begin(), some.end());
  }
  // Takes p from 0 to 1 and rounds the rank down: with 60,000 samples, 0.99 picks index 59,399. It
  // reorders the samples and does not take the lock, so it may run only once the client threads
  // have been joined.
  double percentile(double p) {
    if (all.empty()) return 0;
    auto at = all.begin() + static_cast<std::ptrdiff_t>(p * static_cast<double>(all.size() - 1));
    std::nth_element(all.begin(), at, all.end());
    return *at;
  }
};

double now_ns() {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Blocks until the last client has finished. Because the threads are joined here, clients may hold
// references to the caller's locals.
void run_clients(int clients, const std::function<asio::awaitable<int>()>& client, std::atomic<long>& answered) {
  asio::io_context ctx;
  for (int i = 0; i < clients; ++i) {
    // All clients are queued before a thread enters run(), which would return at once if it found
    // no work.
    asio::co_spawn(
        ctx, [&]() -> asio::awaitable<void> { answered += co_await client(); }, asio::detached);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < CLIENT_THREADS; ++i) threads.emplace_back([&] { ctx.run(); });
  for (auto& t : threads) t.join();
}

// The main channel's requests, alternating a Config query and a
// VideoConnCount query. Each client waits for its reply with a plain read,
// as the echo's clients do.
asio::awaitable<int> main_channel_client(Latencies& latencies) {
  auto conn = co_await ipc::connect(5000, "");
  if (!conn) co_return 0;
  int ok = 0;
  std::vector<double> mine;
  mine.reserve(ROUNDS);
  for (int i = 0; i < ROUNDS; ++i) {
    // Even rounds ask for Config and odd ones for VideoConnCount, 50 of each per client.
    const bool config = i % 2 == 0;
    const char* request = config ? R"({"t":"Config","c":["id",null]})" : R"({"t":"VideoConnCount"})";
    const double t0 = now_ns();
    if (!co_await conn->send_payload(request)) break;
    auto reply = co_await conn->next();
    // A failed read and an empty reply both end this client early. The rounds measured so far are
    // still added, and the shortfall shows in the total.
    if (!reply || !*reply) break;
    mine.push_back(now_ns() - t0);
    // The clock has already stopped, so checking the kind of the reply costs no latency. A reply
    // of the wrong kind is not counted and makes the run fail as a lost one.
    if (config ? (*reply)->get<ipc::data::Config>() != nullptr
               : (*reply)->get<ipc::data::VideoConnCount>() != nullptr) {
      ++ok;
    }
  }
  latencies.add(mine);
  co_return ok;
}

// A bare Asio server that echoes framed bytes, with as many threads as the
// IPC server.
class EchoServer {
 public:
  explicit EchoServer(std::string path)
      : path_(std::move(path)), acceptor_(ctx_, asio::local::stream_protocol::endpoint(path_)) {
    // Spawned before the threads start, so that run() has pending work and does not return
    // immediately.
    asio::co_spawn(ctx_, accept(), asio::detached);
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
      threads_.emplace_back([this] { ctx_.run(); });
  }
  ~EchoServer() {
    // The accept loop has no end of its own, so run() returns only because of stop(). The threads
    // must be joined before the members they use are destroyed.
    ctx_.stop();
    for (auto& t : threads_) t.join();
  }
  const std::string& path() const { return path_; }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(ctx_, echo(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> echo(asio::local::stream_protocol::socket s) {
    // A frame longer than this comes back in pieces, which the client's async_read puts together
    // again.
    char buf[256];
    for (;;) {
      auto [ec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      co_await asio::async_write(s, asio::buffer(buf, n), asio::as_tuple(asio::use_awaitable));
    }
  }

  // The order of declaration matters: acceptor_ is constructed from ctx_ and path_, so both have
  // to come before it.
  std::string path_;
  asio::io_context ctx_;
  asio::local::stream_protocol::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

asio::awaitable<int> echo_client(const std::string& path, const std::string& frame, Latencies& latencies) {
  asio::local::stream_protocol::socket s(co_await asio::this_coro::executor);
  auto [ec] = co_await s.async_connect(asio::local::stream_protocol::endpoint(path), asio::as_tuple(asio::use_awaitable));
  if (ec) co_return 0;
  int ok = 0;
  std::string back(frame.size(), '\0');
  std::vector<double> mine;
  mine.reserve(ROUNDS);
  for (int i = 0; i < ROUNDS; ++i) {
    const double t0 = now_ns();
    auto [we, wn] = co_await asio::async_write(s, asio::buffer(frame), asio::as_tuple(asio::use_awaitable));
    if (we) break;
    // Completes only when back is full, that is, after as many bytes as were sent, or on an error.
    auto [re, rn] = co_await asio::async_read(s, asio::buffer(back), asio::as_tuple(asio::use_awaitable));
    if (re || back != frame) break;
    mine.push_back(now_ns() - t0);
    ++ok;
  }
  latencies.add(mine);
  co_return ok;
}

// 200 clients x 100 request/reply rounds on the main channel, and the same
// traffic shape against the raw echo, alternating round by round.
// ratio = service messages per second / echo messages per second (goal >= 0.5).
void BM_MainChannelVsEcho(benchmark::State& state) {
  Isolated iso;
  auto server = ipc::ServerHandle::launch("", 0);
  if (!server) {
    state.SkipWithError(server.error().message.c_str());
    return;
  }
  // The socket lies in the private home and is removed along with it.
  EchoServer echo((iso.home / "echo").string());
  const std::string frame = std::string(1, static_cast<char>(31 << 2)) + R"({"t":"Config","c":["id",null]})";
  // Taken with both servers up but before the first client connects.
  const long rss_before = rss_kb();
  double service_s = 0, echo_s = 0;
  long service_msgs = 0, echo_msgs = 0;
  Latencies service_latency, echo_latency;
  for (auto _ : state) {
    std::atomic<long> answered{0};
    double t0 = now_ns();
    run_clients(CLIENTS, [&]() { return echo_client(echo.path(), frame, echo_latency); }, answered);
    echo_s += (now_ns() - t0) * 1e-9;
    echo_msgs += answered;
    if (answered != CLIENTS * ROUNDS) state.SkipWithError("echoes were lost");
    // The counter is shared by both halves of the iteration, so the echoes must be cleared before
    // the service's replies are counted.
    answered = 0;
    t0 = now_ns();
    run_clients(CLIENTS, [&]() { return main_channel_client(service_latency); }, answered);
    const double took = (now_ns() - t0) * 1e-9;
    service_s += took;
    service_msgs += answered;
    // Only the service's half is reported as iteration time; the echo's half shows up in the
    // counters alone.
    state.SetIterationTime(took);
    if (answered != CLIENTS * ROUNDS) state.SkipWithError("replies were lost");
  }
  server->reset();
  const double service_rate = static_cast<double>(service_msgs) / service_s;
  const double echo_rate = static_cast<double>(echo_msgs) / echo_s;
  state.counters["msgs_per_s"] = service_rate;
  state.counters["echo_msgs_per_s"] = echo_rate;
  state.counters["p50_us"] = service_latency.percentile(0.5) / 1000;
  state.counters["p99_us"] = service_latency.percentile(0.99) / 1000;
  state.counters["echo_p50_us"] = echo_latency.percentile(0.5) / 1000;
  state.counters["echo_p99_us"] = echo_latency.percentile(0.99) / 1000;
  state.counters["rss_before_kb"] = static_cast<double>(rss_before);
  state.counters["rss_after_kb"] = static_cast<double>(rss_kb());
  // For example, 40,000 service messages per second against 80,000 echoes gives 0.5, which just
  // meets the goal.
  state.counters["ratio"] = service_rate / echo_rate;
  state.SetLabel("main-channel service msgs/s / raw Unix-socket echo msgs/s, goal >= 0.5");
}
BENCHMARK(BM_MainChannelVsEcho)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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
    // The round number goes into the pushed key, so each iteration sends a configuration that
    // differs from the one before, while its 200 clients all send the same.
    ++round;
    // The coroutine reads round from the lambda object itself, which therefore has to outlive it;
    // run_clients keeps it alive by returning only after the joins.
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
          // The expected answer is a SyncConfig without a value. One that carries a configuration
          // counts as unanswered.
          co_return sync && !sync->value ? 1 : 0;
        },
        answered);
    total += answered;
    if (answered != CLIENTS) state.SkipWithError("pushes were not all answered");
  }
  state.counters["pushes_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
// The work happens on other threads while this one waits in join, so the rate is taken over real
// time and not this thread's CPU time.
BENCHMARK(BM_ServicePushes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);


}  // namespace
