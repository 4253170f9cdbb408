// The login dialog in a real window over a real engine and the stand-in
// core, signing in against the test API server: the password form, the
// verification-code dialog, the provider list and a provider sign-in the
// core runs with the server. With QEXA_SCREENSHOT_DIR set, the form, the
// provider list and the code dialog with an error are written there, light
// and dark.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/engine_bindings.h"
#include "bridge_test_support.h"
#include "common/account_bindings.h"
#include "common/theme.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/login.h"
#include "stand_in_core.h"
#include "support/api_server.h"

namespace core = stand_in::core;
using namespace ui;
using namespace ui::common;
using qexa_test::ApiFault;
using qexa_test::ApiServer;

namespace {

void screenshot(QWidget* w, const QString& name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty() || w == nullptr) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

class LoginDialogTest : public testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    api.addUser({.name = "alice", .password = "pw-alice", .displayName = "Alice A"});
    api.addUser({.name = "tom", .password = "pw-tom", .email = "tom@example.org", .secondStep = "tfa_check", .code = "654321"});
    api.addUser({.name = "erin", .password = "pw-erin", .email = "erin@example.org", .secondStep = "email_check", .code = "AB12cd"});
    api.start();
    core::setStoredOption(core::Store::Global, "api-server", api.url());
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    engine = std::make_unique<AppEngine>(host, QStringList{}, bridge::processSymbolLookup(), [](const std::string&) {});
    ASSERT_TRUE(bridge_test::run(engine->start()));
    window.resize(640, 620);
    window.show();
    dm = std::make_unique<OverlayDialogManager>(&window);
    auto calls = engineUserCalls(*engine);
    calls.pullAddressBook = [this]() -> QCoro::Task<> { ++pulls; co_return; };
    user = std::make_unique<UserModel>(std::move(calls));
    auto login = engineLoginCalls(*engine);
    login.openUrl = [this](const QString& url) {
      opened.push_back(url);
      return true;
    };
    service = std::make_unique<LoginService>(*user, *dm, engine->scheduler(), engineTranslate(*engine), login);
  }
  void TearDown() override {
    if (dm) dm->dismissAll();
    if (engine) bridge_test::waitUntil([&] { return !service->isOpen() && user->pendingWork() == 0; });
    api.stop();
    core::flush();
    bridge_test::waitUntil([] { return false; }, 50);
    service.reset();
    dm.reset();
    user.reset();
    engine.reset();
    core::reset();
  }

  // Whatever the outcome, a dialog on a clock and service of the test's own
  // ends before they go (declared after them).
  struct DialogEndsFirst {
    LoginDialogTest& test;
    ~DialogEndsFirst() {
      test.dm->dismissAll();
      bridge_test::waitUntil([&] { return test.done; });
    }
  };

  // Opens the dialog; the result lands in result.
  void open() {
    body = [this]() -> QCoro::Task<> {
      result = co_await service->loginDialog();
      done = true;
    };
    task.emplace(body());
    ASSERT_TRUE(bridge_test::waitUntil([&] { return dm->tags().size() == 1; }));
  }
  QWidget* top() {
    QApplication::processEvents();
    return dm->tags().empty() ? nullptr : dm->dialogWidget(dm->tags().back());
  }
  template <typename T>
  T* find(const char* name) {
    QWidget* w = top();
    return w ? w->findChild<T*>(name) : nullptr;
  }
  void typeLogin(const char* name, const char* password) {
    find<DialogTextField>("login-username")->edit()->setText(name);
    find<PasswordWidget>("login-password")->edit()->setText(password);
    find<QPushButton>("login-button")->click();
  }
  std::string local(const std::string& key) { return core::storedOption(core::Store::Local, key).value_or(""); }
  void shots(const QString& name) {
    QApplication::processEvents();
    screenshot(&window, name);
  }

  ApiServer api;
  bridge_test::FakeHost host;
  std::unique_ptr<AppEngine> engine;
  QWidget window;
  std::unique_ptr<OverlayDialogManager> dm;
  std::unique_ptr<UserModel> user;
  std::unique_ptr<LoginService> service;
  std::function<QCoro::Task<>()> body;
  std::optional<QCoro::Task<>> task;
  std::optional<bool> result;
  bool done = false;
  int pulls = 0;
  std::vector<QString> opened;
};

TEST_F(LoginDialogTest, PasswordSignInStoresTheTokenAndReturnsTrue) {
  open();
  auto* button = find<QPushButton>("login-button");
  ASSERT_NE(button, nullptr);
  // Empty user name: a message, nothing sent; typing removes it.
  button->click();
  auto* name = find<DialogTextField>("login-username");
  EXPECT_EQ(name->errorLabel()->text(), "Username missed");
  EXPECT_TRUE(name->errorLabel()->isVisibleTo(name));
  name->edit()->setText("a");
  EXPECT_FALSE(name->errorLabel()->isVisibleTo(name));
  EXPECT_TRUE(api.journalOf("/api/login").empty());
  shots("login-form");
  typeLogin("alice", "wrong");
  auto* pass = find<PasswordWidget>("login-password");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return pass->errorLabel()->isVisibleTo(pass); }));
  EXPECT_EQ(pass->errorLabel()->text(), "Wrong credentials");
  EXPECT_TRUE(find<QPushButton>("login-button")->isEnabled());
  typeLogin("alice", "pw-alice");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return done; }));
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(pulls, 1);
  EXPECT_FALSE(local("access_token").empty());
  EXPECT_EQ(local("user_info"), R"({"name":"alice","display_name":"Alice A","avatar":"","status":1})");
  EXPECT_EQ(user->userName.get(), "alice");
  EXPECT_TRUE(dm->tags().empty());
}

TEST_F(LoginDialogTest, AuthenticatorCodeSignsInAtTheSixthDigit) {
  open();
  typeLogin("tom", "pw-tom");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return dm->tags().size() == 2; }));
  EXPECT_EQ(find<QWidget>("verification-email"), nullptr);
  auto* field = find<Dialog2FaField>("verification-code");
  ASSERT_NE(field, nullptr);
  QTest::keyClicks(field->controller(), "12a");
  EXPECT_EQ(field->controller()->text(), "12");  // the letter is dropped
  field->controller()->setText("111111");        // complete: signs in at once, the server refuses
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    auto* err = field->codeField()->field()->errorLabel();
    return err->isVisibleTo(field) && err->text() == "Wrong verification code";
  }));
  shots("login-code-error");
  field->controller()->setText("654321");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return done; }));
  // A sign-in finished in the code dialog closes the login dialog as signed in.
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_FALSE(local("access_token").empty());
  EXPECT_EQ(pulls, 1);
  const auto body = nlohmann::json::parse(api.journalOf("/api/login").back().body);
  EXPECT_EQ(body["type"], "email_code");
  EXPECT_EQ(body["tfaCode"], "654321");
}

TEST_F(LoginDialogTest, EmailCodeDialogShowsTheAddress) {
  open();
  typeLogin("erin", "pw-erin");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return dm->tags().size() == 2; }));
  auto* mail = find<DialogTextField>("verification-email");
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->edit()->text(), "erin@example.org");
  auto* field = find<DialogEmailCodeField>("verification-code");
  ASSERT_NE(field, nullptr);
  field->controller()->setText("AB12cd");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return done; }));
  EXPECT_EQ(result, std::optional<bool>(true));
}

TEST_F(LoginDialogTest, OneDialogPerEngineAndCancelReturnsFalse) {
  open();
  std::optional<bool> second;
  bool secondDone = false;
  auto other = [&]() -> QCoro::Task<> {
    second = co_await service->loginDialog();
    secondDone = true;
  };
  auto t2 = other();
  QApplication::processEvents();
  EXPECT_EQ(dm->tags().size(), 1u);
  auto* close = find<QWidget>("login-close");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(bridge_test::waitUntil([&] { return done && secondDone; }));
  EXPECT_EQ(result, std::optional<bool>(false));
  EXPECT_EQ(second, std::optional<bool>(false));
  EXPECT_EQ(pulls, 1);  // the books are pulled after a cancel too
}

// Callers of the dialog that is open when its window goes end with it:
// their frames are freed and none of their code after the wait runs.
TEST_F(LoginDialogTest, TheWindowGoingWithTheDialogOpenEndsEveryCaller) {
  auto frames = std::make_shared<int>(0);
  int ranOn = 0;
  auto caller = [](LoginService& s, std::shared_ptr<int>, int& ranOn) -> QCoro::Task<> {
    co_await s.loginDialog();
    ++ranOn;
  };
  caller(*service, frames, ranOn);  // detached, as a button starts it
  ASSERT_TRUE(bridge_test::waitUntil([&] { return dm->tags().size() == 1; }));
  caller(*service, frames, ranOn);  // waits for the same dialog
  EXPECT_EQ(frames.use_count(), 3);
  dm.reset();  // the window's dialogs go
  EXPECT_EQ(frames.use_count(), 1);
  EXPECT_EQ(ranOn, 0);
  EXPECT_FALSE(service->isOpen());
}

// Closed while a provider sign-in waits for the core, the dialog's close
// waits for that sign-in's turn; the window going then ends both.
TEST_F(LoginDialogTest, TheWindowGoingWhileTheCloseWaitsForASignInEndsBoth) {
  api.setLoginOptions({"oidc/gitlab"});
  core::scriptAsync("main_account_auth", {});  // the core never answers
  auto frames = std::make_shared<int>(0);
  bool ranOn = false;
  auto caller = [](LoginService& s, std::shared_ptr<int>, bool& ranOn) -> QCoro::Task<> {
    co_await s.loginDialog();
    ranOn = true;
  };
  caller(*service, frames, ranOn);
  ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QPushButton>("oidc-gitlab") != nullptr; }));
  find<QPushButton>("oidc-gitlab")->click();
  ASSERT_TRUE(bridge_test::waitUntil([] { return core::journalOf("main_account_auth").size() == 1; }));
  const auto cancels = core::journalOf("main_account_auth_cancel").size();
  QTest::keyClick(top(), Qt::Key_Escape);
  // The close stops the sign-in in the core, then waits for its turn.
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    return dm->tags().empty() && core::journalOf("main_account_auth_cancel").size() == cancels + 1;
  }));
  EXPECT_EQ(frames.use_count(), 2);
  engine.reset();  // the window goes
  EXPECT_EQ(frames.use_count(), 1);
  EXPECT_FALSE(ranOn);
}

TEST_F(LoginDialogTest, ProviderListAndProviderSignInThroughTheCore) {
  api.setLoginOptions({"oidc/github", "x", "oidc/google"});
  open();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QPushButton>("oidc-github") && find<QPushButton>("oidc-google"); }));
  EXPECT_EQ(find<QPushButton>("oidc-github")->findChild<QLabel*>("oidc-label")->text(), "Continue with {GitHub}");
  EXPECT_EQ(find<QPushButton>("oidc-x"), nullptr);
  ASSERT_NE(find<QLabel>("login-or"), nullptr);
  shots("login-providers");
  find<QPushButton>("oidc-github")->click();
  // The core asks the server for the provider's page; the view shows it and opens it once.
  ASSERT_TRUE(bridge_test::waitUntil([&] { return !opened.empty(); }));
  EXPECT_TRUE(opened[0].startsWith(QString::fromStdString(api.url("/oidc/authorize?code="))));
  EXPECT_FALSE(find<QPushButton>("login-button")->isEnabled());
  auto* url = find<QWidget>("oidc-url");
  ASSERT_NE(url, nullptr);
  EXPECT_TRUE(url->isVisibleTo(top()));
  shots("login-provider-waiting");
  api.completeOidc("github", "alice");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return done; }));
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(user->userName.get(), "alice");
  EXPECT_FALSE(local("access_token").empty());  // stored by the core (remember-me)
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(api.journalOf("/api/oidc/auth").size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(api.journalOf("/api/oidc/auth")[0].body)["op"], "github");
}

TEST_F(LoginDialogTest, ClosingDuringAProviderSignInStopsItInTheCore) {
  api.setLoginOptions({"oidc/gitlab"});
  open();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QPushButton>("oidc-gitlab") != nullptr; }));
  find<QPushButton>("oidc-gitlab")->click();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return !opened.empty(); }));
  const auto before = core::journalOf("main_account_auth_cancel").size();
  QTest::keyClick(top(), Qt::Key_Escape);
  ASSERT_TRUE(bridge_test::waitUntil([&] { return done; }));
  EXPECT_EQ(result, std::optional<bool>(false));
  EXPECT_EQ(core::journalOf("main_account_auth_cancel").size() - before, 2u);  // before and after the queue
}

TEST_F(LoginDialogTest, AFailedProviderListOffersRetry) {
  api.setFault("/api/login-options", {.status = 503});
  open();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QLabel>("login-options-error") != nullptr; }));
  EXPECT_EQ(find<QLabel>("login-network-tip"), nullptr);  // the server answered
  EXPECT_TRUE(find<QLabel>("login-options-error")->text().contains("statusCode: 503"));
  api.clearFaults();
  api.setLoginOptions({"oidc/okta"});
  find<QPushButton>("login-options-retry")->click();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QPushButton>("oidc-okta") != nullptr; }));
}

// The provider view reads the core's state answers (scripted here).
TEST_F(LoginDialogTest, ProviderViewFollowsTheCoresState) {
  api.setLoginOptions({"oidc/github", "oidc/google"});
  core::scriptAsync("main_account_auth", {core::replyOk(core::null())});
  auto answer = [](const char* json) { core::scriptAsync("main_account_auth_result", {core::replyOk(core::str(json))}); };
  answer(R"({"state_msg":"Requesting account auth","failed_msg":""})");
  open();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QPushButton>("oidc-google") != nullptr; }));
  auto status = [&](const char* op) { return top()->findChild<QWidget*>(QString("oidc-status-") + op); };
  auto label = [&](const char* op, const char* name) { return status(op)->findChild<QLabel*>(name); };
  find<QPushButton>("oidc-github")->click();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return status("github")->isVisibleTo(top()); }));
  EXPECT_EQ(label("github", "oidc-state")->text(), "Waiting account auth");  // no address yet
  // An address the core opened itself is shown, not opened again; a later one is ignored.
  answer(R"({"state_msg":"Requesting account auth","failed_msg":"","url":"http://127.0.0.1:9/a","url_launched":true})");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return label("github", "oidc-url-full")->text() == "http://127.0.0.1:9/a"; }));
  EXPECT_EQ(label("github", "oidc-state")->text(), "Requesting account auth");
  answer(R"({"state_msg":"Requesting account auth","failed_msg":"","url":"http://127.0.0.1:9/b"})");
  const auto queries = core::journalOf("main_account_auth_result").size();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return core::journalOf("main_account_auth_result").size() > queries; }));
  bridge_test::waitUntil([] { return false; }, 50);
  EXPECT_EQ(label("github", "oidc-url-full")->text(), "http://127.0.0.1:9/a");
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(find<QPushButton>("login-button")->isEnabled());
  // A second provider replaces the first: its sign-in is stopped before the new one starts.
  answer(R"({"state_msg":"Requesting account auth","failed_msg":""})");
  find<QPushButton>("oidc-google")->click();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return core::journalOf("main_account_auth").size() == 2; }));
  EXPECT_FALSE(status("github")->isVisibleTo(top()));
  const auto calls = core::journal();
  std::vector<std::string> order;
  for (const auto& c : calls)
    if (c.call == "main_account_auth" || c.call == "main_account_auth_cancel") order.push_back(c.call + ":" + (c.args.is_object() ? c.args.value("op", "") : std::string()));
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[order.size() - 2], "main_account_auth_cancel:");
  EXPECT_EQ(order.back(), "main_account_auth:google");
  // A failure text ends the attempt: shown translated, the form usable again.
  answer(R"({"state_msg":"Requesting account auth","failed_msg":"Timeout"})");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return label("google", "oidc-failed")->isVisibleTo(top()); }));
  EXPECT_EQ(label("google", "oidc-failed")->text(), "Timeout");
  EXPECT_TRUE(find<QPushButton>("login-button")->isEnabled());
}

// The dialogs as the user sees them, in the light and the dark theme.
TEST_F(LoginDialogTest, LooksRightLightAndDark) {
  api.setLoginOptions({"oidc/github", "oidc/google", R"(oidc/azure)"});
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    const QString theme = dark ? "-dark" : "-light";
    applyTheme(&window, dark);
    dm->setDark(dark);
    done = false;
    open();
    ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QPushButton>("oidc-azure") != nullptr; }));
    bridge_test::waitUntil([] { return false; }, 50);
    // The card holds its whole content: form and provider list.
    QWidget* card = top();
    EXPECT_GE(card->height(), card->sizeHint().height());
    auto* pass = find<PasswordWidget>("login-password");
    EXPECT_GE(pass->edit()->height(), pass->edit()->sizeHint().height());
    shots("login-providers" + theme);
    typeLogin("tom", "pw-tom");
    ASSERT_TRUE(bridge_test::waitUntil([&] { return dm->tags().size() == 2; }));
    auto* field = find<Dialog2FaField>("verification-code");
    field->controller()->setText("111111");
    ASSERT_TRUE(bridge_test::waitUntil([&] { return field->codeField()->field()->errorLabel()->isVisibleTo(field); }));
    bridge_test::waitUntil([] { return false; }, 50);
    EXPECT_GE(top()->height(), top()->sizeHint().height());
    shots("login-code-error" + theme);
    dm->dismissAll();
    ASSERT_TRUE(bridge_test::waitUntil([&] { return done; }));
  }
}

TEST_F(LoginDialogTest, ABadTfaTypeStopsWithAMessage) {
  api.addUser({.name = "sam", .password = "pw-sam", .secondStep = "sms_check"});
  open();
  typeLogin("sam", "pw-sam");
  auto* password = find<PasswordWidget>("login-password");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return password->errorLabel()->text() == "Failed, bad tfa type from server"; }));
  EXPECT_EQ(dm->tags().size(), 1u);  // no code dialog
  EXPECT_FALSE(done);
  EXPECT_TRUE(local("access_token").empty());
}

// The code dialog's sign-in answered "access_token" without a token: the
// dialog stays open without a message and nothing is stored.
TEST_F(LoginDialogTest, AnAccessTokenReplyWithoutATokenLeavesTheCodeDialogOpen) {
  api.addUser({.name = "una", .password = "pw-una", .secondStep = "tfa_check", .code = "246802", .withholdToken = true});
  open();
  typeLogin("una", "pw-una");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return dm->tags().size() == 2; }));
  auto* field = find<Dialog2FaField>("verification-code");
  ASSERT_NE(field, nullptr);
  field->controller()->setText("246802");
  ASSERT_TRUE(bridge_test::waitUntil([&] { return api.journalOf("/api/login").size() == 2; }));
  bridge_test::waitUntil([] { return false; }, 100);
  EXPECT_EQ(dm->tags().size(), 2u);
  EXPECT_FALSE(field->codeField()->shownError().has_value());
  EXPECT_FALSE(done);
  EXPECT_TRUE(local("access_token").empty());
}

TEST_F(LoginDialogTest, HiddenPasswordLoginWaitsForTheProvidersThenSaysNoneAreThere) {
  core::setStoredOption(core::Store::Builtin, "hide-account-password-login", "Y");
  api.setFault("/api/login-options", {.delayMs = 400});
  open();
  EXPECT_EQ(find<QWidget>("login-username"), nullptr);
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    auto* p = find<QWidget>("login-options-progress");
    return p && p->isVisibleTo(top());
  }));
  ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QLabel>("login-oidc-unavailable") != nullptr; }));
  EXPECT_EQ(find<QLabel>("login-oidc-unavailable")->text(), "username-login-disabled-oidc-unavailable");
  EXPECT_EQ(find<QWidget>("login-options-progress"), nullptr);
  QTest::keyClick(top(), Qt::Key_Return);  // Enter does nothing here
  bridge_test::waitUntil([] { return false; }, 50);
  EXPECT_FALSE(done);
  EXPECT_TRUE(api.journalOf("/api/login").empty());
}

// The core's answer to a provider query, counted once the dialog has it.
QCoro::Task<QString> countedAnswer(std::function<QCoro::Task<QString>()> inner, std::shared_ptr<size_t> answers) {
  QString text = co_await inner();
  ++*answers;
  co_return text;
}

// The name field takes the focus again 100 ms after the dialog opens, in
// case the overlay took it, but never from within the form: a name typed
// and a Tab pressed before then keep the focus in the password.
TEST_F(LoginDialogTest, TheSecondFocusLeavesAUserWhoHasMovedOn) {
  VirtualScheduler clock;
  LoginService virtualService(*user, *dm, clock, engineTranslate(*engine), engineLoginCalls(*engine));
  DialogEndsFirst closeFirst{*this};
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  for (const bool movedOn : {true, false}) {
    SCOPED_TRACE(movedOn ? "typed and Tab" : "focus taken from the form");
    done = false;
    body = [&]() -> QCoro::Task<> {
      result = co_await virtualService.loginDialog();
      done = true;
    };
    task.emplace(body());
    ASSERT_TRUE(bridge_test::waitUntil([&] { return dm->tags().size() == 1; }));
    QLineEdit* name = find<DialogTextField>("login-username")->edit();
    QLineEdit* password = find<PasswordWidget>("login-password")->edit();
    ASSERT_TRUE(name->hasFocus());
    if (movedOn) {
      QTest::keyClicks(QApplication::focusWidget(), "tom");
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      ASSERT_TRUE(password->hasFocus());
    } else {
      name->clearFocus();  // as when the overlay takes it
      ASSERT_FALSE(name->hasFocus());
    }
    clock.advance(kLoginRefocusMs);
    QApplication::processEvents();
    EXPECT_EQ(name->text(), movedOn ? "tom" : "");
    EXPECT_TRUE(movedOn ? password->hasFocus() : name->hasFocus());
    dm->dismissAll();
    ASSERT_TRUE(bridge_test::waitUntil([&] { return done; }));
  }
}

// The provider sign-in's result is asked for once a second, on the
// dialog's own clock (virtual here).
TEST_F(LoginDialogTest, ProviderResultIsPolledEverySecond) {
  api.setLoginOptions({"oidc/github"});
  core::scriptAsync("main_account_auth", {core::replyOk(core::null())});
  core::scriptAsync("main_account_auth_result",
                    {core::replyOk(core::str(R"({"state_msg":"Requesting account auth","failed_msg":""})"))});
  // A query still unanswered when the next second comes is not sent again,
  // so each step waits until the dialog has the core's answer.
  auto calls = engineLoginCalls(*engine);
  auto answers = std::make_shared<size_t>(0);
  calls.accountAuthResult = [inner = calls.accountAuthResult, answers] { return countedAnswer(inner, answers); };
  VirtualScheduler clock;
  LoginService virtualService(*user, *dm, clock, engineTranslate(*engine), calls);
  DialogEndsFirst closeFirst{*this};
  body = [&]() -> QCoro::Task<> {
    result = co_await virtualService.loginDialog();
    done = true;
  };
  task.emplace(body());
  ASSERT_TRUE(bridge_test::waitUntil([&] { return dm->tags().size() == 1; }));
  clock.advance(0);  // the dialog fetches the providers on its first tick
  ASSERT_TRUE(bridge_test::waitUntil([&] { return find<QPushButton>("oidc-github") != nullptr; }));
  auto queries = [] { return core::journalOf("main_account_auth_result").size(); };
  auto answered = [&](size_t n) { return queries() == n && *answers == n; };
  find<QPushButton>("oidc-github")->click();
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    clock.advance(0);  // the sign-in queue hands over on the dialog's clock
    return answered(1);
  }));
  for (int second = 2; second <= 4; ++second) {
    clock.advance(999);
    bridge_test::waitUntil([] { return false; }, 30);
    EXPECT_EQ(queries(), static_cast<size_t>(second - 1)) << "before the second " << second;
    clock.advance(1);
    ASSERT_TRUE(bridge_test::waitUntil([&] { return answered(static_cast<size_t>(second)); })) << second;
  }
  dm->dismissAll();
  ASSERT_TRUE(bridge_test::waitUntil([&] { return done; }));
  clock.advance(5000);
  bridge_test::waitUntil([] { return false; }, 30);  // also lets the closed dialog go before its clock
  EXPECT_EQ(queries(), 4u);  // closing the dialog ends the poll
}

TEST(OidcBranding, NamesAndIcons) {
  EXPECT_EQ(oidcProviderBranding("AzUre").displayName, "Microsoft");
  EXPECT_EQ(oidcProviderBranding("azure").iconKey, "microsoft");
  EXPECT_EQ(oidcProviderBranding("github").displayName, "GitHub");
  EXPECT_EQ(oidcProviderBranding("keycloak").displayName, "Keycloak");
  EXPECT_EQ(builtinIconKey(oidcProviderBranding("keycloak").iconKey), "default");
  // A server icon past the size cap or unreadable falls back to the built-in one.
  const QString big = "<svg xmlns='http://www.w3.org/2000/svg'>" + QString(kMaxProviderIconBytes, ' ') + "</svg>";
  const auto fallback = providerIcon("default", std::nullopt).toImage();
  EXPECT_EQ(providerIcon("default", big).toImage(), fallback);
  EXPECT_EQ(providerIcon("default", QString("not svg")).toImage(), fallback);
  const QString red = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' fill='#ff0000'/></svg>";
  const auto drawn = providerIcon("default", red).toImage();
  EXPECT_EQ(drawn.size(), QSize(kProviderIconPx, kProviderIconPx));
  EXPECT_EQ(QColor(drawn.pixel(10, 10)), QColor(255, 0, 0));
}

}  // namespace
