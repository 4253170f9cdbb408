// The stand-in host: engines of two windows in one process talk through the
// multi-window host only; window operations, window events, the host
// channel, and the kelvoran-host program end to end.
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_engine.h"
#include "base/desktop_multi_window.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "host.h"
#include "runtime_dir.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;

namespace {

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
  }
  void TearDown() override { core::reset(); }

  ui::AppEngine* engine(int64_t id) { return dynamic_cast<ui::AppEngine*>(host.engine(id)); }

  // Opens a remote-desktop window from the main window; its ID.
  int64_t openSessionWindow() {
    auto created = engine(0)->multiWindow().createWindow(R"({"type":1,"id":"123"})");
    EXPECT_TRUE(waitUntil([&] { return created.isDone(); }));
    const int64_t id = created.value().windowId();
    EXPECT_TRUE(waitUntil([&] { return engine(id) != nullptr && engine(id)->started(); }));
    return id;
  }

  template <class T>
  T await(const ui::Pending<T>& f) {
    EXPECT_TRUE(waitUntil([&] { return f.isDone(); }));
    return f.value();
  }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

// Answers "echo" with who called and what they sent.
void installEcho(ui::Engine& engine) {
  ui::Engine* self = &engine;
  engine.multiWindow().setMethodHandler([self](ui::MethodCall call, int64_t from) {
    ui::bridge::BridgePromise<QVariant> reply(&self->hub());
    if (call.method == "echo") {
      reply.complete(QVariantMap{{"from", QVariant::fromValue(from)}, {"got", call.arguments}});
    } else {
      reply.fail(std::make_exception_ptr(std::runtime_error("unknown method")));
    }
    return reply.future();
  });
}

TEST_F(Windows, TwoEnginesCallEachOtherThroughTheHostAndShareNothing) {
  const int64_t sub = openSessionWindow();
  EXPECT_EQ(sub, 1);
  ui::Engine& main = *engine(0);
  ui::Engine& remote = *engine(sub);
  installEcho(main);
  installEcho(remote);

  const auto there = await(main.multiWindow().invokeMethod(sub, "echo", 42)).toMap();
  EXPECT_EQ(there.value("from").toLongLong(), 0);
  EXPECT_EQ(there.value("got").toInt(), 42);
  const auto back = await(remote.multiWindow().invokeMethod(0, "echo", QVariantMap{{"k", "v"}})).toMap();
  EXPECT_EQ(back.value("from").toLongLong(), sub);
  EXPECT_EQ(back.value("got").toMap().value("k").toString(), "v");
  auto missing = main.multiWindow().invokeMethod(7, "echo");
  ASSERT_TRUE(waitUntil([&] { return missing.isDone(); }));
  EXPECT_EQ(ui::bridge::errorText(missing.error()), "no window 7");
  EXPECT_EQ(await(main.multiWindow().getAllSubWindowIds()), std::vector<int64_t>{sub});

  // Each engine has its own hub, bridge and global stream.
  EXPECT_NE(&main.hub(), &remote.hub());
  EXPECT_NE(&main.platformFFI().ffiBind(), &remote.platformFFI().ffiBind());
  EXPECT_EQ(core::globalStreamAppTypes(), (std::vector<std::string>{"main", "remote,1"}));
  std::vector<std::string> seen;
  for (auto* e : {&main, &remote}) {
    e->platformFFI().registerEventHandler("probe", "probe", [&seen, e](ui::GlobalEvent) -> QCoro::Task<> {
      seen.push_back(e->platformFFI().appType().toStdString());
      co_return;
    });
  }
  core::postGlobalEvent(R"({"name":"probe","dark":"dark"})", "remote,1");
  ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, std::vector<std::string>{"remote"});
}

struct EventLog : ui::MultiWindowListener {
  std::vector<QString> events;
  int resized = 0;
  void onWindowEvent(const QString& name) override { events.push_back(name); }
  void onWindowResize() override { ++resized; }
};

TEST_F(Windows, WindowOperationsAndEventsGoThroughTheHost) {
  const int64_t sub = openSessionWindow();
  ui::Engine& remote = *engine(sub);
  EventLog log;
  remote.multiWindow().addListener(&log);
  auto window = ui::WindowController::fromWindowId(*engine(0), sub);

  await(window.setTitle("Peer 123"));
  EXPECT_EQ(remote.window()->windowTitle(), "Peer 123");
  await(window.setFrame(QRectF(10, 20, 300, 200)));
  const QRectF frame = await(window.getFrame());
  EXPECT_EQ(frame.width(), 300);
  EXPECT_EQ(frame.height(), 200);
  ASSERT_TRUE(waitUntil([&] { return log.resized > 0; }));
  EXPECT_NE(std::find(log.events.begin(), log.events.end(), "resized"), log.events.end());
  EXPECT_FALSE(await(window.isHidden()));
  await(window.hide());
  EXPECT_TRUE(await(window.isHidden()));
  EXPECT_FALSE(await(window.isMaximized()));
  remote.multiWindow().removeListener(&log);

  auto unknown = ui::WindowController::fromWindowId(*engine(0), 9).show();
  ASSERT_TRUE(waitUntil([&] { return unknown.isDone(); }));
  EXPECT_TRUE(unknown.hasError());

  await(window.close());
  ASSERT_TRUE(waitUntil([&] { return host.engine(sub) == nullptr; }));
  EXPECT_TRUE(await(engine(0)->multiWindow().getAllSubWindowIds()).empty());
}

TEST_F(Windows, TheHostChannelSetsThemesAndTerminates) {
  openSessionWindow();
  engine(0)->invokeHost(ui::kHostChannel, "setWindowTheme", QVariantMap{{"themeName", "dark"}}, {});
  bool bumped = false;
  engine(0)->invokeHost(ui::kHostChannel, "bumpMouse", QVariantMap{{"dx", 3}, {"dy", -2}},
                        [&](ui::MethodResult r) { bumped = r && r->toBool(); });
  ASSERT_TRUE(waitUntil([&] { return bumped; }));
  ASSERT_TRUE(waitUntil([&] { return host.lastTheme() == "dark"; }));
  QSignalSpy terminate(&host, &stand_in::Host::terminateRequested);
  engine(0)->window()->close();  // closing the main window asks the host to terminate
  ASSERT_TRUE(waitUntil([&] { return terminate.count() == 1; }));
  EXPECT_TRUE(host.terminated());
  EXPECT_EQ(host.engine(0), nullptr);
  EXPECT_EQ(host.engine(1), nullptr);
}

TEST(HostProgram, StartsTheMainWindowAndExitsCleanlyOnTerminate) {
  QTemporaryDir dir;
  const QString shot = dir.filePath("main.png");
  struct Case {
    QStringList args;
    bool screenshot;
  } cases[] = {{{"--auto-close-ms", "100"}, false}, {{"--screenshot", shot}, true}};
  for (const auto& c : cases) {
    QProcess program;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(KELVORAN_HOST_PROGRAM, c.args);
    ASSERT_TRUE(program.waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(program.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("initializing FFI main")) << err.toStdString();
    EXPECT_TRUE(err.contains("terminate")) << err.toStdString();
    if (c.screenshot) {
      const QImage image(shot);
      EXPECT_EQ(image.size(), QSize(800, 600));
    }
  }
}

// Without a login session's runtime folder the host makes its own, private
// one, so Qt neither warns nor falls back to a folder others may share.
TEST(HostProgram, RunsWithAPrivateRuntimeFolderWhenTheSessionHasNone) {
  QTemporaryDir tmp;
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.remove("XDG_RUNTIME_DIR");
  env.insert("TMPDIR", tmp.path());
  program.setProcessEnvironment(env);
  program.start(KELVORAN_HOST_PROGRAM, {"--auto-close-ms", "100"});
  ASSERT_TRUE(program.waitForFinished(60000));
  const std::string err = QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
  EXPECT_EQ(program.exitCode(), 0) << err;
  EXPECT_EQ(err.find("QStandardPaths"), std::string::npos) << err;
  struct stat st {};
  const std::string dir = tmp.filePath(QString("qexa-runtime-%1").arg(::getuid())).toStdString();
  ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(RuntimeDir, OnlyAPrivateFolderOfThisUserIsTaken) {
  QTemporaryDir base;
  const std::filesystem::path root = base.path().toStdString();
  const auto dir = root / ("qexa-runtime-" + std::to_string(::getuid()));
  auto made = stand_in::privateRuntimeDir(root);  // made with mode 0700
  ASSERT_EQ(made, dir);
  EXPECT_EQ(stand_in::privateRuntimeDir(root), dir);  // and taken again
  ::chmod(dir.c_str(), 0755);
  EXPECT_EQ(stand_in::privateRuntimeDir(root), std::nullopt);
  std::filesystem::remove(dir);
  std::filesystem::create_directory(root / "elsewhere");
  ::chmod((root / "elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(root / "elsewhere", dir);
  EXPECT_EQ(stand_in::privateRuntimeDir(root), std::nullopt);  // a planted link is not followed
}

}  // namespace
