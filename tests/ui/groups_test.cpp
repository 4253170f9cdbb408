// The group model against the test API server on 127.0.0.1, over a real
// window engine and the stand-in core: the three paged lists with their
// query order, paging stop rules and strict reading, the selection and
// online flags across pulls, the cache through the core with the token
// digest, the reset after 401 and its epoch.
#include <QCryptographicHash>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "common/account_bindings.h"
#include "common/group_bindings.h"
#include "groups.h"
#include "models/group_model.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "support/api_server.h"

namespace core = stand_in::core;
using namespace ui;
using qexa_test::ApiServer;
using qexa_test::GroupServerList;
using Json = nlohmann::ordered_json;

namespace {

Json device(const std::string& id, const std::string& owner = "alice", const std::string& group = "") {
  return Json{{"id", id},
              {"info", {{"username", "u" + id}, {"device_name", "h" + id}, {"os", "Windows / 11"}}},
              {"status", 1},
              {"user", owner + "-guid"},
              {"user_name", owner},
              {"device_group_name", group},
              {"note", "n" + id}};
}
Json userJson(const std::string& name) { return Json{{"name", name}, {"display_name", name + " D"}, {"status", 1}}; }

class GroupsTest : public testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    api.addUser({.name = "alice", .password = "pw", .displayName = "Alice"});
    api.start();
    core::setStoredOption(core::Store::Global, "api-server", api.url());
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    engine = std::make_unique<AppEngine>(host, QStringList{}, bridge::processSymbolLookup(), [](const std::string&) {});
    ASSERT_TRUE(wait([&] { return startTask.has_value() ? startTask->isReady() : (startTask.emplace(engine->start()), false); }));
    bindModel();
    user().bind(common::engineUserCalls(*engine));
    token = api.issueToken("alice");
    core::setStoredOption(core::Store::Local, "access_token", token);
    user().userName.set("alice");
  }
  void TearDown() override {
    api.stop();
    EXPECT_TRUE(wait([&] { return groups().pendingWork() == 0 && user().pendingWork() == 0; }));
    core::flush();
    bridge_test::waitUntil([] { return false; }, 30);
    engine.reset();
    core::reset();
  }
  void bindModel() {
    auto calls = common::engineGroupCalls(*engine);
    calls.log = [this](const QString& l) { logs.push_back(l); };
    groups().bind(std::move(calls));
  }

  GroupModel& groups() { return *FFI::global(*engine)->groupModel; }
  UserModel& user() { return *FFI::global(*engine)->userModel; }
  void withLists(const std::function<void(qexa_test::GroupServerState&)>& f) {
    api.withState([&](ApiServer::State& s) { f(s.groups); });
  }

  bool wait(const std::function<bool()>& pred, int timeoutMs = bridge_test::kEventWaitMs) { return bridge_test::waitUntil(pred, timeoutMs); }
  void pull(bool force = true) {
    auto t = groups().pull(force);
    ASSERT_TRUE(wait([&] { return t.isReady(); }));
  }
  std::vector<std::string> queriesOf(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : api.journalOf(path)) out.push_back(r.rawQuery);
    return out;
  }
  std::vector<QString> userNames() {
    std::vector<QString> out;
    for (const auto& u : groups().users) out.push_back(u.name);
    return out;
  }
  std::vector<QString> deviceIds() {
    std::vector<QString> out;
    for (const auto& p : *groups().peers) out.push_back(p->id);
    return out;
  }
  static std::string sha256(const std::string& s) {
    return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Sha256).toHex().toStdString();
  }

  ApiServer api;
  bridge_test::FakeHost host;
  std::unique_ptr<AppEngine> engine;
  std::optional<QCoro::Task<>> startTask;
  std::vector<QString> logs;
  std::string token;
};

TEST_F(GroupsTest, PullsTheThreeListsPageByPageInQueryOrderAndCachesThemUnderTheTokenDigest) {
  withLists([](qexa_test::GroupServerState& s) {
    s.deviceGroups.items = {Json{{"name", "zeta"}}, Json{{"name", "Alpha"}}, Json{{"name", "beta"}}};
    s.users.items = {userJson("bob"), userJson("carol"), userJson("alice")};
    for (int i = 0; i < 250; ++i) s.devices.items.push_back(device(fmt::format("d{}", i)));
    // Listed again on page 2: held once, where first listed, with the later data.
    s.devices.items[150] = device("d5", "bob", "zeta");
  });
  int notified = 0;
  groups().addPeerUpdateListener([&] { ++notified; });
  pull();
  EXPECT_EQ(groups().loadError.get(), "");
  EXPECT_TRUE(groups().pulledOnce);
  EXPECT_FALSE(groups().isLoading.get());
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(queriesOf("/api/device-group/accessible"), std::vector<std::string>{"current=1&pageSize=100"});
  EXPECT_EQ(queriesOf("/api/users"), std::vector<std::string>{"current=1&pageSize=100&accessible=&status=1"});
  EXPECT_EQ(queriesOf("/api/peers"),
            (std::vector<std::string>{"current=1&pageSize=100&accessible=&status=1",
                                      "current=2&pageSize=100&accessible=&status=1",
                                      "current=3&pageSize=100&accessible=&status=1"}));
  for (const auto& r : api.journal()) EXPECT_EQ(r.header("Authorization"), "Bearer " + token) << r.path;

  ASSERT_EQ(groups().deviceGroups.size(), 3u);
  EXPECT_EQ(groups().deviceGroups[0].name, "Alpha");  // code-unit order
  EXPECT_EQ(groups().deviceGroups[2].name, "zeta");
  EXPECT_EQ(userNames(), (std::vector<QString>{"alice", "bob", "carol"}));
  ASSERT_EQ(groups().peers->size(), 249u);
  const Peer& d5 = *(*groups().peers)[5];
  EXPECT_EQ(d5.id, "d5");
  EXPECT_EQ(d5.loginName, "bob");
  EXPECT_EQ(d5.deviceGroupName, "zeta");
  EXPECT_EQ(d5.username, "ud5");
  EXPECT_EQ(d5.hostname, "hd5");
  EXPECT_EQ(d5.platform, "Windows");
  EXPECT_EQ(d5.note, "nd5");
  // The group tab's list reloads on the end-of-pull event.
  EXPECT_TRUE(wait([&] { return groups().peersModel->peers->size() == 249u; }));

  // The cache: the token only as its digest, the lists in their cache forms.
  ASSERT_TRUE(wait([] { return !core::groupCache().empty(); }));
  const std::string cache = core::groupCache();
  EXPECT_EQ(cache.find(token), std::string::npos);
  const Json j = Json::parse(cache);
  EXPECT_EQ(j["access_token"], sha256(token));
  EXPECT_EQ(j["device_groups"][0].dump(), R"({"name":"Alpha"})");
  EXPECT_EQ(j["users"][0].dump(), R"({"name":"alice","display_name":"alice D"})");
  EXPECT_EQ(j["peers"][5].dump(),
            R"({"id":"d5","username":"ud5","hostname":"hd5","platform":"Windows","login_name":"bob","device_group_name":"zeta"})");

  // Unforced after a finished pull: nothing is asked.
  const size_t asked = api.journal().size();
  pull(false);
  EXPECT_EQ(api.journal().size(), asked);
}

TEST(GroupRecords, DevicePlatformsAndStrictFields) {
  const std::pair<Json, const char*> platforms[] = {
      {Json(), ""},           {"Windows / 10", "Windows"}, {"linux", "Linux"},     {"MacOS / 14", "Mac OS"},
      {"android", "Android"}, {"Ubuntu Linux 22", "Linux"}, {"FreeBSD", ""},        {"", ""},
  };
  for (const auto& [os, want] : platforms) EXPECT_EQ(PeerPayload::platformOf(os), want) << os.dump();
  // A record with a value of another type fails; null reads as empty.
  EXPECT_THROW(PeerPayload::fromJson(Json{{"id", 5}}), std::invalid_argument);
  EXPECT_THROW(PeerPayload::fromJson(Json{{"id", "x"}, {"status", "on"}}), std::invalid_argument);
  EXPECT_THROW(PeerPayload::fromJson(Json{{"id", "x"}, {"note", true}}), std::invalid_argument);
  const PeerPayload p = PeerPayload::fromJson(Json{{"id", "x"}, {"info", "not a map"}, {"note", nullptr}, {"status", nullptr}});
  EXPECT_EQ(p.toPeer().id, "x");
  EXPECT_EQ(p.toPeer().platform, "");
}

TEST_F(GroupsTest, StopRulesAndFailuresOfEachList) {
  struct Case {
    const char* name;
    std::function<void(qexa_test::GroupServerState&)> setUp;
    std::vector<QString> devices;  // after the pull (the previous ones when it failed)
    size_t deviceRequests;
    const char* error;   // the load error
    const char* logged;  // a log line that must be there
  };
  const std::vector<QString> before{"keep"};
  const Case cases[] = {
      {"no total adds nothing and succeeds",
       [](auto& s) { s.devices.pageBodies[1] = {200, R"({"data":[{"id":"a"}]})"}; }, {}, 1, "", ""},
      {"a total of 0 ends after the first page",
       [](auto& s) { s.devices.items = {device("a")}; s.devices.total = 0; }, {"a"}, 1, "", ""},
      {"an empty page ends the paging whatever the total",
       [](auto& s) { s.devices.items = {device("a")}; s.devices.total = 1000000; }, {"a"}, 2, "", ""},
      {"a field of the wrong type fails the list",
       [](auto& s) { s.devices.pageBodies[1] = {200, R"({"total":1,"data":[{"id":"a","note":7}]})"}; }, before, 1,
       "pull_group_failed_tip: page 1: \"note\" is not a text", "get accessible peers: page 1:"},
      {"data that is not a list",
       [](auto& s) { s.devices.pageBodies[1] = {200, R"({"total":1,"data":{"id":"a"}})"}; }, before, 1,
       "pull_group_failed_tip: page 1: \"data\" is not a list", ""},
      {"users of an old server", [](auto& s) { s.users.pageBodies[1] = {403, R"({"error":"Admin required!"})"}; },
       before, 0, "pull_group_failed_tip: upgrade_api_server_for_users_tip",
       "get accessible users: "},
      {"a short body that is no JSON", [](auto& s) { s.devices.pageBodies[1] = {502, "Bad gateway"}; }, before, 1,
       "pull_group_failed_tip: HTTP 502, Bad gateway", ""},
      {"an empty body", [](auto& s) { s.users.pageBodies[1] = {502, ""}; }, before, 0,
       "pull_group_failed_tip: HTTP 502, the reply is not JSON (at byte 1)", ""},
      {"a long body with status 200", [](auto& s) { s.devices.pageBodies[1] = {200, std::string(128, 'x')}; }, before, 1,
       "pull_group_failed_tip: the reply is not JSON (at byte 1)", ""},
      {"an error with status 200", [](auto& s) { s.devices.pageBodies[1] = {200, R"({"error":"Busy"})"}; }, before, 1,
       "pull_group_failed_tip: Busy", ""},
      {"a failing device-group list only logs",
       [](auto& s) { s.deviceGroups.pageBodies[1] = {500, "oops"}; s.devices.items = {device("a")}; }, {"a"}, 1, "",
       "get accessible device groups: HTTP 500, oops"},
      {"a disabled user empties the lists", [](auto& s) { s.devices.pageBodies[1] = {200, R"({"error":"User Disabled"})"}; },
       {}, 1, "pull_group_failed_tip: User Disabled", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    withLists([](auto& s) { s = {}; });
    auto kept = std::make_shared<Peer>();
    kept->id = "keep";
    groups().peers = std::make_shared<PeerList>(PeerList{kept});
    withLists(c.setUp);
    logs.clear();
    const size_t asked = api.journalOf("/api/peers").size();
    pull();
    EXPECT_EQ(deviceIds(), c.devices);
    EXPECT_EQ(api.journalOf("/api/peers").size() - asked, c.deviceRequests);
    EXPECT_EQ(groups().loadError.get(), QString(c.error));
    if (*c.logged) {
      EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const QString& l) { return l.startsWith(c.logged); }));
    }
  }
}

TEST_F(GroupsTest, SelectionAndOnlineFlagsAcrossPulls) {
  withLists([](auto& s) {
    s.deviceGroups.items = {Json{{"name", "ops"}}};
    s.users.items = {userJson("alice"), userJson("bob")};
    s.devices.items = {device("a"), device("b")};
  });
  pull();
  (*groups().peers)[1]->online = true;
  groups().selectedAccessibleItemName.set("ops");
  pull();
  EXPECT_EQ(groups().selectedAccessibleItemName.get(), "ops");  // the group still exists
  EXPECT_FALSE((*groups().peers)[0]->online);
  EXPECT_TRUE((*groups().peers)[1]->online);  // same id, still online

  groups().selectedAccessibleItemName.set("bob");
  withLists([](auto& s) { s.users.items = {userJson("alice")}; });
  pull();
  EXPECT_EQ(groups().selectedAccessibleItemName.get(), "");  // the user is gone
}

TEST_F(GroupsTest, TheCacheFillsTheListsOnceForTheSameTokenOnly) {
  const auto cacheFor = [](const std::string& tokenText) {
    return Json{{"access_token", sha256(tokenText)},
                {"device_groups", {{{"name", "ops"}}}},
                {"users", {{{"name", "bob"}, {"display_name", "Bob"}}}},
                {"peers",
                 {{{"id", "c1"}, {"username", "u"}, {"hostname", "h"}, {"platform", "Linux"}, {"login_name", "bob"},
                   {"device_group_name", "ops"}}}}}
        .dump();
  };
  // Another token's cache is ignored.
  core::setGroupCache(cacheFor("someone else"));
  auto other = groups().loadCache();
  ASSERT_TRUE(wait([&] { return other.isReady(); }));
  EXPECT_TRUE(groups().peers->empty());

  // Tried once per process: a second load does nothing even with a good cache.
  core::setGroupCache(cacheFor(token));
  auto again = groups().loadCache();
  ASSERT_TRUE(wait([&] { return again.isReady(); }));
  EXPECT_TRUE(groups().peers->empty());

  // A fresh model (a new process) reads it, login names included.
  FFI::global(*engine)->groupModel = std::make_unique<GroupModel>();
  bindModel();
  int notified = 0;
  groups().addPeerUpdateListener([&] { ++notified; });
  auto load = groups().loadCache();
  ASSERT_TRUE(wait([&] { return load.isReady(); }));
  EXPECT_TRUE(groups().cacheLoadTried);
  ASSERT_EQ(deviceIds(), std::vector<QString>{"c1"});
  EXPECT_EQ((*groups().peers)[0]->loginName, "bob");
  EXPECT_EQ((*groups().peers)[0]->deviceGroupName, "ops");
  EXPECT_EQ(userNames(), std::vector<QString>{"bob"});
  ASSERT_EQ(groups().deviceGroups.size(), 1u);
  EXPECT_EQ(notified, 1);

  // Once a pull has finished, a new model does not read the cache.
  FFI::global(*engine)->groupModel = std::make_unique<GroupModel>();
  bindModel();
  pull();
  auto late = groups().loadCache();
  ASSERT_TRUE(wait([&] { return late.isReady(); }));
  EXPECT_FALSE(groups().cacheLoadTried);
}

TEST_F(GroupsTest, A401SignsOutAndClearsWhileAResetDropsALatePull) {
  withLists([](auto& s) {
    s.users.items = {userJson("alice")};
    s.devices.items = {device("a")};
  });
  pull();
  ASSERT_EQ(deviceIds(), std::vector<QString>{"a"});
  ASSERT_TRUE(wait([] { return !core::groupCache().empty(); }));

  // A reset while the device page is on its way: the late page is dropped
  // and a pull can start at once.
  api.setFault("/api/peers", {.delayMs = 300});
  auto slow = groups().pull();
  ASSERT_TRUE(wait([&] { return api.journalOf("/api/peers").size() == 2u; }));
  auto second = groups().pull();  // a pull while one runs does nothing
  ASSERT_TRUE(wait([&] { return second.isReady(); }));
  EXPECT_EQ(api.journalOf("/api/users").size(), 2u);
  auto reset = groups().reset();
  ASSERT_TRUE(wait([&] { return slow.isReady() && reset.isReady(); }));
  EXPECT_TRUE(groups().peers->empty());
  EXPECT_FALSE(groups().pulledOnce);
  EXPECT_TRUE(core::groupCache().empty());
  api.clearFaults();

  // A 401: signed out, the lists and the stored cache gone.
  pull();
  ASSERT_EQ(deviceIds(), std::vector<QString>{"a"});
  api.withState([](ApiServer::State& s) { s.tokens.clear(); });
  pull();
  ASSERT_TRUE(wait([&] { return user().userName.get().isEmpty() && user().pendingWork() == 0; }));
  EXPECT_TRUE(groups().peers->empty());
  EXPECT_TRUE(groups().users.empty());
  EXPECT_TRUE(core::groupCache().empty());
  EXPECT_EQ(core::storedOption(core::Store::Local, "access_token").value_or(""), "");
}

TEST_F(GroupsTest, SigningInPullsTheGroupsThroughTheUserModel) {
  withLists([](auto& s) {
    s.users.items = {userJson("alice")};
    s.devices.items = {device("a")};
  });
  auto update = user().updateOtherModels();
  ASSERT_TRUE(wait([&] { return update.isReady() && groups().pulledOnce && groups().pendingWork() == 0; }));
  EXPECT_EQ(deviceIds(), std::vector<QString>{"a"});
  auto reset = user().reset(true);
  ASSERT_TRUE(wait([&] { return reset.isReady() && groups().peers->empty(); }));
}

}  // namespace
