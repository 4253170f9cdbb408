// What the stand-in core remembers of a peer: the file-transfer window of a
// peer starts in the folders its last window for that peer showed, both in
// the same run and, from the peers' files, in the next one; another peer
// starts at home.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "desktop/pages/file_manager_page.h"
#include "desktop/pages/session_tab_page.h"
#include "files.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "option_stores.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;

namespace {

bool opened(QCoro::Task<bool> task) {
  return waitUntil([&] { return task.isReady(); }) && task.isReady();
}

class PeerMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    ASSERT_TRUE(tmp.isValid());
    local = tmp.path() + "/local";
    remote = tmp.path() + "/remote";
    for (const auto& d : {local + "/sub", remote + "/sub"}) QDir().mkpath(d);
    memory = (tmp.path() + "/memory").toStdString();
    core::setFileRoots("/", remote.toStdString());
    core::enablePeerMemory(memory);
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
  }
  void TearDown() override {
    core::waitForFileWork();
    core::flush();
    QTest::qWait(50);
    core::reset();
  }
  ui::FileManagerPage* page(int64_t window) {
    auto* e = dynamic_cast<ui::AppEngine*>(host.engine(window));
    auto* w = e && e->started() ? e->shell().sessionWindow() : nullptr;
    return w ? qobject_cast<ui::FileManagerPage*>(w->pageAt(0)) : nullptr;
  }
  // A file-transfer window for the peer, once both panes list a folder.
  int64_t open(const char* peer) {
    const int64_t window = host.createWindow(QString(R"({"type":2,"id":"%1"})").arg(peer));
    EXPECT_TRUE(waitUntil([&] {
      auto* p = page(window);
      return p && !p->localView()->controller().directory().path.isEmpty() &&
             !p->remoteView()->controller().directory().path.isEmpty();
    }));
    return window;
  }
  std::pair<QString, QString> folders(int64_t window) {
    auto* p = page(window);
    return {p->localView()->controller().directory().path, p->remoteView()->controller().directory().path};
  }
  void closeAndWait(int64_t window) {
    const size_t before = core::journalOf("session_peer_option").size();
    host.engine(window)->hostedWindow()->close();
    // Each pane stores its folder and its hidden-files flag as it closes.
    ASSERT_TRUE(waitUntil([&] { return core::journalOf("session_peer_option").size() >= before + 4; }));
    core::flush();
  }

  QTemporaryDir tmp;
  QString local, remote;
  std::filesystem::path memory;
  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

TEST_F(PeerMemory, AWindowForThePeerStartsInTheFoldersItsLastWindowShowed) {
  const int64_t first = open("5");
  auto* p = page(first);
  ASSERT_TRUE(opened(p->localView()->controller().openDirectory(local + "/sub")));
  ASSERT_TRUE(opened(p->remoteView()->controller().openDirectory(remote + "/sub")));
  closeAndWait(first);

  const int64_t again = open("5");
  EXPECT_EQ(folders(again), std::make_pair(local + "/sub", remote + "/sub"));
  const int64_t other = open("6");
  EXPECT_NE(folders(other).first, local + "/sub");
  EXPECT_EQ(folders(other).second, remote);
  // The peer's file holds them for the next run.
  EXPECT_TRUE(std::filesystem::exists(memory / "5.json"));
}

TEST_F(PeerMemory, TheNextRunRemembersThePeersFolders) {
  const int64_t first = open("5");
  auto* p = page(first);
  ASSERT_TRUE(opened(p->localView()->controller().openDirectory(local + "/sub")));
  ASSERT_TRUE(opened(p->remoteView()->controller().openDirectory(remote + "/sub")));
  closeAndWait(first);
  // A new run: the core forgets what it held in memory and reads the files.
  core::reset();
  core::setFileRoots("/", remote.toStdString());
  core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  core::enablePeerMemory(memory);
  const int64_t again = open("5");
  EXPECT_EQ(folders(again), std::make_pair(local + "/sub", remote + "/sub"));
}

}  // namespace
