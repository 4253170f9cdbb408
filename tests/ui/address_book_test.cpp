// The address-book model against the test API server on 127.0.0.1, over a
// real window engine and the stand-in core: the list and book pulls with
// their paging stop rules and strict reading, edits with their reply
// rules, tags and colours, the cache through the core with the token
// digest, the reset after 401 and its epoch, the recent-session sync.
#include <QCryptographicHash>
#include <gtest/gtest.h>

#include "address_book.h"
#include "app_engine.h"
#include "base/scheduler.h"
#include "bridge_test_support.h"
#include "common/ab_bindings.h"
#include "common/account_bindings.h"
#include "common/common.h"
#include "models/ab_model.h"
#include "models/model.h"
#include "peers.h"
#include "stand_in_core.h"
#include "support/api_server.h"

namespace core = stand_in::core;
using namespace ui;
using qexa_test::AbServerBook;
using qexa_test::ApiFault;
using qexa_test::ApiRequest;
using qexa_test::ApiServer;
using Json = nlohmann::ordered_json;

namespace {

// Derives the other fields from the ID, so id "1" gives "u1", "h1" and "hash1", and tests can tell
// which peer a value came from. The ordered JSON type keeps this key order, which the tests
// comparing whole dumped peers rely on.
Json peerJson(const std::string& id, const std::string& alias = "", std::vector<std::string> tags = {}) {
  return Json{{"id", id}, {"username", "u" + id}, {"hostname", "h" + id}, {"platform", "Linux"},
              {"alias", alias}, {"tags", tags}, {"hash", "hash" + id}};
}

class AddressBookTest : public testing::Test {
 protected:
  void SetUp() override { startWith(false, "N"); }
  // The order matters. The server stops first so that no new reply arrives, then both models must
  // run out of pending work, then the core is flushed and the event loop runs another 30 ms for
  // late callbacks. Only after that does the engine go, and the core it talks to is reset last.
  void TearDown() override {
    api.stop();
    EXPECT_TRUE(wait([&] {
      // With a virtual clock, time stands still unless it is advanced, so work waiting on a delay
      // would never finish. Each poll therefore moves it by 100 ms; with the real scheduler clock
      // is null and nothing is needed.
      if (clock) clock->advance(100);
      return ab().pendingWork() == 0 && user().pendingWork() == 0;
    }));
    core::flush();
    bridge_test::waitUntil([] { return false; }, 30);
    engine.reset();
    core::reset();
  }

  // Brings up the server, the core and the engine in that order, because the options and the
  // scripted ID and UUID replies must be in place before the engine starts. uiHttpOnCore chooses
  // the HTTP route: "N" sends requests through Qt's client, the empty text through the core.
  void startWith(bool virtualClock, const char* uiHttpOnCore) {
    core::reset();
    api.addUser({.name = "alice", .password = "pw", .displayName = "Alice"});
    api.start();
    core::setStoredOption(core::Store::Global, "api-server", api.url());
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", uiHttpOnCore);
    core::scriptAsync("main_get_my_id", {core::replyOk(core::str("123456789"))});
    core::scriptAsync("main_get_uuid", {core::replyOk(core::str("uuid-1"))});
    engine = std::make_unique<AppEngine>(host, QStringList{}, bridge::processSymbolLookup(), [](const std::string&) {});
    if (virtualClock) {
      auto c = std::make_unique<VirtualScheduler>();
      // The engine takes ownership of the scheduler; the raw pointer is kept only so that tests
      // can advance it. It is installed before start, so that nothing is scheduled on the real
      // clock first.
      clock = c.get();
      engine->setScheduler(std::move(c));
    }
    // The first poll creates the start task and answers false, and later polls ask whether it is
    // ready. That way the start runs inside the waiting loop, and the task lives in the fixture
    // instead of in a temporary.
    ASSERT_TRUE(wait([&] { return startTask.has_value() ? startTask->isReady() : (startTask.emplace(engine->start()), false); }));
    // Takes the engine's real calls and replaces just the toasts and the log with recorders, so
    // requests, options and the cache still go through the engine while tests can compare the
    // exact messages shown.
    auto calls = common::engineAbCalls(*engine);
    calls.toastError = [this](const QString& t) { toasts.push_back(t); };
    calls.toastInfo = [this](const QString& t) { infos.push_back(t); };
    calls.toastSuccess = [this](const QString& t) { successes.push_back(t); };
    calls.log = [this](const QString& l) { logs.push_back(l); };
    ab().bind(std::move(calls));
    signIn();
  }

  AbModel& ab() { return *FFI::global(*engine)->abModel; }
  UserModel& user() { return *FFI::global(*engine)->userModel; }
  AbServerBook& personal() { return state().ab.personal("alice"); }
  ApiServer::State& state() { return *api.withState([](ApiServer::State& s) { return &s; }); }

  // Puts the signed-in state in place directly, without a login request: the server knows the
  // token, the core stores it and the user model has a name. No pull is started here, so tests can
  // set up the server's books first and count requests from zero.
  void signIn() {
    token = api.issueToken("alice");
    core::setStoredOption(core::Store::Local, "access_token", token);
    user().userName.set("alice");
  }

  // Advancing by 0 gives the virtual scheduler a chance to run what is already due without letting
  // time pass. Waiting here therefore never triggers a timer tick by itself; tests of the sync
  // timer depend on that.
  bool wait(const std::function<bool()>& pred, int timeoutMs = bridge_test::kEventWaitMs) {
    return bridge_test::waitUntil([&] {
      if (clock) clock->advance(0);
      return pred();
    }, timeoutMs);
  }
  // Only waits for the task, which stays with the caller and must live until it is ready. Use
  // result when the returned value matters.
  template <typename T>
  bool run(const QCoro::Task<T>& task) { return wait([&] { return task.isReady(); }); }
  // Runs a task to its end and hands back its value. On a timeout it gives a default value, so a
  // false or an empty optional from here can also mean a timeout, but then the expectation inside
  // has failed too.
  template <typename T>
  T result(QCoro::Task<T> task) {
    std::optional<T> out;
    // The lambda is kept in a named variable because a coroutine lambda reaches its captures
    // through the closure object, which must outlive the suspended coroutine.
    auto body = [&]() -> QCoro::Task<> { out = co_await std::move(task); };
    auto t = body();
    EXPECT_TRUE(run(t));
    return out.value_or(T{});
  }
  // A full pull, and the current book's pull that the list pull leaves running.
  void pullAll() {
    auto t = ab().pullAb(ForcePullAb::listAndCurrent);
    ASSERT_TRUE(run(t));
    // Both conditions are needed: the first covers the page requests of the selected book, the
    // second the work the model started without anyone holding its task, such as saving the cache.
    ASSERT_TRUE(wait([&] { return !ab().current()->pulling() && ab().pendingWork() == 0; }));
  }
  std::vector<std::string> queriesOf(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : api.journalOf(path)) out.push_back(r.query);
    return out;
  }
  std::vector<std::string> bodiesOf(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& r : api.journalOf(path)) out.push_back(r.body);
    return out;
  }
  // Gives the digest as 64 lower-case hex digits, the form in which the token appears in the
  // cache.
  static std::string sha256(const std::string& s) {
    return QCryptographicHash::hash(QByteArray::fromStdString(s), QCryptographicHash::Sha256).toHex().toStdString();
  }

  ApiServer api;
  bridge_test::FakeHost host;
  std::unique_ptr<AppEngine> engine;
  // Empty until the first poll of startWith; afterwards it keeps the engine's start coroutine
  // alive for the rest of the test.
  std::optional<QCoro::Task<>> startTask;
  // Not owned, and null when the test runs on the real scheduler.
  VirtualScheduler* clock = nullptr;
  std::vector<QString> toasts, infos, logs, successes;
  std::string token;
};

TEST_F(AddressBookTest, PullsPersonalAndSharedBooksPageByPageAndCachesThemUnderTheTokenDigest) {
  api.withState([](ApiServer::State& s) {
    auto& mine = s.ab.personal("alice");
    // With pages of 100, 250 peers need three requests: two full pages and one of 50. The query
    // list below pins exactly those three.
    for (int i = 0; i < 250; ++i) mine.peers.push_back(peerJson(std::to_string(i), "", {"work"}));
    mine.tags = {{"work", 0xFFFF0000u}};
    // The number beside "alice" is her access rule in the shared book. With 1 the book can only be
    // read, so Team is absent from the writable books, while 2 makes Ops writable.
    s.ab.share("g-team", "Team", "bob", {{"alice", 1}}).peers.push_back(peerJson("900"));
    s.ab.share("g-ops", "Ops", "bob", {{"alice", 2}}).info = Json{{"password", "ops-pw"}};
  });
  pullAll();
  EXPECT_EQ(ab().addressBookNames(), (QStringList{"My address book", "Team", "Ops"}));
  EXPECT_EQ(ab().addressBooksCanWrite(), (QStringList{"My address book", "Ops"}));
  EXPECT_EQ(ab().currentName, "My address book");
  EXPECT_TRUE(ab().current()->initialized);
  EXPECT_EQ(ab().currentAbPeers()->size(), 250u);
  EXPECT_EQ(ab().getCurrentAbTagColor("work"), 0xFFFF0000u);
  EXPECT_EQ(ab().abPullError(), "");
  EXPECT_EQ(queriesOf("/api/ab/peers"),
            (std::vector<std::string>{"ab=ab-alice&current=1&pageSize=100", "ab=ab-alice&current=2&pageSize=100",
                                      "ab=ab-alice&current=3&pageSize=100"}));
  const auto sent = api.journalOf("/api/ab/personal").at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Content-Length"), "0");
  // The address-book tab's list follows the current book.
  EXPECT_TRUE(wait([&] { return ab().peersModel->peers->size() == 250u; }));

  // The cache: personal books and the current one, the token only as its digest.
  ASSERT_TRUE(wait([] { return !core::abCache().empty(); }));
  // The stored text must not hold the bearer token in any place, so the whole text is searched
  // before the digest field is compared.
  const std::string cache = core::abCache();
  EXPECT_EQ(cache.find(token), std::string::npos);
  const Json j = Json::parse(cache);
  EXPECT_EQ(j["access_token"], sha256(token));
  ASSERT_EQ(j["ab_entries"].size(), 1u);
  EXPECT_EQ(j["ab_entries"][0]["guid"], "ab-alice");
  // Colours are cached as unsigned decimal numbers inside a text: 0xFFFF0000 is 65535 times 65536,
  // which is 4294901760. Read as a signed 32-bit value it would have become negative.
  EXPECT_EQ(j["ab_entries"][0]["tag_colors"], R"({"work":4294901760})");
  EXPECT_EQ(j["ab_entries"][0]["peers"][0].dump(),
            R"({"id":"0","username":"u0","hostname":"h0","platform":"Linux","alias":"","tags":["work"],"hash":"hash0"})");

  // A shared book is cached only while current, and without hashes.
  auto select = ab().setCurrentName("Ops");
  ASSERT_TRUE(run(select));
  EXPECT_EQ(ab().getdefaultSharedPassword(), QString("ops-pw"));
  // The cache already holds one entry from the first save, so waiting for non-empty text would
  // pass too early. Waiting for two entries makes sure the save after the switch to Ops has
  // happened.
  ASSERT_TRUE(wait([] { return Json::parse(core::abCache())["ab_entries"].size() == 2u; }));
  EXPECT_FALSE(Json::parse(core::abCache())["ab_entries"][1]["peers"].dump().contains("hash"));
}

// Feeds the peers request with scripted page bodies and checks four results for each case: how
// many pages were asked for, what the book then holds, whether it counts as read, and the error
// text.
TEST_F(AddressBookTest, PagingStopsOnEmptyDataAndFailsStrictlyOnMalformedPages) {
  struct Case {
    const char* name;
    std::map<int, std::string> pages;
    size_t requests;
    size_t peers;
    bool initialized;
    const char* error;  // part of the book's pull error
  };
  const std::string page1 = R"({"total":1000000000,"data":[{"id":"1","alias":"a"},{"id":"2"}]})";
  // In the first case the total promises a thousand million entries, so page 2 is asked for, then
  // page 3, whose empty list ends the pull: three requests and two peers. A page without a total
  // ends the pull after one request and its peer is not taken. Malformed second pages keep the two
  // peers of page 1 but leave the book uninitialized.
  const Case cases[] = {
      {"bogus total", {{1, page1}, {2, R"({"total":5,"data":[{"id":"1","alias":"b"}]})"}, {3, R"({"total":5,"data":[]})"}},
       3, 2, true, ""},
      {"no total", {{1, R"({"data":[{"id":"1"}]})"}}, 1, 0, true, ""},
      {"data not a list", {{1, page1}, {2, R"({"total":9,"data":{"id":"3"}})"}}, 2, 2, false, "\"data\" is not a list"},
      {"entry not an object", {{1, page1}, {2, R"({"total":9,"data":[7]})"}}, 2, 2, false, "a peer is not an object"},
      {"field of the wrong type", {{1, page1}, {2, R"({"total":9,"data":[{"id":"3","alias":5}]})"}}, 2, 2, false,
       "\"alias\" is not a text"},
      {"null body", {{1, "null"}}, 1, 0, false, "pull_ab_failed_tip: null"},
      {"error reply", {{1, R"({"error":"Book locked"})"}}, 1, 0, false, "pull_ab_failed_tip: Book locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.withState([&](ApiServer::State& s) {
      s.ab.peerPageBodies = c.pages;
      s.ab.personal("alice");
    });
    // All cases share one server and its journal keeps growing, so each case counts only the
    // requests made since this point.
    const size_t before = api.journalOf("/api/ab/peers").size();
    pullAll();
    EXPECT_EQ(api.journalOf("/api/ab/peers").size() - before, c.requests);
    EXPECT_EQ(ab().currentAbPeers()->size(), c.peers);
    EXPECT_EQ(ab().current()->initialized, c.initialized);
    EXPECT_TRUE(ab().current()->pullError.contains(c.error)) << ab().current()->pullError.toStdString();
    if (c.peers == 2) {  // a later page's values replace an ID in place
      // ID 1 appears on both pages of the first case. The later entry changes the alias from "a"
      // to "b" but not the position, so the order of the book stays that of first appearance.
      EXPECT_EQ(ab().currentAbPeers()->at(0)->id, "1");
      EXPECT_EQ(ab().currentAbPeers()->at(0)->alias, std::string(c.name) == "bogus total" ? "b" : "a");
    }
  }
}

// The answer to the personal-book request decides the mode: 404, or a 200 without a guid, means a
// server with the single legacy book. Other failures must not switch modes, since that would
// replace the user's books because of a passing server error.
TEST_F(AddressBookTest, ListRequestsChooseLegacyModeAndReportTheirFailures) {
  // 404 on the personal guid: the legacy book alone.
  api.withState([](ApiServer::State& s) { s.ab.legacy = true; });
  pullAll();
  EXPECT_TRUE(ab().legacyMode);
  EXPECT_EQ(ab().addressBookNames(), QStringList{"Legacy address book"});
  // Once the legacy mode is chosen, the list of shared books is not asked for at all.
  EXPECT_TRUE(api.journalOf("/api/ab/shared/profiles").empty());

  // 404 on the shared profiles: only the personal book, no error.
  api.withState([](ApiServer::State& s) {
    s.ab.legacy = false;
    s.ab.sharedUnsupported = true;
  });
  pullAll();
  EXPECT_FALSE(ab().legacyMode);
  EXPECT_EQ(ab().addressBookNames(), QStringList{"My address book"});
  EXPECT_EQ(ab().abPullError(), "");

  struct Case {
    const char* name;
    ApiFault fault;
    const char* error;
  };
  // With status 200 the message carries the reply's own text, while the 500 with an empty body has
  // no text to show and names the status and the parse position instead.
  const Case cases[] = {
      {"not JSON", {.body = ApiFault::Body::notJson}, "pull_ab_failed_tip: <html>Bad gateway</html>"},
      {"null", {.body = ApiFault::Body::jsonNull}, "pull_ab_failed_tip: null"},
      {"500 empty", {.status = 500, .body = ApiFault::Body::empty}, "pull_ab_failed_tip: HTTP 500, the reply is not JSON (at byte 1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is set on the personal-book path alone, and setting it again for the next case
    // replaces the one before.
    api.setFault("/api/ab/personal", c.fault);
    pullAll();
    EXPECT_EQ(ab().abPullError(), c.error);
    EXPECT_EQ(ab().addressBookNames(), QStringList{"My address book"});  // the list is kept
  }
  api.clearFaults();
  // 200 without "guid": legacy mode too.
  api.withState([](ApiServer::State& s) { s.ab.omitGuid = true; });
  pullAll();
  EXPECT_TRUE(ab().legacyMode);
  EXPECT_EQ(ab().addressBookNames(), QStringList{"Legacy address book"});
}

// Covers two ways in which the books vanish: an explicit reset with a request still under way, and
// a 401. In both, nothing that arrives afterwards may bring the old books back.
TEST_F(AddressBookTest, A401ResetsTheModelAndSignsOutWhileLatePullResultsAreDropped) {
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").peers.push_back(peerJson("1")); });
  pullAll();
  ASSERT_EQ(ab().currentAbPeers()->size(), 1u);

  // A reset while a book pull waits for its page: the late page is dropped.
  api.setFault("/api/ab/peers", {.delayMs = 300});
  auto pull = ab().pullAb(ForcePullAb::current);
  // The journal holds one peers request from the first pull, so a second entry means the delayed
  // request has reached the server. Resetting before that point would not test the late reply.
  ASSERT_TRUE(wait([&] { return api.journalOf("/api/ab/peers").size() == 2u; }));
  const uint64_t before = ab().epoch();
  auto reset = ab().reset();
  ASSERT_TRUE(run(pull));
  ASSERT_TRUE(run(reset));
  // The reset raises the epoch. A pull that began under the old number can see from this that its
  // page no longer belongs to the model.
  EXPECT_GT(ab().epoch(), before);
  EXPECT_TRUE(ab().addressbooks.empty());
  EXPECT_FALSE(ab().pulledOnce());
  api.clearFaults();

  // A 401 on the list: the user is signed out and the books are gone.
  pullAll();
  ASSERT_FALSE(ab().addressbooks.empty());
  // Dropping the server's tokens makes the one the client holds unknown, so the next request is
  // answered with 401.
  api.withState([](ApiServer::State& s) { s.tokens.clear(); });
  pullAll();
  ASSERT_TRUE(wait([&] { return user().userName.get().isEmpty() && user().pendingWork() == 0; }));
  EXPECT_TRUE(ab().addressbooks.empty());
  EXPECT_EQ(core::storedOption(core::Store::Local, "access_token").value_or(""), "");
  // With no books left, current() still returns an object: a placeholder of this name with an
  // empty peer list. Callers can therefore use it without a null check.
  EXPECT_EQ(ab().current()->name(), "dummpy");
  EXPECT_TRUE(ab().currentAbPeers()->empty());
}

// Exercises the reply readers and the JSON types directly, without a server or an engine.
TEST(AbReplyReaders, ActionRepliesAndJsonReadersGiveTheServersTextOrTheStatus) {
  struct Case {
    int status;
    const char* body;
    const char* error;
  };
  // An edit succeeded only if the reply has status 200 and an empty body, so even a plain "{}"
  // counts as an error and is shown as it is. A text under "error" wins over the status: 404 with
  // "gone" gives just "gone", while a null "error" falls back to the whole body.
  const Case cases[] = {
      {200, "", ""},
      {200, "{}", "{}"},
      {200, R"({"error":"x"})", "x"},
      {200, R"({"error":null})", R"({"error":null})"},
      {500, "", "HTTP 500"},
      {500, "oops", "HTTP 500, oops"},
      {404, R"({"error":"gone"})", "gone"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonDecodeActionResp(c.status, c.body), c.error) << c.status << " " << c.body;
  // Turns the outcome into one comparable text: "read" when the reader returned, else the text of
  // the exception it threw.
  const auto readError = [](const QByteArray& body, int status, bool list) {
    try {
      list ? jsonDecodeRespList(body, status) : jsonDecodeRespMap(body, status);
    } catch (const AbRequestError& e) {
      return e.text();
    }
    return QString("read");
  };
  EXPECT_EQ(readError("[1]", 200, true), "read");
  EXPECT_EQ(readError("[1]", 200, false), "[1]");
  EXPECT_EQ(readError("{}", 403, true), "HTTP 403, {}");
  EXPECT_EQ(readError(QByteArray(200, 'x'), 502, false), "HTTP 502, the reply is not JSON (at byte 1)");
  // Tag colours: 32-bit ARGB, never through a signed 32-bit value.
  EXPECT_EQ(AbTag::fromJson(Json::parse(R"({"name":"t","color":4294967295})")).color, 0xFFFFFFFFu);
  // The range is that of an unsigned 32-bit number: 4294967295 was accepted above, and one more is
  // refused, as are negative numbers and texts. The last entry has a good colour but a name that
  // is not a text.
  for (const char* bad : {R"({"color":-1})", R"({"color":4294967296})", R"({"color":"red"})", R"({"name":1,"color":1})"})
    EXPECT_THROW(AbTag::fromJson(Json::parse(bad)), std::invalid_argument) << bad;
  EXPECT_THROW(AbProfile::fromJson(Json::parse(R"({"rule":"2"})")), std::invalid_argument);
  EXPECT_THROW(AbProfile::fromJson(Json::parse(R"({"note":3})")), std::invalid_argument);
  EXPECT_EQ(AbProfile::fromJson(Json::parse(R"({"name":"n","rule":3,"info":{"a":1}})")).rule, 3);
  // The cache's own writer gives the JSON library's text, awkward characters included.
  AbModel model;
  AbCalls calls;
  // Answers "tok" for every key, which is enough for the cache writer to find an access token. It
  // must store tokenDigest of that text and not the text itself.
  calls.getLocalOption = [](const QString&) { return QString("tok"); };
  model.bind(std::move(calls));
  auto book = std::make_shared<Ab>(&model, AbProfile{"g\"1", "My address book", "", std::nullopt, 1}, true);
  // Collects what a hand-written JSON writer could get wrong: a quote, a backslash, newline and
  // tab, control characters without a short escape, letters of two and three UTF-8 bytes, and a
  // slash, which needs no escape.
  Peer odd = Peer::fromJson(Json{{"id", "1"}, {"alias", "a\"b\\c\n\t\x01\x1f\u00e9\u6f22/"}, {"tags", {"x", "y\r"}}});
  book->peers->push_back(std::make_shared<Peer>(odd));
  book->tags = {"x", "y\r"};
  // The tag "y" with its carriage return has no colour on purpose: the cache must list it among
  // the tags but give it no entry in "tag_colors".
  book->tagColors = {{"x", 0xFFFFFFFFu}};
  model.addressbooks.emplace_back("My address book", book);
  const Json expected{{"access_token", tokenDigest("tok").toStdString()},
                      {"ab_entries",
                       Json::array({Json{{"guid", "g\"1"},
                                         {"name", "My address book"},
                                         {"tags", {"x", "y\r"}},
                                         {"peers", Json::array({odd.toCustomJson(true)})},
                                         {"tag_colors", R"({"x":4294967295})"}}})}};
  // Compares whole texts, so key order and the style of escapes count as well as the values.
  EXPECT_EQ(model.encodeCache(), expected.dump());
  // A server's guid is one path segment, whatever it holds.
  EXPECT_EQ(Ab(nullptr, AbProfile{"../x/y?z#", "n", "", std::nullopt, 2}, false).guidPath(), "..%2Fx%2Fy%3Fz%23");
}

// The rule of the tag filter, checked in both modes for each pair. No selection shows every peer,
// and comparison is case-sensitive, so "A" does not match "a".
TEST(AbTagFilter, UntaggedAddsPeersWithoutTagsAndTheModeDecidesBetweenAllAndOne) {
  struct Case {
    QStringList selected, peer;
    bool any, all;  // shown in union mode, in intersection mode
  };
  // With "a" and "b" selected, a peer tagged only "a" shows in union mode but not in intersection
  // mode; order and extra tags of the peer do not matter. "Untagged" is no condition to be
  // combined: together with "a" it lets peers without tags through in both modes, while the others
  // are still judged by "a".
  const Case cases[] = {
      {{}, {"a"}, true, true},
      {{}, {}, true, true},
      {{"Untagged"}, {}, true, true},
      {{"Untagged"}, {"a"}, false, false},
      {{"a", "b"}, {"a"}, true, false},
      {{"a", "b"}, {"b", "a", "c"}, true, true},
      {{"a"}, {}, false, false},
      {{"Untagged", "a"}, {}, true, true},
      {{"Untagged", "a"}, {"a"}, true, true},
      {{"Untagged", "a"}, {"b"}, false, false},
      {{"A"}, {"a"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hitTag(c.selected, c.peer, false), c.any) << c.selected.join(",").toStdString() << " / " << c.peer.join(",").toStdString();
    EXPECT_EQ(hitTag(c.selected, c.peer, true), c.all) << c.selected.join(",").toStdString() << " / " << c.peer.join(",").toStdString();
  }
}

// Walks through the edits of a personal book, checking the exact request of each one. A request
// names the peer and only the field that changed, so other values on the server are left alone.
TEST_F(AddressBookTest, EditsSendTheirRequestsInOrderAndFollowTheReplyRules) {
  api.withState([](ApiServer::State& s) {
    s.ab.personal("alice").peers.push_back(peerJson("1"));
    s.ab.personal("alice").tags = {{"a", 1}};
    s.ab.share("g-ops", "Ops", "bob", {{"alice", 2}});
  });
  pullAll();
  const std::string update = "/api/ab/peer/update/ab-alice";

  EXPECT_TRUE(result(ab().changeAlias("Desk", "1")));
  EXPECT_TRUE(result(ab().changeNote("1", "note")));
  EXPECT_TRUE(result(ab().changeTagForPeers({"1"}, {"a"})));
  EXPECT_EQ(bodiesOf(update), (std::vector<std::string>{R"({"id":"1","alias":"Desk"})", R"({"id":"1","note":"note"})",
                                                        R"({"id":"1","tags":["a"]})"}));
  EXPECT_EQ(ab().find("1")->alias, "Desk");  // re-pulled quietly
  EXPECT_EQ(ab().getPeerNote("1"), "note");

  // Failures: a red toast with the reply's text, later requests not sent.
  struct Case {
    ApiFault fault;
    const char* toast;
  };
  // The third case has status 200, but its body is "null" and an edit's reply must be empty, so it
  // counts as a failure too.
  const Case cases[] = {
      {{.status = 500, .body = ApiFault::Body::empty}, "HTTP 500"},
      {{.status = 502, .body = ApiFault::Body::notJson}, "HTTP 502, <html>Bad gateway</html>"},
      {{.body = ApiFault::Body::jsonNull}, "null"},
  };
  for (const auto& c : cases) {
    api.setFault(update, c.fault);
    toasts.clear();
    const size_t before = api.journalOf(update).size();
    // Two peers are to be changed, one request each. The first fails, so the second is not sent:
    // the journal grows by one and there is a single toast.
    EXPECT_FALSE(result(ab().changeTagForPeers({"1", "2"}, {})));
    EXPECT_EQ(api.journalOf(update).size() - before, 1u);
    EXPECT_EQ(toasts, std::vector<QString>{c.toast});
  }
  api.clearFaults();
  toasts.clear();
  EXPECT_FALSE(result(ab().changeAlias("x", "nobody")));
  EXPECT_EQ(toasts, std::vector<QString>{"No such peer"});

  // Passwords: the personal book takes only hashes, shared books only passwords.
  EXPECT_FALSE(result(ab().changeSharedPassword("My address book", "1", "pw")));
  // Counted again here, after the failed requests, so that the next check sees only what the hash
  // edits add.
  const size_t updates = api.journalOf(update).size();
  EXPECT_TRUE(result(ab().changePersonalHashPassword("nobody", "h")));  // no such peer: nothing sent
  EXPECT_EQ(api.journalOf(update).size(), updates);
  EXPECT_TRUE(result(ab().changePersonalHashPassword("1", "h2")));
  EXPECT_EQ(bodiesOf(update).back(), R"({"id":"1","hash":"h2"})");

  EXPECT_TRUE(result(ab().deletePeers({"1"})));
  // A deletion names its peers as a JSON list in the body of one DELETE request, and the path
  // carries the book alone.
  EXPECT_EQ(bodiesOf("/api/ab/peer/ab-alice"), std::vector<std::string>{R"(["1"])"});
  EXPECT_EQ(api.journalOf("/api/ab/peer/ab-alice").at(0).method, "DELETE");
  EXPECT_TRUE(ab().currentAbPeers()->empty());
}

// Adds peers to both kinds of book. A personal book keeps a peer's hash and no password, a shared
// book the password and no hash; the return value is empty on success and the error text
// otherwise.
TEST_F(AddressBookTest, AddingPeersDropsTheSecretTheBookDoesNotKeepAndStopsAtTheFirstError) {
  api.withState([](ApiServer::State& s) {
    s.ab.personal("alice").tags = {{"a", 1}};
    s.ab.share("g-ops", "Ops", "bob", {{"alice", 3}}).peers.push_back(peerJson("5"));
  });
  pullAll();
  // This one record carries a hash, a password, a tag the book has and one it lacks, so sending it
  // to both books shows which fields each of them drops.
  Json full = peerJson("7", "Seven", {"a", "not-in-book"});
  full["password"] = "pw7";
  auto added = ab().addPeersTo({full}, "My address book");
  EXPECT_EQ(result(std::move(added)), std::nullopt);
  const auto sentMine = Json::parse(bodiesOf("/api/ab/peer/add/ab-alice").at(0));
  EXPECT_FALSE(sentMine.contains("password"));
  EXPECT_EQ(sentMine["hash"], "hash7");
  EXPECT_EQ(sentMine["tags"], Json::array({"a"}));  // only the book's tags

  // To the shared book: no hash; a first rejection stops the rest.
  api.setFault("/api/ab/peer/add/g-ops", {.status = 403, .body = ApiFault::Body::empty});
  // Two peers are handed over, but the 403 for the first ends the call, so the journal has one
  // request and peer 8 is never sent.
  auto rejected = ab().addPeersTo({full, peerJson("8")}, "Ops");
  EXPECT_EQ(result(std::move(rejected)), QString("HTTP 403"));
  ASSERT_EQ(api.journalOf("/api/ab/peer/add/g-ops").size(), 1u);
  const auto sentShared = Json::parse(api.journalOf("/api/ab/peer/add/g-ops")[0].body);
  EXPECT_FALSE(sentShared.contains("hash"));
  EXPECT_EQ(sentShared["password"], "pw7");
  api.clearFaults();

  // A peer the book holds is skipped; adding an ID already there is refused.
  auto again = ab().addPeersTo({peerJson("5")}, "Ops");
  // Skipping a known peer is no error and costs no request: the journal still holds only the
  // rejected one from before.
  EXPECT_EQ(result(std::move(again)), std::nullopt);
  EXPECT_EQ(api.journalOf("/api/ab/peer/add/g-ops").size(), 1u);
  // Peer 7 went into the personal book at the start of the test, and that book is still the
  // current one. Unlike addPeersTo, which skips a known peer silently, adding a single ID reports
  // it.
  EXPECT_EQ(result(ab().addIdToCurrent("7", "", "", {}, "")), QString("7 already exists in address book My address book"));
  EXPECT_EQ(result(ab().addIdToCurrent("9", "Nine", "", {"a"}, "n")), std::nullopt);
  // Empty values are left out of the request: the password given as an empty text has no key in
  // the body.
  EXPECT_EQ(bodiesOf("/api/ab/peer/add/ab-alice").back(), R"({"id":"9","alias":"Nine","tags":["a"],"note":"n"})");
  EXPECT_EQ(result(ab().addPeersTo({peerJson("1")}, "Nope")), QString("no such addressbook: Nope"));

  // Without a book of the current name: the placeholder.
  ab().currentName = "gone";
  // No book is called "gone", so the placeholder answers. The calls on it fail with a text or with
  // false instead of reaching a server.
  EXPECT_EQ(ab().current()->name(), "dummpy");
  EXPECT_EQ(result(ab().addIdToCurrent("10", "", "", {}, "")), QString("no such addressbook: gone"));
  EXPECT_EQ(result(ab().current()->addPeers({})), QString("dummpy"));
  EXPECT_FALSE(result(ab().deleteTag("a")));
  EXPECT_FALSE(result(ab().changeAlias("x", "7")));
}

// Follows tags through adding, recolouring, renaming and deleting, with the request and the local
// result of each step. The selection has to follow too, or the filter would go on using a name
// that no longer exists.
TEST_F(AddressBookTest, TagsKeepTheirArgbColoursAndRefuseTheirPseudoTagAndDuplicates) {
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").tags = {{"old", 0xFF00FF00u}}; });
  pullAll();
  const std::string add = "/api/ab/tag/add/ab-alice";
  // Three names go in but two requests go out: "Untagged" is dropped without making the call fail,
  // since it stands for peers without tags and can never be a tag of the book.
  EXPECT_TRUE(result(ab().addTags({"Untagged", "a", "b"})));
  const auto sent = bodiesOf(add);
  ASSERT_EQ(sent.size(), 2u);
  // The colour of a new tag is derived from its name together with the colours already in the
  // book, here just the one of "old". The test computes it the same way instead of writing down a
  // number.
  const uint32_t expectA = common::str2color2("a", {0xFF00FF00u});
  EXPECT_EQ(sent[0], R"({"name":"a","color":)" + std::to_string(expectA) + "}");
  EXPECT_EQ(ab().currentAbTags(), (QStringList{"old", "a", "b"}));
  EXPECT_EQ(ab().getCurrentAbTagColor("a"), expectA);

  EXPECT_TRUE(result(ab().setTagColor("a", 0xFFFFFFFFu)));
  EXPECT_EQ(bodiesOf("/api/ab/tag/update/ab-alice").at(0), R"({"name":"a","color":4294967295})");
  EXPECT_EQ(ab().getCurrentAbTagColor("a"), 0xFFFFFFFFu);
  // "Untagged" is in no book's tag list, yet it has a fixed colour of its own.
  EXPECT_EQ(ab().getCurrentAbTagColor("Untagged"), 0xFF0071FFu);

  EXPECT_FALSE(result(ab().renameTag("a", "old")));  // exists: nothing sent
  EXPECT_TRUE(api.journalOf("/api/ab/tag/rename/ab-alice").empty());
  EXPECT_EQ(toasts, std::vector<QString>{"Tag old already exists"});
  ab().setSelectedTags({"a", "old"});
  EXPECT_TRUE(result(ab().renameTag("a", "z")));
  EXPECT_EQ(bodiesOf("/api/ab/tag/rename/ab-alice").at(0), R"({"old":"a","new":"z"})");
  // The renamed tag keeps its place in the selection, so the user's filter still covers the same
  // peers.
  EXPECT_EQ(ab().selectedTags(), (QStringList{"z", "old"}));
  EXPECT_TRUE(result(ab().deleteTag("z")));
  EXPECT_EQ(bodiesOf("/api/ab/tag/ab-alice").at(0), R"(["z"])");
  EXPECT_EQ(ab().currentAbTags(), (QStringList{"old", "b"}));
}

TEST_F(AddressBookTest, CacheRoundTripsThroughTheCoreOnlyForTheSameToken) {
  api.withState([](ApiServer::State& s) {
    auto& mine = s.ab.personal("alice");
    mine.peers.push_back(peerJson("1", "One", {"t"}));
    mine.tags = {{"t", 0xFF123456u}};
    s.ab.share("g-ops", "Ops", "bob", {{"alice", 2}}).peers.push_back(peerJson("2"));
  });
  pullAll();
  ASSERT_TRUE(wait([] { return !core::abCache().empty(); }));
  // Kept as a copy because loading a cache clears the core's stored text, and the later steps need
  // it again.
  const std::string saved = core::abCache();

  // Loads the core's cache into a separate model bound to the same engine, as a new start of the
  // program would, and waits for the work that loading leaves behind.
  const auto loadInto = [&](AbModel& model) {
    auto calls = common::engineAbCalls(*engine);
    calls.log = [this](const QString& l) { logs.push_back(l); };
    model.bind(std::move(calls));
    auto t = model.loadCache();
    EXPECT_TRUE(run(t));
    EXPECT_TRUE(wait([&] { return model.pendingWork() == 0; }));
  };
  {
    // The remembered book becomes the current one.
    core::setStoredOption(core::Store::LocalUi, "current-ab-name", "My address book");
    AbModel fresh;
    loadInto(fresh);
    // Only the personal book was cached, because Ops was not the current book when the cache was
    // saved.
    EXPECT_EQ(fresh.addressBookNames(), QStringList{"My address book"});
    EXPECT_EQ(fresh.currentName, "My address book");
    // Cached peers can be shown, but the book does not count as read from the server, so a pull is
    // still due.
    EXPECT_FALSE(fresh.current()->initialized);
    EXPECT_EQ(fresh.currentAbPeers()->at(0)->alias, "One");
    EXPECT_EQ(fresh.currentAbPeers()->at(0)->hash, "hash1");
    EXPECT_EQ(fresh.getCurrentAbTagColor("t"), 0xFF123456u);
    EXPECT_TRUE(core::abCache().empty());  // the rebuild's reset clears the stored copy
  }
  // Another token, or a cache of the old form holding the token itself: ignored.
  const std::string oldForm = std::string(saved).replace(saved.find(sha256(token)), 64, token);
  for (const std::string* stored : {&saved, &oldForm}) {
    core::setAbCache(*stored);
    // Only the first round changes the signed-in token, so the saved digest no longer fits. In the
    // second round the token is the right one and the form of the stored field is wrong. The token
    // is put back after each round.
    if (stored == &saved) core::setStoredOption(core::Store::Local, "access_token", "other-token");
    AbModel fresh;
    loadInto(fresh);
    EXPECT_TRUE(fresh.addressbooks.empty());
    core::setStoredOption(core::Store::Local, "access_token", token);
  }
  // A pull that starts while the cache is read wins over the late cache.
  core::setAbCache(saved);
  // The server's book is emptied while the cache still holds peer "One", so the final peer list
  // tells which of the two sources won.
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").peers.clear(); });
  auto load = ab().loadCache();
  auto pull = ab().pullAb(ForcePullAb::listAndCurrent);
  ASSERT_TRUE(run(load));
  ASSERT_TRUE(run(pull));
  ASSERT_TRUE(wait([&] { return !ab().current()->pulling(); }));
  EXPECT_TRUE(ab().currentAbPeers()->empty());
  // Ops was not in the cache, so its name in the list confirms that the pulled books stayed in
  // place.
  EXPECT_EQ(ab().addressBookNames(), (QStringList{"My address book", "Ops"}));
}

TEST_F(AddressBookTest, TheListPullDoesNotWaitForSelectingTheBookSoTheBookSavesTheCache) {
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").peers.push_back(peerJson("1")); });
  auto t = ab().pullAb(ForcePullAb::listAndCurrent);
  // Only the list pull is awaited here, not pullAll, because that helper also waits for the book
  // and would hide the moment being tested.
  ASSERT_TRUE(run(t));
  // The list pull ended while the book it selected is still being pulled:
  // nothing was saved yet; the book's own pull saves when it ends.
  EXPECT_TRUE(ab().current()->pulling());
  EXPECT_TRUE(core::journalOf("main_save_ab").empty());
  ASSERT_TRUE(wait([&] { return ab().current()->initialized && !core::abCache().empty(); }));
  // One save for the whole pull. If the list pull also saved, it would store the book before its
  // peers had arrived.
  EXPECT_EQ(core::journalOf("main_save_ab").size(), 1u);
  // Without force a completed pull is not repeated.
  const size_t personal = api.journalOf("/api/ab/personal").size();
  // Called without an argument the pull is not forced, so the books pulled above are enough and no
  // request goes out.
  auto again = ab().pullAb();
  ASSERT_TRUE(run(again));
  EXPECT_EQ(api.journalOf("/api/ab/personal").size(), personal);
}

// The same fixture on a virtual clock. Timers move only when a test advances the clock, so ticks
// can be counted exactly.
class AddressBookClockTest : public AddressBookTest {
 protected:
  void SetUp() override { startWith(true, "N"); }
};

// The timer ticks every 500 ms but works on tick 0, 6, 12 and so on, which is once in three
// seconds. The test checks what one round sends and which recent peers the next round asks for.
TEST_F(AddressBookClockTest, RecentSessionsSyncOnEverySixthTickWithIdLastInTheChangeSet) {
  api.withState([](ApiServer::State& s) {
    auto& mine = s.ab.personal("alice");
    mine.peers.push_back(peerJson("1"));
    // The mark "same_server" tells the sync to leave the peer's hostname alone, whatever the
    // recent session says.
    mine.peers.push_back(Json{{"id", "2"}, {"hostname", "same"}, {"hash", "hash2"}, {"same_server", true}});
  });
  pullAll();
  // Peer 1 differs from the book in hostname and hash, and its username is empty. The expected
  // request below therefore has the two changed fields and the ID, but no username: an empty
  // recent value does not erase a known one.
  Json recent1 = peerJson("1");
  recent1["hostname"] = "new-host";
  recent1["hash"] = "new-hash";
  recent1["username"] = "";
  Json recent2 = peerJson("2");
  recent2["hostname"] = "other";
  core::setPeerList(core::PeerList::recent, Json::array({recent1, recent2, peerJson("3")}));
  auto on = ab().setShouldAsync(true);
  ASSERT_TRUE(run(on));
  EXPECT_EQ(core::storedOption(core::Store::Local, "sync-ab-with-recent-sessions"), "Y");
  ab().startSyncTimer();
  const std::string update = "/api/ab/peer/update/ab-alice";
  clock->advance(500);  // tick 0
  ASSERT_TRUE(wait([&] { return api.journalOf(update).size() == 1u && ab().pendingWork() == 0; }));
  EXPECT_EQ(bodiesOf(update)[0], R"({"hostname":"new-host","hash":"new-hash","id":"1"})");
  EXPECT_EQ(ab().find("1")->hostname, "new-host");
  EXPECT_EQ(ab().find("2")->hostname, "same");  // same-server peers keep their names
  // The first round passes an empty filter and so asks for all recent peers; later rounds pass the
  // IDs stored since.
  EXPECT_EQ(core::journalOf("main_load_recent_peers_for_ab").at(0).args["filter"], "[]");
  // Ticks 1 to 5 do nothing; tick 6 asks only for the newly stored peers.
  core::setNewStoredPeers(R"(["1"])");
  // Five separate steps of 500 ms make ticks 1 to 5. The next single step is tick 6, and the core
  // is asked for the newly stored peers then, not earlier.
  for (int i = 0; i < 5; ++i) clock->advance(500);
  EXPECT_EQ(core::journalOf("main_get_new_stored_peers").size(), 0u);
  clock->advance(500);
  ASSERT_TRUE(wait([] { return core::journalOf("main_load_recent_peers_for_ab").size() == 2u; }));
  EXPECT_EQ(core::journalOf("main_load_recent_peers_for_ab").at(1).args["filter"], R"(["1"])");
  // Turning it off on a plain client removes the option.
  auto off = ab().setShouldAsync(false);
  ASSERT_TRUE(run(off));
  EXPECT_EQ(core::storedOption(core::Store::Local, "sync-ab-with-recent-sessions").value_or(""), "");
  // Turning the sync off also sets the counter back, so switching it on again starts from tick 0
  // and works on its first tick.
  EXPECT_EQ(ab().timerCounter(), 0);
}

TEST_F(AddressBookTest, SigningInPullsTheBooksAndSigningOutEmptiesThem) {
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").peers.push_back(peerJson("1")); });
  // Undoes the user name that SetUp put in place but leaves the stored token, which is the state
  // of a program that has just started. The refresh then learns the name from the server, and that
  // change triggers the pull.
  user().userName.set("");
  user().bind(common::engineUserCalls(*engine));
  auto refresh = user().refreshCurrentUser();
  ASSERT_TRUE(run(refresh));
  ASSERT_TRUE(wait([&] { return ab().current()->initialized && ab().pendingWork() == 0; }));
  EXPECT_EQ(user().userName.get(), "alice");
  EXPECT_EQ(ab().currentAbPeers()->size(), 1u);
  // Exactly one list pull: signing in must not start a second one beside it.
  EXPECT_EQ(api.journalOf("/api/ab/personal").size(), 1u);

  // A 401 on the current user resets the user and, with it, the address book.
  api.withState([](ApiServer::State& s) { s.tokens.clear(); });
  auto again = user().refreshCurrentUser();
  ASSERT_TRUE(run(again));
  ASSERT_TRUE(wait([&] { return user().pendingWork() == 0 && ab().addressbooks.empty(); }));
  EXPECT_TRUE(ab().currentAbPeers()->empty());
}

}  // namespace

namespace {

class AddressBookCoreRouteTest : public AddressBookTest {
 protected:
  void SetUp() override { startWith(false, ""); }  // the core carries the UI's HTTP
};

// Repeats pulling and editing with the core carrying the requests. 120 peers take two pages, so
// paging is covered on this route as well, and the journal confirms that PUT and DELETE arrive as
// such.
TEST_F(AddressBookCoreRouteTest, PullsAndEditsThroughTheCoresHttp) {
  api.withState([](ApiServer::State& s) {
    for (int i = 0; i < 120; ++i) s.ab.personal("alice").peers.push_back(peerJson(std::to_string(i)));
  });
  pullAll();
  EXPECT_EQ(ab().currentAbPeers()->size(), 120u);
  EXPECT_EQ(api.journalOf("/api/ab/peers").size(), 2u);
  EXPECT_TRUE(result(ab().changeAlias("Desk", "3")));
  EXPECT_EQ(api.journalOf("/api/ab/peer/update/ab-alice").at(0).method, "PUT");
  EXPECT_TRUE(result(ab().deletePeers({"4", "5"})));
  EXPECT_EQ(api.journalOf("/api/ab/peer/ab-alice").at(0).method, "DELETE");
  EXPECT_EQ(ab().currentAbPeers()->size(), 118u);
  EXPECT_EQ(ab().find("3")->alias, "Desk");
}

}  // namespace

// ---- The legacy single-blob book ("/api/ab") --------------------------------------

namespace {

// The legacy book over both HTTP routes: Qt's own client ("N") and the core's ("").
class LegacyAbTest : public AddressBookTest, public testing::WithParamInterface<const char*> {
 protected:
  // Switches the server to the legacy book after startWith, which is early enough because the
  // tests start the first pull themselves.
  void SetUp() override {
    startWith(false, GetParam());
    api.withState([](ApiServer::State& s) { s.ab.legacy = true; });
  }
  void storeDocument(const Json& document) {
    api.withState([&](ApiServer::State& s) { s.legacyAb.documents["alice"] = document.dump(); });
  }
  // Reads back what the server now stores, parsed from its text. It throws if alice has no
  // document, so a test must store one first.
  Json serverDocument() {
    return api.withState([](ApiServer::State& s) { return Json::parse(s.legacyAb.documents.at("alice")); });
  }
  // Null while the current book is of another kind, for example the placeholder before the first
  // pull. settle therefore tests the pointer before asking for the queue.
  std::shared_ptr<LegacyAb> legacy() { return std::dynamic_pointer_cast<LegacyAb>(ab().current()); }
  // Waits until the book's queue and the model's loose work are done.
  void settle() {
    ASSERT_TRUE(wait([&] { return legacy() && legacy()->queued() == 0 && ab().pendingWork() == 0; }));
  }
  // Pull and push share one path and differ only in the method, so pulls are the GET entries, and
  // tests get the pushes by subtracting this from the size of the journal.
  size_t pulls() {
    size_t n = 0;
    for (const auto& r : api.journalOf("/api/ab")) n += r.method == "GET";
    return n;
  }
  void pullCurrent() {
    auto t = ab().pullAb(ForcePullAb::current);
    ASSERT_TRUE(run(t));
    settle();
  }
  // Two tags, of which only "work" has a colour, so loading has to derive one for "home". Tests
  // that expect "a book of two" refer to these two peers.
  static Json basicDocument() {
    return Json{{"tags", {"work", "home"}},
                {"peers", {peerJson("1", "Desk", {"work"}), peerJson("2", "", {"work", "home"})}},
                {"tag_colors", Json{{"work", 0xFFFF0000u}}.dump()}};
  }
};

// The legacy server keeps one document for everything: a pull replaces the local book and an edit
// sends the complete book back. The test therefore checks that everything the edit did not touch
// survives the round trip.
TEST_P(LegacyAbTest, PullsTheGzippedDocumentAndPushesTheWholeBookAfterAnEdit) {
  storeDocument(basicDocument());
  pullAll();
  settle();
  ASSERT_TRUE(ab().legacyMode);
  EXPECT_EQ(ab().currentName, "Legacy address book");
  EXPECT_TRUE(ab().current()->initialized);
  EXPECT_EQ(ab().currentAbTags(), (QStringList{"work", "home"}));
  ASSERT_EQ(ab().currentAbPeers()->size(), 2u);
  EXPECT_EQ(ab().find("1")->alias, "Desk");
  EXPECT_EQ(ab().find("2")->hash, "hash2");
  // A tag without a colour gets its derived one at load time.
  const uint32_t home = common::str2color2("home", {0xFFFF0000u});
  // The derived colour depends on the colours already taken, here the one of "work", and it is
  // kept in the book, so the later push writes it to the server as well.
  EXPECT_EQ(ab().current()->tagColors, (std::map<QString, uint32_t>{{"work", 0xFFFF0000u}, {"home", home}}));

  const ApiRequest get = api.journalOf("/api/ab").at(0);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.header("Authorization"), "Bearer " + token);
  EXPECT_NE(get.header("Accept-Encoding").find("gzip"), std::string::npos);
  EXPECT_EQ(api.gzippedReplies("/api/ab"), 1);  // the body really went compressed
  // The book is cached through the core as the legacy book, hashes kept.
  ASSERT_TRUE(wait([] { return !core::abCache().empty(); }));
  const Json cached = Json::parse(core::abCache())["ab_entries"];
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(cached[0]["name"], "Legacy address book");
  EXPECT_EQ(cached[0]["peers"][1]["hash"], "hash2");

  // An edit sends the whole document, "hash" last in each peer, and the
  // derived colour stays the tag's.
  EXPECT_TRUE(result(ab().changeAlias("Laptop", "2")));
  settle();
  const ApiRequest post = api.journalOf("/api/ab").back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  const Json document = serverDocument();
  EXPECT_EQ(document["tags"], Json({"work", "home"}));
  // Compared as text to pin the order of the keys; only the alias differs from the peer that was
  // pulled.
  EXPECT_EQ(document["peers"][1].dump(),
            R"({"id":"2","username":"u2","hostname":"h2","platform":"Linux","alias":"Laptop","tags":["work","home"],"hash":"hash2"})");
  EXPECT_EQ(Json::parse(document["tag_colors"].get<std::string>()), Json({{"work", 0xFFFF0000u}, {"home", home}}));
  EXPECT_EQ(successes, std::vector<QString>{"Successful"});
  EXPECT_EQ(ab().currentAbPushError(), "");
  // The legacy book is not pulled again after its edits.
  EXPECT_EQ(pulls(), 1u);
}

// Runs many reply bodies against a book that was read before. A reply that cannot be used keeps
// the peers, but the book then no longer counts as read, which matters because an edit would push
// the whole document.
TEST_P(LegacyAbTest, PullReadsNullAndEmptyBodiesAsWrittenAndMalformedDocumentsStrictly) {
  struct Case {
    const char* name;
    std::string body;
    size_t peers;       // after the pull, from a book of two
    bool initialized;
    const char* error;  // the pull error, "" none
  };
  // Wraps a document the way the server does, as a text inside "data" and not as a nested object.
  const auto data = [](const std::string& document) { return Json{{"data", document}}.dump(); };
  // Three kinds of nothing differ. A bare null in any case empties the book, an empty body keeps
  // it, and both leave it uninitialized; a "data" text of null keeps the peers and counts as read.
  // Positions count from one, so in "{bad" the error is at byte 2, the letter b.
  const Case cases[] = {
      {"null", "null", 0, false, ""},
      {"NULL in capitals", "NULL", 0, false, ""},
      {"empty body", "", 2, false, ""},
      {"data null", data("null"), 2, true, ""},
      {"no data", "{}", 2, false, ""},
      {"error", R"({"error":"Book locked"})", 2, false, "pull_ab_failed_tip: Book locked"},
      {"not JSON", "<html>Bad gateway</html>", 2, false, "pull_ab_failed_tip: <html>Bad gateway</html>"},
      {"data not a text", R"({"data":5})", 2, false, "pull_ab_failed_tip: \"data\" is not a text"},
      {"data not JSON", data("{bad"), 2, false, "pull_ab_failed_tip: \"data\" is not JSON (at byte 2)"},
      {"document a list", data("[]"), 2, false, "pull_ab_failed_tip: \"data\": the document is not a JSON object"},
      {"tag not a text", data(R"({"tags":[1]})"), 2, false, "pull_ab_failed_tip: \"data\": a tag is not a text"},
      {"peer not an object", data(R"({"peers":[7]})"), 2, false, "pull_ab_failed_tip: \"data\": a peer is not an object"},
      {"peer field of the wrong type", data(R"({"peers":[{"id":"9","alias":5}]})"), 2, false,
       "pull_ab_failed_tip: \"data\": \"alias\" is not a text"},
      {"colours not JSON", data(R"({"tag_colors":"{"})"), 2, false,
       "pull_ab_failed_tip: \"data\": \"tag_colors\" is not JSON (at byte 2)"},
      {"colour out of range", data(R"({"tags":["a"],"tag_colors":"{\"a\":4294967296}"})"), 2, false,
       "pull_ab_failed_tip: \"data\": the colour of tag \"a\" is not a 32-bit colour"},
      {"a document of its own", data(R"({"tags":["x"],"peers":[{"id":"7"}]})"), 1, true, ""},
  };
  storeDocument(basicDocument());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same state: without the scripted body the stored document is
    // pulled again, and the ASSERT below makes sure the two peers are back before the case
    // replaces the reply.
    api.withState([](ApiServer::State& s) { s.legacyAb.pullBody.reset(); });
    pullAll();
    settle();
    ASSERT_EQ(ab().currentAbPeers()->size(), 2u);
    api.withState([&](ApiServer::State& s) { s.legacyAb.pullBody = c.body; });
    pullCurrent();
    EXPECT_EQ(ab().currentAbPeers()->size(), c.peers);
    EXPECT_EQ(ab().current()->initialized, c.initialized);
    EXPECT_EQ(ab().abPullError(), c.error);
    // Cleared by hand so that the next case cannot pass or fail on an old error.
    ab().clearPullErrors();
  }
  // Every pull of this test went gzipped, the empty one aside.
  EXPECT_EQ(api.gzippedReplies("/api/ab"), static_cast<int>(pulls()) - 1);

  // A 401 signs the user out and resets the model.
  api.withState([](ApiServer::State& s) { s.legacyAb.pullBody.reset(); });
  // The server never issued this token, so the pull is answered with 401.
  core::setStoredOption(core::Store::Local, "access_token", "stale");
  auto t = ab().pullAb(ForcePullAb::current);
  ASSERT_TRUE(run(t));
  EXPECT_TRUE(wait([&] { return user().userName.get().isEmpty() && ab().addressbooks.empty(); }));
}

// Pulls and pushes of one book go through a single queue. The test starts a pull and an edit
// without waiting in between, in both orders, and checks that the edit survives each time.
TEST_P(LegacyAbTest, APullQueuedBeforeAnEditNeverOverwritesIt) {
  storeDocument(basicDocument());
  pullAll();
  settle();
  // The pull is on its way when the edit is made; the edit's push follows it.
  auto pull = ab().pullAb(ForcePullAb::current);
  auto edit = ab().changeAlias("Renamed", "1");
  ASSERT_TRUE(run(pull));
  ASSERT_TRUE(run(edit));
  settle();
  ASSERT_TRUE(ab().find("1"));
  // The pulled document still had the alias "Desk", so a pull that simply replaced the book would
  // have undone the edit here and then pushed the old name.
  EXPECT_EQ(ab().find("1")->alias, "Renamed");
  EXPECT_EQ(serverDocument()["peers"][0]["alias"], "Renamed");
  std::vector<std::string> methods;
  for (const auto& r : api.journalOf("/api/ab")) methods.push_back(r.method);
  // The first GET is the initial pull, the second the queued one, and the POST comes after it. The
  // order shows that the push waited for the pull ahead of it.
  EXPECT_EQ(methods, (std::vector<std::string>{"GET", "GET", "POST"}));
  EXPECT_TRUE(ab().current()->initialized);

  // A pull asked for after the edit reads what the push wrote.
  auto edit2 = ab().changeAlias("Again", "1");
  // Here the GET has to come last: it waits for the push and so reads "Again" instead of the alias
  // stored before.
  auto pull2 = ab().pullAb(ForcePullAb::current);
  ASSERT_TRUE(run(edit2));
  ASSERT_TRUE(run(pull2));
  settle();
  EXPECT_EQ(ab().find("1")->alias, "Again");
  EXPECT_EQ(api.journalOf("/api/ab").back().method, "GET");
}

// Since a push carries the whole book, edits that wait behind a running push need only one more
// push between them. Each caller still gets its own answer, as if it had been sent alone.
TEST_P(LegacyAbTest, WaitingPushesSendOneDocumentAndEveryCallerGetsItsAnswerAndToast) {
  storeDocument(basicDocument());
  pullAll();
  settle();
  // The first push is on its way; the next three wait and go as one.
  auto first = ab().changeAlias("One", "1");
  auto second = ab().addTags({"new"});
  auto third = ab().changePersonalHashPassword("2", "fresh-hash");  // no toasts
  auto fourth = ab().changeTagForPeers({"1"}, {"new"});
  ASSERT_TRUE(run(first));
  ASSERT_TRUE(run(second));
  ASSERT_TRUE(run(third));
  ASSERT_TRUE(run(fourth));
  settle();
  // Four edits give two POST requests: the first went alone, and the other three were waiting and
  // share the second.
  const size_t posts = api.journalOf("/api/ab").size() - pulls();
  EXPECT_EQ(posts, 2u);
  const Json document = serverDocument();
  EXPECT_EQ(document["tags"], Json({"work", "home", "new"}));
  EXPECT_EQ(document["peers"][0]["alias"], "One");
  EXPECT_EQ(document["peers"][0]["tags"], Json({"new"}));
  EXPECT_EQ(document["peers"][1]["hash"], "fresh-hash");
  // Four callers but three toasts, because the hash change works quietly. Its value is in the
  // pushed document all the same.
  EXPECT_EQ(successes, (std::vector<QString>{"Successful", "Successful", "Successful"}));

  // A failing push: each caller that asked for it shows the error, the
  // banner keeps it, and the local change stays.
  api.setFault("/api/ab", {.status = 500, .body = ApiFault::Body::empty});
  toasts.clear();
  // Three edits fail together, two of them with toasts and one quiet, so the error appears twice.
  // The local changes are not rolled back, which is why "Three" is still in the book afterwards.
  auto a = ab().changeAlias("Two", "1");
  auto b = ab().changeAlias("Three", "2");
  auto c = ab().changePersonalHashPassword("1", "other-hash");
  ASSERT_TRUE(run(a));
  ASSERT_TRUE(run(b));
  ASSERT_TRUE(run(c));
  settle();
  const QString error = "push_ab_failed_tip: HTTP 500, the reply is not JSON (at byte 1)";
  EXPECT_EQ(toasts, (std::vector<QString>{error, error}));
  EXPECT_EQ(ab().currentAbPushError(), error);
  EXPECT_EQ(ab().find("2")->alias, "Three");
  api.clearFaults();

  // Signed out: nothing is sent.
  const size_t before = api.journalOf("/api/ab").size();
  // Without a user name the push answers false before any request is made, even though a token is
  // still stored.
  user().userName.set("");
  EXPECT_FALSE(result(legacy()->pushAb()));
  EXPECT_EQ(api.journalOf("/api/ab").size(), before);
}

// Checks how edits change the legacy document: merging added peers, moving or removing tags in all
// four places that hold them, and sending nothing when nothing changes.
TEST_P(LegacyAbTest, EditsFollowTheMergeAndTagRules) {
  storeDocument(basicDocument());
  pullAll();
  settle();
  const auto postsNow = [&] { return api.journalOf("/api/ab").size() - pulls(); };

  // Adding a known ID keeps its alias, takes the new non-empty fields and
  // fills the empty ones from the group's device; no password is kept.
  auto known = std::make_shared<Peer>();
  // This peer goes straight into the group model, without a pull. When ID 3 is added below without
  // a username, hostname or platform, the three values are taken from here.
  known->id = "3";
  known->username = "group-user";
  known->hostname = "group-host";
  known->platform = "Mac OS";
  FFI::global(*engine)->groupModel->peers->push_back(known);
  // The first entry meets a known peer: the alias stays "Desk", while the hash and hostname are
  // replaced. ID 3 comes twice and ends as one peer, which has the alias from its second entry.
  std::vector<Json> maps{Json{{"id", "1"}, {"alias", "Other"}, {"hash", "h-new"}, {"hostname", "new-host"}},
                         Json{{"id", "3"}, {"password", "secret"}, {"tags", Json::array()}},
                         Json{{"id", "3"}, {"alias", "Third"}}};
  EXPECT_EQ(result(ab().addPeersTo(std::move(maps), "Legacy address book")), std::optional<QString>());
  settle();
  Json document = serverDocument();
  EXPECT_EQ(document["peers"][0].dump(),
            R"({"id":"1","username":"u1","hostname":"new-host","platform":"Linux","alias":"Desk","tags":["work"],"hash":"h-new"})");
  EXPECT_EQ(document["peers"][2].dump(),
            R"({"id":"3","username":"group-user","hostname":"group-host","platform":"Mac OS","alias":"Third","tags":[],"hash":""})");
  // The raw request text is searched, so the password would be found wherever it had been put.
  EXPECT_FALSE(api.journalOf("/api/ab").back().body.contains("secret"));

  // Renaming onto an existing tag is refused without a request.
  size_t posts = postsNow();
  toasts.clear();
  EXPECT_FALSE(result(ab().renameTag("work", "home")));
  EXPECT_EQ(toasts, std::vector<QString>{"Tag home already exists"});
  EXPECT_EQ(postsNow(), posts);
  // Renaming moves the tag, its colour and the peers' tags.
  EXPECT_TRUE(result(ab().renameTag("work", "job")));
  // The push is finished before the server's document is read; otherwise the checks could see the
  // one from before the rename.
  settle();
  document = serverDocument();
  EXPECT_EQ(document["tags"], Json({"job", "home"}));
  EXPECT_EQ(document["peers"][1]["tags"], Json({"job", "home"}));
  // The colour moves from "work" to "job" unchanged. Without that, the renamed tag would come back
  // with a newly derived colour.
  EXPECT_EQ(Json::parse(document["tag_colors"].get<std::string>())["job"], 0xFFFF0000u);
  // Deleting takes it out of the selection, the tags, the colours and the peers.
  ab().setSelectedTags({"home", "job"});
  EXPECT_TRUE(result(ab().deleteTag("home")));
  settle();
  EXPECT_EQ(ab().selectedTags(), QStringList{"job"});
  document = serverDocument();
  EXPECT_EQ(document["tags"], Json({"job"}));
  EXPECT_EQ(document["peers"][1]["tags"], Json({"job"}));
  EXPECT_FALSE(Json::parse(document["tag_colors"].get<std::string>()).contains("home"));

  // What the document has no place for, or what changes nothing, sends nothing.
  posts = postsNow();
  // The results differ although none of these calls sends anything. A hash that is already set, or
  // that belongs to no known peer, counts as done and gives true; a note or a shared password
  // cannot be kept in this book and gives false.
  EXPECT_TRUE(result(ab().changePersonalHashPassword("1", "h-new")));
  EXPECT_TRUE(result(ab().changePersonalHashPassword("nobody", "x")));
  EXPECT_FALSE(result(ab().changeNote("1", "note")));
  EXPECT_FALSE(result(ab().changeSharedPassword("Legacy address book", "1", "pw")));
  EXPECT_FALSE(result(ab().changeAlias("x", "nobody")));
  settle();
  EXPECT_EQ(postsNow(), posts);
  EXPECT_TRUE(result(ab().deletePeers({"3"})));
  settle();
  EXPECT_EQ(serverDocument()["peers"].size(), 2u);
}

// The legacy book also takes in recent peers it does not know. A push costs the whole document, so
// it happens only if the merge changed something, and without toasts, since the user did not ask
// for it.
TEST_P(LegacyAbTest, SyncFromRecentAddsNewPeersAndPushesQuietlyOnlyOnAChange) {
  storeDocument(basicDocument());
  pullAll();
  settle();
  // Fields not given here stay empty, and an empty value from a recent session must not erase what
  // the book has.
  auto peer = [](const char* id, const char* alias, const char* host) {
    auto p = std::make_shared<Peer>();
    p->id = id;
    p->alias = alias;
    p->hostname = host;
    return p;
  };
  // Nothing new: no push.
  auto same = legacy()->syncFromRecent(PeerList{peer("1", "Ignored", "h1")});
  ASSERT_TRUE(run(same));
  settle();
  // The journal size equals the number of GET requests, so no push was made, even though the
  // recent peer had a different alias.
  EXPECT_EQ(api.journalOf("/api/ab").size(), pulls());
  // A new peer and a changed host: one quiet push.
  auto changed = legacy()->syncFromRecent(PeerList{peer("1", "", "moved"), peer("8", "Eight", "h8")});
  ASSERT_TRUE(run(changed));
  settle();
  const Json document = serverDocument();
  ASSERT_EQ(document["peers"].size(), 3u);
  EXPECT_EQ(document["peers"][0]["hostname"], "moved");
  // Peer 1 moved to another host but keeps its alias, as the recent session has none. The unknown
  // peer 8 is appended with its own alias, which makes three peers.
  EXPECT_EQ(document["peers"][0]["alias"], "Desk");
  EXPECT_EQ(document["peers"][2]["alias"], "Eight");
  EXPECT_TRUE(successes.empty());
  EXPECT_TRUE(toasts.empty());
}

// A push replaces the server's whole document: a book that was never read
// from the server (its first pull failed, or it came from the cache) pulls
// before its edit, and an edit that cannot read the book first is refused
// and sends nothing, so the server keeps every peer.
TEST_P(LegacyAbTest, AnEditBeforeTheBookWasReadPullsFirstAndNeverOverwritesTheServersBook) {
  storeDocument(basicDocument());
  const auto posts = [&] { return api.journalOf("/api/ab").size() - pulls(); };
  // Lists the IDs the server holds, in their order, to show that no peer was lost or moved.
  const auto serverIds = [&] {
    std::vector<std::string> ids;
    const Json document = serverDocument();
    for (const auto& p : document["peers"]) ids.push_back(p["id"]);
    return ids;
  };
  // The fault is set on the path, so it answers both the pull and any push with a 500.
  api.setFault("/api/ab", {.status = 500, .body = ApiFault::Body::notJson});
  pullAll();
  settle();
  ASSERT_TRUE(ab().legacyMode);
  EXPECT_FALSE(ab().current()->initialized);
  EXPECT_NE(ab().abPullError(), "");

  // The server still fails: every edit tries to read the book, is refused
  // with its reason, and neither the book nor the server changes.
  const QString refused = "push_ab_failed_tip: ab_not_read_tip";
  struct Edit {
    const char* name;
    // Held as a function so that the edit starts when the loop calls it. Storing the tasks
    // themselves would start all seven while the table is being built.
    std::function<QCoro::Task<bool>()> run;
  };
  const Edit edits[] = {
      {"alias", [&] { return ab().changeAlias("x", "1"); }},
      {"delete", [&] { return ab().deletePeers({"1"}); }},
      {"tags of peers", [&] { return ab().changeTagForPeers({"1"}, {"x"}); }},
      {"add tags", [&] { return ab().addTags({"x"}); }},
      {"rename tag", [&] { return ab().renameTag("work", "x"); }},
      {"tag colour", [&] { return ab().setTagColor("work", 0xFF000000u); }},
      {"delete tag", [&] { return ab().deleteTag("work"); }},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    toasts.clear();
    const size_t before = pulls();
    EXPECT_FALSE(result(e.run()));
    settle();
    EXPECT_EQ(pulls(), before + 1);  // it tried to read the book first
    EXPECT_EQ(toasts, std::vector<QString>{refused});
  }
  std::vector<Json> first{Json{{"id", "222222222"}}};
  // Adding peers returns its error to the caller, so the reason is checked in the result here and
  // not among the toasts.
  EXPECT_EQ(result(ab().addPeersTo(std::move(first), "Legacy address book")), std::optional<QString>(refused));
  auto sync = legacy()->syncFromRecent(PeerList{std::make_shared<Peer>(Peer::fromJson(Json{{"id", "333"}}))});
  ASSERT_TRUE(run(sync));
  settle();
  // Covers everything so far: seven edits, the added peer and the sync from recent sessions all
  // ended without a POST.
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(ab().currentAbPeers()->empty());
  EXPECT_EQ(serverIds(), (std::vector<std::string>{"1", "2"}));

  // The server is back: the edit reads the book first, then pushes it with the edit.
  api.clearFaults();
  toasts.clear();
  std::vector<Json> again{Json{{"id", "222222222"}}};
  EXPECT_EQ(result(ab().addPeersTo(std::move(again), "Legacy address book")), std::optional<QString>());
  settle();
  // The two peers of the server come first and the new one after them, so the push contained the
  // freshly read book with the edit on top.
  EXPECT_EQ(serverIds(), (std::vector<std::string>{"1", "2", "222222222"}));
  EXPECT_EQ(api.journalOf("/api/ab").back().method, "POST");
  EXPECT_TRUE(ab().current()->initialized);
  EXPECT_TRUE(toasts.empty());

  // A book from the cache was not read in this run either: its first edit pulls first.
  core::setAbCache(ab().encodeCache());
  // The server now holds a different book with the single peer 9, while the cache has peers 1, 2
  // and 222222222. A push of the cached book would therefore be plain to see in the server's
  // document.
  storeDocument(Json{{"tags", Json::array()}, {"peers", {peerJson("9", "Nine")}}, {"tag_colors", "{}"}});
  core::setStoredOption(core::Store::LocalUi, "current-ab-name", "Legacy address book");
  AbModel fresh;
  fresh.bind(common::engineAbCalls(*engine));
  auto load = fresh.loadCache();
  ASSERT_TRUE(run(load));
  ASSERT_TRUE(wait([&] { return fresh.pendingWork() == 0; }));
  ASSERT_TRUE(fresh.legacyMode);
  ASSERT_EQ(fresh.currentAbPeers()->size(), 3u);
  const size_t before = pulls();
  // Peer 9 is not in the cached book, so this edit can succeed only if the server's book is read
  // before the peer is looked up.
  EXPECT_TRUE(result(fresh.changeAlias("Nine again", "9")));
  ASSERT_TRUE(wait([&] { return fresh.pendingWork() == 0 && api.journalOf("/api/ab").back().method == "POST"; }));
  EXPECT_EQ(pulls(), before + 1);
  EXPECT_EQ(serverIds(), std::vector<std::string>{"9"});
  EXPECT_EQ(serverDocument()["peers"][0]["alias"], "Nine again");
}

// Runs each legacy test once per HTTP route. The names are written out because a test name must
// not be empty and the parameter of the core route is the empty text.
INSTANTIATE_TEST_SUITE_P(Routes, LegacyAbTest, testing::Values("N", ""),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).empty() ? "ThroughTheCore" : "ThroughQt";
                         });

}  // namespace

// ---- The tag chip, the dot painter and the dialogs ----------------------------------

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QLayout>
#include <QProgressBar>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include "common/theme.h"
#include "common/widgets/address_book.h"
#include "common/widgets/address_book_page.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/dialog.h"
#include "models/peer_tab_model.h"

namespace {

using common::AbViewContext;
using common::AddressBookTag;
using common::OverlayDialogManager;

// Does nothing unless QEXA_SCREENSHOT_DIR is set, so ordinary runs write no files. The pictures
// are for people to look at, and no test reads them back.
void screenshot(QWidget* w, const QString& name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty() || w == nullptr) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Paints three dots onto a transparent image and samples single pixels. Where two dots meet, the
// later one is cut out around its neighbour, so the gap between them shows the background.
TEST(TagPainter, DotsRunLeftwardsWithTheFirstTagWholeAndTheOthersAsCrescents) {
  QImage image(40, 12, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    // The origin is the right edge of the 40-pixel image, and the dots run to the left of it. An
    // offset of -15 therefore reads the pixel at x = 25.
    common::TagPainter({Qt::red, Qt::green, Qt::blue}, 4).paint(p, QPointF(40, 0));
  }
  const auto at = [&](double x) { return image.pixelColor(static_cast<int>(40 + x), 4); };
  // Centres at -5 (blue), -10 (green), -15 (red) from the origin.
  EXPECT_EQ(at(-15), QColor(Qt::red));
  EXPECT_EQ(at(-18), QColor(Qt::red));  // the first tag's dot is whole
  EXPECT_EQ(at(-3), QColor(Qt::blue));
  EXPECT_EQ(at(-8), QColor(Qt::green));
  // This pixel is only 1 away from the blue centre at -5 and would be blue on a whole dot. It is
  // also 4 away from the green centre at -10, inside the cut-out, so it stays nearly transparent.
  EXPECT_LT(at(-6).alpha(), 64);  // the last dot's cut-out: a crescent
  EXPECT_LT(at(-1).alpha(), 64);
}

// Adds a window, a dialog manager and the context the address-book widgets work with. Translation
// returns the key itself, so tests compare keys in place of translated texts.
class AddressBookViewTest : public AddressBookTest {
 protected:
  void SetUp() override {
    AddressBookTest::SetUp();
    window.resize(640, 560);
    window.show();
    dm = std::make_unique<OverlayDialogManager>(&window);
    ctx.model = &ab();
    ctx.dialogs = dm.get();
    ctx.scheduler = &engine->scheduler();
    ctx.tr = [](const QString& k) { return k; };
    ctx.toast = [this](const QString& t) { shown.push_back(t); };
    ctx.toastError = [this](const QString& t) { toasts.push_back(t); };
    ctx.currentTab = [this] { return tab; };
  }
  // Open dialogs are dismissed while the model and the engine still exist, since their widgets
  // refer to both. The manager itself is released after the base class has finished its work.
  void TearDown() override {
    dm->dismissAll();
    AddressBookTest::TearDown();
    dm.reset();
  }
  // Gives the dialog opened last, or null when none is open. Events are processed first so that a
  // dialog just opened or closed is taken into account.
  QWidget* top() {
    QApplication::processEvents();
    return dm->tags().empty() ? nullptr : dm->dialogWidget(dm->tags().back());
  }
  template <typename T>
  T* find(const char* name) {
    QWidget* w = top();
    return w ? w->findChild<T*>(name) : nullptr;
  }
  // Searches the top dialog by the end of the button's text. A dialog must be open, because the
  // result of top() is used directly.
  QPushButton* button(const char* text) {
    for (auto* b : top()->findChildren<QPushButton*>())
      if (b->text().endsWith(text)) return b;
    return nullptr;
  }
  void shots(const QString& name) {
    // The predicate never holds, so this simply runs the event loop for 30 ms and lets layout and
    // painting settle before the picture is taken.
    bridge_test::waitUntil([] { return false; }, 30);
    screenshot(&window, name);
  }
  void theme(bool dark) {
    applyTheme(&window, dark);
    dm->setDark(dark);
  }

  QWidget window;
  std::unique_ptr<OverlayDialogManager> dm;
  AbViewContext ctx;
  std::vector<QString> shown;
  int tab = 0;
};

TEST_F(AddressBookViewTest, TheChipShowsItsColourWhenSelectedAndUntaggedHasNoDotNorMenu) {
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").tags = {{"work", 0xFF336699u}}; });
  pullAll();
  // The chips read the selection through a function that returns this list, so clearing it later
  // changes how the same chip paints the next time.
  QStringList selected{"work"};
  AddressBookTag chip(ctx, "work", [&] { return selected; }, {}, true);
  AddressBookTag untagged(ctx, "Untagged", [&] { return selected; }, {}, true);
  chip.resize(chip.sizeHint());
  QImage on = chip.grab().toImage();
  EXPECT_EQ(chip.background(), QColor(0xFF336699u));
  EXPECT_EQ(on.pixelColor(on.width() - 8, on.height() / 2), QColor(0xFF336699u));
  // Samples x = 14, inside the dot at the left of the chip. A selected chip is filled with the
  // tag's colour and its dot turns white; unselected, the dot has the colour and the ground does
  // not.
  EXPECT_EQ(on.pixelColor(4 + 6 + 4, on.height() / 2), QColor(Qt::white));  // the dot
  selected.clear();
  QImage off = chip.grab().toImage();
  EXPECT_EQ(off.pixelColor(4 + 6 + 4, off.height() / 2), QColor(0xFF336699u));
  EXPECT_NE(off.pixelColor(off.width() - 8, off.height() / 2), QColor(0xFF336699u));
  // "Untaggex" has the same length and almost the same letters, but it is an ordinary tag with a
  // dot. The difference in width is therefore the room for the dot that "Untagged" does without.
  EXPECT_LT(untagged.sizeHint().width(), AddressBookTag(ctx, "Untaggex", {}, {}, true).sizeHint().width());
  untagged.openMenu({0, 0});
  EXPECT_EQ(untagged.findChild<QMenu*>(), nullptr);
  chip.openMenu({0, 0});
  auto* menu = chip.findChild<QMenu*>("ab-tag-menu");
  ASSERT_NE(menu, nullptr);
  QStringList entries;
  for (auto* a : menu->actions()) entries << a->text();
  EXPECT_EQ(entries, (QStringList{"Rename", "Change Color", "Delete"}));
  menu->close();

  // Renaming to the own name changes nothing; to another tag is refused.
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").tags.push_back({"home", 1}); });
  pullAll();
  chip.rename();
  auto* field = find<QLineEdit>("renameField");
  ASSERT_NE(field, nullptr);
  // An existing name is refused inside the dialog, which stays open so that the text can be
  // corrected. Entering the tag's own name closes it, and the journal shows that neither attempt
  // sent a request.
  field->setText("home");
  button("OK")->click();
  EXPECT_EQ(find<QLabel>("renameError")->text(), "Already exists");
  field->setText("work");
  button("OK")->click();
  EXPECT_TRUE(dm->tags().empty());
  EXPECT_TRUE(api.journalOf("/api/ab/tag/rename/ab-alice").empty());
}

TEST_F(AddressBookViewTest, AddTagsSplitsItsInputAndRefusesThePseudoTag) {
  pullAll();
  common::abAddTag(ctx);
  // The space splits this into two names. One of them is the pseudo tag, so the whole input is
  // refused and the dialog stays open; "x" is not added either, as the count at the end confirms.
  find<QLineEdit>("ab-add-tag-field")->setText("x Untagged");
  button("OK")->click();
  EXPECT_EQ(toasts, std::vector<QString>{"Tag name cannot be \"Untagged\""});
  ASSERT_EQ(dm->tags().size(), 1u);
  dm->dismissAll();
  // The light dialog is only photographed and dismissed. The dark one stays open after the loop,
  // and the click on OK below belongs to it.
  for (bool dark : {false, true}) {
    theme(dark);
    common::abAddTag(ctx);
    // A comma, a space and a semicolon all separate names, and the empty piece between the comma
    // and the space is ignored, so three tags result.
    find<QLineEdit>("ab-add-tag-field")->setText("a, b;c");
    shots(dark ? "ab-add-tag-dark" : "ab-add-tag-light");
    if (!dark) dm->dismissAll();
  }
  button("OK")->click();
  EXPECT_TRUE(dm->tags().empty());
  ASSERT_TRUE(wait([&] { return ab().currentAbTags().size() == 3 && ab().pendingWork() == 0; }));
  EXPECT_EQ(ab().currentAbTags(), (QStringList{"a", "b", "c"}));
  common::abAddTag(ctx);
  find<QLineEdit>("ab-add-tag-field")->setText("   ");
  button("OK")->click();
  EXPECT_TRUE(dm->tags().empty());
  // Three requests in all, for a, b and c: the refused input and the one made of blanks added
  // none.
  EXPECT_EQ(api.journalOf("/api/ab/tag/add/ab-alice").size(), 3u);
}

TEST_F(AddressBookViewTest, AddIdTrimsTheIdAndShowsErrorsUnderTheField) {
  api.withState([](ApiServer::State& s) {
    s.ab.personal("alice").peers.push_back(peerJson("111"));
    s.ab.personal("alice").tags = {{"work", 0xFF336699u}, {"home", 0xFF993366u}};
    auto& ops = s.ab.share("g-ops", "Ops", "bob", {{"alice", 2}});
    ops.tags = {{"lab", 0xFF00AA55u}};
  });
  pullAll();
  common::addIdToCurrentAb(ctx);
  EXPECT_EQ(find<QLineEdit>("ab-add-id-password"), nullptr);  // personal: no password, no warning
  EXPECT_EQ(find<QLabel>("ab-add-id-share-warning"), nullptr);
  find<QLineEdit>("ab-add-id-field")->setText("111");
  button("OK")->click();
  EXPECT_EQ(find<QLabel>("ab-add-id-error")->text(), "Already exists");
  // Spaces are taken out of the ID even in the middle, so "22 2333" is sent as "222333". The alias
  // is only trimmed at its ends and keeps its inner space.
  find<QLineEdit>("ab-add-id-field")->setText("22 2333");
  find<QLineEdit>("ab-add-id-alias")->setText(" Lab PC ");
  for (auto* chip : top()->findChildren<AddressBookTag*>())
    if (chip->name() == "home") QTest::mouseClick(chip, Qt::LeftButton);
  button("OK")->click();
  ASSERT_TRUE(wait([&] { return dm->tags().empty() && ab().pendingWork() == 0; }));
  EXPECT_EQ(bodiesOf("/api/ab/peer/add/ab-alice").at(0), R"({"id":"222333","alias":"Lab PC","tags":["home"]})");

  // A shared book: the password row and the sharing warning.
  auto select = ab().setCurrentName("Ops");
  ASSERT_TRUE(run(select));
  for (bool dark : {false, true}) {
    theme(dark);
    common::addIdToCurrentAb(ctx);
    ASSERT_NE(find<QLineEdit>("ab-add-id-password"), nullptr);
    EXPECT_NE(find<QLabel>("ab-add-id-share-warning"), nullptr);
    find<QLineEdit>("ab-add-id-field")->setText("444");
    find<QLineEdit>("ab-add-id-alias")->setText("Lab PC");
    find<QLabel>("ab-add-id-error")->setText("HTTP 403");
    find<QLabel>("ab-add-id-error")->show();
    shots(dark ? "ab-add-id-dark" : "ab-add-id-light");
    if (!dark) dm->dismissAll();
  }
  api.setFault("/api/ab/peer/add/g-ops", {.status = 403, .body = ApiFault::Body::empty});
  find<QLineEdit>("ab-add-id-password")->setText("pw 1");
  button("OK")->click();
  ASSERT_TRUE(wait([&] { return ab().pendingWork() == 0 && api.journalOf("/api/ab/peer/add/g-ops").size() == 1u; }));
  ASSERT_TRUE(wait([&] { return find<QLabel>("ab-add-id-error")->text() == "HTTP 403"; }));
  EXPECT_EQ(dm->tags().size(), 1u);
  // The password is sent exactly as typed, including the space inside it.
  EXPECT_EQ(Json::parse(api.journalOf("/api/ab/peer/add/g-ops")[0].body)["password"], "pw 1");
}

// With just one possible target there is nothing to ask, so the peers are added at once. With more
// writable books a dialog offers them, leaving out books that can only be read.
TEST_F(AddressBookViewTest, AddToBookAddsAtOnceWithOnlyThePersonalBookElseAsksWhichWritableOne) {
  api.withState([](ApiServer::State& s) {
    s.ab.personal("alice");
    s.ab.sharedUnsupported = true;
  });
  pullAll();
  // The peer has both a hash, from peerJson, and a password. Neither may reach the personal book
  // when it is added from here.
  auto peer = std::make_shared<Peer>(Peer::fromJson(peerJson("77", "Seven")));
  peer->password = "secret";
  auto once = common::addPeersToAbDialog(ctx, {peer});
  ASSERT_TRUE(run(once));
  EXPECT_TRUE(dm->tags().empty());
  EXPECT_EQ(shown, std::vector<QString>{"Successful"});
  const auto sent = Json::parse(bodiesOf("/api/ab/peer/add/ab-alice").at(0));
  EXPECT_FALSE(sent.contains("password"));
  EXPECT_FALSE(sent.contains("hash"));

  // With writable shared books the user picks one; on the address-book tab
  // the current book is not offered.
  api.withState([](ApiServer::State& s) {
    s.ab.sharedUnsupported = false;
    s.ab.share("g-ops", "Ops", "bob", {{"alice", 2}});
    s.ab.share("g-dev", "Dev", "bob", {{"alice", 3}});
    s.ab.share("g-ro", "Read", "bob", {{"alice", 1}});
  });
  pullAll();
  auto select = ab().setCurrentName("Ops");
  ASSERT_TRUE(run(select));
  tab = static_cast<int>(PeerTabIndex::ab);
  for (bool dark : {false, true}) {
    theme(dark);
    auto asked = common::addPeersToAbDialog(ctx, {peer});
    // The task ends once the dialog is up and does not wait for the user's answer, so it can be
    // run to its end before any button is pressed.
    ASSERT_TRUE(run(asked));
    shots(dark ? "ab-add-peers-dark" : "ab-add-peers-light");
    if (!dark) dm->dismissAll();
  }
  auto* combo = find<QComboBox>("ab-add-peers-books");
  ASSERT_NE(combo, nullptr);
  QStringList offered;
  for (int i = 0; i < combo->count(); ++i) offered << combo->itemData(i).toString();
  // Four books exist. "Read" is left out because its rule 1 gives no write access, and Ops because
  // it is the current book and the address-book tab is showing.
  EXPECT_EQ(offered, (QStringList{"My address book", "Dev"}));
  combo->setEditText("Nowhere");
  find<QPushButton>("ab-add-peers-ok")->click();
  EXPECT_EQ(toasts.back(), "illegal address book name: Nowhere");
  combo->setCurrentIndex(1);
  // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
  // sends the signal itself.
  emit combo->activated(1);
  find<QPushButton>("ab-add-peers-ok")->click();
  ASSERT_TRUE(wait([&] { return dm->tags().empty() && ab().pendingWork() == 0; }));
  EXPECT_EQ(api.journalOf("/api/ab/peer/add/g-dev").size(), 1u);
}

TEST_F(AddressBookViewTest, EditTagsHandsTheChosenTagsToItsCaller) {
  api.withState([](ApiServer::State& s) {
    s.ab.personal("alice").tags = {{"work", 0xFF336699u}, {"home", 0xFF993366u}, {"lab", 0xFF00AA55u}};
  });
  pullAll();
  // Stays empty until the dialog submits, so the dismissed light dialog cannot be mistaken for an
  // answer.
  std::optional<QStringList> submitted;
  for (bool dark : {false, true}) {
    theme(dark);
    common::editAbTagDialog(ctx, {"work"}, [&](QStringList chosen) -> QCoro::Task<> {
      submitted = chosen;
      co_return;
    });
    for (auto* chip : top()->findChildren<AddressBookTag*>())
      if (chip->name() == "lab" || chip->name() == "work") QTest::mouseClick(chip, Qt::LeftButton);
    for (auto* chip : top()->findChildren<AddressBookTag*>())
      if (chip->name() == "home") QTest::mouseClick(chip, Qt::LeftButton);
    shots(dark ? "ab-edit-tags-dark" : "ab-edit-tags-light");
    if (!dark) dm->dismissAll();
  }
  button("OK")->click();
  ASSERT_TRUE(wait([&] { return dm->tags().empty(); }));
  // Starting from "work", the clicks remove it, add "lab" and then "home". The book lists "home"
  // before "lab", so this result shows that the tags come in the order they were chosen.
  EXPECT_EQ(submitted, (QStringList{"lab", "home"}));
}


// ---- The address-book page ----------------------------------------------------------

class AddressBookPageTest : public AddressBookViewTest {
 protected:
  // Builds the page over the real models, while its calls to the outside end in fields of the
  // fixture. The lambdas read fields such as fixed and customClient when they are called, so a
  // test can change them at any time.
  void SetUp() override {
    AddressBookViewTest::SetUp();
    auto ffi = FFI::global(*engine);
    PeersView::Calls viewCalls;
    viewCalls.usingPublicServer = [](std::function<void(bool)> answer) { answer(false); };
    // The filter passed in here applies the tag selection to each peer and reads the model's
    // selection and mode afresh on every call.
    peers = new PeersView(*ab().peersModel, static_cast<int>(PeerTabIndex::ab), *ffi->peerTabModel,
                          peerViewSettings(*engine), engine->scheduler(), viewCalls,
                          [this](const Peer& p) { return hitTag(ab().selectedTags(), p.tags, ab().filterByIntersection); });
    common::AbPageCalls c;
    c.view = ctx;
    c.user = &user();
    c.openLogin = [this] { ++logins; };
    c.refreshUser = [this] { ++refreshes; };
    c.isOptionFixed = [this](const QString& k) { return fixed.contains(k); };
    c.isCustomClient = [this] { return customClient; };
    // Options written by the page are recorded here and do not reach the core. Values a test finds
    // in the core's store were therefore written by the model itself.
    c.setLocalOption = [this](const QString& k, const QString& v) { stored.emplace_back(k, v); };
    c.setLocalUiOption = [this](const QString& k, const QString& v) { storedUi.emplace_back(k, v); };
    c.getApiServer = [this]() -> QCoro::Task<QString> { co_return apiServer; };
    c.openUrl = [this](const QUrl& u) { opened.push_back(u.toString()); };
    c.panelOptions.mainGetLocalOption = [](const QString&) { return QString(); };
    c.panelOptions.mainSetLocalOption = [](const QString&, const QString&) {};
    c.hideTagsPanel = &hide;
    window.setAutoFillBackground(true);
    page = new common::AddressBookPage(std::move(c), peers, &window);
    page->resize(window.size());
    page->show();
  }
  void TearDown() override {
    // The page goes first because it uses the dialog manager, the models and the engine, which the
    // base classes take down next.
    delete page;
    AddressBookViewTest::TearDown();
  }
  // The page after its queued rebuild.
  common::AddressBookPage& shown() {
    // The page rebuilds through a queued call. The first pass runs that rebuild, and the second
    // handles the events that the rebuild has posted in turn.
    QApplication::processEvents();
    QApplication::processEvents();
    return *page;
  }
  // Separators appear as "-", so one list comparison covers the entries and where the dividers
  // are.
  QStringList menuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
  }
  QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  }
  QStringList chipNames() {
    QStringList out;
    for (auto* chip : shown().tagChips()) out << chip->name();
    return out;
  }
  QStringList shownIds() {
    QApplication::processEvents();
    QStringList out;
    for (const auto& p : peers->shown()) out << p->id;
    return out;
  }

  PeersView* peers = nullptr;
  common::AddressBookPage* page = nullptr;
  // The page gets a pointer to this flag, so it has to outlive the page; TearDown deletes the page
  // while the fixture still exists.
  Observable<bool> hide{false};
  int logins = 0, refreshes = 0;
  QSet<QString> fixed;
  bool customClient = false;
  std::vector<std::pair<QString, QString>> stored, storedUi;
  QString apiServer;
  std::vector<QString> opened;
};

TEST_F(AddressBookPageTest, ShowsLoginWhenSignedOutTheNetworkErrorAfterAFailedRefreshElseTheBook) {
  using Mode = common::AddressBookPage::Mode;
  // Clearing the name alone is enough to sign out as far as the page is concerned, and the side
  // panel with the tags goes away together with the books.
  user().userName.set("");
  EXPECT_EQ(shown().mode(), Mode::signedOut);
  EXPECT_TRUE(page->loginButton()->isVisible());
  EXPECT_FALSE(page->sidePanel()->isVisible());
  page->loginButton()->click();
  EXPECT_EQ(logins, 1);

  user().userName.set("alice");
  // The error is tested with a user signed in, because a page without a user shows the login
  // button instead.
  user().networkError.set("timed out");
  EXPECT_EQ(shown().mode(), Mode::networkError);
  EXPECT_FALSE(page->loginButton()->isVisible());
  auto* retry = static_cast<common::NetworkErrorWidget*>(page->findChild<QWidget*>("ab-network-error"))->retryButton();
  EXPECT_TRUE(retry->isVisible());
  retry->click();
  EXPECT_EQ(refreshes, 1);

  user().networkError.set("");
  EXPECT_EQ(shown().mode(), Mode::books);
  EXPECT_TRUE(page->sidePanel()->isVisible());
  EXPECT_TRUE(peers->isVisible());
}

// The network error of a failed refresh shows its whole text, at a narrow
// and at a wide window: on one line where the page has the room (a label
// squeezed to its first words cut the rest off under the window).
TEST_F(AddressBookPageTest, TheNetworkErrorShowsItsWholeText) {
  using Mode = common::AddressBookPage::Mode;
  // At each width the label's room is compared with what the text needs when wrapped, and then
  // with the length of the text on one line. The error is cleared after each round so that the
  // next width starts from the normal page.
  for (int width : {420, 1000}) {
    SCOPED_TRACE(width);
    window.resize(width, 560);
    page->resize(window.size());
    user().networkError.set("The HTTP request failed");
    ASSERT_EQ(shown().mode(), Mode::networkError);
    QApplication::processEvents();
    auto* error = static_cast<common::NetworkErrorWidget*>(page->findChild<QWidget*>("ab-network-error"))->errorLabel();
    ASSERT_TRUE(error->isVisible());
    const QRect room = error->contentsRect();
    const QRect need = error->fontMetrics().boundingRect(room, Qt::TextWordWrap | Qt::AlignCenter, error->text());
    EXPECT_LE(need.height(), room.height()) << room.width() << "x" << room.height();
    EXPECT_LE(need.width(), room.width()) << room.width() << "x" << room.height();
    EXPECT_GE(room.width(), error->fontMetrics().horizontalAdvance(error->text())) << room.width();
    user().networkError.set("");
    QApplication::processEvents();
  }
}

TEST_F(AddressBookPageTest, LoadingShowsTheBarWhileEmptyAndFailuresShowTheirBannersUntilClosed) {
  // The delay of 300 ms keeps the pull under way long enough to see the progress bar; an undelayed
  // reply could arrive before the page is looked at.
  api.setFault("/api/ab/peers", {.delayMs = 300});
  auto pull = ab().pullAb(ForcePullAb::listAndCurrent);
  ASSERT_TRUE(wait([&] { return ab().currentAbLoading(); }));
  EXPECT_TRUE(shown().progressBar()->isVisible());
  EXPECT_FALSE(page->pullBanner()->isVisible());
  ASSERT_TRUE(run(pull));
  api.clearFaults();
  ASSERT_TRUE(wait([&] { return !ab().currentAbLoading() && ab().pendingWork() == 0; }));
  EXPECT_FALSE(shown().progressBar()->isVisible());

  api.setFault("/api/ab/peers", {.body = ApiFault::Body::jsonNull});
  pullAll();
  EXPECT_TRUE(shown().pullBanner()->isVisible());
  EXPECT_EQ(page->pullBanner()->textLabel()->text(), "pull_ab_failed_tip: null");
  page->pullBanner()->closeButton()->click();
  // Closing the banner clears the error in the model and does not merely hide the widget, so a
  // later rebuild does not bring it back.
  EXPECT_EQ(ab().abPullError(), "");
  EXPECT_FALSE(shown().pullBanner()->isVisible());

  ab().current()->pushError = "push_ab_failed_tip: HTTP 500";
  // The error was written straight into the book, which tells nobody, so the page has to be
  // notified by hand.
  ab().notify();
  EXPECT_TRUE(shown().pushBanner()->isVisible());
  page->pushBanner()->closeButton()->click();
  EXPECT_EQ(ab().currentAbPushError(), "");
  EXPECT_FALSE(shown().pushBanner()->isVisible());
}

TEST_F(AddressBookPageTest, TheSelectorListsMyBookADividerThenTheOthersAndSearchesStoredNames) {
  // The empty entry stands for the divider. The personal book comes first and the others follow in
  // an order that ignores case, so "Alpha" is before "zeta". Without other books, or without the
  // personal one, there is no divider.
  EXPECT_EQ(common::abSelectorItems({"zeta", "My address book", "Alpha"}), (QStringList{"My address book", "", "Alpha", "zeta"}));
  EXPECT_EQ(common::abSelectorItems({"My address book"}), QStringList{"My address book"});
  EXPECT_EQ(common::abSelectorItems({"b", "A"}), (QStringList{"A", "b"}));
  // The stored name is searched, whatever the display name.
  EXPECT_TRUE(common::abSelectorMatches("My address book", "my ad"));
  EXPECT_FALSE(common::abSelectorMatches("My address book", "mein"));

  api.withState([](ApiServer::State& s) {
    s.ab.personal("alice");
    s.ab.share("g-z", "zeta", "bob", {{"alice", 1}});
    s.ab.share("g-a", "Alpha", "bob", {{"alice", 2}});
  });
  pullAll();
  ASSERT_NE(shown().bookSelector(), nullptr);
  EXPECT_TRUE(page->bookSelector()->text().startsWith("My address book"));
  QMenu* list = page->openBookList();
  EXPECT_EQ(menuTexts(list), (QStringList{"", "My address book", "-", "Alpha", "zeta"}));  // the search field first
  auto* search = list->findChild<QLineEdit*>("ab-book-search");
  // The search ignores case and hides the entries that do not match; the menu itself is not
  // rebuilt.
  search->setText("ZE");
  EXPECT_FALSE(action(list, "Alpha")->isVisible());
  EXPECT_TRUE(action(list, "zeta")->isVisible());
  action(list, "zeta")->trigger();
  ASSERT_TRUE(wait([&] { return ab().currentName == "zeta" && !ab().current()->pulling(); }));
  EXPECT_EQ(storedUi, (std::vector<std::pair<QString, QString>>{{"current-ab-name", "zeta"}}));
  list->close();

  // A fixed book choice disables the selector; legacy mode has none.
  fixed.insert("current-ab-name");
  // The set of fixed options does not notify anyone, so the model is made to do so and the page
  // reads it again.
  ab().notify();
  EXPECT_FALSE(shown().bookSelector()->isEnabled());
  ab().legacyMode = true;
  ab().notify();
  EXPECT_EQ(shown().bookSelector(), nullptr);
}

// The cases run in this order because each choice changes the shared state, and the last one turns
// the server into a legacy one for good. The check after the loop relies on the page still showing
// the legacy book.
TEST_F(AddressBookPageTest, TagMenuAndAccessRowFollowTheBookKind) {
  api.withState([](ApiServer::State& s) {
    s.ab.personal("alice").tags = {{"work", 1}};
    s.ab.share("g-r", "Readers", "bob", {{"alice", 1}});
  });
  pullAll();
  struct Case {
    const char* name;
    std::function<void()> choose;
    QStringList entries;
    const char* accessObject;  // "" none
    QString accessTip;
  };
  const Case cases[] = {
      {"personal", [] {},
       {"Add ID", "Add Tag", "Unselect all tags", "Sync with recent sessions", "Filter by intersection", "-",
        "ab_web_console_tip"},
       "ab-access-personal", "Personal"},
      {"read-only shared",
       [&] { ASSERT_TRUE(run(ab().setCurrentName("Readers"))); },
       {"Unselect all tags", "Filter by intersection"}, "ab-access-rule", "Read-only"},
      {"legacy",
       [&] {
         api.withState([](ApiServer::State& s) { s.ab.legacy = true; });
         pullAll();
       },
       {"Add ID", "Add Tag", "Unselect all tags", "Sort tags", "Sync with recent sessions", "Filter by intersection"}, "",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.choose();
    QMenu* menu = shown().showTagMenu(QPoint(10, 10));
    EXPECT_EQ(menuTexts(menu), c.entries);
    menu->close();
    auto* icon = page->accessRow()->findChild<QLabel*>(c.accessObject);
    // An empty object name means that the access row must have no label at all, as with the legacy
    // book, which has no access rule.
    if (*c.accessObject) {
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(icon->property("tooltipText").toString(), c.accessTip);
    } else {
      EXPECT_TRUE(page->accessRow()->findChildren<QLabel*>().isEmpty());
    }
  }
  // The legacy header gets its extra top and right margin.
  const QMargins m = page->findChild<QWidget*>("ab-tag-header")->layout()->contentsMargins();
  EXPECT_EQ(m, QMargins(8, 8, 8, 0));
}

// The personal book's struck cloud shows whole inside the tags panel, in
// both themes: its ink spans a cloud's height, not a flat line at the edge.
TEST_F(AddressBookPageTest, ThePersonalBooksIconShowsWholeInBothThemes) {
  api.withState([](ApiServer::State& s) { s.ab.personal("alice").tags = {{"work", 1}}; });
  pullAll();
  window.resize(800, 600);
  page->resize(window.size());
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    theme(dark);
    QWidget* box = shown().findChild<QWidget*>("ab-side-box");
    auto* icon = page->accessRow()->findChild<QLabel*>("ab-access-personal");
    ASSERT_NE(box, nullptr);
    ASSERT_NE(icon, nullptr);
    const QRect at(icon->mapTo(box, QPoint(0, 0)), icon->size());
    // The icon's rectangle is translated into the box's coordinates and must lie at least one
    // pixel inside it, so that the box does not cut it off.
    ASSERT_TRUE(box->rect().adjusted(1, 1, -1, -1).contains(at)) << at.x() << "," << at.y() << " in " << box->width() << "x" << box->height();
    const QImage shot = box->grab().toImage();
    // Takes the background from just inside the icon's corner, where nothing is drawn, so the
    // comparison works in the light and in the dark theme.
    const QColor ground = shot.pixelColor(at.topLeft() + QPoint(1, 1));
    QRect ink;
    for (int y = at.top(); y <= at.bottom(); ++y)
      for (int x = at.left(); x <= at.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        // Lightness runs from 0 to 255. A difference of more than 80 leaves out faint edge pixels,
        // and the rectangle grows to enclose the clearly drawn ones, so a clipped icon gives too
        // small a height.
        if (std::abs(c.lightness() - ground.lightness()) > 80) ink |= QRect(x, y, 1, 1);
      }
    EXPECT_GE(ink.height(), 12) << "ink " << ink.width() << "x" << ink.height();
    EXPECT_GE(ink.width(), 14) << "ink " << ink.width() << "x" << ink.height();
  }
}

TEST_F(AddressBookPageTest, TheSharedOwnerIsShownAndThePressOnTheMenuButtonAnchorsTheMenu) {
  api.withState([](ApiServer::State& s) { s.ab.share("g-w", "Writers", "bob", {{"alice", 3}}); });
  pullAll();
  ASSERT_TRUE(run(ab().setCurrentName("Writers")));
  auto* owner = shown().accessRow()->findChild<QLabel*>("ab-access-owner");
  ASSERT_NE(owner, nullptr);
  EXPECT_EQ(owner->property("tooltipText").toString(), "Owner: bob");
  EXPECT_EQ(page->accessRow()->findChild<QLabel*>("ab-access-rule")->property("tooltipText").toString(), "Full Control");
  EXPECT_EQ(page->menuAnchor(), QRect());
  QToolButton* more = page->tagMenuButton();
  // Pressing and releasing are separate steps: the press records the place, in global coordinates
  // and with no size, and the menu is looked for after the release. Before any press the anchor is
  // an empty rectangle.
  QTest::mousePress(more, Qt::LeftButton, {}, QPoint(3, 4));
  const QPoint at = more->mapToGlobal(QPoint(3, 4));
  EXPECT_EQ(page->menuAnchor(), QRect(at, QSize(0, 0)));
  QTest::mouseRelease(more, Qt::LeftButton, {}, QPoint(3, 4));
  auto* menu = window.findChild<QMenu*>("ab-tags-menu");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menuTexts(menu).contains("ab_web_console_tip"));
  menu->close();
}

// Setting and then removing a peer's shared password in the shown book:
// the peers the cards are drawn from carry the change at once (the key
// badge and the menu's "Set shared password" / "Change Password" follow
// them), without a Refresh.
TEST_F(AddressBookPageTest, ASharedPasswordReachesTheShownCardsAtOnce) {
  api.withState([](ApiServer::State& s) { s.ab.share("g-w", "Writers", "bob", {{"alice", 3}}).peers = {peerJson("1")}; });
  pullAll();
  ASSERT_TRUE(run(ab().setCurrentName("Writers")));
  auto shownPassword = [&] {
    for (const auto& p : peers->shown())
      if (p->id == "1") return p->password;
    // This text is not empty, so the wait below also covers the time until the card of peer 1 is
    // there, and not only an empty password.
    return QString("(not shown)");
  };
  ASSERT_TRUE(wait([&] { return shownPassword().isEmpty(); })) << shownPassword().toStdString();
  for (const char* password : {"pw", ""}) {
    SCOPED_TRACE(password);
    EXPECT_TRUE(result(ab().changeSharedPassword("Writers", "1", password)));
    // Only the pending events are processed, with no pull and no waiting, which is what "at once"
    // means here.
    QApplication::processEvents();
    EXPECT_EQ(shownPassword(), password);
  }
}

TEST_F(AddressBookPageTest, TagsListUntaggedFirstAndTheirSelectionFiltersThePeers) {
  api.withState([](ApiServer::State& s) {
    auto& mine = s.ab.personal("alice");
    mine.tags = {{"b", 1}, {"A", 2}};
    mine.peers = {peerJson("1"), peerJson("2", "", {"A"}), peerJson("3", "", {"b"}), peerJson("4", "", {"A", "b"})};
  });
  pullAll();
  EXPECT_EQ(chipNames(), (QStringList{"Untagged", "b", "A"}));
  // Sorting changes only the order of the chips: "Untagged" stays in front, "A" comes before "b",
  // and the book's own list keeps its order.
  ab().sortTags = true;
  ab().notify();
  EXPECT_EQ(chipNames(), (QStringList{"Untagged", "A", "b"}));
  EXPECT_EQ(ab().currentAbTags(), (QStringList{"b", "A"}));  // sorted on a copy

  struct Case {
    QStringList tap;  // chips tapped, in order, from no selection
    bool intersection;
    QStringList ids;
  };
  // Peer 4 is the only one with both tags, so it alone remains when A and b are combined by
  // intersection. With "Untagged" and A, peer 1 is let in for having no tags, in either mode.
  const Case cases[] = {
      {{}, false, {"1", "2", "3", "4"}},
      {{}, true, {"1", "2", "3", "4"}},
      {{"Untagged"}, false, {"1"}},
      {{"Untagged", "A"}, false, {"1", "2", "4"}},
      {{"Untagged", "A"}, true, {"1", "2", "4"}},
      {{"A", "b"}, false, {"2", "3", "4"}},
      {{"A", "b"}, true, {"4"}},
      {{"A", "A"}, false, {"1", "2", "3", "4"}},  // a second tap unselects
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tap.join(",").toStdString() + (c.intersection ? " and" : " or"));
    ab().unsetSelectedTags();
    ab().filterByIntersection = c.intersection;
    ab().notify();
    for (const auto& name : c.tap)
      for (auto* chip : shown().tagChips())
        if (chip->name() == name) {
          // A tap makes the page rebuild its chips, so the loop is left right after it and the
          // next name is looked up in a fresh list.
          QTest::mouseClick(chip, Qt::LeftButton);
          break;
        }
    shown();
    EXPECT_EQ(shownIds(), c.ids);
  }
}

TEST_F(AddressBookPageTest, SwitchesStoreYesOrTheEmptyTextOrNoForACustomClientAndFixedOnesAreOff) {
  pullAll();
  // Written to the core before the menu is built, since the model's own flag is still off and the
  // check mark has to come from the stored option.
  core::setStoredOption(core::Store::Local, "filter-ab-by-intersection", "Y");
  QMenu* menu = shown().showTagMenu(QPoint(0, 0));
  QAction* filter = action(menu, "Filter by intersection");
  EXPECT_TRUE(filter->isChecked());  // read when the menu is built
  filter->trigger();
  EXPECT_FALSE(ab().filterByIntersection);
  menu->close();
  // From here on the page takes the program for a custom client. Switching on still stores "Y",
  // but switching off stores "N" instead of the empty text that the ordinary client used above.
  customClient = true;
  menu = shown().showTagMenu(QPoint(0, 0));
  action(menu, "Sync with recent sessions")->trigger();
  menu->close();
  ASSERT_TRUE(wait([&] { return ab().pendingWork() == 0; }));
  EXPECT_EQ(stored, (std::vector<std::pair<QString, QString>>{{"filter-ab-by-intersection", ""},
                                                              {"sync-ab-with-recent-sessions", "Y"}}));
  // The page's own write was only recorded by the fixture, so this value in the core comes from
  // the model, which stores the option as part of turning the sync on.
  EXPECT_EQ(core::storedOption(core::Store::Local, "sync-ab-with-recent-sessions"), std::optional<std::string>("Y"));
  stored.clear();
  menu = shown().showTagMenu(QPoint(0, 0));
  action(menu, "Sync with recent sessions")->trigger();
  menu->close();
  EXPECT_EQ(stored, (std::vector<std::pair<QString, QString>>{{"sync-ab-with-recent-sessions", "N"}}));

  fixed.insert("filter-ab-by-intersection");
  menu = shown().showTagMenu(QPoint(0, 0));
  EXPECT_FALSE(action(menu, "Filter by intersection")->isEnabled());
  // Fixing one option disables its own entry and leaves the other switch usable.
  EXPECT_TRUE(action(menu, "Sync with recent sessions")->isEnabled());
  menu->close();
}

TEST_F(AddressBookPageTest, TheWebConsoleOpensOnlyWebAddresses) {
  pullAll();
  // Only http and https addresses are opened, after blanks at both ends are removed. An address
  // without a scheme is refused like the file and script ones, not completed.
  const std::pair<QString, std::vector<QString>> cases[] = {
      {"http://127.0.0.1:21114", {"http://127.0.0.1:21114"}},
      {" https://admin.example ", {"https://admin.example"}},
      {"", {}},
      {"file:///etc/passwd", {}},
      {"javascript:alert(1)", {}},
      {"admin.example", {}},
  };
  for (const auto& [server, expected] : cases) {
    SCOPED_TRACE(server.toStdString());
    opened.clear();
    apiServer = server;
    QMenu* menu = shown().showTagMenu(QPoint(0, 0));
    action(menu, "ab_web_console_tip")->trigger();
    menu->close();
    QApplication::processEvents();
    EXPECT_EQ(opened, expected);
  }
}

TEST_F(AddressBookPageTest, AHiddenTagPanelLeavesThePeersTheWholeWidth) {
  api.withState([](ApiServer::State& s) {
    auto& mine = s.ab.personal("alice");
    mine.tags = {{"work", 0xFF2196F3u}, {"home", 0xFF4CAF50u}};
    // Odd numbers get the tag "work" and even ones "home", so the selection of "work" shows the
    // peers 1, 3 and 5 in the pictures.
    for (int i = 1; i <= 6; ++i) mine.peers.push_back(peerJson(std::to_string(i), "Desk " + std::to_string(i), {i % 2 ? "work" : "home"}));
  });
  pullAll();
  ab().setSelectedTags({"work"});
  for (bool dark : {false, true}) {
    theme(dark);
    shots(dark ? "ab-page-dark" : "ab-page-light");
  }
  EXPECT_TRUE(shown().sidePanel()->isVisible());
  const int withPanel = peers->width();
  hide.set(true);
  EXPECT_FALSE(shown().sidePanel()->isVisible());
  // Hiding the panel only requests a new layout, so the width is waited for; afterwards the peers
  // must fill the page exactly, with no gap left where the panel was.
  ASSERT_TRUE(wait([&] { return peers->width() > withPanel; }));
  EXPECT_EQ(peers->width(), page->width());
}

}  // namespace
