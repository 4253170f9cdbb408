// The update flow of the main window against a real download: the stand-in
// core fetches the release from a loopback HTTPS server (the tests'
// throwaway CA) into a temporary file while the flow polls its data every
// 300 ms on virtual time; then the 5 s count-down and the refused install.
// Scripted download-data answers stand in for a core that answers errors,
// unreadable texts or a finished download still short of its size. With
// QEXA_SCREENSHOT_DIR set, the download dialog is written there
// (update-download.png).
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/scheduler.h"
#include "bridge_test_support.h"
#include "common/widgets/dialog.h"
#include "desktop/widgets/update_progress.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "support/http_server.h"
#include "support/loopback.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using namespace ui;

namespace {

constexpr const char* kErrorTag = "custom-nocancel-nook-hasclose-Error-Error";

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    body = std::string(256 * 1024, 'q');
    http.routes().Get("/release.dmg", [this](const httplib::Request&, httplib::Response& res) {
      ++fetches;
      res.set_content(body, "application/octet-stream");
    });
    http.routes().Get("/empty.dmg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("", "application/octet-stream");
    });
    // 4 KiB of a 1 MiB release, then nothing more until the server stops.
    http.routes().Get("/stall.dmg", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1 << 20, "application/octet-stream",
                               [this](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) {
                                   const std::string part(4096, 's');
                                   sink.write(part.data(), part.size());
                                 }
                                 QThread::msleep(20);
                                 return !stopping.load();
                               });
    });
    http.start();
    core::setHttpCaFile(certificates.ca.string());
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    auto owned = std::make_unique<VirtualScheduler>();
    clock = owned.get();
    engine().setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(host->start(0)));
  }
  void TearDown() override {
    ffi()->serverModel->stopPoll();
    dialogs().dismissAll();
    core::flush();
    QTest::qWait(20);
    host.reset();
    core::reset();
    stopping = true;
    http.stop();
  }

  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  std::shared_ptr<FFI> ffi() { return FFI::global(engine()); }
  common::OverlayDialogManager& dialogs() { return ffi()->dialogManager(); }
  QWidget* window() { return engine().shell().window(); }
  UpdateProgress* view() { return window()->findChild<UpdateProgress*>(); }
  std::string url(const char* path = "/release.dmg") { return http.url(path); }
  std::vector<std::string> dataQueries(const char* call = "main_get_common_sync") {
    std::vector<std::string> out;
    for (const auto& j : core::journalOf(call))
      if (j.args["key"].get<std::string>().starts_with("download-data-")) out.push_back(j.args["key"]);
    return out;
  }
  std::vector<std::string> commands(const std::string& key) {
    std::vector<std::string> out;
    for (const auto& j : core::journalOf("main_set_common"))
      if (j.args["key"] == key) out.push_back(j.args["value"]);
    return out;
  }
  void settle() {
    core::flush();
    QTest::qWait(5);
    clock->advance(0);
    QTest::qWait(5);
  }
  void tick(int64_t ms) {
    clock->advance(ms);
    settle();
  }
  // Starts the flow and waits for the download view and its downloader.
  void startDownload(const std::string& release) {
    update_progress::handleUpdate(engine(), QString::fromStdString(release));
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return view() != nullptr && !commands("download-new-version").empty();
    }));
    settle();  // the core's "download-new-version" event with the downloader's ID
    settle();
  }
  bool errorShown() { return dialogs().isOpen(kErrorTag); }
  common::CountDownButton* countDown() {
    for (auto* b : window()->findChildren<QPushButton*>())
      if (auto* c = dynamic_cast<common::CountDownButton*>(b); c && c->isVisible()) return c;
    return nullptr;
  }
  QString logOf(const std::function<void()>& fn) {
    testing::internal::CaptureStderr();
    fn();
    return QString::fromStdString(testing::internal::GetCapturedStderr());
  }
  void save(const QString& name) {
    const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    window()->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name + ".png"), "PNG");
  }

  connect_test::Certificates certificates;
  qexa_test::HttpServer http{certificates};
  std::string body;
  std::atomic<int> fetches{0};
  std::atomic<bool> stopping{false};
  std::unique_ptr<stand_in::Host> host;
  VirtualScheduler* clock = nullptr;
};

TEST_F(UpdateFlow, DownloadsPollsEvery300MsCountsDownAndReportsTheRefusedInstall) {
  window()->resize(800, 600);
  startDownload(url());
  // Verified over the release URL, then started with the verified URL.
  const auto verify = core::journalOf("main_get_common");
  ASSERT_FALSE(verify.empty());
  EXPECT_EQ(verify[0].args["key"], "verified-download-url-" + url());
  EXPECT_EQ(commands("download-new-version"), std::vector<std::string>{url()});
  // The first poll 300 ms after the start, not before.
  EXPECT_TRUE(dataQueries().empty());
  tick(update_progress::kQueryMs - 1);
  EXPECT_TRUE(dataQueries().empty());
  tick(1);
  EXPECT_EQ(dataQueries(), std::vector<std::string>{"download-data-1"});
  // Polled until the file is there, then removed from the core and the
  // count-down box shown.
  ASSERT_TRUE(waitUntil([&] {
    tick(update_progress::kQueryMs);
    return view() == nullptr;
  }));
  EXPECT_EQ(commands("remove-downloader"), std::vector<std::string>{"1"});
  EXPECT_EQ(fetches.load(), 1);
  const auto file = core::downloadedFile(url());
  ASSERT_TRUE(file.has_value());
  QFile f(QString::fromStdString(*file));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll().toStdString(), body);
  auto* ok = countDown();
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->remaining(), update_progress::kInstallCountDown);
  // It presses itself after 5 s: the stand-in refuses to install.
  const QString log = logOf([&] {
    for (int i = 0; i <= update_progress::kInstallCountDown; ++i) tick(1000);
  });
  EXPECT_TRUE(log.contains("Downloaded, update to new version now"));
  EXPECT_EQ(commands("update-me"), std::vector<std::string>{url()});
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !dialogs().tags().empty() && dialogs().tags()[0].contains("The stand-in core installs no updates");
  }));
  EXPECT_TRUE(dialogs().tags()[0].endsWith(QString::fromStdString(url())));  // the box links the release
  // The flow ended and nothing installs the download: its file is gone.
  EXPECT_FALSE(QFile::exists(QString::fromStdString(*file)));
  EXPECT_FALSE(core::downloadedFile(url()).has_value());
}

// A download still running when the host quits leaves no file behind. The
// test runs itself again as the quitting process: with a temporary folder
// of its own, it starts a download that never ends and leaves through
// exit() once the first bytes are in the file, as the host's main returns.
TEST_F(UpdateFlow, ADownloadRunningAtQuitLeavesNoFile) {
  const auto downloadFiles = [](const QString& dir) {
    return QDir(dir).entryList({"qexa-download-*"}, QDir::Files);
  };
  if (qEnvironmentVariableIsSet("QEXA_QUIT_DURING_DOWNLOAD")) {
    startDownload(url("/stall.dmg"));
    const QString tmp = qEnvironmentVariable("TMPDIR");
    ASSERT_TRUE(waitUntil([&] {
      settle();
      const QStringList files = downloadFiles(tmp);
      return files.size() == 1 && QFileInfo(QDir(tmp).filePath(files[0])).size() > 0;
    }));
    std::exit(0);
  }
  QTemporaryDir tmp;
  QProcess quitting;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QEXA_QUIT_DURING_DOWNLOAD", "1");
  env.insert("TMPDIR", tmp.path());
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // it leaves with its threads running
  quitting.setProcessEnvironment(env);
  quitting.start(QCoreApplication::applicationFilePath(),
                 {"--gtest_filter=UpdateFlow.ADownloadRunningAtQuitLeavesNoFile"});
  ASSERT_TRUE(quitting.waitForFinished(120000));
  const std::string out = (quitting.readAllStandardOutput() + quitting.readAllStandardError()).toStdString();
  ASSERT_EQ(quitting.exitCode(), 0) << out;
  EXPECT_EQ(downloadFiles(tmp.path()), QStringList()) << out;
}

TEST_F(UpdateFlow, ClosingThePreparingDialogFirstEndsSilently) {
  core::setVerificationDelay(-1);  // the verification answers when released
  update_progress::handleUpdate(engine(), QString::fromStdString(url()));
  settle();
  ASSERT_TRUE(dialogs().isOpen("verifying-update"));
  auto* close = window()->findChild<QAbstractButton*>("verifyingClose");
  ASSERT_NE(close, nullptr);
  close->click();
  settle();
  EXPECT_TRUE(dialogs().tags().empty());
  // Its answer, later, starts nothing and shows nothing.
  ASSERT_EQ(core::releaseHeldReplies(), 1u);
  settle();
  settle();
  EXPECT_TRUE(dialogs().tags().empty());
  EXPECT_TRUE(commands("download-new-version").empty());
}

TEST_F(UpdateFlow, AVerificationErrorShowsTheErrorBox) {
  core::scriptAsync("main_get_common", {core::replyOk(core::str("error:The release is not signed"))});
  update_progress::handleUpdate(engine(), QString::fromStdString(url()));
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return !dialogs().tags().empty() && dialogs().tags()[0].contains("The release is not signed");
  }));
  EXPECT_FALSE(dialogs().tags()[0].contains("error:"));
  EXPECT_TRUE(commands("download-new-version").empty());
}

TEST_F(UpdateFlow, BadDownloadDataEndsInTheDownloadErrorDialog) {
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    int pollsBeforeError;
    const char* logged;
  } cases[] = {
      {"an error answer", {"error:disk full"}, 1, "Download new version error: disk full"},
      {"the fourth unreadable answer", {"not json", "{", "[1,", "<html>"}, 4, "Failed to get download data "},
      {"an error inside the data", {R"({"total_size":10,"downloaded_size":2,"finished":false,"error":"reset"})"}, 1,
       "Download new version error: reset"},
  };
  for (const auto& c : cases) {
    dialogs().dismissAll();
    settle();
    core::scriptDownloadData(c.answers);
    const size_t before = dataQueries().size();
    QString log = logOf([&] { startDownload(url()); });
    for (int i = 1; i <= c.pollsBeforeError; ++i) {
      log += logOf([&] { tick(update_progress::kQueryMs); });
      EXPECT_EQ(dataQueries().size() - before, static_cast<size_t>(i)) << c.what;
      EXPECT_EQ(errorShown(), i == c.pollsBeforeError) << c.what << " after " << i;
    }
    EXPECT_TRUE(log.contains(c.logged)) << c.what << ": " << log.toStdString();
    // The poll stopped.
    tick(3 * update_progress::kQueryMs);
    EXPECT_EQ(dataQueries().size() - before, static_cast<size_t>(c.pollsBeforeError)) << c.what;
    EXPECT_NE(window()->findChild<QWidget*>("downloadErrorRetry"), nullptr) << c.what;
  }
}

TEST_F(UpdateFlow, AnEmptyDownloadIsAnError) {
  QString log = logOf([&] { startDownload(url("/empty.dmg")); });
  ASSERT_TRUE(waitUntil([&] {
    log += logOf([&] { tick(update_progress::kQueryMs); });
    return errorShown();
  }));
  EXPECT_TRUE(log.contains("Download new version error: The download file size is 0.")) << log.toStdString();
  EXPECT_EQ(commands("remove-downloader"), std::vector<std::string>{"1"});
  // Retry starts over at the verification, with the same release.
  auto* retry = window()->findChild<QAbstractButton*>("downloadErrorRetry");
  ASSERT_NE(retry, nullptr);
  retry->click();
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return commands("download-new-version").size() == 2;
  }));
  int verifications = 0;
  for (const auto& j : core::journalOf("main_get_common"))
    verifications += j.args["key"] == "verified-download-url-" + url("/empty.dmg") ? 1 : 0;
  EXPECT_EQ(verifications, 2);
  EXPECT_FALSE(errorShown());
}

TEST_F(UpdateFlow, FinishedBelowTheTotalKeepsPolling) {
  const std::string shortOf = R"({"total_size":100,"downloaded_size":40,"finished":true,"error":null})";
  core::scriptDownloadData({shortOf, shortOf});
  startDownload(url());
  tick(update_progress::kQueryMs);
  tick(update_progress::kQueryMs);
  ASSERT_NE(view(), nullptr);
  EXPECT_EQ(view()->totalSize(), 100);
  EXPECT_DOUBLE_EQ(view()->value(), 0.4);
  window()->resize(800, 600);
  QTest::qWait(20);
  save("update-download");
  EXPECT_TRUE(commands("remove-downloader").empty());
  // The real download then ends it.
  ASSERT_TRUE(waitUntil([&] {
    tick(update_progress::kQueryMs);
    return view() == nullptr;
  }));
  EXPECT_FALSE(errorShown());
  EXPECT_NE(countDown(), nullptr);
}

TEST_F(UpdateFlow, CancelWaitsAtMostTenChecksForTheCoreToForget) {
  const std::string running = R"({"total_size":null,"downloaded_size":0,"finished":false,"error":null})";
  core::scriptDownloadData(std::vector<std::string>(30, running));
  startDownload(url());
  tick(update_progress::kQueryMs);
  const size_t polled = dataQueries().size();
  auto* cancel = window()->findChild<QAbstractButton*>("downloadCancel");
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  settle();
  EXPECT_EQ(commands("cancel-downloader"), std::vector<std::string>{"1"});
  for (int i = 1; i < update_progress::kCancelChecks; ++i) {
    tick(update_progress::kQueryMs);
    EXPECT_EQ(dataQueries("main_get_common").size(), static_cast<size_t>(i));
    EXPECT_NE(view(), nullptr) << i;
  }
  tick(update_progress::kQueryMs);
  EXPECT_EQ(dataQueries("main_get_common").size(), static_cast<size_t>(update_progress::kCancelChecks));
  settle();
  EXPECT_TRUE(dialogs().tags().empty());
  EXPECT_EQ(dataQueries().size(), polled);  // the poll stopped at once
}

TEST_F(UpdateFlow, CancelEndsEarlyOnceTheDownloaderIsGone) {
  core::scriptDownloadData({R"({"total_size":null,"downloaded_size":0,"finished":false,"error":null})"});
  startDownload(url());
  tick(update_progress::kQueryMs);
  window()->findChild<QAbstractButton*>("downloadCancel")->click();
  settle();
  tick(update_progress::kQueryMs);
  EXPECT_EQ(dataQueries("main_get_common").size(), 1u);  // "error:Downloader not found"
  EXPECT_TRUE(dialogs().tags().empty());
}

}  // namespace
