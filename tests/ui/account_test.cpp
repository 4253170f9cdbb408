// The account model against the test API server on 127.0.0.1, over a real
// window engine and the stand-in core, on both HTTP routes: the UI's own
// client and the one the core carries. The sign-out limit runs on a
// virtual clock. Also the core's client over HTTPS with the test's own
// authority, and another window's "refresh_current_user" request to the
// main window through the stand-in host, and the settings' Account tab
// following a sign-in made through its own button.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "account_http.h"
#include "app_engine.h"
#include "base/desktop_multi_window.h"
#include "base/http_service.h"
#include "base/scheduler.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/ab_bindings.h"
#include "common/account_bindings.h"
#include "common/theme.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/window_shell.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "host.h"
#include "main.h"
#include "models/user_model.h"
#include "painted_colours.h"
#include "stand_in_core.h"
#include "support/api_server.h"
#include "support/loopback.h"

namespace core = stand_in::core;
using namespace ui;
using qexa_test::ApiFault;
using qexa_test::ApiServer;
using qexa_test::ApiUser;
using Json = nlohmann::json;

namespace {

// The test parameter: which client carries the HTTP requests. startWith turns it into a stored
// option, and the expectations are the same for both values.
enum class Route { qt, core };

// GoogleTest puts this text into the test's name, so it has to be unique per value and made of
// letters, digits or underscores.
std::string routeName(const testing::TestParamInfo<Route>& info) { return info.param == Route::qt ? "QtClient" : "CoreClient"; }

// A window engine over the stand-in core whose API server is the test server.
class AccountTest : public testing::TestWithParam<Route> {
 protected:
  void SetUp() override { startWith(false); }
  void TearDown() override {
    // Unawaited work ends before the engine goes: the server's delayed
    // replies are released, the clock runs on, the core's replies arrive.
    api.stop();
    // Timers on the virtual clock stand still unless a test advances them, so each poll moves it
    // 100 ms. Without that, work waiting on such a timer would stay pending until this wait timed
    // out.
    EXPECT_TRUE(wait([&] {
      if (clock) clock->advance(100);
      return model->pendingWork() == 0;
    }));
    core::flush();
    // The predicate is never true, so this simply runs the event loop for 50 ms and lets the
    // replies just flushed be delivered.
    bridge_test::waitUntil([] { return false; }, 50);
    // The model goes before the engine because its calls were built from that engine. The core's
    // state is cleared last, when neither of them can ask it for anything more.
    model.reset();
    engine.reset();
    core::reset();
    api.stop();
  }

  // The order matters. The core is process-wide, so its leftovers are cleared first. The server
  // runs before its address is stored, and the options and scripted replies are in place before
  // the engine is built, as its start may already read them.
  void startWith(bool virtualClock) {
    core::reset();
    api.addUser({.name = "alice", .password = "pw-alice", .displayName = "Alice A", .email = "alice@example.org"});
    api.addUser({.name = "erin", .password = "pw-erin", .email = "erin@example.org", .secondStep = "email_check", .code = "AB12cd"});
    api.addUser({.name = "tom", .password = "pw-tom", .secondStep = "tfa_check", .code = "654321"});
    api.start();
    core::setStoredOption(core::Store::Global, "api-server", api.url());
    // "N" makes the UI use its own client. An empty value leaves the setting at its default, which
    // is the route through the core.
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", GetParam() == Route::qt ? "N" : "");
    core::scriptAsync("main_get_my_id", {core::replyOk(core::str("123456789"))});
    core::scriptAsync("main_get_uuid", {core::replyOk(core::str("uuid-1"))});
    core::scriptSync("main_get_login_device_info", core::str(R"({"os":"macOS","type":"client"})"));
    engine = std::make_unique<AppEngine>(host, QStringList{}, bridge::processSymbolLookup(), [](const std::string&) {});
    if (virtualClock) {
      auto c = std::make_unique<VirtualScheduler>();
      // The engine takes ownership of the scheduler and the fixture keeps a plain pointer to drive
      // it. The pointer is valid for as long as the engine lives. The scheduler is set before
      // start(), so the start already runs on virtual time.
      clock = c.get();
      engine->setScheduler(std::move(c));
    }
    // The first poll starts the engine, stores the task and yields false through the comma
    // operator. Later polls ask whether the stored task is ready. The start thus happens inside
    // the wait, with the event loop running and the clock being served.
    ASSERT_TRUE(wait([&] { return startTask.has_value() ? startTask->isReady() : (startTask.emplace(engine->start()), false); }));
    // The engine's real calls are kept for HTTP, options and dialogs. The ones replaced below
    // record toasts and log lines or count address book and group work, so the tests see those
    // effects without further requests to the server.
    auto calls = common::engineUserCalls(*engine);
    calls.toastError = [this](const QString& t) { toasts.push_back(t); };
    calls.log = [this](const QString& line) { logLines.push_back(line); };
    // QCoro tasks start running when called, so the counter goes up at the call, even if the
    // caller does not await the task.
    calls.pullAddressBook = [this]() -> QCoro::Task<> { ++pulls; co_return; };
    calls.pullGroups = [this]() -> QCoro::Task<> { ++groupPulls; co_return; };
    calls.resetAddressBook = [this]() -> QCoro::Task<> { ++abResets; co_return; };
    calls.resetGroups = [this]() -> QCoro::Task<> { ++groupResets; co_return; };
    model = std::make_unique<UserModel>(std::move(calls));
  }

  // Advancing by 0 gives the virtual scheduler a turn on each poll without letting time pass. A
  // test that measures elapsed virtual time can therefore wait here and not disturb its result.
  bool wait(const std::function<bool()>& pred, int timeoutMs = bridge_test::kEventWaitMs) {
    return bridge_test::waitUntil([&] {
      if (clock) clock->advance(0);
      return pred();
    }, timeoutMs);
  }
  // The task is held by reference and must outlive the wait. A temporary passed straight from a
  // model call does, since it lasts until the end of the full expression.
  bool run(const QCoro::Task<>& task) { return wait([&] { return task.isReady(); }); }

  // An option that is not stored reads as "", so a comparison with "" covers both a removed and an
  // emptied option.
  std::string local(const std::string& key) { return core::storedOption(core::Store::Local, key).value_or(""); }
  // Puts a valid token in the store without going through login. The model is not told, so its
  // user name changes only when a later refresh reads the store or the server.
  void signIn(const std::string& user) {
    token = api.issueToken(user);
    core::setStoredOption(core::Store::Local, "access_token", token);
  }

  // Runs login and keeps its outcome.
  struct LoginOutcome {
    // On success the response is set. A RequestException goes into requestError, and another
    // standard exception leaves its text in otherError, so a test can tell a server's refusal from
    // a reply that could not be used.
    std::optional<LoginResponse> response;
    std::optional<RequestException> requestError;
    std::string otherError;
  };
  LoginOutcome doLogin(LoginRequest request) {
    LoginOutcome out;
    // The coroutine uses its captures through the lambda object, so body has to stay alive until
    // the task has ended. Running the task to its end before returning ensures that, and also that
    // out is filled.
    auto body = [&]() -> QCoro::Task<> {
      try {
        out.response = co_await model->login(std::move(request));
      } catch (const RequestException& e) {
        // Handlers are tried in the order written, so the specific one stands before the general
        // one and keeps the status and the server's text.
        out.requestError = e;
      } catch (const std::exception& e) {
        out.otherError = e.what();
      }
    };
    auto task = body();
    EXPECT_TRUE(run(task));
    return out;
  }
  // The id and uuid match the replies scripted in startWith, and the device information comes from
  // the scripted core reply. autoLogin is left at its default, which the sent body shows to be
  // true.
  LoginRequest passwordRequest(const char* user, const char* password) {
    return LoginRequest{.username = QString(user), .password = QString(password), .id = "123456789", .uuid = "uuid-1",
                        .type = "account", .deviceInfo = model->loginDeviceInfo()};
  }

  ApiServer api;
  bridge_test::FakeHost host;
  std::unique_ptr<AppEngine> engine;
  // A member rather than a local, because the start is polled over many turns of the event loop
  // and the task must survive between them.
  std::optional<QCoro::Task<>> startTask;
  // Null when the test runs on real time. It must also be set to null by a test that destroys the
  // engine itself, because wait and TearDown use it whenever it is set.
  VirtualScheduler* clock = nullptr;
  std::unique_ptr<UserModel> model;
  std::vector<QString> toasts, logLines;
  // The token last issued by signIn. It keeps its value when a test overwrites or clears the
  // stored one, so it can serve as the expected header afterwards.
  std::string token;
  int pulls = 0, groupPulls = 0, abResets = 0, groupResets = 0;
};

TEST_P(AccountTest, PasswordLoginSendsTheRequestInOrderAndAppliesTheUser) {
  auto out = doLogin(passwordRequest("alice", "pw-alice"));
  ASSERT_TRUE(out.response) << out.otherError;
  EXPECT_EQ(out.response->type, QString("access_token"));
  ASSERT_TRUE(out.response->access_token);
  EXPECT_EQ(model->userName.get(), "alice");
  EXPECT_EQ(model->displayName.get(), "Alice A");
  // The user record is waited for separately, as the write to the store may still be under way
  // when login returns.
  ASSERT_TRUE(wait([&] { return !local("user_info").empty(); }));
  // The stored record has four keys. The e-mail address the server knows for alice is not among
  // them.
  EXPECT_EQ(local("user_info"), R"({"name":"alice","display_name":"Alice A","avatar":"","status":1})");
  const auto sent = api.journalOf("/api/login");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // The body is compared as text and not as parsed JSON, so the order of the keys counts too.
  EXPECT_EQ(sent[0].body,
            R"({"username":"alice","password":"pw-alice","id":"123456789","uuid":"uuid-1","autoLogin":true,)"
            R"("type":"account","deviceInfo":{"os":"macOS","type":"client"}})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Authorization"), "");
  for (const auto& line : logLines) EXPECT_FALSE(line.contains("pw-alice")) << line.toStdString();
}

// The fault of a case changes just the part of the reply it names: a status alone keeps the
// server's error body, and a body alone keeps the server's 401. An error inside a 200 reply is
// reported with status 0, so callers cannot take the 200 for the cause.
TEST_P(AccountTest, LoginFailuresCarryTheStatusAndTheServerText) {
  struct Case {
    const char* name;
    std::optional<ApiFault> fault;
    int status;           // of the RequestException; -1: another failure
    const char* error;
    const char* toast;    // "" none
  } cases[] = {
      {"wrong password", std::nullopt, 401, "Wrong credentials", ""},
      {"200 with error", ApiFault{.status = 200}, 0, "Wrong credentials", ""},
      {"401 null body", ApiFault{.body = ApiFault::Body::jsonNull}, -1, "", "HTTP 401"},
      {"502 not JSON", ApiFault{.status = 502, .body = ApiFault::Body::notJson}, -1, "", "HTTP 502"},
      {"200 empty body", ApiFault{.status = 200, .body = ApiFault::Body::empty}, -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults stay set until cleared, and the first case has none, so without this a fault could
    // reach into a neighbouring case.
    api.clearFaults();
    if (c.fault) api.setFault("/api/login", *c.fault);
    toasts.clear();
    auto out = doLogin(passwordRequest("alice", "wrong"));
    EXPECT_FALSE(out.response);
    if (c.status >= 0) {
      ASSERT_TRUE(out.requestError);
      EXPECT_EQ(out.requestError->statusCode(), c.status);
      EXPECT_EQ(out.requestError->error(), c.error);
    } else {
      EXPECT_FALSE(out.requestError);
      EXPECT_FALSE(out.otherError.empty());
    }
    // A toast with the status appears when an HTTP error comes with a body that holds no usable
    // error. A readable server error is left to the caller, and an unusable 200 reply raises an
    // exception without a toast.
    EXPECT_EQ(toasts.size(), std::string(c.toast).empty() ? 0u : 1u);
    if (!toasts.empty()) { EXPECT_EQ(toasts[0], c.toast); }
    EXPECT_EQ(model->userName.get(), "");
  }
}

// The first reply has type "email_check" for both users, and tfa_type tells the two methods apart.
// The model must stay signed out until the second request is accepted, even if the first reply
// already names the user.
TEST_P(AccountTest, SecondStepByEmailCodeAndByAuthenticator) {
  struct Case {
    const char* user;
    const char* password;
    const char* tfaType;
    const char* code;
    bool userInFirstReply;
  } cases[] = {{"erin", "pw-erin", "email_check", "AB12cd", true}, {"tom", "pw-tom", "tfa_check", "654321", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    // The fixture is shared by both rounds, so erin's sign-in from the first one has to be undone
    // before tom's first step can be seen to leave the name empty.
    ASSERT_TRUE(run(model->reset()));
    auto first = doLogin(passwordRequest(c.user, c.password));
    ASSERT_TRUE(first.response) << first.otherError;
    EXPECT_EQ(first.response->type, QString("email_check"));
    EXPECT_EQ(first.response->tfa_type, QString(c.tfaType));
    ASSERT_TRUE(first.response->secret);
    EXPECT_EQ(first.response->user.has_value(), c.userInFirstReply);
    EXPECT_EQ(model->userName.get(), "");  // not signed in yet
    const bool tfa = std::string(c.tfaType) == "tfa_check";
    // The user name is taken from the first reply. For tom that reply has no user, so the field is
    // left out and the secret alone links the second request to the first.
    LoginRequest second{.username = first.response->user ? std::optional(first.response->user->name) : std::nullopt,
                        .id = "123456789", .uuid = "uuid-1", .type = "email_code",
                        .verificationCode = QString(c.code),
                        .tfaCode = tfa ? std::optional(QString(c.code)) : std::nullopt,
                        .secret = first.response->secret};
    // The wrong attempt uses the same secret as the right one that follows, so a mistyped code
    // must not end the pending sign-in. For an authenticator the code travels in two fields and
    // both have to be wrong.
    auto wrong = second;
    wrong.verificationCode = "000000";
    if (tfa) wrong.tfaCode = "000000";
    auto rejected = doLogin(wrong);
    ASSERT_TRUE(rejected.requestError);
    EXPECT_EQ(rejected.requestError->error(), "Wrong verification code");
    auto done = doLogin(second);
    ASSERT_TRUE(done.response) << done.otherError;
    EXPECT_EQ(done.response->type, QString("access_token"));
    EXPECT_EQ(model->userName.get(), c.user);
    const auto sent = api.journalOf("/api/login").back();
    auto body = Json::parse(sent.body);
    EXPECT_EQ(body["type"], "email_code");
    EXPECT_EQ(body["verificationCode"], c.code);
    // tfaCode is sent for the authenticator alone, while verificationCode carries the code for
    // both methods. The password is not sent again.
    EXPECT_EQ(body.contains("tfaCode"), tfa);
    EXPECT_EQ(body.contains("password"), false);
    EXPECT_EQ(body["secret"], first.response->secret->toStdString());
  }
}

TEST_P(AccountTest, RefreshReadsTheCurrentUserWithTheBearerToken) {
  signIn("alice");
  // A different name is stored beforehand, so finding alice afterwards proves that the server's
  // reply replaced the stored record.
  core::setStoredOption(core::Store::Local, "user_info", R"({"name":"stale","display_name":null})");
  ASSERT_TRUE(run(model->refreshCurrentUser()));
  EXPECT_EQ(model->userName.get(), "alice");
  EXPECT_EQ(model->displayName.get(), "Alice A");
  EXPECT_EQ(model->networkError.get(), "");
  // A successful refresh goes on to pull the address book and the groups, one time each.
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(groupPulls, 1);
  const auto sent = api.journalOf("/api/currentUser");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"id":"123456789","uuid":"uuid-1"})");
  for (const auto& line : logLines) EXPECT_FALSE(line.contains(QString::fromStdString(token))) << line.toStdString();
}

// Both statuses clear the token and the user record, but the address book and the groups are reset
// for 401 alone. The 401 comes from a token the server does not know, while the 400 is forced onto
// a valid one.
TEST_P(AccountTest, RefreshSignsOutOn401AndOn400KeepingTheBooksOn400) {
  for (int status : {401, 400}) {
    SCOPED_TRACE(status);
    api.clearFaults();
    signIn("alice");
    if (status == 400) api.setFault("/api/currentUser", {.status = 400});
    else core::setStoredOption(core::Store::Local, "access_token", "not-a-token");
    core::setStoredOption(core::Store::Local, "user_info", R"({"name":"alice"})");
    // The counters belong to the fixture, so they are zeroed for each status. Otherwise the reset
    // counted for 401 would show up in the 400 round.
    abResets = groupResets = 0;
    ASSERT_TRUE(run(model->refreshCurrentUser()));
    // The name is polled because the sign-out may finish after the refresh itself has returned.
    ASSERT_TRUE(wait([&] { return model->userName.get().isEmpty(); }));
    EXPECT_EQ(local("access_token"), "");
    EXPECT_EQ(local("user_info"), "");
    EXPECT_EQ(abResets, status == 401 ? 1 : 0);
    EXPECT_EQ(groupResets, status == 401 ? 1 : 0);
  }
}

// Replies that are no user record keep the user and the token.
TEST_P(AccountTest, RefreshKeepsTheUserOnServerErrorsAndBadBodies) {
  // With an invalid token the server's own error text is in the body, and a status fault keeps it
  // there. That text then becomes networkError with isServerError set. With a valid token the body
  // has no error, so the message comes from the status or from the failed parsing and
  // isServerError stays false.
  struct Case {
    const char* name;
    ApiFault fault;
    bool validToken;
    const char* networkError;  // "" any non-empty text
    bool serverError;
  } cases[] = {
      {"500 without error", {.status = 500}, true, "HTTP 500", false},
      {"500 with error", {.status = 500}, false, "Invalid token", true},
      {"503 not JSON", {.status = 503, .body = ApiFault::Body::notJson}, true, "HTTP 503", false},
      {"200 with error", {.status = 200}, false, "Invalid token", true},
      {"200 not JSON", {.status = 200, .body = ApiFault::Body::notJson}, true, "", false},
      {"200 null", {.status = 200, .body = ApiFault::Body::jsonNull}, true, "the reply is not a JSON object but null", false},
      {"200 empty", {.status = 200, .body = ApiFault::Body::empty}, true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.clearFaults();
    api.setFault("/api/currentUser", c.fault);
    signIn("alice");
    if (!c.validToken) core::setStoredOption(core::Store::Local, "access_token", "not-a-token");
    const auto storedToken = local("access_token");
    // In the first round no reply has brought a user yet, so the name alice found after the failed
    // refresh can come only from this stored record.
    core::setStoredOption(core::Store::Local, "user_info", R"({"name":"alice","display_name":"Alice A"})");
    ASSERT_TRUE(run(model->refreshCurrentUser()));
    EXPECT_EQ(model->userName.get(), "alice");
    EXPECT_EQ(local("access_token"), storedToken);
    EXPECT_EQ(model->isServerError.get(), c.serverError);
    if (std::string(c.networkError).empty()) EXPECT_FALSE(model->networkError.get().isEmpty());
    else EXPECT_EQ(model->networkError.get(), c.networkError);
    EXPECT_FALSE(model->networkError.get().contains("alice")) << "the reply is not quoted";
  }
  // The next refresh starts clean and applies a good reply.
  api.clearFaults();
  signIn("alice");
  ASSERT_TRUE(run(model->refreshCurrentUser()));
  EXPECT_EQ(model->networkError.get(), "");
  EXPECT_FALSE(model->isServerError.get());
}

// The two early exits differ. Without a token the other models are still pulled, which makes pulls
// 1. With accounts disabled nothing is pulled, so the count stays at 1 although a valid token is
// stored.
TEST_P(AccountTest, RefreshWithoutTokenOrWithAccountsDisabledSendsNothing) {
  ASSERT_TRUE(run(model->refreshCurrentUser()));
  EXPECT_EQ(pulls, 1);  // no token: only the other models
  core::scriptSync("is_disable_account", core::boolean(true));
  signIn("alice");
  ASSERT_TRUE(run(model->refreshCurrentUser()));
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(model->userName.get(), "");
  EXPECT_TRUE(api.journalOf("/api/currentUser").empty());
}

TEST_P(AccountTest, ASecondRefreshWhileOneRunsReturnsAtOnce) {
  signIn("alice");
  // The delay holds the first reply back long enough for the second call to find a refresh in
  // progress.
  api.setFault("/api/currentUser", {.delayMs = 300});
  auto first = model->refreshCurrentUser();
  ASSERT_TRUE(wait([&] { return model->refreshing(); }));
  auto second = model->refreshCurrentUser();
  ASSERT_TRUE(run(second));
  // The second call returned without pulling and did not wait for the first. The one pull counted
  // at the end belongs to the first call, once its reply is in.
  EXPECT_EQ(pulls, 0);
  ASSERT_TRUE(run(first));
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(api.journalOf("/api/currentUser").size(), 1u);
}

// A plain option counts if it starts with "oidc/", and the rest is the provider's name, so "x" is
// dropped. A "common-oidc/" option carries a JSON list that replaces the plain ones: github and
// google vanish and okta and Azure remain, in the order of the list.
TEST_P(AccountTest, LoginOptionsRules) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> names;
  } cases[] = {
      {{"oidc/github", "x", "oidc/google"}, {"github", "google"}},
      {{"oidc/github", R"(common-oidc/[{"name":"okta"},{"name":"Azure","icon":"<svg/>"}])", "oidc/google"}, {"okta", "Azure"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    api.setLoginOptions(c.options);
    std::vector<OidcProviderEntry> got;
    auto body = [&]() -> QCoro::Task<> { got = co_await model->queryOidcLoginOptions(); };
    auto task = body();
    ASSERT_TRUE(run(task));
    std::vector<std::string> names;
    for (const auto& e : got) names.push_back(e.value("name", ""));
    EXPECT_EQ(names, c.names);
  }
  EXPECT_EQ(api.journalOf("/api/login-options")[0].method, "GET");
  // Failures: a status outside 2xx, a body that is no list of texts.
  struct Failure {
    ApiFault fault;
    bool request;
  } failures[] = {{{.status = 503}, true}, {{.body = ApiFault::Body::notJson}, false}, {{.body = ApiFault::Body::jsonNull}, false}};
  // A bad status must surface as a RequestException carrying that status, and an unusable body as
  // a different exception. An empty list would hide both from the caller.
  for (const auto& f : failures) {
    api.setFault("/api/login-options", f.fault);
    bool requestError = false, otherError = false;
    auto body = [&]() -> QCoro::Task<> {
      try {
        co_await model->queryOidcLoginOptions();
      } catch (const RequestException& e) {
        requestError = e.statusCode() == 503;
      } catch (const std::exception&) {
        otherError = true;
      }
    };
    auto task = body();
    ASSERT_TRUE(run(task));
    EXPECT_EQ(requestError, f.request);
    EXPECT_EQ(otherError, !f.request);
  }
  // An API server of only spaces: no request.
  api.clearFaults();
  const auto before = api.journal().size();
  // A second model is built from a copy of the calls, so the blank address applies to it alone and
  // the fixture's model keeps the real one.
  UserCalls spaces = model->calls();
  spaces.getApiServer = []() -> QCoro::Task<QString> { co_return QString("   "); };
  UserModel other(spaces);
  // The list starts with one entry, so finding it empty afterwards shows that the query returned
  // an empty list and did not just leave it untouched.
  std::vector<OidcProviderEntry> got{Json::object()};
  auto body = [&]() -> QCoro::Task<> { got = co_await other.queryOidcLoginOptions(); };
  auto task = body();
  ASSERT_TRUE(run(task));
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(api.journal().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Routes, AccountTest, testing::Values(Route::qt, Route::core), routeName);

// Signing out waits at most 2 s for the server, on the window's clock.
class LogoutTest : public AccountTest {
 protected:
  // Replaces the real-time start with one on the virtual clock, so the limit can be measured to
  // the millisecond without waiting for it.
  void SetUp() override { startWith(true); }
};

TEST_P(LogoutTest, WaitsAtMostTwoSecondsThenSignsOutLocally) {
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow);
    api.clearFaults();
    // 8000 ms is far beyond the limit, and it is real time on the server. The limit itself runs on
    // the virtual clock, which the test takes to 2000 ms long before the answer comes.
    if (slow) api.setFault("/api/logout", {.delayMs = 8000});
    api.setFault("/api/currentUser", {.delayMs = 50});  // after the core's first look for the answer
    signIn("alice");
    core::setStoredOption(core::Store::Local, "user_info", R"({"name":"alice"})");
    // Through the core the answer is asked for every poll step of the
    // window's clock: the clock runs on until it is there.
    auto refreshed = model->refreshCurrentUser();
    ASSERT_TRUE(wait([&] {
      clock->advance(http::kCorePollMs);
      return refreshed.isReady();
    }));
    ASSERT_EQ(model->userName.get(), "alice");
    abResets = 0;
    const auto start = clock->nowMs();
    auto task = model->logOut();
    if (slow) {
      // The journal still holds the request of the fast round, so a count of 2 means that the slow
      // round's own request has arrived. The clock may move only from then on.
      ASSERT_TRUE(wait([&] { return api.journalOf("/api/logout").size() >= 2; }));
      // The request runs; 1999 ms later the model still waits for it.
      for (int i = 0; i < 1999; i += 100) {
        // Between the steps the event loop runs for 5 ms of real time, so work made due by one
        // step can finish before the next.
        bridge_test::waitUntil([] { return false; }, 5);
        // The last step is shortened: 19 steps of 100 ms and one of 99 make 1999. The single
        // millisecond added after the check then reaches the limit exactly.
        clock->advance(std::min(100, 1999 - i));
      }
      EXPECT_FALSE(task.isReady());
      clock->advance(1);
    }
    ASSERT_TRUE(wait([&] {
      // The fast answer still needs the clock to move, since through the core it is fetched by
      // polling on that clock. In the slow round the clock must stand still here, or the elapsed
      // time would no longer be 2000.
      if (!slow) clock->advance(10);
      return task.isReady();
    }));
    if (slow) { EXPECT_EQ(clock->nowMs() - start, 2000); }
    EXPECT_EQ(model->userName.get(), "");
    EXPECT_EQ(local("access_token"), "");
    EXPECT_EQ(abResets, 1);
    const auto sent = api.journalOf("/api/logout").back();
    // The request carries the token although it is gone from the store by now, so it has to be
    // read before the local sign-out clears it.
    EXPECT_EQ(sent.header("Authorization"), "Bearer " + token);
    EXPECT_EQ(sent.body, R"({"id":"123456789","uuid":"uuid-1"})");
    EXPECT_TRUE(engine->ui().dialogManager().tags().empty()) << "the loading dialog is closed";
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, LogoutTest, testing::Values(Route::qt, Route::core), routeName);

// A sign-out still waiting for the server through the core when the window
// goes ends with it: nothing after the wait runs (the token stays stored)
// and its frame is freed.
using LogoutGoneTest = LogoutTest;

// The alias gives this test a suite name of its own, so it can be instantiated for the core route
// alone while the fixture stays that of LogoutTest.
TEST_P(LogoutGoneTest, AWindowThatGoesMidSignOutEndsIt) {
  api.setFault("/api/logout", {.delayMs = 8000});
  signIn("alice");
  // Counts living coroutine frames: the test holds one reference and the parameter copy inside the
  // frame holds another. A use count of 2 means the frame exists, and 1 means it was destroyed.
  auto frames = std::make_shared<int>(0);
  bool ranOn = false;
  // The lambda captures nothing and takes what it needs as parameters, because parameters are
  // stored in the coroutine frame. ranOn is passed by reference and would turn true if the code
  // after the wait were resumed.
  auto held = [](QCoro::Task<> inner, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
    co_await std::move(inner);
    ranOn = true;
  };
  // The returned task is dropped on the spot. The coroutine goes on without an owner, so its frame
  // must be released by the engine's end and not by a task object.
  held(model->logOut(), frames, ranOn);  // detached, as the menu starts it
  ASSERT_TRUE(wait([&] { return !api.journalOf("/api/logout").empty(); }));
  EXPECT_EQ(frames.use_count(), 2);
  // The engine owns the scheduler, so the pointer is cleared before the engine goes. TearDown
  // checks it and would otherwise advance a destroyed clock.
  clock = nullptr;
  engine.reset();  // the window goes
  EXPECT_EQ(frames.use_count(), 1);
  EXPECT_FALSE(ranOn);
  // The local sign-out comes after the wait for the server, so the token still being there
  // confirms that the coroutine did not get past that wait.
  EXPECT_EQ(local("access_token"), token);
}

INSTANTIATE_TEST_SUITE_P(CoreRoute, LogoutGoneTest, testing::Values(Route::core), routeName);

TEST(UserPayload, ReadsStrictlyAndWritesFourKeys) {
  // Null and missing values fall back to defaults, and an is_admin that is not a boolean reads as
  // false without an error. The note is accepted but does not appear in the written record.
  auto u = UserPayload::fromJson(Json::parse(R"({"name":"a","status":-1,"is_admin":"yes","note":null})"));
  EXPECT_EQ(u.status, UserStatus::kUnverified);
  EXPECT_FALSE(u.isAdmin);
  EXPECT_EQ(u.toJson().dump(), R"({"name":"a","display_name":"","avatar":"","status":-1})");
  // An empty object is a valid user: the texts become "" and the status 1.
  EXPECT_EQ(UserPayload::fromJson(Json::object()).toJson().dump(), R"({"name":"","display_name":"","avatar":"","status":1})");
  // Here a value of the wrong type is an error and is not converted: "1" is no status, and neither
  // null nor an array is a user.
  for (const char* bad : {R"({"name":5})", R"({"email":[]})", R"({"verifier":true})", R"({"status":"1"})", "null", "[]"})
    EXPECT_THROW(UserPayload::fromJson(Json::parse(bad)), std::runtime_error) << bad;
  EXPECT_THROW(LoginResponse::fromJson(Json::parse(R"({"type":"access_token","access_token":7})")), std::runtime_error);
  EXPECT_EQ(userStatusText(UserStatus::kNormal), "UserStatus.kNormal");
  EXPECT_EQ(RequestException(401, "x").what(), std::string("RequestException, statusCode: 401, error: x"));
}

// The core's client over HTTPS: it trusts the test's throwaway authority
// only once told to, and then signs in.
TEST(AccountHttps, TheCoreClientVerifiesTheServerAndSignsInWithTheGivenAuthority) {
  connect_test::Certificates certificates;
  ApiServer api(certificates);
  api.addUser({.name = "alice", .password = "pw-alice", .displayName = "Alice A"});
  api.start();
  // rfind with position 0 can match at the start alone, so this checks that the address begins
  // with the given text. It makes sure the server really speaks HTTPS before the trust checks
  // below.
  ASSERT_EQ(api.url().rfind("https://127.0.0.1:", 0), 0u) << api.url();
  core::reset();
  // The route option is left unset after the reset, so the default applies and the request goes
  // through the core's client.
  core::setStoredOption(core::Store::Global, "api-server", api.url());
  core::scriptSync("main_get_login_device_info", core::str(R"({"os":"macOS","type":"client"})"));
  bridge_test::FakeHost host;
  auto engine = std::make_unique<AppEngine>(host, QStringList{}, bridge::processSymbolLookup(), [](const std::string&) {});
  ASSERT_TRUE(bridge_test::run(engine->start()));
  auto calls = common::engineUserCalls(*engine);
  calls.pullAddressBook = []() -> QCoro::Task<> { co_return; };
  calls.pullGroups = []() -> QCoro::Task<> { co_return; };
  UserModel model(std::move(calls));
  auto login = [&] {
    // The text is empty on success and holds the exception's message on failure. The starting
    // value keeps a login that did not finish from looking like a success. The coroutine shares
    // ownership, so its write stays valid even if this function has returned.
    auto outcome = std::make_shared<std::string>("<pending>");
    auto body = [](UserModel& m, std::shared_ptr<std::string> out) -> QCoro::Task<> {
      try {
        LoginRequest request{.username = "alice", .password = "pw-alice", .id = "1", .uuid = "u",
                             .type = "account", .deviceInfo = m.loginDeviceInfo()};
        co_await m.login(std::move(request));
        *out = "";
      } catch (const std::exception& e) {
        *out = e.what();
      }
    };
    auto task = body(model, outcome);
    EXPECT_TRUE(bridge_test::run(task));
    return *outcome;
  };
  // The system's roots do not know the test's authority: nothing is sent.
  core::setHttpCaFile("");
  EXPECT_NE(login(), "");
  // The handshake fails before a request is written, so the server's journal stays empty and the
  // password has not left the client.
  EXPECT_TRUE(api.journalOf("/api/login").empty());
  EXPECT_EQ(model.userName.get(), "");
  // The authority is changed under the running engine, so the next login has to pick it up without
  // a restart.
  core::setHttpCaFile(certificates.ca.string());
  EXPECT_EQ(login(), "");
  EXPECT_EQ(api.journalOf("/api/login").size(), 1u);
  EXPECT_EQ(model.userName.get(), "alice");
  // The setting is process-wide, so it is put back before other tests use the core.
  core::setHttpCaFile("");
  // The model was declared after the engine and outlives the reset below, so its remaining work
  // has to end while the engine it calls still exists.
  bridge_test::waitUntil([&] { return model.pendingWork() == 0; });
  engine.reset();
  core::reset();
  api.stop();
}

// A fresh core pointed at a local API server that knows alice, with one
// screen for the windows the host opens.
void serveAlice(ApiServer& api, const std::string& displayName) {
  core::reset();
  api.addUser({.name = "alice", .password = "pw-alice", .displayName = displayName});
  api.start();
  core::setStoredOption(core::Store::Global, "api-server", api.url());
  core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
}

// A session window that signed the user in asks the main window to read
// the user again; the main window stores the server's record.
TEST(AccountWindows, RefreshCurrentUserFromAnotherWindowRereadsTheUserInTheMainWindow) {
  ApiServer api;
  serveAlice(api, "Alice A");
  {
    // The inner block makes the host and its windows go before the core is reset and the server
    // stopped, so a closing window still finds both.
    stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    auto* main = dynamic_cast<AppEngine*>(host.engine(0));
    ASSERT_NE(main, nullptr);
    const int64_t window = host.createWindow(R"({"type":2,"id":"5"})");
    auto* other = dynamic_cast<AppEngine*>(host.engine(window));
    // The cast gives null if the window has no such engine, and the predicate tests for that
    // before asking whether it has started.
    ASSERT_TRUE(bridge_test::waitUntil([&] { return other && other->started(); }));
    // Signed in meanwhile (the options are shared through the core).
    const std::string token = api.issueToken("alice");
    core::setStoredOption(core::Store::Local, "access_token", token);
    // The main window may already have asked for the user while starting, so the test counts from
    // here and expects exactly one more request.
    const size_t before = api.journalOf("/api/currentUser").size();
    other->multiWindow().invokeMethod(0, "refresh_current_user", QVariant());
    ASSERT_TRUE(bridge_test::waitUntil([&] { return api.journalOf("/api/currentUser").size() == before + 1; }));
    EXPECT_EQ(api.journalOf("/api/currentUser").back().header("Authorization"), "Bearer " + token);
    ASSERT_TRUE(bridge_test::waitUntil([] {
      return core::storedOption(core::Store::Local, "user_info").value_or("") ==
             R"({"name":"alice","display_name":"Alice A","avatar":"","status":1})";
    }));
    // The refresh goes on to pull the address book; the window closes once it ends.
    AbModel& book = common::windowAbModel(*main);
    ASSERT_TRUE(bridge_test::waitUntil([&] {
      // Three conditions are needed: the request was sent, its result was taken in, and no work is
      // left. An idle model by itself could also mean that the pull has not begun.
      return !api.journalOf("/api/ab/personal").empty() && book.current()->initialized && book.pendingWork() == 0;
    }));
    core::flush();
    bridge_test::waitUntil([] { return false; }, 50);
  }
  core::reset();
  api.stop();
}

// Looks in the topmost dialog alone, the last of the tags, and gives null while no dialog is open
// or the child is not there. Pending events are handled first, so it can serve as a wait's
// predicate while a dialog is still being built.
template <class T>
T* topDialogChild(common::OverlayDialogManager& dialogs, const char* name) {
  QApplication::processEvents();
  return dialogs.tags().empty() ? nullptr : dialogs.dialogWidget(dialogs.tags().back())->findChild<T*>(name);
}

// The Account tab of the main window's settings: signing in through its
// button changes the button and the user panel at once, with the display
// name the server holds.
TEST(AccountTab, SigningInThroughItsButtonShowsTheUserAtOnce) {
  ApiServer api;
  serveAlice(api, "Alice");
  {
    stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    auto& engine = *dynamic_cast<AppEngine*>(host.engine(0));
    DesktopSettingPage::switch2page(engine, SettingsTabKey::account);
    QApplication::processEvents();
    auto* settings = dynamic_cast<DesktopSettingPage*>(engine.shell().mainTabPage()->tabView()->pageView()->currentWidget());
    ASSERT_NE(settings, nullptr);
    QWidget* tab = settings->page(SettingsTabKey::account);
    ASSERT_NE(tab, nullptr);
    // The button is looked up again on each use, as signing in may rebuild the tab's contents and
    // a kept pointer could then dangle.
    auto button = [&] { return tab->findChild<QPushButton*>("account-button"); };
    ASSERT_TRUE(bridge_test::waitUntil([&] { return button() && button()->isVisible(); }));
    EXPECT_EQ(button()->text(), "Login");
    EXPECT_EQ(tab->findChild<QWidget*>("user-panel"), nullptr);

    button()->click();
    auto& dialogs = engine.ui().dialogManager();
    // The dialog opens some time after the click, so the user name field is waited for. The fields
    // filled in next belong to the same dialog.
    ASSERT_TRUE(bridge_test::waitUntil([&] { return topDialogChild<common::DialogTextField>(dialogs, "login-username"); }));
    topDialogChild<common::DialogTextField>(dialogs, "login-username")->edit()->setText("alice");
    topDialogChild<common::PasswordWidget>(dialogs, "login-password")->edit()->setText("pw-alice");
    topDialogChild<QPushButton>(dialogs, "login-button")->click();

    // Still the same tab, not reopened.
    ASSERT_TRUE(bridge_test::waitUntil([&] { return button() && button()->text() == "Logout (Alice (@alice))"; }));
    EXPECT_TRUE(button()->isVisible());
    auto* shown = tab->findChild<QLabel*>("user-display-name");
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text(), "Alice");
    EXPECT_EQ(tab->findChild<QLabel*>("user-handle")->text(), "@alice");
    // The page is still the same widget, so the new button text came from updating the open tab
    // and not from building a new one.
    EXPECT_EQ(settings->page(SettingsTabKey::account), tab);
    ASSERT_TRUE(bridge_test::waitUntil([&] { return dialogs.tags().empty(); }));

    // The panel in either theme, switched at run time: the names readable
    // on the panel as painted.
    for (bool dark : {true, false}) {
      SCOPED_TRACE(dark ? "dark" : "light");
      applyTheme(engine.shell().window(), dark);
      // The theme change reaches the widgets through events, so these are handled before the panel
      // is looked up and grabbed. Otherwise the picture could show the previous theme.
      QApplication::processEvents();
      QWidget* panel = tab->findChild<QWidget*>("user-panel");
      ASSERT_NE(panel, nullptr);
      const QImage drawn = panel->grab().toImage();
      // The background is taken from the painted picture, near the top edge at half the width, and
      // not from the theme's colour table. The comparison therefore holds for what is really
      // drawn.
      const QColor background = drawn.pixelColor(drawn.width() / 2, 2);
      for (const char* name : {"user-display-name", "user-handle"}) {
        QLabel* label = tab->findChild<QLabel*>(name);
        // The label's origin is mapped into the panel's coordinates, because the label may sit
        // inside nested layouts and its own position would not be relative to the grabbed picture.
        const QImage text = drawn.copy(QRect(label->mapTo(panel, QPoint(0, 0)), label->size()));
        EXPECT_GE(painted::contrast(painted::inkOf(text), background), 4.5)
            << name << " " << painted::inkOf(text).name().toStdString() << " on " << background.name().toStdString();
      }
      // Pictures are saved only when the variable names a folder, so an ordinary run writes no
      // files.
      if (const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR"); !dir.isEmpty())
        engine.shell().window()->grab().save(QString::fromUtf8(dir) + (dark ? "/account-dark.png" : "/account-light.png"));
    }
    // The sign-in goes on to pull the address book; the window closes once it ends.
    AbModel& book = common::windowAbModel(engine);
    ASSERT_TRUE(bridge_test::waitUntil([&] { return book.current()->initialized && book.pendingWork() == 0; }));
    // Replies still queued in the core are delivered and handled while the window exists, before
    // the block ends and the host is destroyed.
    core::flush();
    bridge_test::waitUntil([] { return false; }, 50);
  }
  core::reset();
  api.stop();
}

}  // namespace
