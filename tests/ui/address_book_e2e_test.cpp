// kelvoran-host end to end under Xvfb, signed in against the test API
// server: the address-book tab shows the book's peers beside its tag
// panel and the accessible-devices tab the group's devices, for a server
// with personal books and for one with the single legacy book. The tabs'
// screenshots go to the build's screenshots folder for people to look at.
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "support/api_server.h"

namespace {

using Json = nlohmann::ordered_json;
using qexa_test::ApiServer;

Json peerJson(const std::string& id, const std::string& alias, const std::string& host, std::vector<std::string> tags) {
  return Json{{"id", id}, {"username", "ann"}, {"hostname", host}, {"platform", "Linux"},
              {"alias", alias}, {"tags", tags}, {"hash", ""}};
}

// The machine's own data is nested under "info", unlike the flat peer record above. "Lab" is the
// device group that the first test puts in the server's group list.
Json device(const std::string& id, const std::string& host, const std::string& os) {
  return Json{{"id", id},
              {"info", {{"username", "ben"}, {"device_name", host}, {"os", os}}},
              {"status", 1},
              {"user", "alice-guid"},
              {"user_name", "alice"},
              {"device_group_name", "Lab"}};
}

struct HostRun {
  int exitCode = -1;
  QString err;
};

// Wipes the folder first, so a picture left by an earlier run cannot satisfy the image checks
// afterwards. The token goes in as a local option, so no login step is needed; tabs is a
// comma-separated list, and "3,4" gives tab-3.png and tab-4.png.
HostRun runHost(ApiServer& api, const std::string& token, const QString& tabs, const QString& dir) {
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  QProcess program;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X11 and D-Bus libraries keep allocations to the end
  env.insert("QEXA_ENGLISH_TEXTS", "1");
  program.setProcessEnvironment(env);
  // The -a switch lets xvfb-run pick a free display number, so runs side by side do not collide.
  // An empty program path is ruled out beforehand by the fixture's skip.
  program.start(QStandardPaths::findExecutable("xvfb-run"),
                {"-a", "-s", "-screen 0 1600x1000x24", KELVORAN_HOST_PROGRAM, "--option",
                 QString::fromStdString("api-server=" + api.url()), "--local-option",
                 QString::fromStdString("access_token=" + token), "--peer-tab-shots", tabs, "--screenshot-dir", dir});
  HostRun r;
  // Two minutes is the limit for the whole run. After kill, the second wait lets the process end,
  // because its exit code means something only once it has finished.
  if (!program.waitForFinished(120000)) {
    program.kill();
    program.waitForFinished();
  }
  r.exitCode = program.exitCode();
  r.err = QString::fromLocal8Bit(program.readAllStandardError());
  return r;
}

class AddressBookProgram : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so on a machine without xvfb-run no server is started
    // and the test body does not run.
    if (QStandardPaths::findExecutable("xvfb-run").isEmpty()) GTEST_SKIP() << "xvfb-run is not installed";
    api.addUser({.name = "alice", .password = "alice-pw", .displayName = "Alice"});
    api.start();
    token = api.issueToken("alice");
  }
  ApiServer api;
  std::string token;
};

TEST_F(AddressBookProgram, SignedInTheAddressBookAndGroupTabsShowTheirPeers) {
  api.withState([](ApiServer::State& s) {
    auto& mine = s.ab.personal("alice");
    mine.tags = {{"work", 0xFF2196F3u}, {"home", 0xFF4CAF50u}};
    mine.peers = {peerJson("111222333", "Studio", "studio", {"work"}), peerJson("444555666", "", "den", {"home"}),
                  peerJson("777888999", "Office", "office", {"work", "home"})};
    s.ab.share("g-team", "Team", "bob", {{"alice", 1}});
    s.groups.deviceGroups.items = {Json{{"name", "Lab"}}};
    s.groups.users.items = {Json{{"name", "alice"}, {"display_name", "Alice"}, {"status", 1}}};
    s.groups.devices.items = {device("123123123", "lab-1", "Linux"), device("456456456", "lab-2", "Windows / 11")};
  });
  const QString dir = QDir(QStringLiteral(AB_SCREENSHOT_DIR)).filePath("books");
  const HostRun r = runHost(api, token, "3,4", dir);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  // The counts follow from the data above: three peers in the personal book, nothing added from
  // the shared Team book, and two devices. The journal checks at the end show that both lists were
  // asked for over HTTP.
  EXPECT_TRUE(r.err.contains("tab 3: 3 cards\n")) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("tab 4: 2 cards\n")) << r.err.toStdString();
  const QImage book(QDir(dir).filePath("tab-3.png")), group(QDir(dir).filePath("tab-4.png"));
  ASSERT_FALSE(book.isNull());
  ASSERT_FALSE(group.isNull());
  EXPECT_NE(book, group);
  EXPECT_FALSE(api.journalOf("/api/ab/peers").empty());
  EXPECT_FALSE(api.journalOf("/api/peers").empty());
}

TEST_F(AddressBookProgram, ALegacyServerShowsItsSingleBook) {
  api.withState([](ApiServer::State& s) {
    s.ab.legacy = true;
    // The value of "tag_colors" is a text that itself holds JSON, and the document around it is
    // stored as dumped text as well.
    const Json document{{"tags", {"lab"}},
                        {"peers", {peerJson("135792468", "Bench", "bench", {"lab"}), peerJson("246813579", "", "rack", {})}},
                        {"tag_colors", "{}"}};
    s.legacyAb.documents["alice"] = document.dump();
  });
  const QString dir = QDir(QStringLiteral(AB_SCREENSHOT_DIR)).filePath("legacy");
  const HostRun r = runHost(api, token, "3", dir);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("tab 3: 2 cards\n")) << r.err.toStdString();
  EXPECT_FALSE(QImage(QDir(dir).filePath("tab-3.png")).isNull());
  EXPECT_GE(api.gzippedReplies("/api/ab"), 1);
}

}  // namespace
