// The native facade of a window engine: the start-up order per window kind,
// global event routing by "name", and borrowing frames from the core.
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using ui::GlobalEvent;

namespace {

class Facade : public ::testing::Test {
 protected:
  void SetUp() override { core::reset(); }
  void TearDown() override {
    engine.reset();
    core::reset();
  }

  ui::Engine& start(QStringList args) {
    engine = std::make_unique<ui::AppEngine>(host, args, bridge_test::lookupHiding(hidden),
                                          [this](const std::string& line) { logs.push_back(line); });
    EXPECT_TRUE(bridge_test::run(engine->start()));
    return *engine;
  }
  ui::PlatformFFI& ffi() { return engine->platformFFI(); }
  bool logged(const std::string& prefix) const {
    return std::any_of(logs.begin(), logs.end(), [&](const auto& l) { return l.rfind(prefix, 0) == 0; });
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& e : core::journal()) out.push_back(e.call);
    return out;
  }

  bridge_test::FakeHost host;
  std::shared_ptr<std::vector<std::string>> hidden = std::make_shared<std::vector<std::string>>();
  std::vector<std::string> logs;
  std::unique_ptr<ui::AppEngine> engine;
};

TEST_F(Facade, InitRunsInOrderForEachWindowKind) {
  const std::vector<std::string> common{"main_device_id", "main_device_name", "main_set_home_dir", "main_init"};
  struct Case {
    QStringList args;
    std::string appType;
    std::vector<std::string> first;  // calls before the common tail
  } cases[] = {
      {{}, "main", {"main_start_ipc_url_server", "start_global_event_stream"}},
      {{"--install"}, "main", {"main_start_ipc_url_server", "start_global_event_stream"}},
      {{"--cm"}, "cm", {"start_global_event_stream", "cm_init"}},
      {{"multi_window", "3", R"({"type":1,"id":"123"})"}, "remote,3", {"start_global_event_stream"}},
      {{"multi_window", "4", R"({"type":2})"}, "file transfer", {"start_global_event_stream"}},
      {{"multi_window", "5", R"({"type":5})"}, "terminal", {"start_global_event_stream"}},
  };
  for (const auto& c : cases) {
    core::reset();
    logs.clear();
    start(c.args);
    auto want = c.first;
    want.insert(want.end(), common.begin(), common.end());
    // The window's own start-up steps follow the facade's init.
    auto got = calls();
    if (got.size() > want.size()) got.resize(want.size());
    EXPECT_EQ(got, want) << c.appType;
    EXPECT_EQ(core::globalStreamAppTypes(), std::vector<std::string>{c.appType});
    EXPECT_EQ(ffi().isMain(), c.appType == "main") << c.appType;
    const auto j = core::journal();
    const auto& id = *std::find_if(j.begin(), j.end(), [](const auto& e) { return e.call == "main_device_id"; });
    EXPECT_EQ(id.args["id"], "guid-1");
    EXPECT_EQ(core::journalOf("main_init").at(0).args.dump(), R"({"appDir":"/home/u/Documents","customClientConfig":""})");
    EXPECT_TRUE(logged("_appType:" + ui::appTypeOf(engine->args().kind).toStdString() +
                       ",info1-id:guid-1,info2-name:test-mac,dir:/home/u/Documents"));
    engine.reset();
  }
}

TEST_F(Facade, InitFailuresAreLoggedAndTheWindowGoesOn) {
  host.documents = std::unexpected(QString("no such folder"));
  start({});
  EXPECT_TRUE(logged("Failed to get documents directory: no such folder"));
  ASSERT_NE(engine->window(), nullptr);
  EXPECT_TRUE(engine->window()->isVisible());
  EXPECT_EQ(core::journalOf("main_init").at(0).args["appDir"], "");
  engine.reset();

  core::reset();
  logs.clear();
  *hidden = {"session_get_rgba"};
  start({});
  EXPECT_TRUE(logged("initialize failed: Failed to lookup symbol 'session_get_rgba'"));
  EXPECT_TRUE(core::journal().empty());
  EXPECT_FALSE(ffi().isBound());
  EXPECT_THROW(ffi().ffiBind(), std::logic_error);
  ASSERT_NE(engine->window(), nullptr);
  EXPECT_TRUE(engine->window()->isVisible());
}

TEST_F(Facade, ASessionWindowOfNoKnownKindOpensNothing) {
  for (const char* json : {R"({"type":0})", "{}", "not json"}) {
    start({"multi_window", "6", json});
    EXPECT_EQ(engine->window(), nullptr) << json;
    EXPECT_TRUE(core::journal().empty()) << json;
  }
}

// A handler that records its name and the event's "name".
ui::EventHandler recorder(std::vector<std::string>& seen, std::string tag) {
  return [&seen, tag](GlobalEvent e) -> QCoro::Task<> {
    seen.push_back(tag + ":" + e.value("name", std::string("-")));
    co_return;
  };
}

TEST_F(Facade, HandlersRegisterOnceUnlessReplacedAndKeepTheirPlace) {
  start({});
  std::vector<std::string> seen;
  EXPECT_TRUE(ffi().registerEventHandler("theme", "first", recorder(seen, "a")));
  EXPECT_FALSE(ffi().registerEventHandler("theme", "first", recorder(seen, "x")));
  EXPECT_TRUE(ffi().registerEventHandler("theme", "second", recorder(seen, "b")));
  EXPECT_TRUE(ffi().registerEventHandler("theme", "first", recorder(seen, "c"), true));
  bool handled = false;
  const GlobalEvent theme = GlobalEvent::parse(R"({"name":"theme"})");
  bridge_test::run([&]() -> QCoro::Task<> { handled = co_await ffi().tryHandle(theme); }());
  EXPECT_TRUE(handled);
  EXPECT_EQ(seen, (std::vector<std::string>{"c:theme", "b:theme"}));
  EXPECT_TRUE(logged("registerEventHandler theme first"));

  ffi().unregisterEventHandler("theme", "first");
  ffi().unregisterEventHandler("theme", "second");
  EXPECT_TRUE(logged("unregisterEventHandler theme second"));
  bridge_test::run([&]() -> QCoro::Task<> { handled = co_await ffi().tryHandle(theme); }());
  EXPECT_FALSE(handled);
}

TEST_F(Facade, GlobalEventsGoToTheirHandlersOrTheFallback) {
  start({});
  std::vector<std::string> seen;
  auto post = [&](const std::string& json) {
    core::postGlobalEvent(json, "main");
    core::flush();
  };
  ffi().registerEventHandler("theme", "theme", recorder(seen, "theme"));
  ffi().registerEventHandler("boom", "thrower", [](GlobalEvent) -> QCoro::Task<> {
    throw std::runtime_error("handler broke");
    co_return;
  });
  ffi().registerEventHandler("boom", "after", recorder(seen, "after"));
  ffi().registerEventHandler("once", "self", [this, &seen](GlobalEvent) -> QCoro::Task<> {
    seen.push_back("self:once");
    ffi().unregisterEventHandler("once", "self");
    ffi().unregisterEventHandler("once", "other");
    co_return;
  });
  ffi().registerEventHandler("once", "other", recorder(seen, "other"));

  post(R"({"x":1})");  // no fallback yet: dropped silently
  post(R"({"name":"theme","dark":"dark"})");
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
  ffi().setEventCallback(recorder(seen, "fallback"));
  for (const char* json : {R"({"x":1})", "[1,2]", "{bad", R"({"name":"boom"})", R"({"name":"once"})",
                           R"({"name":"once"})", R"({"name":"theme"})"})
    post(json);
  ASSERT_TRUE(waitUntil([&] { return seen.size() == 6; }));
  QCoreApplication::processEvents();
  // The list, the bad JSON and the broken handler are dropped; "once" ran
  // both handlers from its snapshot, then had none left.
  const std::vector<std::string> want{"theme:theme", "fallback:-", "self:once", "other:once", "fallback:once",
                                      "theme:theme"};
  EXPECT_EQ(seen, want);
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [](const auto& l) { return l.rfind("json.decode fail(): ", 0) == 0; }),
            3);
  EXPECT_TRUE(logged("json.decode fail(): handler broke"));
}

TEST_F(Facade, FramesAreBorrowedAndReleasedExactlyOnce) {
  start({"multi_window", "2", R"({"type":1})"});
  auto& bind = ffi().ffiBind();
  const QUuid session = QUuid::createUuid();
  const std::string sid = session.toString(QUuid::WithoutBraces).toStdString();
  constexpr int kWidth = 16, kHeight = 8, kFrames = 20;
  int frames = 0, empty = 0;
  std::string bad;
  // The session window's steps for an rgba item.
  auto sub = bind.sessionStart(session, "123").listen([&](ui::bridge::EventToUI item) {
    const auto* rgba = item.as<ui::bridge::EventToUI::Rgba>();
    if (rgba == nullptr) return;
    const auto display = static_cast<uintptr_t>(rgba->field0);
    const int64_t size = ffi().getRgbaSize(session, display);
    if (size == 0) {
      ++empty;
      ffi().nextRgba(session, display);
      return;
    }
    const auto view = ffi().getRgba(session, static_cast<int32_t>(display), size);
    if (!view) {
      bad = "no view";
    } else if (view->size() != kWidth * kHeight * 4) {
      bad = "size";
    } else {
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const uint8_t* p = &(*view)[(y * kWidth + x) * 4];
          if (p[0] != core::patternByte(frames) || p[1] != x || p[2] != y || p[3] != 0xff) bad = "pixels";
        }
    }
    ++frames;
    ffi().nextRgba(session, display);
  });
  EXPECT_EQ(core::journal().back().args.dump(), R"({"sessionId":")" + sid + R"(","id":"123"})");

  // A frame size of 0: released at once, the raw frame function not asked.
  EXPECT_EQ(ffi().getRgba(session, 0, 0), std::nullopt);
  core::postSessionItem(sid, core::arr({core::i32(1), core::i32(0)}));
  ASSERT_TRUE(waitUntil([&] { return empty == 1; }));

  core::startTestPattern(sid, 0, kWidth, kHeight, kFrames);
  ASSERT_TRUE(waitUntil([&] { return frames == kFrames; }));
  core::stopTestPattern();
  EXPECT_EQ(bad, "");
  EXPECT_EQ(core::counters().framesLent, kFrames);
  EXPECT_EQ(core::counters().framesReleased, kFrames);
  EXPECT_EQ(core::journalOf("session_next_rgba").size(), kFrames + 1u);
  EXPECT_THROW(ffi().getRgba(session, 0, -1), std::invalid_argument);
}

// A long-running host forgets its oldest calls; a reader that polls the
// journal by position still gets exactly the calls made since its last look.
TEST_F(Facade, AJournalReaderSeesEveryNewCallAfterTheOldestAreForgotten) {
  start({"multi_window", "2", R"({"type":1})"});
  const QUuid session = QUuid::createUuid();
  core::setJournalLimit(100);
  const uint64_t first = core::journalSince(0).end;
  constexpr int kCalls = 250;  // past what the host keeps
  for (int i = 0; i < kCalls; ++i) ffi().nextRgba(session, 0);
  const uint64_t seen = core::journalSince(first).end;
  EXPECT_EQ(seen, first + kCalls);
  EXPECT_LT(core::journal().size(), static_cast<size_t>(kCalls));
  ffi().nextRgba(session, 7);
  const auto tail = core::journalSince(seen);
  ASSERT_EQ(tail.entries.size(), 1u);
  EXPECT_EQ(tail.entries[0].call, "session_next_rgba");
  EXPECT_EQ(tail.entries[0].args["display"], 7);
  EXPECT_EQ(tail.end, seen + 1);
  EXPECT_TRUE(core::journalSince(tail.end).entries.empty());
}

TEST_F(Facade, TexturesVersionAndTranslationReachTheCoreAndHost) {
  start({});
  const QUuid session = QUuid::createUuid();
  ffi().registerGpuTexture(session, 1, 0xabc);
  ffi().registerPixelbufferTexture(session, 1, 0);
  const auto gpu = core::journalOf("session_register_gpu_texture").at(0).args;
  EXPECT_EQ(gpu["display"], 1);
  EXPECT_EQ(gpu["ptr"], 0xabc);
  EXPECT_EQ(core::journalOf("session_register_pixelbuffer_texture").at(0).args["ptr"], 0);
  EXPECT_EQ(ffi().getVersion(), "9.9.9");
  core::scriptSync("translate", core::str("Accueil"));
  EXPECT_EQ(ffi().translate("Home", "fr"), "Accueil");
  EXPECT_EQ(core::journalOf("translate").back().args["locale"], "fr");
}

}  // namespace
