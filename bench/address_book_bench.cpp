// The address book's costs: a full pull of 10,000 peers in 100 pages from a
// loopback HTTP server through the app's own client into the model (goal:
// under 5 s), the page's tag filter over 10,000 peers (10 ms) and the
// cache's JSON encode (50 ms).
#include <memory>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/http_service.h"
#include "base/scheduler.h"
#include "models/ab_model.h"

namespace {

using Json = nlohmann::ordered_json;

// Generates repeatable peers and times three operations on them. For the pull, a server thread
// answers HTTP while the benchmark's own thread pumps the Qt event loop, so the model's coroutines
// can go on between replies. The filter and encode runs skip the network and build their peers
// straight from peerJson. The two benchmarks that use a model call app() first.
constexpr int kPeers = 10000;

// Fields follow fixed remainders of i, so every run sees the same data. Peer 15 is on Linux with
// alias "Desk 15" and tags work and t15; peer 16 is on Mac OS with an empty alias and no tags.
Json peerJson(int i) {
  return Json{{"id", std::to_string(100000000 + i)}, {"username", fmt::format("user{}", i % 97)},
              {"hostname", fmt::format("host-{}", i)}, {"platform", i % 2 ? "Linux" : "Mac OS"},
              {"alias", i % 5 == 0 ? fmt::format("Desk {}", i) : ""},
              {"tags", i % 3 == 0 ? Json::array({"work", fmt::format("t{}", i % 20)}) : Json::array()},
              {"hash", fmt::format("h{}", i)}};
}

// Serves one personal book of kPeers peers, 100 per page.
class BookServer {
 public:
  BookServer() {
    // Keys count from 0 but requests count from 1: peer 250 goes under key 2 and is served for
    // current=3.
    for (int i = 0; i < kPeers; ++i) _pages[i / 100].push_back(peerJson(i));
    // Headers and body leave at once: no delayed-ACK pause per reply.
    _server.set_tcp_nodelay(true);
    _server.Post("/api/ab/personal", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"guid":"g1"})", "application/json");
    });
    _server.Post("/api/ab/shared/profiles", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    _server.Post("/api/ab/peers", [this](const httplib::Request& req, httplib::Response& res) {
      const int current = std::stoi(req.get_param_value("current"));
      // A page past the last, such as current=101, gets an empty array with the total unchanged.
      // Handlers only read _pages, filled before the server starts, so they need no lock.
      const auto it = _pages.find(current - 1);
      const Json data = it == _pages.end() ? Json::array() : Json(it->second);
      res.set_content(Json{{"total", kPeers}, {"data", data}}.dump(), "application/json");
    });
    _server.Post(R"(/api/ab/tags/(.+))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"([{"name":"work","color":4278190335}])", "application/json");
    });
    // Binding comes before the thread starts, so url() has its port once the constructor returns
    // and early connections wait in the socket's queue.
    _port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
  }
  ~BookServer() {
    // Stopping makes listen_after_bind return, without which the join would not end. The join
    // keeps the members alive until the thread is done with them.
    _server.stop();
    _thread.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(_port); }

 private:
  httplib::Server _server;
  std::map<int, std::vector<Json>> _pages;
  int _port = 0;
  std::thread _thread;
};

QCoreApplication& app() {
  // QCoreApplication keeps referring to argc and argv, so they need static storage. The instance
  // is shared by later calls and never deleted.
  static int argc = 1;
  static char name[] = "bench_address_book";
  static char* argv[] = {name, nullptr};
  static auto* a = new QCoreApplication(argc, argv);
  return *a;
}

void BM_PullTenThousandPeers(benchmark::State& state) {
  app();
  BookServer server;
  ui::QtScheduler scheduler;
  ui::http::HttpCoreCalls core;
  core.mainGetLocalOption = [](const QString& key) { return key == "enable-ui-http-on-core" ? QString("N") : QString(); };
  core.mainGetProxyStatus = []() -> QCoro::Task<bool> { co_return false; };
  ui::http::HttpService http(scheduler, core);
  ui::UserModel user;
  user.userName.set("alice");
  const QString api = QString::fromStdString(server.url());
  for (auto _ : state) {
    ui::AbModel model;
    ui::AbCalls calls;
    calls.user = &user;
    calls.getLocalOption = [](const QString&) { return QString("token"); };
    calls.getApiServer = [api]() -> QCoro::Task<QString> { co_return api; };
    // Adapts the model's request to the HTTP service. Parameters are taken by value because they
    // must survive the co_await; http is captured by reference, so it is declared outside the loop
    // to outlive each model.
    calls.request = [&http](QString method, QString url, std::map<QString, QString> headers,
                            std::optional<QString> body) -> QCoro::Task<ui::ApiResponse> {
      std::optional<ui::http::Headers> h = ui::http::Headers(headers.begin(), headers.end());
      const QUrl uri(url);
      const auto m = method == "post" ? ui::http::HttpMethod::post : ui::http::HttpMethod::put;
      const ui::http::HttpResponse r = co_await http.sendRequest(uri, m, h, body);
      co_return ui::ApiResponse{r.statusCode, r.body, {}};
    };
    model.bind(std::move(calls));
    auto task = model.pullAb(ui::ForcePullAb::listAndCurrent);
    // The task's end is not enough: the current book must also be initialized and no longer
    // pulling. current() is read only once the task is ready, and each turn pumps events for up to
    // 5 ms.
    while (!(task.isReady() && model.current()->initialized && !model.current()->pulling()))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // An incomplete book would look fast, so it fails the run instead.
    if (model.currentAbPeers()->size() != static_cast<size_t>(kPeers)) state.SkipWithError("not every peer arrived");
    while (model.pendingWork() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  state.counters["peers"] = kPeers;
  state.SetLabel("goal: time <= 5 s");
}
BENCHMARK(BM_PullTenThousandPeers)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

ui::PeerList tenThousand() {
  ui::PeerList out;
  for (int i = 0; i < kPeers; ++i) out.push_back(std::make_shared<ui::Peer>(ui::Peer::fromJson(peerJson(i))));
  return out;
}

void BM_TagFilterTenThousand(benchmark::State& state) {
  const auto peers = tenThousand();
  // Peer 27 has both work and t7, as does every 60th peer after it; no generated peer has a tag
  // spelled Untagged.
  const QStringList selected{"Untagged", "t7", "work"};
  const bool intersection = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(ui::filterByTags(peers, selected, intersection));
  state.SetLabel("goal: time <= 10 ms");
}
BENCHMARK(BM_TagFilterTenThousand)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CacheEncodeTenThousand(benchmark::State& state) {
  app();
  ui::AbModel model;
  ui::AbCalls calls;
  calls.getLocalOption = [](const QString&) { return QString("token"); };
  // Replies at once with a default response, so no network is involved.
  calls.request = [](QString, QString, std::map<QString, QString>, std::optional<QString>) -> QCoro::Task<ui::ApiResponse> {
    co_return ui::ApiResponse{};
  };
  model.bind(std::move(calls));
  auto book = std::make_shared<ui::Ab>(&model, ui::AbProfile{"g1", "My address book", "alice", std::nullopt, 1}, true);
  book->peers = std::make_shared<ui::PeerList>(tenThousand());
  // Covers the 20 tag names peerJson can produce, t0 to t19, each with its own color: t5 gets
  // 0xFF000005.
  for (int i = 0; i < 20; ++i) book->tags << "t" + QString::number(i), book->tagColors["t" + QString::number(i)] = 0xFF000000u + i;
  model.addressbooks.emplace_back("My address book", book);
  model.currentName = "My address book";
  size_t bytes = 0;
  for (auto _ : state) bytes = model.encodeCache().size();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel("goal: time <= 50 ms");
}
BENCHMARK(BM_CacheEncodeTenThousand)->Unit(benchmark::kMillisecond);

}  // namespace
