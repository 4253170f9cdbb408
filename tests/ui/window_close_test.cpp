// Closing the connection-manager window ("--cm") through the stand-in host
// and core: every connection is closed and the window-wide container too,
// and only then is the host asked to end the process; a close that fails
// keeps the window and the process.
#include <QEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "models/server_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using nlohmann::json;

namespace {

json clientJson(int id) {
  return json{{"id", id},           {"authorized", true},  {"is_file_transfer", false}, {"is_view_camera", false},
              {"is_terminal", false}, {"port_forward", ""}, {"name", "peer" + std::to_string(id)}, {"avatar", ""},
              {"peer_id", std::to_string(100 + id)}, {"keyboard", true}, {"clipboard", true}, {"audio", false},
              {"file", true},         {"restart", false},    {"recording", false},        {"block_input", false},
              {"privacy_mode", false}, {"disconnected", false}, {"from_switch", false},   {"in_voice_call", false},
              {"incoming_voice_call", false}};
}

class CmClose : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  }
  void TearDown() override {
    if (ffi()) ffi()->serverModel->stopPoll();
    core::flush();
    QTest::qWait(20);
    core::reset();
  }
  void start(int clients) {
    json list = json::array();
    for (int i = 1; i <= clients; ++i) list.push_back(clientJson(i));
    core::setCmClients(list);
    host.createMain({"--cm"});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    ASSERT_TRUE(waitUntil([&] { return ffi()->serverModel->tabController.length() == clients; }));
    // The window shows once the core's hide setting is read, which may come after the list.
    ASSERT_TRUE(waitUntil([&] { return window() != nullptr && window()->isVisible(); }));
    // What the core had been asked to close when the host was asked to end.
    QObject::connect(&host, &stand_in::Host::terminateRequested, [this] { closedAtTerminate = closed(); });
  }
  ui::AppEngine* engine() { return dynamic_cast<ui::AppEngine*>(host.engine(0)); }
  std::shared_ptr<ui::FFI> ffi() { return engine() ? ui::FFI::global(*engine()) : nullptr; }
  QWidget* window() { return engine()->shell().window(); }
  std::vector<int> closed() {
    std::vector<int> out;
    for (const auto& c : core::journalOf("cm_close_connection")) out.push_back(c.args["connId"].get<int>());
    return out;
  }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
  std::optional<std::vector<int>> closedAtTerminate;
};

TEST_F(CmClose, WithoutClientsTheContainerClosesAndTheProcessEnds) {
  start(0);
  window()->close();
  ASSERT_TRUE(waitUntil([&] { return host.terminated(); }));
  EXPECT_EQ(core::journalOf("session_close").size(), 1u);  // the window-wide container
  EXPECT_TRUE(closed().empty());
}

TEST_F(CmClose, ThreeClientsAreClosedBeforeTheProcessEnds) {
  start(3);
  window()->close();
  ASSERT_TRUE(waitUntil([&] { return closedAtTerminate.has_value(); }));
  EXPECT_EQ(*closedAtTerminate, (std::vector<int>{1, 2, 3}));
}

TEST_F(CmClose, CloseAllEmptiesTheListAndTheTabsWithoutTheRemovalHook) {
  start(3);
  auto& server = *ffi()->serverModel;
  int removals = 0;
  server.tabController.onRemoved = [&](int, const QString&) { ++removals; };
  // The window is not closed (the periodic poll may still hide it, as it
  // does any window left without clients).
  struct CloseSpy : QObject {
    bool closed = false;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Close) closed = true;
      return false;
    }
  } spy;
  window()->installEventFilter(&spy);
  ASSERT_TRUE(bridge_test::run(server.closeAll()));
  EXPECT_EQ(closed(), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(server.clients.empty());
  EXPECT_EQ(server.tabController.length(), 0);
  EXPECT_EQ(removals, 0);  // with it, the last removal would close the window again
  EXPECT_FALSE(spy.closed);
}

TEST_F(CmClose, AFailedCloseKeepsTheWindowAndTheProcess) {
  start(2);
  core::scriptAsync("cm_close_connection", {core::replyError("closing", "the connection is busy")});
  testing::internal::CaptureStderr();
  window()->close();
  QTest::qWait(100);
  core::flush();
  QTest::qWait(100);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(host.terminated());
  EXPECT_TRUE(window()->isVisible());
  EXPECT_EQ(ffi()->serverModel->clients.size(), 2u);  // they may still be open
  EXPECT_NE(log.find("Failed to close the connection-manager window"), std::string::npos) << log;
  // A later close that succeeds ends the process.
  core::scriptAsync("cm_close_connection", {core::replyOk(core::null())});
  window()->close();
  ASSERT_TRUE(waitUntil([&] { return host.terminated(); }));
}

}  // namespace
