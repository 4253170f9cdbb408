// HttpService against a real HTTP server on 127.0.0.1 (direct route) and a
// scripted core (core route); the 100 ms poll and the 30 s limit run on a
// virtual clock.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QTcpServer>
#include <QTest>
#include <gtest/gtest.h>

#include "base/http_service.h"
#include "base/scheduler.h"
#include "common/widgets/small_dialogs.h"
#include "support/http_server.h"

using namespace ui;
using namespace ui::http;

namespace {

struct Outcome {
  bool done = false;
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
};

QCoro::Task<> capture(QCoro::Task<HttpResponse> task, Outcome* out) {
  try {
    out->response = co_await std::move(task);
  } catch (const HttpError& e) {
    out->error = e;
  }
  out->done = true;
}

// A local server; /slow holds its answer until released.
class LocalServer {
 public:
  LocalServer() {
    _http.routes().Get("/echo", [this](const httplib::Request& r, httplib::Response& res) { record(r, res); });
    _http.routes().Post("/echo", [this](const httplib::Request& r, httplib::Response& res) { record(r, res); });
    _http.routes().Put("/echo", [this](const httplib::Request& r, httplib::Response& res) { record(r, res); });
    _http.routes().Delete("/echo", [this](const httplib::Request& r, httplib::Response& res) { record(r, res); });
    _http.routes().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error":"no such thing"})", "application/json");
    });
    _http.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(_m);
      _cv.wait(lock, [this] { return _released; });
      res.set_content("late", "text/plain");
    });
    _http.start();
  }
  ~LocalServer() {
    release();
    _http.stop();
  }
  QUrl url(const char* path) const { return QUrl(QString::fromStdString(_http.url(path))); }
  void release() {
    std::lock_guard lock(_m);
    _released = true;
    _cv.notify_all();
  }
  struct Seen {
    std::string method, body;
    std::multimap<std::string, std::string> headers;
  };
  Seen last() {
    std::lock_guard lock(_m);
    return _last;
  }

 private:
  void record(const httplib::Request& r, httplib::Response& res) {
    {
      std::lock_guard lock(_m);
      _last = {r.method, r.body, {}};
      for (const auto& [k, v] : r.headers) _last.headers.emplace(k, v);
    }
    res.set_header("X-Seen", r.method);
    res.set_content("ok:" + r.method, "text/plain");
  }
  qexa_test::HttpServer _http;
  std::mutex _m;
  std::condition_variable _cv;
  bool _released = false;
  Seen _last;
};

// The core's side, scripted: status replies are taken in order (the last one repeats).
struct ScriptedCore {
  QString uiHttpOnCore;  // the local option "enable-ui-http-on-core"
  bool proxy = false;
  std::vector<std::optional<QString>> statuses{QString(R"({"status_code":200,"headers":{"a":"b"},"body":"core"})")};
  std::vector<std::tuple<QString, QString, std::optional<QString>, QString>> requests;
  std::vector<int64_t> pollTimes;
  int proxyAsked = 0;
  Scheduler* clock = nullptr;

  HttpCoreCalls calls() {
    return {
        .mainGetLocalOption = [this](const QString& k) { return k == "access_token" ? QString("tok") : uiHttpOnCore; },
        .mainGetProxyStatus = [this]() -> QCoro::Task<bool> {
          ++proxyAsked;
          co_return proxy;
        },
        .mainHttpRequest = [this](QString url, QString method, std::optional<QString> body, QString header) -> QCoro::Task<> {
          requests.emplace_back(url, method, body, header);
          co_return;
        },
        .mainGetHttpStatus = [this](QString) -> QCoro::Task<std::optional<QString>> {
          pollTimes.push_back(clock->nowMs());
          auto s = statuses.size() > 1 ? statuses.front() : statuses.back();
          if (statuses.size() > 1) statuses.erase(statuses.begin());
          co_return s;
        },
    };
  }
};

bool waitDone(const Outcome& o, VirtualScheduler* s = nullptr) {
  return QTest::qWaitFor([&] {
    if (s) s->advance(0);
    return o.done;
  }, 10000);
}

TEST(HttpService, RouteByOptionAndProxy) {
  LocalServer server;
  struct Case {
    QString option;
    bool proxy;
    bool viaCore;
  } cases[] = {{"", false, true}, {"Y", false, true}, {"N", false, false}, {"N", true, true}};
  for (const auto& c : cases) {
    VirtualScheduler s;
    ScriptedCore core;
    core.uiHttpOnCore = c.option;
    core.proxy = c.proxy;
    core.clock = &s;
    HttpService svc(s, core.calls());
    Outcome o;
    auto t = capture(svc.get(server.url("/echo")), &o);
    ASSERT_TRUE(waitDone(o)) << c.option.toStdString();
    ASSERT_TRUE(o.response) << (o.error ? o.error->what() : "");
    EXPECT_EQ(o.response->body, c.viaCore ? "core" : "ok:GET") << c.option.toStdString() << c.proxy;
    EXPECT_EQ(core.requests.size(), c.viaCore ? 1u : 0u);
    EXPECT_EQ(core.proxyAsked, c.option == "N" ? 1 : 0);  // the proxy is asked only when the option is off
  }
}

TEST(HttpService, CoreRoutePollsEvery100msUntilTheOutcome) {
  VirtualScheduler s;
  ScriptedCore core;
  core.clock = &s;
  core.statuses = std::vector<std::optional<QString>>(10, QString(" "));
  core.statuses.push_back(QString(R"({"status_code":201,"headers":{"k":"v"},"body":"done"})"));
  HttpService svc(s, core.calls());
  Outcome o;
  auto t = capture(svc.post(QUrl("https://api.invalid/api/login"), std::nullopt, QString("{}")), &o);
  for (int i = 0; i < 9; ++i) s.advance(100);
  EXPECT_FALSE(o.done);
  s.advance(100);
  ASSERT_TRUE(o.done);
  ASSERT_TRUE(o.response);
  EXPECT_EQ(o.response->statusCode, 201);
  EXPECT_EQ(o.response->headers.at("k"), "v");
  EXPECT_EQ(o.response->body, "done");
  ASSERT_EQ(core.pollTimes.size(), 11u);
  for (size_t i = 0; i < core.pollTimes.size(); ++i) EXPECT_EQ(core.pollTimes[i], static_cast<int64_t>(i) * 100);
  auto [url, method, body, header] = core.requests.at(0);
  EXPECT_EQ(url, "https://api.invalid/api/login");
  EXPECT_EQ(method, "post");
  EXPECT_EQ(body, QString("{}"));
  EXPECT_EQ(header, R"({"Content-Type":"application/json"})");
}

TEST(HttpService, CoreRouteFailures) {
  struct Case {
    std::optional<QString> status;
    std::string message;
  } cases[] = {
      {std::nullopt, "The HTTP request failed"},
      {QString(R"({"status_code":"200","headers":{},"body":""})"),
       "Failed to parse response.\n" R"({"status_code":"200","headers":{},"body":""})"},
      {QString(R"({"status_code":200,"headers":{"n":1},"body":""})"),
       "Failed to parse response.\n" R"({"status_code":200,"headers":{"n":1},"body":""})"},
      {QString(R"({"status_code":200,"headers":{}})"), "Failed to parse response.\n" R"({"status_code":200,"headers":{}})"},
      {QString("not json"), "Failed to parse response.\nnot json"},
  };
  for (const auto& c : cases) {
    VirtualScheduler s;
    ScriptedCore core;
  core.clock = &s;
    core.statuses = {c.status};
    HttpService svc(s, core.calls());
    Outcome o;
    auto t = capture(svc.get(QUrl("https://api.invalid/x")), &o);
    ASSERT_TRUE(o.done);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->what(), c.message);
  }
}

TEST(HttpService, SameUrlRequestsAreSerialisedOnTheCoreRoute) {
  VirtualScheduler s;
  ScriptedCore core;
  core.clock = &s;
  core.statuses = {QString(" "), QString(R"({"status_code":200,"headers":{},"body":"first"})"),
                   QString(R"({"status_code":200,"headers":{},"body":"second"})")};
  HttpService svc(s, core.calls());
  Outcome a, b, other;
  auto ta = capture(svc.get(QUrl("https://api.invalid/same")), &a);
  auto tb = capture(svc.get(QUrl("https://api.invalid/same")), &b);
  EXPECT_EQ(core.requests.size(), 1u);  // the second waits for the first's outcome
  s.advance(100);
  ASSERT_TRUE(a.done);
  EXPECT_EQ(a.response->body, "first");
  s.advance(0);
  ASSERT_TRUE(b.done);
  EXPECT_EQ(b.response->body, "second");
  EXPECT_EQ(core.requests.size(), 2u);
}

// A request waiting for its URL's turn ends when the clock that was to hand
// the turn over goes with the first request: nothing of it stays or runs.
TEST(HttpService, ARequestWaitingForItsUrlEndsWhenItsClockGoes) {
  auto clock = std::make_unique<VirtualScheduler>();
  ScriptedCore core;
  core.clock = clock.get();
  core.statuses = {QString(" ")};  // the first request never gets its outcome
  HttpService svc(*clock, core.calls());
  auto frames = std::make_shared<int>(0);
  int ranOn = 0;
  auto held = [](QCoro::Task<HttpResponse> inner, std::shared_ptr<int>, int& ranOn) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (const HttpError&) {
    }
    ++ranOn;
  };
  held(svc.get(QUrl("https://api.invalid/same")), frames, ranOn);
  held(svc.get(QUrl("https://api.invalid/same")), frames, ranOn);  // waits for the first
  clock->advance(300);
  EXPECT_EQ(core.requests.size(), 1u);
  EXPECT_EQ(frames.use_count(), 3);
  clock.reset();  // the window goes
  EXPECT_EQ(frames.use_count(), 1);
  EXPECT_EQ(ranOn, 0);
}

TEST(HttpService, DirectRouteMethodsHeadersAndBodies) {
  LocalServer server;
  VirtualScheduler s;
  ScriptedCore core;
  core.uiHttpOnCore = "N";
  core.clock = &s;
  HttpService svc(s, core.calls());
  struct Case {
    HttpMethod method;
    bool withAuth;
    const char* body;
  } cases[] = {{HttpMethod::get, false, ""}, {HttpMethod::post, true, "{\"a\":1}"},
               {HttpMethod::put, false, "p"}, {HttpMethod::delete_, true, "{\"id\":\"x\"}"}};
  for (const auto& c : cases) {
    Outcome o;
    std::optional<Headers> h;
    if (c.withAuth) h = svc.getHttpHeaders();
    auto t = capture(svc.sendRequest(server.url("/echo"), c.method, h, QString(c.body)), &o);
    ASSERT_TRUE(waitDone(o));
    ASSERT_TRUE(o.response) << o.error->what();
    auto seen = server.last();
    const std::string upper = methodText(c.method).toUpper().toStdString();
    EXPECT_EQ(seen.method, upper);
    EXPECT_EQ(o.response->statusCode, 200);
    EXPECT_EQ(o.response->headers.at("x-seen"), QString::fromStdString(upper));
    if (c.method != HttpMethod::get) {
      EXPECT_EQ(seen.body, c.body) << upper;
    }
    // Without headers exactly ours; with the caller's map none of ours
    // (the client may name the type of a body itself).
    auto type = seen.headers.find("Content-Type");
    if (!c.withAuth) {
      ASSERT_NE(type, seen.headers.end());
      EXPECT_EQ(type->second, "application/json");
    } else if (type != seen.headers.end()) {
      EXPECT_NE(type->second, "application/json") << upper;
    }
    EXPECT_EQ(seen.headers.count("Authorization"), c.withAuth ? 1u : 0u) << upper;
    if (c.withAuth) {
      EXPECT_EQ(seen.headers.find("Authorization")->second, "Bearer tok");
    }
  }
  // A 404 is a response, not an error.
  Outcome o;
  auto t = capture(svc.get(server.url("/missing")), &o);
  ASSERT_TRUE(waitDone(o));
  ASSERT_TRUE(o.response);
  EXPECT_EQ(o.response->statusCode, 404);
  EXPECT_EQ(decodeHttpResponse(*o.response), R"({"error":"no such thing"})");
}

TEST(HttpService, DirectRouteFailsAfter30sEvenIfTheServerAnswersLater) {
  LocalServer server;
  VirtualScheduler s;
  ScriptedCore core;
  core.uiHttpOnCore = "N";
  core.clock = &s;
  HttpService svc(s, core.calls());
  Outcome o;
  auto t = capture(svc.get(server.url("/slow")), &o);
  QTest::qWait(50);  // the request reaches the server
  s.advance(29999);
  QTest::qWait(20);
  EXPECT_FALSE(o.done);
  s.advance(1);
  ASSERT_TRUE(waitDone(o));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind(), HttpError::Kind::timeout);
  server.release();
}

// The engine (its clock and its service) goes while a direct request waits
// for its server, which answers afterwards: the request ended with its clock,
// so nothing of it stays to run on the freed clock.
TEST(HttpService, ADirectRequestEndsWhenItsClockGoesFirst) {
  LocalServer server;
  auto clock = std::make_unique<VirtualScheduler>();
  ScriptedCore core;
  core.uiHttpOnCore = "N";
  core.clock = clock.get();
  auto svc = std::make_shared<HttpService>(*clock, core.calls());
  auto frames = std::make_shared<int>(0);
  bool ranOn = false;
  auto held = [](QCoro::Task<HttpResponse> inner, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (const HttpError&) {
    }
    ranOn = true;
  };
  held(svc->get(server.url("/slow")), frames, ranOn);
  EXPECT_EQ(frames.use_count(), 2);
  clock.reset();
  svc.reset();  // the engine goes
  EXPECT_EQ(frames.use_count(), 1);
  EXPECT_FALSE(ranOn);
}

TEST(HttpService, DirectRouteConnectionErrorSurfaces) {
  QTcpServer probe;
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  const int port = probe.serverPort();
  probe.close();  // nothing listens there any more
  VirtualScheduler s;
  ScriptedCore core;
  core.uiHttpOnCore = "N";
  core.clock = &s;
  HttpService svc(s, core.calls());
  Outcome o;
  auto t = capture(svc.get(QUrl(QString("http://127.0.0.1:%1/").arg(port))), &o);
  ASSERT_TRUE(waitDone(o));
  ASSERT_TRUE(o.error);
  EXPECT_EQ(o.error->kind(), HttpError::Kind::transport);
}

TEST(HttpService, AuditNoteIsPutWithTheBearerToken) {
  qexa_test::HttpServer server;
  std::mutex m;
  std::string seenBody, seenAuth, seenType, seenMethod;
  server.routes().Put("/api/audit", [&](const httplib::Request& r, httplib::Response& res) {
    std::lock_guard lock(m);
    seenMethod = r.method;
    seenBody = r.body;
    seenAuth = r.get_header_value("Authorization");
    seenType = r.get_header_value("Content-Type");
    res.status = 200;
  });
  server.start();
  VirtualScheduler s;
  ScriptedCore core;
  core.uiHttpOnCore = "N";
  core.clock = &s;
  HttpService svc(s, core.calls());
  QStringList log;
  bool done = false;
  auto run = [&]() -> QCoro::Task<> {
    co_await ui::common::updateAuditNoteByGuid(svc, QString::fromStdString(server.url()), "g-1", "said \"hi\"",
                                              [&](const QString& l) { log << l; });
    done = true;
  };
  auto task = run();
  EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
  server.stop();
  EXPECT_EQ(seenMethod, "PUT");
  EXPECT_EQ(seenBody, R"({"guid":"g-1","note":"said \"hi\""})");
  EXPECT_EQ(seenAuth, "Bearer tok");
  EXPECT_EQ(seenType, "application/json");
  ASSERT_EQ(log.size(), 2);
  EXPECT_EQ(log[1], "Successfully updated audit note for GUID: g-1");

  QStringList emptyLog;
  bool emptyDone = false;
  auto runEmpty = [&]() -> QCoro::Task<> {
    co_await ui::common::updateAuditNoteByGuid(svc, "", "g", "n", [&](const QString& l) { emptyLog << l; });
    emptyDone = true;
  };
  auto t2 = runEmpty();
  EXPECT_TRUE(emptyDone);
  EXPECT_EQ(emptyLog.back(), "API server is empty, cannot update audit note");
}

}  // namespace
