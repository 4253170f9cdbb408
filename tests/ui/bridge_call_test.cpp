// Sync, async and stream calls through the stand-in core: argument records,
// reply shapes, error codes, missing symbols, release of every sync return
// and delivery through the port router.
#include <optional>
#include <string>
#include <thread>

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "generated_bridge/kelvoran_impl.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using namespace ui::bridge;
using bridge_test::waitUntil;

namespace {

class BridgeCall : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    context.hub = &hub;
    impl = std::make_unique<KelvoranImpl>(context, bridge_test::lookupHiding(hidden));
  }
  void TearDown() override {
    impl.reset();
    core::reset();
  }

  template <class T>
  void settle(const BridgeFuture<T>& f) {
    ASSERT_TRUE(waitUntil([&] { return f.isDone(); }));
  }

  template <class T>
  std::string errorOf(const BridgeFuture<T>& f) {
    settle(f);
    return f.hasError() ? errorText(f.error()) : "<no error>";
  }

  PortHub hub;
  BridgeEngineContext context;
  std::shared_ptr<std::vector<std::string>> hidden = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<KelvoranImpl> impl;
};

TEST_F(BridgeCall, ArgumentsArriveInTheCoresRecords) {
  const QUuid session = QUuid::createUuid();
  const std::string sessionText = session.toString(QUuid::WithoutBraces).toStdString();
  EXPECT_EQ(core::counters().postFunctionsStored, 1);

  impl->translate("", "fr");  // an empty text still gets a record
  impl->sessionAddSync(session, "123", false, true, false, false, false, "", true, "pw", false, std::nullopt, "");
  impl->sessionAddSync(session, "123", false, false, false, false, false, "", false, "", false, "tok", "m");
  impl->sessionAddExistedSync("123", session, {1, 2}, false);
  settle(impl->queryOnlines({}));
  settle(impl->mainStoreFav({"a", "b\xc3\xa9"}));
  settle(impl->mainSetHomeDir());
  settle(impl->mainTestWallpaper());

  const auto j = core::journal();
  ASSERT_EQ(j.size(), 8u);
  EXPECT_EQ(j[0].args.dump(), R"({"name":"","locale":"fr"})");
  EXPECT_EQ(j[1].args["sessionId"], sessionText);
  EXPECT_TRUE(j[1].args["connToken"].is_null());
  EXPECT_EQ(j[1].args["isViewCamera"], true);
  EXPECT_EQ(j[1].args["forceRelay"], true);
  EXPECT_EQ(j[2].args["connToken"], "tok");
  EXPECT_EQ(j[3].args.dump(), R"({"id":"123","sessionId":")" + sessionText + R"(","displays":[1,2],"isViewCamera":false})");
  EXPECT_EQ(j[4].args.dump(), R"({"ids":[]})");
  EXPECT_EQ(j[5].args.dump(), "{\"favs\":[\"a\",\"b\xc3\xa9\"]}");
  EXPECT_EQ(j[6].args.dump(), R"({"home":""})");
  EXPECT_EQ(j[7].args.dump(), R"({"second":5})");
  const auto c = core::counters();
  EXPECT_EQ(c.stringLists, 2);
  EXPECT_EQ(c.int32Lists, 1);
  // translate 2, add_sync 5 + 6 (one null String?), existed 2, favs 2, home 1
  EXPECT_EQ(c.uint8Lists, 2 + 5 + 6 + 2 + 2 + 1);
  EXPECT_EQ(c.syncReturnsFreed, c.syncReturnsMade);
}

TEST_F(BridgeCall, SyncRepliesAndTheirErrorsAlwaysReleaseTheReturn) {
  struct Case {
    const char* name;
    core::Msg whole;
    const char* code;  // nullptr: success
    const char* message;
  } cases[] = {
      {"value", core::arr({core::str("bonjour"), core::boolean(true)}), nullptr, "bonjour"},
      {"core error", core::arr({core::str("no such key"), core::boolean(false)}), "EXECUTE_SYNC", "no such key"},
      {"wrong type", core::arr({core::i32(5), core::boolean(true)}), "EXECUTE_SYNC_ABORT", "expected String, got 5"},
      {"error that is no text", core::arr({core::i32(5), core::boolean(false)}), "EXECUTE_SYNC_ABORT",
       "expected String, got 5"},
      {"one element", core::arr({core::str("x")}), "EXECUTE_SYNC_ABORT",
       "a sync return must be [value, ok], got [\"x\"]"},
      {"unknown kind", core::arr({core::rawKind(12), core::boolean(true)}), "EXECUTE_SYNC_ABORT",
       "unsupported native message kind 12"},
  };
  for (const auto& c : cases) {
    core::scriptSyncRaw("translate", c.whole);
    const auto before = core::counters();
    try {
      const auto text = impl->translate("hello", "fr");
      EXPECT_EQ(c.code, nullptr) << c.name;
      EXPECT_EQ(text, c.message) << c.name;
    } catch (const BridgeException& e) {
      ASSERT_NE(c.code, nullptr) << c.name << ": " << e.what();
      EXPECT_EQ(e.code(), c.code) << c.name;
      EXPECT_EQ(e.message(), c.message) << c.name;
      if (std::string(c.code) == "EXECUTE_SYNC") {
        EXPECT_TRUE(e.details().isNull());
      } else {
        EXPECT_EQ(e.details().asString(), "at KelvoranImpl.translate(name, locale)");
      }
    }
    const auto after = core::counters();
    EXPECT_EQ(after.syncReturnsMade - before.syncReturnsMade, 1) << c.name;
    EXPECT_EQ(after.syncReturnsFreed - before.syncReturnsFreed, 1) << c.name;
  }
}

TEST_F(BridgeCall, SyncExternalDataOutlivesTheReleaseUntilDropped) {
  core::scriptSyncRaw("translate", core::arr({core::externalBytes({1, 2}), core::boolean(true)}));
  EXPECT_THROW(impl->translate("a", "b"), BridgeException);  // a byte list is no String
  EXPECT_EQ(core::counters().syncReturnsFreed, 1);
  EXPECT_EQ(core::counters().externalReleased, 1);
}

TEST_F(BridgeCall, AMissingSymbolFailsOnlyItsCallsAndIsLookedUpAgain) {
  *hidden = {"wire_translate"};
  try {
    impl->translate("a", "b");
    FAIL();
  } catch (const BridgeException& e) {
    EXPECT_EQ(e.code(), "EXECUTE_SYNC_ABORT");
    EXPECT_NE(e.message().find("wire_translate"), std::string::npos) << e.message();
  }
  EXPECT_EQ(core::counters().uint8Lists, 0);  // nothing allocated
  EXPECT_EQ(core::counters().syncReturnsFreed, 0);
  EXPECT_TRUE(core::journal().empty());
  EXPECT_EQ(impl->versionToNumber("1.2"), 1002000);  // other calls are unaffected

  hidden->clear();  // the next use looks it up again
  EXPECT_EQ(impl->translate("a", "b"), "a");

  *hidden = {"wire_main_get_version", "wire_start_global_event_stream"};
  EXPECT_THROW(impl->mainGetVersion(), SymbolLookupError);  // async: thrown by the method itself
  EXPECT_EQ(hub.openPorts(), 0u);
  std::string streamError;
  impl->startGlobalEventStream("main").listen({}, [&](std::exception_ptr e) { streamError = errorText(e); });
  ASSERT_TRUE(waitUntil([&] { return !streamError.empty(); }));
  EXPECT_NE(streamError.find("wire_start_global_event_stream"), std::string::npos);

  // Without the release function no sync call runs: its result would leak.
  PortHub freshHub;
  BridgeEngineContext fresh;
  fresh.hub = &freshHub;
  KelvoranImpl noRelease(fresh, bridge_test::lookupHiding(std::make_shared<std::vector<std::string>>(
                                    std::vector<std::string>{"free_WireSyncReturn"})));
  const auto calls = core::journal().size();
  EXPECT_THROW(noRelease.versionToNumber("1"), BridgeException);
  EXPECT_EQ(core::journal().size(), calls);
}

TEST_F(BridgeCall, AsyncRepliesCompleteOnceWithTheirValueOrError) {
  struct Case {
    const char* name;
    std::vector<core::Msg> posts;
    const char* error;  // nullptr: success
  } cases[] = {
      {"value", {core::replyOk(core::f64(12.5))}, nullptr},
      {"second reply ignored", {core::replyOk(core::f64(12.5)), core::replyOk(core::f64(99))}, nullptr},
      {"core error", {core::replyError("E_BUSY", "busy")}, "BridgeException(E_BUSY, busy, null)"},
      {"unknown action", {core::arr({core::i32(7)})}, "unexpected reply action 7: [7]"},
      {"end marker", {core::replyEnd()}, "unexpected end of stream for a single reply: [2]"},
      {"double sent as an int", {core::replyOk(core::i64(12))}, "expected double, got 12"},
      {"malformed", {core::rawKind(10)}, "malformed reply: unsupported native message kind 10"},
  };
  for (const auto& c : cases) {
    core::scriptAsync("main_get_mouse_time", c.posts);
    auto f = impl->mainGetMouseTime();
    EXPECT_EQ(errorOf(f), c.error ? c.error : "<no error>") << c.name;
    if (!c.error) {
      EXPECT_EQ(f.value(), 12.5) << c.name;
    }
    core::flush();
    QCoreApplication::processEvents();
    EXPECT_EQ(hub.openPorts(), 0u) << c.name;
  }
}

TEST_F(BridgeCall, RepliesAreDeliveredQueuedNeverInsideThePost) {
  core::scriptAsync("main_get_version", {});  // the test posts the reply itself
  auto f = impl->mainGetVersion();
  const int64_t port = core::journalOf("main_get_version").at(0).port;
  bool ranInline = false;
  f.then([&](const auto&) { ranInline = true; });
  EXPECT_TRUE(core::postNow(port, core::replyOk(core::str("1.2.3"))));
  EXPECT_FALSE(f.isDone());
  EXPECT_FALSE(ranInline);
  ASSERT_TRUE(waitUntil([&] { return ranInline; }));
  EXPECT_EQ(f.value(), "1.2.3");
  EXPECT_FALSE(core::postNow(port, core::replyOk(core::str("again"))));  // the port is closed
}

// Continuations run once each on the hub's turn, in the order they were
// queued among the hub's other queued work; a callback may be move-only.
TEST_F(BridgeCall, ContinuationsRunOnceInQueueOrder) {
  std::vector<std::string> ran;
  BridgePromise<int> promise(&hub);
  auto f = promise.future();
  f.then([&, token = std::make_unique<int>(1)](const BridgeFuture<int>& r) { ran.push_back("a" + std::to_string(r.value() + *token)); });
  hub.queue([&] { ran.push_back("q1"); });
  f.then([&](const auto&) { ran.push_back("b"); });
  promise.complete(41);
  promise.complete(7);  // settled once
  hub.queue([&] { ran.push_back("q2"); });
  f.then([&](const auto& r) { ran.push_back("c" + std::to_string(r.value())); });
  EXPECT_TRUE(ran.empty());  // never inline
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<std::string>{"q1", "a42", "b", "q2", "c41"}));
}

// Waiters of a result that can no longer come go with the last promise
// copy, unrun; a gone hub runs nothing queued.
TEST_F(BridgeCall, WaitersGoWithTheLastPromiseOrTheHub) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    BridgePromise<int> first(&hub);
    std::optional<BridgePromise<int>> copy(first);
    BridgePromise<int> assigned(&hub);
    assigned = first;
    first.future().then([&ran, token](const auto&) { ran = true; });
    EXPECT_EQ(token.use_count(), 2);
    copy.reset();
    EXPECT_EQ(token.use_count(), 2);  // two copies left
  }
  EXPECT_EQ(token.use_count(), 1);
  {
    auto goneHub = std::make_unique<PortHub>();
    BridgePromise<int> promise(goneHub.get());
    promise.future().then([&ran, token](const auto&) { ran = true; });
    promise.complete(1);  // queued to the hub
    EXPECT_EQ(token.use_count(), 2);
    goneHub.reset();
    EXPECT_EQ(token.use_count(), 1);
    promise.future().then([&ran, token](const auto&) { ran = true; });  // no hub: dropped
    EXPECT_EQ(token.use_count(), 1);
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

// Reply ports' records are reused: a closed port stays closed, and each
// call's reply reaches only that call, also when a handler closes its own
// port while it runs.
TEST_F(BridgeCall, ReusedReplyPortsReachOnlyTheirOwnCall) {
  core::scriptAsync("main_get_version", {});
  std::vector<int64_t> ports;
  for (int i = 0; i < 40; ++i) {
    auto f = impl->mainGetVersion();
    ports.push_back(core::journalOf("main_get_version").back().port);
    // Made whole: GCC 12 at -O3 warns of an overlap when a literal is joined
    // to a string here.
    std::string version = std::to_string(i);
    version.insert(0, 1, 'v');
    ASSERT_TRUE(core::postNow(ports.back(), core::replyOk(core::str(version))));
    settle(f);
    EXPECT_EQ(f.value(), version);
    for (const int64_t old : ports) EXPECT_FALSE(core::postNow(old, core::replyOk(core::str("late"))));
  }
  std::vector<std::string> seen;
  int64_t first = 0, second = 0;
  first = hub.openPort([&](PortMessage m) {
    hub.closePort(first);
    second = hub.openPort([&](PortMessage n) { seen.push_back("second " + n->asString()); });
    seen.push_back("first " + m->asString());
  });
  ASSERT_TRUE(core::postNow(first, core::str("1")));
  ASSERT_TRUE(core::postNow(first, core::str("2")));  // closed before delivery
  ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
  QCoreApplication::processEvents();
  ASSERT_TRUE(core::postNow(second, core::str("3")));
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"first 1", "second 3"}));
  hub.closePort(second);
  EXPECT_EQ(hub.openPorts(), 0u);
}

TEST_F(BridgeCall, ExternalDataOfAPostIsReleasedExactlyOnce) {
  core::scriptAsync("session_get_cursor_shape", {});
  auto f = impl->sessionGetCursorShape(QUuid::createUuid(), "c1");
  const int64_t port = core::journal().at(0).port;
  const auto shape = core::arr({core::i32(1), core::i32(2), core::i32(1), core::i32(1), core::externalBytes({1, 2, 3, 4})});
  core::postNow(port, core::replyOk(shape));
  settle(f);
  ASSERT_TRUE(f.value().has_value());
  EXPECT_EQ(f.value()->colors, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(core::counters().externalReleased, 1);  // the decoder copied; the view went
  EXPECT_FALSE(core::postNow(port, core::replyOk(shape)));  // nobody listens: still released
  EXPECT_EQ(core::counters().externalReleased, 2);
  EXPECT_EQ(core::counters().externalMade, 2);
}

TEST_F(BridgeCall, StreamsYieldItemsInOrderUntilTheEndMarker) {
  std::vector<std::string> items;
  bool done = false;
  std::string error;
  auto sub = impl->startGlobalEventStream("main").listen([&](std::string s) { items.push_back(s); },
                                                         [&](std::exception_ptr e) { error = errorText(e); },
                                                         [&] { done = true; });
  EXPECT_EQ(sub.channel(), "start_global_event_stream_0");
  const int64_t port = core::journal().at(0).port;
  for (const char* s : {"a", "b"}) core::post(port, core::replyOk(core::str(s)));
  core::post(port, core::replyEnd());
  core::post(port, core::replyOk(core::str("c")));
  core::flush();
  ASSERT_TRUE(waitUntil([&] { return done; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(items, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(sub.isActive());

  // Errors end a stream; a cancelled stream hears nothing more.
  auto second = impl->startGlobalEventStream("main");
  items.clear();
  auto failing = second.listen([&](std::string s) { items.push_back(s); }, [&](std::exception_ptr e) { error = errorText(e); });
  EXPECT_EQ(failing.channel(), "start_global_event_stream_1");
  EXPECT_THROW(second.listen({}), std::logic_error);
  const int64_t port2 = core::journal().at(1).port;
  core::post(port2, core::replyOk(core::i32(3)));
  ASSERT_TRUE(waitUntil([&] { return !error.empty(); }));
  EXPECT_EQ(error, "expected String, got 3");
  EXPECT_FALSE(core::postNow(port2, core::replyOk(core::str("late"))));

  auto cancelled = impl->startGlobalEventStream("main").listen([&](std::string s) { items.push_back(s); });
  cancelled.cancel();
  EXPECT_FALSE(core::postNow(core::journal().at(2).port, core::replyOk(core::str("x"))));
  QCoreApplication::processEvents();
  EXPECT_TRUE(items.empty());
}

TEST_F(BridgeCall, PostsFromCoreThreadsKeepTheirOrderPerPort) {
  core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
  std::vector<int64_t> got;
  impl->startGlobalEventStream("main").listen({}, {});
  auto sub = impl->sessionStart(QUuid::createUuid(), "1").listen([&](EventToUI e) { got.push_back(e.as<EventToUI::Rgba>()->field0); });
  const int64_t port = core::journal().at(1).port;
  constexpr int kItems = 500;
  std::thread a([&] {
    for (int i = 0; i < kItems; ++i) core::postNow(port, core::replyOk(core::arr({core::i32(1), core::i32(i)})));
  });
  a.join();
  ASSERT_TRUE(waitUntil([&] { return got.size() == kItems; }));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i);
}

// A widget that counts the frames it paints.
class PaintCount : public QWidget {
 public:
  std::function<void()> painted;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (painted) painted();
  }
};

// A flood of posts already waiting when the loop comes to them, each costly
// to handle, is handed over in batches: timers fire and a shown window
// paints between the deliveries instead of once after all of them.
TEST_F(BridgeCall, AFloodOfPostsLeavesTheLoopTimersAndFramesBetweenDeliveries) {
  PaintCount view;
  view.resize(200, 100);
  view.show();
  ASSERT_TRUE(waitUntil([&] { return view.isVisible() && view.windowHandle() && view.windowHandle()->isExposed(); }));
  constexpr int kItems = 60;
  std::vector<std::string> got;
  auto sub = impl->startGlobalEventStream("main").listen([&](std::string s) {
    got.push_back(std::move(s));
    QElapsedTimer handling;  // each item takes at least a millisecond
    handling.start();
    while (handling.nsecsElapsed() < 1'000'000) {
    }
    view.update();
  });
  const int64_t port = core::journal().at(0).port;
  std::thread coreThread([&] {
    for (int i = 0; i < kItems; ++i) core::postNow(port, core::replyOk(core::str(std::to_string(i))));
  });
  coreThread.join();

  int ticksBetween = 0, framesBetween = 0;
  auto between = [&] { return !got.empty() && got.size() < kItems; };
  view.painted = [&] { framesBetween += between(); };
  QTimer ticks;
  ticks.setInterval(0);
  QObject::connect(&ticks, &QTimer::timeout, [&] { ticksBetween += between(); });
  ticks.start();
  ASSERT_TRUE(waitUntil([&] { return got.size() == kItems; }));
  ticks.stop();
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], std::to_string(i));
  EXPECT_GE(ticksBetween, 3);
  EXPECT_GE(framesBetween, 3);
}

TEST_F(BridgeCall, OneBridgePerEngineAndPortsUniqueAcrossEngines) {
  EXPECT_THROW(KelvoranImpl(context, processSymbolLookup()), std::logic_error);
  PortHub otherHub;
  BridgeEngineContext other;
  other.hub = &otherHub;
  KelvoranImpl second(other, processSymbolLookup());
  core::scriptAsync("main_get_version", {});
  auto mine = impl->mainGetVersion();
  auto theirs = second.mainGetVersion();
  const auto j = core::journalOf("main_get_version");
  ASSERT_EQ(j.size(), 2u);
  EXPECT_NE(j[0].port, j[1].port);
  core::postNow(j[1].port, core::replyOk(core::str("theirs")));
  ASSERT_TRUE(waitUntil([&] { return theirs.isDone(); }));
  EXPECT_EQ(theirs.value(), "theirs");
  EXPECT_FALSE(mine.isDone());
}

TEST_F(BridgeCall, APostForAGoneEngineIsDropped) {
  core::scriptAsync("main_get_version", {});
  int64_t port = 0;
  {
    PortHub goneHub;
    BridgeEngineContext gone;
    gone.hub = &goneHub;
    KelvoranImpl bridge(gone, processSymbolLookup());
    bridge.mainGetVersion();
    port = core::journal().back().port;
    EXPECT_TRUE(core::postNow(port, core::replyOk(core::externalBytes({1}))));  // queued, then the engine goes
  }
  QCoreApplication::processEvents();
  EXPECT_FALSE(core::postNow(port, core::replyOk(core::str("x"))));
  EXPECT_EQ(core::counters().externalReleased, 1);
}

// Work queued on a hub and not yet run goes when the hub closes its ports,
// as the engine does first while everything that work holds still lives,
// not later with the hub; work queued while it goes goes too.
TEST_F(BridgeCall, ClosingThePortsDropsTheQueuedWorkAtOnce) {
  struct Probe {
    explicit Probe(std::function<void()> onGone) : onGone(std::move(onGone)) {}
    ~Probe() { onGone(); }
    std::function<void()> onGone;
  };
  PortHub hub;
  int gone = 0;
  bool ran = false;
  {
    auto second = std::make_shared<Probe>([&] { ++gone; });
    auto first = std::make_shared<Probe>([&, second]() mutable {
      ++gone;
      hub.queue([second = std::move(second), &ran] { ran = true; });  // queued while the first goes
    });
    hub.queue([first, &ran] { ran = true; });
  }
  EXPECT_EQ(gone, 0);
  hub.closeAll();
  EXPECT_EQ(gone, 2);
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);

  // Work that runs is done with once it ran.
  hub.queue([&ran] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran);
  hub.closeAll();
}

// A coroutine awaiting a reply of an engine that goes ends there, whether
// the reply never came or was still queued: its frame is freed and nothing
// after the await runs.
TEST_F(BridgeCall, AWaitForAGoneEngineEndsWithoutRunningOn) {
  for (const bool replied : {false, true}) {
    core::scriptAsync("main_get_version", {});
    auto frame = std::make_shared<int>(0);
    bool ranOn = false;
    {
      PortHub goneHub;
      BridgeEngineContext gone;
      gone.hub = &goneHub;
      KelvoranImpl bridge(gone, processSymbolLookup());
      auto waiter = [](KelvoranImpl& b, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
        co_await b.mainGetVersion();
        ranOn = true;
      };
      waiter(bridge, frame, ranOn);  // detached
      if (replied) {
        EXPECT_TRUE(core::postNow(core::journal().back().port, core::replyOk(core::str("1.2.3"))));
      }
      EXPECT_EQ(frame.use_count(), 2) << replied;
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(frame.use_count(), 1) << replied;
    EXPECT_FALSE(ranOn) << replied;
  }
}

// A peer's stored record is a JSON object: the stored one, else the empty
// record, which names no host and no port forwards.
TEST_F(BridgeCall, ThePeerRecordIsAJsonObjectForEveryPeer) {
  const auto record = [&](const char* id) { return nlohmann::json::parse(impl->mainGetPeerSync(id)); };
  EXPECT_EQ(record("7"), nlohmann::json::parse(
                             R"({"info":{"username":"","hostname":"","platform":""},"port_forwards":[]})"));
  core::setPeerRecord("42", nlohmann::ordered_json{{"info", {{"hostname", "box"}}}, {"port_forwards", {{80, "web", 8080}}}});
  EXPECT_EQ(record("42")["info"]["hostname"], "box");
  EXPECT_EQ(record("42")["port_forwards"], nlohmann::json::parse(R"([[80,"web",8080]])"));
  core::reset();
  EXPECT_EQ(record("42")["info"]["hostname"], "");
}

}  // namespace
