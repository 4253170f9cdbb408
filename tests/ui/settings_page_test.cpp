// The settings page: its rules as tables (tab lists per build, whitelist
// entries, number filters, ID and password rules, the server-settings text,
// the trusted-device list, the 2FA QR code, account labels), then the real
// page in the stand-in host's main window over the stand-in core: the gear
// icon and switch2page, option check boxes that show what the store holds,
// and the Security and Network dialogs end to end. With QEXA_SCREENSHOT_DIR
// set, every tab is written there in the light and the dark theme.
#include <memory>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qrencode.h>

#include "app_engine.h"
#include "base/object_registry.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/theme.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/image_quality_controls.h"
#include "common/widgets/setting_widgets.h"
#include "common/widgets/value_thumb_slider.h"
#include "common/window_shell.h"
#include "desktop/pages/desktop_setting_dialogs.h"
#include "desktop/pages/desktop_setting_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "host.h"
#include "live.h"
#include "main.h"
#include "models/model.h"
#include "models/server_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using namespace ui;
using namespace ui::common;

namespace {

// Returns the key unchanged, so the rule and label functions that take a translator can be
// compared with plain keys such as "uppercase" or "Forever". The tables below therefore don't
// depend on any language file.
const CoreTranslate kTr = [](const QString& k) { return k; };

// ---- rules ----------------------------------------------------------------

TEST(SettingsRules, TabKeysFollowTheBuild) {
  using K = SettingsTabKey;
  // A row sets a few flags on otherwise default modes and lists the tabs left. The vectors are
  // compared in order, so moving a tab fails as surely as losing one. incomingOnly drops display,
  // outgoingOnly drops safety, and disableSettings drops both safety and network. The last row
  // adds up four flags and leaves about alone.
  struct Case {
    SettingsBuildModes modes;
    std::vector<K> keys;
  } cases[] = {
      {{}, {K::general, K::safety, K::network, K::display, K::account, K::about}},
      {{.hideGeneral = true}, {K::safety, K::network, K::display, K::account, K::about}},
      {{.incomingOnly = true}, {K::general, K::safety, K::network, K::account, K::about}},
      {{.outgoingOnly = true}, {K::general, K::network, K::display, K::account, K::about}},
      {{.disableSettings = true}, {K::general, K::display, K::account, K::about}},
      {{.disableAccount = true}, {K::general, K::safety, K::network, K::display, K::about}},
      {{.hideSecurity = true, .hideNetwork = true}, {K::general, K::display, K::account, K::about}},
      {{.hideGeneral = true, .incomingOnly = true, .disableSettings = true, .disableAccount = true}, {K::about}},
  };
  for (const auto& c : cases) EXPECT_EQ(settingsTabKeys(c.modes), c.keys);
  EXPECT_EQ(settingsTabKeyText(K::network), "SettingsTabKey.network");
}

TEST(SettingsRules, WhitelistEntries) {
  struct Case {
    const char* entry;
    bool ok;
  } cases[] = {{"10.0.0.0/8", true},  {"192.168.1.1", true}, {"0.0.0.0/32", true}, {"::1/128", true},
               {"fe80::1", true},     {"1:2:3:4:5:6:7:8", true}, {"::", true},   {"256.1.1.1", false},
               {"1.2.3.4/33", false}, {"10.0.0.01", false},  {"1.2.3.4/0", false}, {"::1/129", false},
               {"", false},           {"abc", false}};
  for (const auto& c : cases) EXPECT_EQ(isWhitelistIp(c.entry), c.ok) << c.entry;

  // Entries on lines, with commas, semicolons and blanks in any mix.
  EXPECT_EQ(parseWhitelist(" 10.0.0.0/8\n::1/128 ;1.2.3.4,\t5.6.7.8 ", true).value(), "10.0.0.0/8,::1/128,1.2.3.4,5.6.7.8");
  EXPECT_EQ(parseWhitelist("   \n ", true).value(), "");
  EXPECT_EQ(parseWhitelist("1.2.3.4 10.0.0.01 256.1.1.1", true).error(), "10.0.0.01");
  // A leading comma names the empty entry for IPs; IDs drop empty entries.
  EXPECT_EQ(parseWhitelist(",1.2.3.4", true).error(), "");
  // With the second argument false the entries are not held to the address rules, so "123" and
  // "456" pass. A blank separates entries here as well and the result is joined with a comma.
  EXPECT_EQ(parseWhitelist(",123 456", false).value(), "123,456");
  // A control character inside an ID makes the entry invalid, and the error returns the entry
  // whole with the character still in it. It is neither stripped nor taken as a separator.
  EXPECT_EQ(parseWhitelist(QString("12") + QChar(27) + "3", false).error(), QString("12") + QChar(27) + "3");
  // U+0085 needs its own case because QChar::isSpace counts it as a space. A parser that split on
  // that test would give the two entries "12" and "3" and accept them; the expected result is one
  // refused entry.
  EXPECT_EQ(parseWhitelist(QString("12") + QChar(0x85) + "3", false).error(), QString("12") + QChar(0x85) + "3");
}

TEST(SettingsRules, NumberFilters) {
  // The accepted range runs from 0 to 65535, with 65536 as the first value past it. Zero passes as
  // a single digit, but a leading zero before further digits does not, as "007" and "01" show, and
  // neither does empty text.
  for (const char* ok : {"0", "7", "21118", "65535", "999"}) EXPECT_TRUE(isPortNumberText(ok)) << ok;
  for (const char* bad : {"65536", "007", "01", "-1", "1.5", "", "99999"}) EXPECT_FALSE(isPortNumberText(bad)) << bad;

  // The text filter allows at most two digits before the point and one after it, so 99.9 passes
  // while 100 and 2.55 do not. "3." has to pass because it is a step on the way to typing "3.5";
  // refusing it would make a decimal impossible to enter.
  for (const char* ok : {"0", "2", "2.5", "99.9", "3.", "10"}) EXPECT_TRUE(isRelayDelayText(ok)) << ok;
  for (const char* bad : {"100", "2.55", "02", ".5", "a"}) EXPECT_FALSE(isRelayDelayText(bad)) << bad;
  struct Case {
    const char* text;
    bool enabled;
  } apply[] = {{"2.5", true}, {"3.", false}, {"0", false}, {"0.0", false}, {"", true}, {"x", true}};
  // This check blocks two shapes that the text filter lets through: a trailing point and a value
  // of zero. Empty text and "x" come back as enabled, so a true result does not mean the text is a
  // number. It has to be used together with the filter above.
  for (const auto& c : apply) EXPECT_EQ(relayDelayApplyEnabled(c.text), c.enabled) << c.text;
}

TEST(SettingsRules, ChangeIdAndPasswordRules) {
  const auto id = changeIdRules(kTr);
  // The failed names are expected in the order of the rule list, not of the mistakes in the text.
  // Empty text breaks the three rules at once and shows that order: first letter, length, allowed
  // characters. "1abcdef" has seven characters, so its leading digit is the one thing wrong.
  struct Case {
    const char* text;
    QStringList failed;
  } idCases[] = {
      {"abcdef", {}},
      {"abcde", {"length 6 to 16"}},
      {"1abcdef", {"starts with a letter"}},
      {"abc.def", {"allowed characters"}},
      {"a_b-c9Z", {}},
      {"", {"starts with a letter", "length 6 to 16", "allowed characters"}},
      {"abcdefghijklmnopq", {"length 6 to 16"}},
  };
  for (const auto& c : idCases) EXPECT_EQ(failedRules(id, c.text), c.failed) << c.text;

  const auto pw = passwordRules(kTr);
  // The texts are QStrings because two of them go beyond ASCII. The Hebrew row has six letters
  // plus "1x", which makes eight characters and supplies the digit and the lowercase letter,
  // leaving uppercase as the one failure. In the last row the accented capital counts as
  // uppercase, so the rule is not limited to A to Z.
  struct PwCase {
    QString text;
    QStringList failed;
  } pwCases[] = {
      {"Abcdefg1", {}},
      {"abcdefg1", {"uppercase"}},
      {"12345678!", {"uppercase", "lowercase"}},
      {QString::fromUtf8("\u05D0\u05D1\u05D2\u05D3\u05D4\u05D51x"), {"uppercase"}},  // letters without case
      {"Abcdef1", {"length>=8"}},
      {QString::fromUtf8("\u00C9t\u00E9abc12"), {}},
  };
  for (const auto& c : pwCases) EXPECT_EQ(failedRules(pw, c.text), c.failed) << c.text.toStdString();
}

TEST(SettingsRules, ServerConfigTextRoundTripsAndRefusesMalformedText) {
  const ServerConfig abcd{"a", "b", "c", "d"};
  // Rebuilds the expected text by hand: compact JSON with its members in the order host, relay,
  // api, key, then URL-safe base64 with padding, then the whole string reversed. The order of
  // members matters, because the comparison is on text. The JSON here has 44 bytes, two more than
  // a multiple of three, so there is a single "=" and the reversal puts it first.
  QString expected = QString::fromLatin1(
      QByteArray(R"({"host":"a","relay":"b","api":"c","key":"d"})").toBase64(QByteArray::Base64UrlEncoding));
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(abcd.encode(), expected);
  EXPECT_TRUE(expected.startsWith("="));  // the padding leads
  EXPECT_EQ(ServerConfig::decode(expected).value(), abcd);
  // Either alphabet, missing padding, and a plain JSON object are read too.
  const ServerConfig odd{"h?>", "r", "https://x/?", "k~"};
  // The text is stored reversed, so padding is removed from the front, not from the end. The host
  // "h?>" is a useful sample: its three bytes fall on one base64 group and encode to "aD8-", which
  // gives the next step a character that differs between the two alphabets.
  QString stripped = odd.encode();
  while (stripped.startsWith('=')) stripped.remove(0, 1);
  EXPECT_EQ(ServerConfig::decode(stripped).value(), odd);
  QString std64 = stripped;
  // Turns the URL-safe characters into the standard ones, so "-" becomes "+", while the text stays
  // reversed and without padding. The decoder has to cope with both differences at once.
  std64.replace('-', '+').replace('_', '/');
  EXPECT_EQ(ServerConfig::decode(std64).value(), odd);
  // A member that is absent from a plain JSON object reads as an empty string, so relay and api
  // come back empty here. That leniency ends at the type: the list below refuses a number for host
  // and a null for api.
  EXPECT_EQ(ServerConfig::decode(R"({"host":"h","key":"k"})").value(), (ServerConfig{"h", "", "", "k"}));
  for (const char* bad : {"not base64 at all!", R"({"host":1})", "=", "W10", R"({"host":"h","api":null})"})
    EXPECT_FALSE(ServerConfig::decode(bad).has_value()) << bad;
  // Blanks are trimmed on both ends, and a single trailing slash is dropped from the server
  // fields: "r//" becomes "r/", not "r". Code that compares addresses after this step must not
  // expect repeated slashes to be gone.
  EXPECT_EQ(normalizedServerConfig({" id/ ", "r//", "http://a/", " k/ "}), (ServerConfig{"id", "r/", "http://a", "k/"}));
}

TEST(SettingsRules, TrustedDevicesAndDaysRemaining) {
  // The second record has the larger time, 9 against 5, so it is expected first although it comes
  // last in the text. The name with markup must come through unchanged; showing it harmlessly is
  // left to the label that displays it.
  const auto list = parseTrustedDevices(
      R"({"devices":[{"record_id":[1,2],"time":5,"expires_at":0,"id":"111","name":"<b>bob</b>","platform":"Mac OS"},
                     {"record_id":[3],"time":9,"expires_at":100,"id":"222","name":"al","platform":"Linux"}]})");
  ASSERT_TRUE(list.has_value()) << list.error().toStdString();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, "222");  // newest first
  EXPECT_EQ((*list)[1].recordId, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ((*list)[1].name, "<b>bob</b>");
  // One unusable record refuses the list as a whole rather than being skipped. The cases are a
  // null expiry, a missing expiry, and 300 as a record byte, which does not fit into a uint8_t.
  // After them come a devices member that is no array, a root that is no object, and text that is
  // no JSON.
  for (const char* bad : {R"({"devices":[{"record_id":[1],"time":1,"expires_at":null,"id":"","name":"","platform":""}]})",
                          R"({"devices":[{"record_id":[1],"time":1,"id":"","name":"","platform":""}]})",
                          R"({"devices":[{"record_id":[300],"time":1,"expires_at":0,"id":"","name":"","platform":""}]})",
                          R"({"devices":{}})", "[]", "nope"})
    EXPECT_FALSE(parseTrustedDevices(bad).has_value()) << bad;
  EXPECT_EQ(recordIdsJson({{1, 2}, {255}}), "[[1,2],[255]]");

  // Times are in milliseconds. An expiry of 0 stands apart as "Forever", and a time already past
  // shows "0". Otherwise the days are rounded to the nearest whole: 37 hours are 1.54 days and
  // show "2", 35 hours are 1.46 and show "1", 11 hours are 0.46 and show "0".
  const int64_t now = 1'000'000'000'000, hour = 3'600'000;
  struct Case {
    int64_t expiresAt;
    const char* shown;
  } cases[] = {{0, "Forever"}, {now - 1, "0"}, {now + 37 * hour, "2"}, {now + 35 * hour, "1"}, {now + 11 * hour, "0"},
               {now + 90 * 24 * hour, "90"}};
  for (const auto& c : cases) EXPECT_EQ(daysRemaining(kTr, c.expiresAt, now), c.shown) << c.expiresAt - now;
}

// The code the dialog shows is the encoder's, module for module.
TEST(SettingsRules, QrCodeOfTheProvisioningUri) {
  const QString uri = core::kStandIn2FaUri;
  EXPECT_EQ(provisioningSecret(uri), "JBFHX9CSUMMI2IFV");
  // A URI without a secret parameter gives an empty string, so a caller can tell by emptiness that
  // there is nothing to show.
  EXPECT_EQ(provisioningSecret("otpauth://totp/x?issuer=y"), "");
  const QImage img = qrCodeImage(uri, 3);
  // The reference code must be made with the same settings as the image or the modules would
  // differ: version 0 lets libqrencode choose the smallest size, with low error correction, 8-bit
  // mode and case kept. The result is allocated by the library and is released with QRcode_free
  // after the comparison.
  QRcode* code = QRcode_encodeString(uri.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
  ASSERT_NE(code, nullptr);
  const int n = code->width;
  // The image has a quiet border of four modules on either side, hence n + 8 modules of three
  // pixels. This has to be a fatal check, because the loop below reads pixels at positions derived
  // from n.
  ASSERT_EQ(img.width(), (n + 8) * 3);
  for (int y = -4; y < n + 4; ++y)
    for (int x = -4; x < n + 4; ++x) {
      // Coordinates start at -4 so that the border is compared too; outside the code a module must
      // be light. Inside it, the lowest bit of a libqrencode data byte says whether the module is
      // dark, and the other bits hold information about its role, so they are masked off.
      const bool dark = x >= 0 && y >= 0 && x < n && y < n && (code->data[y * n + x] & 1);
      // Samples the middle pixel of a three-pixel module. Module -4 maps to pixel 1 and module 0
      // to pixel 13, so the shift by 4 skips the border and the added 1 moves from the module's
      // edge to its centre.
      ASSERT_EQ(qGray(img.pixel((x + 4) * 3 + 1, (y + 4) * 3 + 1)) < 128, dark) << x << "," << y;
    }
  QRcode_free(code);
}

TEST(SettingsRules, AccountLabels) {
  // The two functions treat blanks differently, which the last row shows. The label trims both
  // names, finds "Al" and "al" different and appends the handle, while the shown name comes back
  // as " Al " with its blanks. A display name made of blanks counts as missing in both and the
  // user name takes its place.
  struct Case {
    const char* display;
    const char* user;
    const char* label;
    const char* shown;
  } cases[] = {{"Alice A", "alice", "Alice A (@alice)", "Alice A"},
               {"alice", "alice", "alice", "alice"},
               {"  ", "bob", "bob", "bob"},
               {"", "", "", ""},
               {" Al ", " al ", "Al (@al)", " Al "}};
  for (const auto& c : cases) {
    EXPECT_EQ(accountLabelWithHandle(c.display, c.user), c.label) << c.display;
    EXPECT_EQ(displayNameOrUserName(c.display, c.user), c.shown) << c.display;
  }
  // A whole number keeps one decimal, "55.0" and not "55". The image quality options are stored in
  // this form, as "150.0" and "100.0" in the quality test below show, so a change here changes the
  // stored texts as well.
  EXPECT_EQ(decimalOptionText(55), "55.0");
  EXPECT_EQ(decimalOptionText(2.5), "2.5");
}

// ---- the page in the main window ---------------------------------------------

class SettingsPage : public ::testing::Test {
 protected:
  // Clears what an earlier test left in the core, then scripts one display. The host is
  // deliberately not started here: many tests script replies or store options first, and some of
  // those values are read while the window starts, so they call startMain() themselves.
  void SetUp() override {
    core::reset();
    core::scriptSync("main_get_displays", core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
  }
  // Works with or without a running host, because host is null until startMain() and null again
  // after the reset below. That lets a test call TearDown() and SetUp() between the rows of a
  // table, with googletest calling it once more at the end.
  void TearDown() override {
    if (host) {
      // The page and its dialogs go first, and every call they made is
      // answered, so no coroutine waits on the core when the engine ends.
      engine().ui().dialogManager().dismissAll();
      // Closing comes after dismissing the dialogs and before the rounds of flushing below, so
      // that calls made by the closing page are answered as well.
      engine().ui().tabs().closeBy("Settings");
      for (int i = 0; i < 3; ++i) {
        core::flush();
        // The condition is constantly false, so this is a 30 ms turn of the event loop and its
        // result is not used. Three rounds are run because an answer can resume code that then
        // makes another call, which needs a round of its own.
        waitUntil([] { return false; }, 30);
      }
    }
    // The engine has to end while the core still holds its state; the reset of the core comes last
    // so that nothing carries over to the next test.
    host.reset();
    core::reset();
  }

  // Starts the main window with the two functions of the app library and waits for the start to
  // finish. Call it after the options and scripts are in place. The assertion inside leaves this
  // helper and not the calling test, so after a failed start the test runs on and its own lookups
  // fail next.
  void startMain() {
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    window()->resize(1000, 760);
  }
  // Usable only between startMain() and the reset in TearDown(), since it dereferences the host
  // and the engine at index 0 without a check. The other helpers that reach the window, the tabs
  // or the dialogs go through it and share that condition.
  AppEngine& engine() { return *dynamic_cast<AppEngine*>(host->engine(0)); }
  QWidget* window() { return engine().shell().window(); }
  DesktopTabPage* tabPage() { return engine().shell().mainTabPage(); }
  // Looks at the tab in front and returns null if that is not a settings page. A settings tab
  // behind Home therefore also gives null, and the tests use null as the sign that nothing was
  // opened.
  DesktopSettingPage* settings() {
    return dynamic_cast<DesktopSettingPage*>(tabPage()->tabView()->pageView()->currentWidget());
  }
  // Asks for a page the way the application does, lets pending events run and returns whatever is
  // in front afterwards. The result is null when the key is not in the tab list and no settings
  // page was in front before.
  DesktopSettingPage* open(SettingsTabKey key) {
    DesktopSettingPage::switch2page(engine(), key);
    QApplication::processEvents();
    return settings();
  }
  // Finds a widget by object name inside one tab. The result is null when the settings page is not
  // in front, the tab has no page yet, the name is absent or the type does not match. Tabs are
  // rebuilt after many changes, so look a widget up again after a wait instead of keeping the
  // pointer.
  template <class T = QWidget>
  T* inTab(SettingsTabKey key, const QString& name) {
    QApplication::processEvents();
    QWidget* page = settings() ? settings()->page(key) : nullptr;
    // findChild searches descendants and leaves out the widget it is called on, so the page's own
    // name, such as "settings-network", needs this separate comparison.
    if (page && page->objectName() == name) return dynamic_cast<T*>(page);
    return page ? page->findChild<T*>(name) : nullptr;
  }
  // Returns the widget of the newest dialog, the last tag in the manager's list, or null if there
  // is none. When a confirmation opens over another dialog, the same calls to inDialog() and
  // dialogButtonNamed() search the confirmation until it closes.
  QWidget* dialog() {
    QApplication::processEvents();
    auto& dm = engine().ui().dialogManager();
    return dm.tags().empty() ? nullptr : dm.dialogWidget(dm.tags().back());
  }
  template <class T = QWidget>
  T* inDialog(const QString& name) {
    QWidget* d = dialog();
    return d ? d->findChild<T*>(name) : nullptr;
  }
  // Matches the visible text exactly and returns the first hit. With the untranslated interface of
  // these tests that text is the key, such as "OK" or "Clear". Null means no dialog or no such
  // button, so callers wait for the dialog before they click.
  QPushButton* dialogButtonNamed(const QString& text) {
    QWidget* d = dialog();
    if (!d) return nullptr;
    for (auto* b : d->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // Waits for an exact number of open dialogs, not a minimum. Zero therefore means that they have
  // been closed, and two means a confirmation on top of the dialog that asked for it.
  bool waitDialogs(size_t n) {
    return waitUntil([&] { return engine().ui().dialogManager().tags().size() == n; });
  }
  // Collects the texts of the toast labels that still exist in the window. Several can be present
  // at once, so the tests ask whether a text is contained and do not compare the list.
  QStringList toasts() {
    QStringList out;
    for (auto* l : window()->findChildren<QLabel*>("toast")) out << l->text();
    return out;
  }
  // An empty optional means that the store has no value for the key, which differs from a stored
  // empty string. Tests that accept either one add value_or("").
  std::optional<std::string> global(const std::string& key) { return core::storedOption(core::Store::Global, key); }
  std::optional<std::string> local(const std::string& key) { return core::storedOption(core::Store::Local, key); }
  // Without the environment variable it returns at once, so tests can call it freely in a normal
  // run. The directory is created if needed, and pending events run before the grab so that the
  // picture shows the current state.
  void shot(const QString& name) {
    const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(QString::fromUtf8(dir));
    QApplication::processEvents();
    window()->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
  }

  std::unique_ptr<stand_in::Host> host;
};

TEST_F(SettingsPage, TheGearOpensTheRealPageAndSwitch2pageFollowsIt) {
  startMain();
  // Closed: switch2page opens the tab on the asked page.
  auto* page = open(SettingsTabKey::network);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::network);
  // The selected state is kept as a dynamic property on the list item, so it can be checked apart
  // from the page's own selectedTab(). Both have to change together, which is why the old item is
  // checked again after the next switch.
  EXPECT_EQ(page->tabItem(SettingsTabKey::network)->property("selected").toBool(), true);
  ASSERT_NE(inTab(SettingsTabKey::network, "settings-network"), nullptr);
  auto& registry = engine().registry();
  EXPECT_TRUE(registry.isRegistered<SettingPageController>("settingPageController"));
  EXPECT_TRUE(registry.isRegistered<Observable<SettingsTabKey>>("settingPageTabKey"));

  // Open: back on Home, switch2page brings the tab forward on the new page.
  engine().ui().tabs().jumpToByKey("Home");
  // The pointer must be the same as before: with the tab already open, switch2page changes the
  // page inside it and does not build a second one.
  EXPECT_EQ(open(SettingsTabKey::about), page);
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::about);
  EXPECT_FALSE(page->tabItem(SettingsTabKey::network)->property("selected").toBool());
  ASSERT_NE(inTab(SettingsTabKey::about, "settings-about"), nullptr);
  // A tap on a list item moves the page and the selection together.
  page->tabItem(SettingsTabKey::display)->click();
  EXPECT_EQ(page->selectedTab(), SettingsTabKey::display);
  ASSERT_NE(inTab(SettingsTabKey::display, "settings-display"), nullptr);

  // Closing the tab removes both registrations; the gear then opens a new page on General.
  // (The old page may be freed and its address reused: it is compared through a guard.)
  QPointer<DesktopSettingPage> old(page);
  engine().ui().tabs().closeBy("Settings");
  // The removal is waited for, since it need not be complete when closeBy() returns. Opening a new
  // page earlier could meet the old registration under the same name.
  ASSERT_TRUE(waitUntil([&] { return !registry.isRegistered<SettingPageController>("settingPageController"); }));
  EXPECT_FALSE(registry.isRegistered<Observable<SettingsTabKey>>("settingPageTabKey"));
  QTest::mouseClick(tabPage()->settingsIcon(), Qt::LeftButton);
  ASSERT_NE(settings(), nullptr);
  EXPECT_TRUE(old.isNull() || settings() != old.data());
  EXPECT_EQ(settings()->selectedTab(), SettingsTabKey::general);
}

TEST_F(SettingsPage, AnUnlistedTabIsIgnoredAndTheListIsKeptPerEngine) {
  // Outgoing-only removes safety and the builtin option removes general, which leaves network at
  // the front of the list. Both are set before startMain() because the engine keeps the list it
  // has worked out once.
  core::scriptSync("is_outgoing_only", core::boolean(true));
  core::setStoredOption(core::Store::Builtin, "hide-general-settings", "Y");
  startMain();
  DesktopSettingPage::switch2page(engine(), SettingsTabKey::safety);
  QApplication::processEvents();
  EXPECT_EQ(settings(), nullptr);  // nothing opened
  // The first listed tab is the initial page when the asked one is missing.
  DesktopTabPage::onAddSetting(engine(), SettingsTabKey::general);
  ASSERT_NE(settings(), nullptr);
  // general was asked for but is not listed, so the first listed key is selected. Compare
  // switch2page above, which refuses an unlisted key without opening anything; onAddSetting opens
  // the tab all the same.
  EXPECT_EQ(settings()->selectedTab(), SettingsTabKey::network);
  EXPECT_EQ(settings()->tabItem(SettingsTabKey::safety), nullptr);
  // A later change of the build's options needs a new window.
  core::setStoredOption(core::Store::Builtin, "hide-general-settings", "");
  // The option that hid general is cleared now, yet network is still first. That proves the list
  // comes from the engine's kept copy and not from a new read of the options.
  EXPECT_EQ(DesktopSettingPage::tabKeys(engine()).front(), SettingsTabKey::network);
}

TEST_F(SettingsPage, ActiveVideoConnectionsDimThePageWhileItMayBeLocked) {
  startMain();
  auto* page = open(SettingsTabKey::general);
  ASSERT_NE(page, nullptr);
  auto& videos = engine().ui().state().videoConnCount;
  videos.set(1);
  // Unset access options allow locking: the poll finds it and the page dims.
  ASSERT_TRUE(waitUntil([&] { return page->dimLayer()->isVisible(); }));
  EXPECT_TRUE(page->videoBlocked());
  EXPECT_EQ(page->dimLayer()->geometry(), page->rect());
  auto* row = inTab<OptionCheckBox>(SettingsTabKey::general, "option-enable-abr");
  // The click goes to the dim layer at the spot that lies over the check box, five pixels into the
  // row. Going through global coordinates keeps the spot right wherever the row sits. The layer
  // has to swallow the click, so no option may be written.
  QTest::mouseClick(page->dimLayer(), Qt::LeftButton, {}, page->dimLayer()->mapFromGlobal(row->mapToGlobal(QPoint(5, 5))));
  waitUntil([] { return false; }, 50);
  EXPECT_TRUE(core::journalOf("main_set_option").empty());
  videos.set(0);
  // Checked without a wait: when the last video connection ends, the layer must disappear within
  // the call that sets the count, not at the next poll.
  EXPECT_FALSE(page->dimLayer()->isVisible());
  // "Full access" lets nobody lock the settings: no dimming then.
  core::setStoredOption(core::Store::Global, "access-mode", "full");
  videos.set(2);
  ASSERT_TRUE(waitUntil([&] { return !page->videoBlocked(); }));
  EXPECT_FALSE(page->dimLayer()->isVisible());
}

// Every box ends showing what the store holds after its write.
TEST_F(SettingsPage, OptionBoxesShowWhatTheStoreHolds) {
  // The written column shows how a box returns to its default. In a normal build enable-keyboard
  // goes from "N" to no value, while a custom client writes "Y" outright;
  // allow-remote-config-modification mirrors this with "N". keep-awake-during-incoming-sessions
  // writes "Y" even in a normal build. An empty text in that column stands for an unset or empty
  // option.
  struct Case {
    const char* key;
    bool custom;
    const char* stored;  // nullptr: unset
    bool ticked;
    const char* written;  // after one click
    bool tickedAfter;
  } cases[] = {
      {"enable-keyboard", false, nullptr, true, "N", false},
      {"enable-keyboard", false, "N", false, "", true},
      {"enable-keyboard", true, "N", false, "Y", true},
      {"allow-remote-config-modification", false, nullptr, false, "Y", true},
      {"allow-remote-config-modification", false, "Y", true, "", false},
      {"allow-remote-config-modification", true, "Y", true, "N", false},
      // "Deny LAN discovery" shows the negation of its "enable-" option.
      {"enable-lan-discovery", false, nullptr, false, "N", true},
      {"enable-lan-discovery", false, "N", true, "", false},
      {"enable-lan-discovery", true, "N", true, "Y", false},
      {"keep-awake-during-incoming-sessions", false, nullptr, true, "N", false},
      {"keep-awake-during-incoming-sessions", false, "N", false, "Y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.custom ? " custom" : "") + " " + (c.stored ? c.stored : "unset"));
    // The rows need a core without earlier options and a window that starts after the new ones are
    // set, so the fixture is run through by hand for each. In the first round no host exists yet
    // and TearDown() only resets.
    TearDown();
    SetUp();
    core::scriptSync("is_custom_client", core::boolean(c.custom));
    if (c.stored) core::setStoredOption(core::Store::Global, c.key, c.stored);
    startMain();
    open(SettingsTabKey::safety);
    auto* row = inTab<OptionCheckBox>(SettingsTabKey::safety, QString("option-") + c.key);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->ticked(), c.ticked);
    row->box()->click();
    EXPECT_EQ(row->ticked(), c.ticked);  // unchanged until the store answered
    ASSERT_TRUE(waitUntil([&] { return row->ticked() == c.tickedAfter; }));
    // The tick was awaited first, so by now the write has been answered. A missing value and an
    // empty one are treated alike here, which is how the rows that clear an option are matched.
    EXPECT_EQ(global(c.key).value_or(""), c.written);
  }
}

TEST_F(SettingsPage, FixedAndViewModeBoxesTakeNoClick) {
  core::setFixedOption("enable-clipboard");
  core::setStoredOption(core::Store::Global, "enable-clipboard", "N");
  startMain();
  open(SettingsTabKey::safety);
  auto* fixed = inTab<OptionCheckBox>(SettingsTabKey::safety, "option-enable-clipboard");
  ASSERT_NE(fixed, nullptr);
  EXPECT_FALSE(fixed->ticked());
  EXPECT_FALSE(fixed->interactive());
  EXPECT_TRUE(fixed->label()->styleSheet().isEmpty());  // a fixed key keeps its label colour
  QTest::mouseClick(fixed, Qt::LeftButton);
  // Calls the handler directly, past the mouse and the disabled look. The refusal must therefore
  // sit in the change itself, not merely in the widget's enabled state.
  fixed->change(true);
  QTest::qWait(50);
  EXPECT_EQ(global("enable-clipboard"), "N");
  EXPECT_TRUE(core::journalOf("main_set_option").empty());

  // "Screen Share" shows every permission clear and disabled, whatever is stored.
  core::setStoredOption(core::Store::Global, "access-mode", "view");
  core::setStoredOption(core::Store::Global, "allow-remote-config-modification", "Y");
  // The Security tab keeps its state while the page lives: rebuild it to read the mode.
  static_cast<SettingsTab*>(settings()->page(SettingsTabKey::safety))->rebuild();
  // The second key is stored as "Y" and would be ticked on its own. It has to show clear here,
  // which proves that the access mode overrides the stored value for display while the store keeps
  // it.
  for (const char* key : {"enable-keyboard", "allow-remote-config-modification"}) {
    auto* box = inTab<OptionCheckBox>(SettingsTabKey::safety, QString("option-") + key);
    ASSERT_NE(box, nullptr) << key;
    EXPECT_FALSE(box->ticked()) << key;
    EXPECT_FALSE(box->interactive()) << key;
    EXPECT_FALSE(box->label()->styleSheet().isEmpty()) << key;  // greyed
    box->box()->click();
  }
  QTest::qWait(50);
  EXPECT_TRUE(core::journalOf("main_set_option").empty());
  EXPECT_EQ(inTab<ComboBox>(SettingsTabKey::safety, "access-mode")->shownValue(), "Screen Share");
}

TEST_F(SettingsPage, InstalledSecurityTabStartsLockedAndStaysUnlocked) {
  // The installed state is what makes the tab start locked; the permission reply below then lets
  // the unlock button succeed without a prompt. Both are scripted before the window starts.
  core::scriptSync("main_is_installed", core::boolean(true));
  core::scriptAsync("main_check_super_user_permission", {core::replyOk(core::boolean(true))});
  startMain();
  open(SettingsTabKey::safety);
  auto* content = inTab(SettingsTabKey::safety, "security-content");
  ASSERT_NE(content, nullptr);
  EXPECT_FALSE(content->isEnabled());
  auto* unlock = inTab<QPushButton>(SettingsTabKey::safety, "unlock-button");
  ASSERT_NE(unlock, nullptr);
  unlock->click();
  ASSERT_TRUE(waitUntil([&] {
    // The content is looked up in each turn and not taken from the pointer above, because
    // unlocking may rebuild the tab and leave that pointer behind.
    auto* c = inTab(SettingsTabKey::safety, "security-content");
    return c && c->isEnabled();
  }));
  EXPECT_EQ(inTab(SettingsTabKey::safety, "unlock-button"), nullptr);
  settings()->tabItem(SettingsTabKey::general)->click();
  settings()->tabItem(SettingsTabKey::safety)->click();
  // The tab was left and entered again in the two clicks before. The unlocked state must outlast
  // that, or the user would have to unlock again after every look at another tab.
  EXPECT_TRUE(inTab(SettingsTabKey::safety, "security-content")->isEnabled());
  // Installed, the Security card has the unlock-PIN row.
  EXPECT_NE(inTab(SettingsTabKey::safety, "unlock-pin-row"), nullptr);
}

TEST_F(SettingsPage, WhitelistDialogStoresValidEntriesAndNamesTheFirstInvalidOne) {
  startMain();
  open(SettingsTabKey::safety);
  auto* row = inTab(SettingsTabKey::safety, "whitelist-row");
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_TRUE(waitDialogs(1));
  auto* field = inDialog<QPlainTextEdit>("whitelist-field");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->toPlainText().isEmpty());
  field->setPlainText("10.0.0.0/8\n10.0.0.01, ::1/128");
  dialogButtonNamed("OK")->click();
  auto* error = inDialog<QLabel>("whitelist-error");
  ASSERT_TRUE(waitUntil([&] { return error->isVisible(); }));
  EXPECT_EQ(error->text(), "Invalid IP 10.0.0.01");
  EXPECT_EQ(field->toPlainText(), "10.0.0.0/8\n10.0.0.01, ::1/128");
  // The first entry of the text was valid, but one bad entry stops the write as a whole. The field
  // also keeps the text as typed, so the user can correct it in place.
  EXPECT_FALSE(global("whitelist").has_value());

  field->setPlainText("10.0.0.0/8;\n ::1/128");
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitDialogs(0));
  EXPECT_EQ(global("whitelist"), "10.0.0.0/8,::1/128");
  ASSERT_TRUE(waitUntil([&] {
    auto* r = inTab<QWidget>(SettingsTabKey::safety, "whitelist-row");
    return r && r->findChild<QCheckBox*>()->isChecked();
  }));

  // Reopened, one entry a line; "Clear" stores the empty-whitelist value.
  QTest::mouseClick(inTab(SettingsTabKey::safety, "whitelist-row"), Qt::LeftButton);
  ASSERT_TRUE(waitDialogs(1));
  ASSERT_TRUE(waitUntil([&] { return inDialog<QPlainTextEdit>("whitelist-field") != nullptr; }));
  // The store holds the entries joined with commas, and the dialog splits them onto lines for
  // editing. The text typed earlier, with its semicolon and blank, is not what comes back.
  EXPECT_EQ(inDialog<QPlainTextEdit>("whitelist-field")->toPlainText(), "10.0.0.0/8\n::1/128");
  dialogButtonNamed("Clear")->click();
  ASSERT_TRUE(waitDialogs(0));
  EXPECT_FALSE(global("whitelist").has_value());
}

TEST_F(SettingsPage, UnlockPinNeedsAMatchingConfirmation) {
  core::scriptSync("main_is_installed", core::boolean(true));
  core::scriptAsync("main_check_super_user_permission", {core::replyOk(core::boolean(true))});
  startMain();
  open(SettingsTabKey::safety);
  inTab<QPushButton>(SettingsTabKey::safety, "unlock-button")->click();
  ASSERT_TRUE(waitUntil([&] { return inTab(SettingsTabKey::safety, "unlock-pin-row") != nullptr &&
                                     inTab(SettingsTabKey::safety, "unlock-pin-row")->isEnabled(); }));
  QTest::mouseClick(inTab(SettingsTabKey::safety, "unlock-pin-row"), Qt::LeftButton);
  ASSERT_TRUE(waitDialogs(1));
  auto* pin = inDialog<DialogTextField>("pin-field");
  auto* confirm = inDialog<DialogTextField>("pin-confirm-field");
  ASSERT_NE(pin, nullptr);
  pin->edit()->setText("4321");
  confirm->edit()->setText("4329");
  dialogButtonNamed("OK")->click();
  EXPECT_TRUE(confirm->errorLabel()->isVisibleTo(confirm));
  EXPECT_EQ(confirm->errorLabel()->text(), "The confirmation is not identical.");
  // Two different entries are caught in the dialog before the core is asked. The journal is the
  // proof, as it records the calls the core received.
  EXPECT_TRUE(core::journalOf("main_set_unlock_pin").empty());
  // The core's refusal is shown under the first field.
  pin->edit()->setText("12");
  // The blanks are there to show that both fields are trimmed before they are compared: "12" and "
  // 12 " match, so the call goes through and it is the core that refuses the short PIN.
  confirm->edit()->setText(" 12 ");
  dialogButtonNamed("OK")->click();
  EXPECT_EQ(pin->errorLabel()->text(), "pin_too_short");
  pin->edit()->setText(" 4321");
  confirm->edit()->setText("4321 ");
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitDialogs(0));
  ASSERT_TRUE(waitUntil([&] {
    auto* r = inTab(SettingsTabKey::safety, "unlock-pin-row");
    return r && r->findChild<QCheckBox*>()->isChecked();
  }));

  // The PIN now guards the Network tab: a wrong one is refused, a padded right one accepted.
  settings()->tabItem(SettingsTabKey::network)->click();
  // The Network tab has its own lock, and unlocking Security did not open it. With a PIN set, its
  // button opens the PIN prompt instead of relying on the permission reply scripted at the start.
  inTab<QPushButton>(SettingsTabKey::network, "unlock-button")->click();
  ASSERT_TRUE(waitDialogs(1));
  auto* prompt = inDialog<PasswordWidget>("unlock-pin-field");
  ASSERT_NE(prompt, nullptr);
  prompt->edit()->setText("0000");
  dialogButtonNamed("OK")->click();
  EXPECT_EQ(prompt->errorLabel()->text(), "Wrong PIN");
  prompt->edit()->setText(" 4321 ");
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitDialogs(0));
  EXPECT_TRUE(inTab(SettingsTabKey::network, "network-card")->isEnabled());
}

TEST_F(SettingsPage, PasswordDialogChecksItsRulesAndStoresTheTrimmedPassword) {
  startMain();
  open(SettingsTabKey::safety);
  inTab<QPushButton>(SettingsTabKey::safety, "button-Set permanent password")->click();
  ASSERT_TRUE(waitDialogs(1));
  auto* pw = inDialog<DialogTextField>("password-field");
  auto* confirm = inDialog<DialogTextField>("confirm-field");
  auto* ok = inDialog<QPushButton>("ok-button");
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(inDialog("remove-button"), nullptr);  // none set here
  pw->edit()->setText("    ");
  EXPECT_FALSE(ok->isEnabled());  // blanks only
  pw->edit()->setText("abcdefg1");
  auto* meter = inDialog<PasswordStrengthIndicator>("strength");
  EXPECT_FALSE(meter->labelText().isEmpty());
  // The chips come in the order of the rule list. For "abcdefg1" the first is met and the second,
  // uppercase, is not; the met property carries that state, so the test does not depend on
  // colours.
  auto chips = inDialog("rule-chips")->findChildren<QLabel*>();
  ASSERT_EQ(chips.size(), 4);
  EXPECT_EQ(chips[1]->text(), "uppercase");
  EXPECT_FALSE(chips[1]->property("met").toBool());
  EXPECT_TRUE(chips[0]->property("met").toBool());
  ok->click();
  EXPECT_EQ(pw->errorLabel()->text(), "Prompt: uppercase");
  // Both fields get blanks around the text. The first attempt fails on the last character, 1
  // against 2, and the second one succeeds although the blanks differ, so the comparison is made
  // on trimmed text, and the trimmed text is what reaches the core.
  pw->edit()->setText(" Abcdefg1 ");
  confirm->edit()->setText("Abcdefg2");
  ok->click();
  EXPECT_EQ(confirm->errorLabel()->text(), "Prompt: The confirmation is not identical.");
  EXPECT_TRUE(core::journalOf("main_set_permanent_password_with_result").empty());
  confirm->edit()->setText("Abcdefg1  ");
  ok->click();
  ASSERT_TRUE(waitDialogs(0));
  EXPECT_EQ(core::storedPermanentPassword(), "Abcdefg1");
}

TEST_F(SettingsPage, ChoosingThePermanentPasswordWithoutOneOpensTheDialogFirst) {
  startMain();
  open(SettingsTabKey::safety);
  auto* radio = inTab<QAbstractButton>(SettingsTabKey::safety, "method-use-permanent-password");
  ASSERT_NE(radio, nullptr);
  radio->click();
  ASSERT_TRUE(waitDialogs(1));
  dialogButtonNamed("Cancel")->click();
  ASSERT_TRUE(waitDialogs(0));
  // Cancelling must leave the method as it was, so nothing may be stored. The radio button is
  // looked up again for the second attempt, since the card may have been rebuilt in between.
  EXPECT_FALSE(global("verification-method").has_value());
  inTab<QAbstractButton>(SettingsTabKey::safety, "method-use-permanent-password")->click();
  ASSERT_TRUE(waitDialogs(1));
  inDialog<DialogTextField>("password-field")->edit()->setText("Abcdefg1");
  inDialog<DialogTextField>("confirm-field")->edit()->setText("Abcdefg1");
  inDialog<QPushButton>("ok-button")->click();
  // The method is stored after the password dialog has succeeded. The other order could leave the
  // permanent password as the chosen method with no such password set.
  ASSERT_TRUE(waitUntil([&] { return global("verification-method") == "use-permanent-password"; }));
  ASSERT_TRUE(waitUntil([&] {
    auto* r = inTab<QAbstractButton>(SettingsTabKey::safety, "method-use-permanent-password");
    return r && r->isChecked();
  }));
  // The one-time rows are greyed now.
  EXPECT_FALSE(inTab(SettingsTabKey::safety, "length-6")->isEnabled());
}

// The Password card follows the window's server model: what the store
// holds shows after the model's next read, and a new length is stored and
// asks the core for a new one-time password (also when the length was
// never stored before).
TEST_F(SettingsPage, PasswordCardFollowsTheServerModel) {
  startMain();
  open(SettingsTabKey::safety);
  // The model has read the options once (the length as never stored).
  ASSERT_TRUE(bridge_test::run(FFI::global(engine())->serverModel->updatePasswordModel()));
  // Looks the button up on each call, because the card is made again when what it shows changes. A
  // pointer kept from before a row would refer to the old card.
  auto button = [&](const QString& name) { return inTab<QAbstractButton>(SettingsTabKey::safety, name); };
  auto checked = [&](const QString& name) {
    return waitUntil([&] { return button(name) && button(name)->isChecked(); });
  };
  ASSERT_TRUE(checked("length-6"));
  ASSERT_TRUE(checked("method-use-both-passwords"));
  // The rows build on one another and the store is not reset between them. Approval by click
  // removes the password rows; going back to "password" must bring them back with the temporary
  // method still chosen, which was stored by the first row.
  struct Case {
    const char* key;
    const char* value;
    const char* checkedAfter;  // nullptr: the card holds only the approval combo
  } cases[] = {{"verification-method", "use-temporary-password", "method-use-temporary-password"},
               {"approve-mode", "click", nullptr},
               {"approve-mode", "password", "method-use-temporary-password"},
               {"temporary-password-length", "10", "length-10"}};
  for (const auto& c : cases) {
    core::setStoredOption(core::Store::Global, c.key, c.value);
    if (c.checkedAfter) {
      ASSERT_TRUE(checked(c.checkedAfter)) << c.key << " " << c.value;
    } else {
      ASSERT_TRUE(waitUntil([&] { return button("method-use-temporary-password") == nullptr; }));
      EXPECT_EQ(button("length-6"), nullptr);
      EXPECT_NE(inTab(SettingsTabKey::safety, "approve-mode"), nullptr);
    }
  }
  // The length's change above, from never stored to "10": one new password.
  ASSERT_TRUE(waitUntil([] { return core::journalOf("main_update_temporary_password").size() == 1; }));
  button("length-8")->click();
  ASSERT_TRUE(waitUntil([&] { return global("temporary-password-length") == "8"; }));
  ASSERT_TRUE(checked("length-8"));
  EXPECT_FALSE(button("length-10")->isChecked());
  // A length chosen in the card and one changed in the store both lead to a new one-time password.
  // The count goes from one to two, so the click must cause one request and not several.
  ASSERT_TRUE(waitUntil([] { return core::journalOf("main_update_temporary_password").size() == 2; }));

  // The numeric switch stores its negation and shows once the model read it.
  auto* numeric = inTab(SettingsTabKey::safety, "numeric-one-time-password");
  ASSERT_NE(numeric, nullptr);
  numeric->findChild<QCheckBox*>()->click();
  ASSERT_TRUE(waitUntil([&] { return global("allow-numeric-one-time-password") == "Y"; }));
  ASSERT_TRUE(waitUntil([&] {
    auto* row = inTab(SettingsTabKey::safety, "numeric-one-time-password");
    return row && row->findChild<QCheckBox*>()->isChecked();
  }));
}

// The model also reports the connection state and each new one-time
// password; the card is made again only for what it shows, so the row the
// user reached with Tab keeps the focus through the others, and a row made
// anew keeps it in its new self.
TEST_F(SettingsPage, PasswordCardKeepsTheFocusThroughTheModelsOtherNews) {
  // Scripts the two replies that the model reads, the connection status and the one-time password.
  // It is called before the start for the first values and later to bring in news that must not
  // disturb the card.
  auto news = [](const char* status, const char* password) {
    core::scriptAsync("main_get_connect_status", {core::replyOk(core::str(status))});
    core::scriptAsync("main_get_temporary_password", {core::replyOk(core::str(password))});
  };
  news(R"({"status_num":1})", "a1b2c3");
  startMain();
  // Keyboard focus needs an active window. Without the activation and the wait after it, the Tab
  // presses below could leave focusWidget() empty.
  QApplication::setActiveWindow(window());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  open(SettingsTabKey::safety);
  ServerModel* model = FFI::global(engine())->serverModel.get();
  ASSERT_TRUE(waitUntil([&] { return model->connectStatus == 1 && model->serverPasswd == "a1b2c3"; }));
  ASSERT_TRUE(waitUntil([&] { return inTab(SettingsTabKey::safety, "length-6") != nullptr; }));

  // Tab, as the user presses it, until a one-time length has the focus.
  QPointer<QWidget> focused;
  // The limit of 80 presses ends the search if the Tab order never reaches a length row; the
  // assertion after the loop then reports it. The key goes to the widget that has the focus, or to
  // the window at the start when nothing has it.
  for (int i = 0; i < 80 && !focused; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window(), Qt::Key_Tab);
    if (QWidget* f = QApplication::focusWidget(); f && f->objectName().startsWith("length-")) focused = f;
  }
  ASSERT_NE(focused, nullptr) << "Tab never reached a length";
  const QString name = focused->objectName();
  // Climbs from the focused row to the card around it. The guarded pointer becomes null when that
  // widget is destroyed, so it tells a card that was kept from one that was built again, even if
  // the address is reused.
  QPointer<QWidget> card = focused->parentWidget();
  while (card && card->objectName() != "card-Password") card = card->parentWidget();
  ASSERT_NE(card, nullptr);

  // The status first changes to -1 and then back to 1, with a new password both times. The
  // password marks the moment the news has arrived; the card and the focus are then expected to be
  // untouched.
  for (const auto& [status, password] : {std::pair{R"({"status_num":-1})", "d4e5f6"}, {R"({"status_num":1})", "g7h8i9"}}) {
    news(status, password);
    ASSERT_TRUE(waitUntil([&] { return model->serverPasswd == password; })) << password;
    QApplication::processEvents();
    ASSERT_TRUE(card) << "the card was made again for " << password;
    EXPECT_TRUE(focused && focused->hasFocus()) << password;
  }

  // A method the card shows: it is made anew, its length row focused.
  core::setStoredOption(core::Store::Global, "verification-method", "use-temporary-password");
  ASSERT_TRUE(waitUntil([&] { return !card; }));
  QWidget* now = QApplication::focusWidget();
  ASSERT_NE(now, nullptr);
  // The old widget is gone, so the focus is compared by object name: the new card must hand it to
  // the row with the same role as the one the user had reached.
  EXPECT_EQ(now->objectName(), name);
  EXPECT_TRUE(now->isVisible());
}

TEST_F(SettingsPage, TwoFactorEnrolmentShowsTheQrCodeAndVerifiesTheCode) {
  startMain();
  open(SettingsTabKey::safety);
  EXPECT_EQ(inTab(SettingsTabKey::safety, "enable-bot"), nullptr);  // 2FA off: only its row
  QTest::mouseClick(inTab(SettingsTabKey::safety, "enable-2fa"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return inDialog("qr-code") != nullptr; }));
  auto* qr = inDialog<QLabel>("qr-code");
  // Both images are converted to one format first, since a pixmap may hold its pixels in another
  // format than the image it was made from. The dialog draws four pixels per module.
  EXPECT_EQ(qr->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
            qrCodeImage(core::kStandIn2FaUri, 4).convertToFormat(QImage::Format_RGB32));
  EXPECT_EQ(inDialog<QLabel>("secret")->text(), "JBFHX9CSUMMI2IFV");
  auto* code = inDialog<Dialog2FaField>("code-field");
  ASSERT_NE(code, nullptr);
  code->controller()->setText("000000");  // the sixth digit starts the check
  ASSERT_TRUE(waitUntil([&] { return code->codeField()->shownError() == "wrong-2fa-code"; }));
  code->controller()->setText("12345");
  EXPECT_FALSE(code->codeField()->shownError().has_value());  // the next edit clears it
  // Five digits are not a complete code, so OK stays disabled. The next line sets the full code
  // and the dialog closes without a click on OK, because a complete code starts the check by
  // itself.
  EXPECT_FALSE(inDialog<QPushButton>("ok-button")->isEnabled());
  code->controller()->setText(core::kStandIn2FaCode);
  ASSERT_TRUE(waitDialogs(0));
  ASSERT_TRUE(waitUntil([&] { return inTab(SettingsTabKey::safety, "enable-bot") != nullptr; }));
  EXPECT_TRUE(inTab(SettingsTabKey::safety, "enable-2fa")->findChild<QCheckBox*>()->isChecked());
  shot("settings-2fa-on");

  // Switching it off asks first; Cancel leaves it on, OK clears "2fa".
  QTest::mouseClick(inTab(SettingsTabKey::safety, "enable-2fa"), Qt::LeftButton);
  ASSERT_TRUE(waitDialogs(1));
  dialogButtonNamed("Cancel")->click();
  ASSERT_TRUE(waitDialogs(0));
  EXPECT_TRUE(global("2fa").has_value());
  QTest::mouseClick(inTab(SettingsTabKey::safety, "enable-2fa"), Qt::LeftButton);
  ASSERT_TRUE(waitDialogs(1));
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitUntil([&] { return !global("2fa").has_value(); }));
  ASSERT_TRUE(waitUntil([&] { return inTab(SettingsTabKey::safety, "enable-bot") == nullptr; }));
}

// The status of an ID change is asked only once the core took the change,
// so an old status never reads as its outcome.
TEST_F(SettingsPage, ChangeIdChecksItsRulesThenWaitsForTheCore) {
  // An empty reply list leaves the call unanswered, so the test can look at the dialog while the
  // change is still pending and post the answer later through the port of the recorded call.
  core::scriptAsync("main_change_id", {});  // the test answers it itself
  startMain();
  // The dialog needs only a settings context, so it is opened directly without the Security tab.
  // The route through the button is covered by the next test.
  auto ctx = std::make_shared<SettingsContext>(engine());
  changeIdDialog(ctx);
  ASSERT_TRUE(waitDialogs(1));
  auto* field = inDialog<DialogTextField>("new-id-field");
  ASSERT_NE(field, nullptr);
  field->edit()->setText("abcde");
  EXPECT_EQ(inDialog<QLabel>("id-counter")->text(), "5/16");
  dialogButtonNamed("OK")->click();
  EXPECT_EQ(field->errorLabel()->text(), "Prompt:  length 6 to 16");
  // Trimmed, the text has eight characters, so the length rule is met. The digit at the front and
  // the point break the other two, and both are named in one message.
  field->edit()->setText(" 9abc.def ");
  dialogButtonNamed("OK")->click();
  EXPECT_EQ(field->errorLabel()->text(), "Prompt:  starts with a letter, allowed characters");
  EXPECT_TRUE(core::journalOf("main_change_id").empty());

  field->edit()->setText(" abcdef1 ");
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitUntil([] { return core::journalOf("main_change_id").size() == 1; }));
  EXPECT_EQ(core::journalOf("main_change_id")[0].args["newId"], "abcdef1");
  // Gives the dialog 50 ms in which it could ask for the status too early. The empty journal
  // afterwards shows that it waits for the answer to the change first.
  waitUntil([] { return false; }, 50);
  EXPECT_TRUE(core::journalOf("main_get_async_status").empty());
  // The status reply is scripted before the change is answered, because that answer is what sets
  // off the question. In the other order the dialog could read a default status.
  core::scriptAsync("main_get_async_status", {core::replyOk(core::str("id_taken"))});
  core::post(core::journalOf("main_change_id")[0].port, core::replyOk(core::null()));
  ASSERT_TRUE(waitUntil([&] { return field->errorLabel()->text() == "Prompt: id_taken"; }));
  EXPECT_EQ(engine().ui().dialogManager().tags().size(), 1u);  // a failed change keeps the dialog
}

// "Change ID" asks the rendezvous server: it takes a click only while the
// core reports a ready connection, as the host's working core does.
TEST_F(SettingsPage, ChangeIdIsEnabledWhileTheCoreReportsAReadyConnection) {
  core::scriptAsync("main_get_my_id", {core::replyOk(core::str("123456789"))});  // no identity files here
  core::setLiveSettings({.on = true, .offline = true});
  startMain();
  open(SettingsTabKey::safety);
  // Finds the button by its text in the page as it is now and returns null if the page or the
  // button is absent, so it can be used inside a wait while the tab is being rebuilt.
  auto changeId = [&]() -> QPushButton* {
    QWidget* page = settings() ? settings()->page(SettingsTabKey::safety) : nullptr;
    if (page)
      for (auto* b : page->findChildren<QPushButton*>())
        if (b->text() == "Change ID") return b;
    return nullptr;
  };
  ASSERT_NE(changeId(), nullptr);
  // Waits for two more status requests before looking at the button. A check right away could pass
  // simply because no status had been read yet; after repeated requests the disabled state says
  // something about the offline core.
  const size_t polled = core::journalOf("main_get_connect_status").size();
  ASSERT_TRUE(waitUntil([&] { return core::journalOf("main_get_connect_status").size() > polled + 1; }));
  EXPECT_FALSE(changeId()->isEnabled());  // unreachable: not ready
  core::setLiveSettings({.on = true});
  ASSERT_TRUE(waitUntil([&] { return changeId() && changeId()->isEnabled(); }));
  EXPECT_TRUE(changeId()->isVisibleTo(window()));
}

TEST_F(SettingsPage, TrustedDevicesAreListedRenewedRemovedAndCleared) {
  core::setStoredOption(core::Store::Global, "2fa", "secret");
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  // The record id is the device number twice, so a record is easy to recognise in the calls to the
  // core: device 3 appears there as [3,3].
  auto device = [&](uint8_t id, int64_t time, int64_t expires, const char* name) {
    return nlohmann::ordered_json{{"record_id", {id, id}}, {"time", time}, {"expires_at", expires},
                                  {"id", std::to_string(id)}, {"name", name}, {"platform", "Mac OS"}};
  };
  // The times 10, 30 and 20 put the devices in the order bo, cy, ann. The expiries give one grant
  // that never ends, one with 37 hours left, which rounds to 2 days, and one that ran out five
  // milliseconds ago.
  core::setTrustedDevices(nlohmann::ordered_json::array(
      {device(1, 10, 0, "<i>ann</i>"), device(2, 30, now + 37 * 3'600'000LL, "bo"), device(3, 20, now - 5, "cy")}));
  startMain();
  open(SettingsTabKey::safety);
  auto* manage = inTab<QPushButton>(SettingsTabKey::safety, "button-Manage trusted devices");
  ASSERT_NE(manage, nullptr);
  manage->click();
  ASSERT_TRUE(waitUntil([&] { return inDialog("trusted-devices-table") != nullptr; }));
  auto days = [&] {
    QStringList out;
    for (auto* l : inDialog("trusted-devices-table")->findChildren<QLabel*>("days")) out << l->text();
    return out;
  };
  EXPECT_EQ(days(), (QStringList{"2", "0", "Forever"}));  // newest first
  // Two buttons for three devices: the grant without an end has nothing to renew. The index 1 used
  // below therefore means the second row with an expiry, which is cy.
  EXPECT_EQ(inDialog("trusted-devices-table")->findChildren<QToolButton*>("renew").size(), 2);
  // Names from other devices are plain text.
  bool plainName = false;
  for (auto* l : inDialog("trusted-devices-table")->findChildren<QLabel*>())
    if (l->text() == "<i>ann</i>") plainName = l->textFormat() == Qt::PlainText;
  EXPECT_TRUE(plainName);
  EXPECT_FALSE(inDialog<QPushButton>("delete-button")->isEnabled());

  // Renewing the expired grant gives it 90 days again.
  inDialog("trusted-devices-table")->findChildren<QToolButton*>("renew")[1]->click();
  ASSERT_TRUE(waitUntil([&] { return days() == QStringList({"2", "90", "Forever"}); }));
  EXPECT_EQ(core::journalOf("main_renew_trusted_devices").at(0).args["json"], "[[3,3]]");

  // All but one: removed by id; then the rest: one clear.
  auto boxes = inDialog("trusted-devices-table")->findChildren<QCheckBox*>("device-box");
  boxes[0]->click();
  // The boxes are collected again after the first click, because a click may rebuild the rows and
  // leave the earlier list pointing at widgets that are gone.
  boxes = inDialog("trusted-devices-table")->findChildren<QCheckBox*>("device-box");
  boxes[2]->click();
  ASSERT_TRUE(inDialog<QPushButton>("delete-button")->isEnabled());
  inDialog<QPushButton>("delete-button")->click();
  ASSERT_TRUE(waitDialogs(2));
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitUntil([&] { return days() == QStringList({"90"}); }));
  // The ids are sent in the order of the table, bo before ann, not in the order in which the
  // devices were stored. The row left over is cy with its renewed 90 days.
  EXPECT_EQ(core::journalOf("main_remove_trusted_devices").at(0).args["json"], "[[2,2],[1,1]]");
  inDialog("trusted-devices-table")->findChild<QCheckBox*>("select-all")->click();
  inDialog<QPushButton>("delete-button")->click();
  ASSERT_TRUE(waitDialogs(2));
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitUntil([&] { return days().isEmpty(); }));
  // With the remaining devices all selected, the dialog makes one call that clears the list and
  // does not send their ids. The removal call recorded above belongs to the earlier, partial
  // selection.
  EXPECT_EQ(core::journalOf("main_clear_trusted_devices").size(), 1u);
  EXPECT_TRUE(core::trustedDevices().empty());
  // An empty list keeps the select-all box clear.
  inDialog("trusted-devices-table")->findChild<QCheckBox*>("select-all")->click();
  QApplication::processEvents();
  EXPECT_FALSE(inDialog("trusted-devices-table")->findChild<QCheckBox*>("select-all")->isChecked());
}

TEST_F(SettingsPage, ServerSettingsExportAndStrictImport) {
  core::setStoredOption(core::Store::Global, "custom-rendezvous-server", "id.example");
  core::setStoredOption(core::Store::Global, "api-server", "http://127.0.0.1:21114");
  core::setStoredOption(core::Store::Global, "key", "KEY=");
  startMain();
  open(SettingsTabKey::network);
  inTab<QPushButton>(SettingsTabKey::network, "server-settings-row")->click();
  ASSERT_TRUE(waitUntil([&] { return inDialog("export-config") != nullptr; }));
  inDialog<QToolButton>("export-config")->click();
  const QString exported = QGuiApplication::clipboard()->text();
  // The relay server was never stored and is exported as an empty string, so the text holds the
  // four members whether or not they are set.
  EXPECT_EQ(exported, (ServerConfig{"id.example", "", "http://127.0.0.1:21114", "KEY="}.encode()));
  EXPECT_TRUE(toasts().contains("Export server configuration successfully"));

  // Malformed texts change nothing.
  for (const char* bad : {"", "garbage!!", R"({"relay":"r"})", R"({"host":7})"}) {
    // The third sample is well-formed JSON with a relay but no host, and it must leave the store
    // alone just like the broken ones. The empty clipboard has a message of its own.
    QGuiApplication::clipboard()->setText(bad);
    inDialog<QToolButton>("import-config")->click();
    QApplication::processEvents();
  }
  EXPECT_TRUE(toasts().contains("Clipboard is empty"));
  EXPECT_TRUE(toasts().contains("Invalid server configuration"));
  EXPECT_EQ(global("custom-rendezvous-server"), "id.example");
  EXPECT_TRUE(core::journalOf("main_set_option").empty());

  // A good one fills the fields and is stored at once, trailing "/" dropped.
  QGuiApplication::clipboard()->setText(ServerConfig{"new.example/", "relay.example", "https://api.example/", " k "}.encode());
  inDialog<QToolButton>("import-config")->click();
  ASSERT_TRUE(waitUntil([&] { return toasts().contains("Import server configuration successfully"); }));
  EXPECT_EQ(global("custom-rendezvous-server"), "new.example");
  EXPECT_EQ(global("relay-server"), "relay.example");
  EXPECT_EQ(global("api-server"), "https://api.example");
  // The key loses its blanks on import but would keep a slash at its end, since the normalising
  // step treats it differently from the three server addresses.
  EXPECT_EQ(global("key"), "k");
  EXPECT_EQ(inDialog<DialogTextField>("id-server")->edit()->text(), "new.example");

  // An API server without a scheme is refused under its field; nothing stored.
  inDialog<DialogTextField>("api-server")->edit()->setText("api.example:21114");
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitUntil([&] { return toasts().contains("Failed"); }));
  EXPECT_EQ(inDialog<DialogTextField>("api-server")->errorLabel()->text(), "API Server: invalid_http");
  // The address stored by the import is still there. A failed check stops the write, and the
  // dialog stays open with the refused text in its field.
  EXPECT_EQ(global("api-server"), "https://api.example");
}

TEST_F(SettingsPage, ProxyAddressIsTestedWithoutItsScheme) {
  startMain();
  open(SettingsTabKey::network);
  inTab<QPushButton>(SettingsTabKey::network, "proxy-row")->click();
  ASSERT_TRUE(waitUntil([&] { return inDialog("proxy-server") != nullptr; }));
  inDialog<DialogTextField>("proxy-server")->edit()->setText("socks5://127.0.0.1:1080");
  inDialog<QLineEdit>("proxy-username")->setText("u");
  inDialog<QLineEdit>("proxy-password")->setText("p");
  dialogButtonNamed("OK")->click();
  ASSERT_TRUE(waitDialogs(0));
  // The validity test of the core gets host and port only, while the stored proxy keeps the
  // scheme. Cutting the scheme from the stored value as well would lose the kind of proxy the user
  // asked for.
  EXPECT_EQ(core::journalOf("main_test_if_valid_server").at(0).args["server"], "127.0.0.1:1080");
  EXPECT_EQ(core::journalOf("main_set_socks").at(0).args["proxy"], "socks5://127.0.0.1:1080");
}

TEST_F(SettingsPage, RelayDelayAppliesOnlyUsableValues) {
  core::setStoredOption(core::Store::Local, "enable-webrtc", "N");
  startMain();
  open(SettingsTabKey::general);
  EXPECT_EQ(inTab(SettingsTabKey::general, "relay-delay"), nullptr);  // WebRTC off: no row
  inTab<OptionCheckBox>(SettingsTabKey::general, "option-enable-webrtc")->box()->click();
  ASSERT_TRUE(waitUntil([&] { return inTab(SettingsTabKey::general, "relay-delay") != nullptr; }));
  auto* field = inTab<QLineEdit>(SettingsTabKey::general, "relay-delay");
  auto* apply = inTab<QPushButton>(SettingsTabKey::general, "relay-delay-apply");
  // isVisibleTo() asks whether the button itself is hidden, without regard to whether the window
  // is on screen. The button appears once the text differs from the stored delay and goes away
  // again when the value has been saved.
  EXPECT_FALSE(apply->isVisibleTo(field->parentWidget()));
  struct Case {
    const char* typed;
    bool enabled;
  } cases[] = {{"3.", false}, {"0", false}, {"0.0", false}, {"2.5", true}};
  // Typing shows the button even for a value that cannot be applied, and then it is disabled. So
  // visibility means there is a change, and the enabled state means it can be used.
  for (const auto& c : cases) {
    field->setText(c.typed);
    EXPECT_TRUE(apply->isVisibleTo(field->parentWidget())) << c.typed;
    EXPECT_EQ(apply->isEnabled(), c.enabled) << c.typed;
  }
  apply->click();
  ASSERT_TRUE(waitUntil([&] { return local("relay-fallback-delay") == "2.5"; }));
  ASSERT_TRUE(waitUntil([&] { return !apply->isVisibleTo(field->parentWidget()); }));
}

TEST_F(SettingsPage, TheEndOfSessionNoteNeedsASignIn) {
  startMain();
  open(SettingsTabKey::general);
  auto* note = inTab<OptionCheckBox>(SettingsTabKey::general, "option-allow-ask-for-note");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->ticked());
  note->box()->click();
  ASSERT_TRUE(waitDialogs(1));  // signed out: the login dialog first
  ASSERT_NE(inDialog("login-close"), nullptr);
  QTest::mouseClick(inDialog("login-close"), Qt::LeftButton);
  ASSERT_TRUE(waitDialogs(0));
  // Leaves time for a write that must not happen: closing the login dialog counts as not signed
  // in, so the option stays unset and the box stays clear.
  waitUntil([] { return false; }, 50);
  EXPECT_FALSE(local("allow-ask-for-note").has_value());
  EXPECT_FALSE(note->ticked());
  // Switching it off again needs no sign-in.
  core::setStoredOption(core::Store::Local, "allow-ask-for-note", "Y");
  // The option was changed in the store behind the page's back. Going to another tab and back
  // makes the General tab read it again, and the box has to be looked up anew for the same reason.
  settings()->tabItem(SettingsTabKey::about)->click();
  settings()->tabItem(SettingsTabKey::general)->click();
  note = inTab<OptionCheckBox>(SettingsTabKey::general, "option-allow-ask-for-note");
  ASSERT_TRUE(note->ticked());
  note->box()->click();
  ASSERT_TRUE(waitUntil([&] { return !note->ticked(); }));
  EXPECT_FALSE(local("allow-ask-for-note").has_value());
  EXPECT_TRUE(engine().ui().dialogManager().tags().empty());
}

// The audio-input card lists the core's devices ("System Sound" first with
// loopback) and stores a choice, the default entry as the empty text.
TEST_F(SettingsPage, AudioInputCardStoresTheChosenDevice) {
  core::scriptAsync("main_get_sound_inputs", {core::replyOk(core::arr({core::str("Mic A"), core::str("Mic B")}))});
  core::scriptSync("main_audio_support_loopback", core::boolean(true));
  core::setStoredOption(core::Store::Global, "audio-input", "Mic B");
  startMain();
  open(SettingsTabKey::general);
  auto combo = [&] { return inTab<ComboBox>(SettingsTabKey::general, "audio-input"); };
  ASSERT_TRUE(waitUntil([&] { return combo() != nullptr; }));
  auto* first = combo();
  QStringList items;
  for (int i = 0; i < first->box()->count(); ++i) items << first->box()->itemText(i);
  EXPECT_EQ(items, QStringList({"System Sound", "Mic A", "Mic B"}));
  EXPECT_EQ(first->shownValue(), "Mic B");
  struct Case {
    int index;
    const char* stored;
    const char* shown;
  } cases[] = {{0, "", "System Sound"}, {1, "Mic A", "Mic A"}, {0, "", "System Sound"}};
  for (const auto& c : cases) {
    QPointer<ComboBox> old = combo();
    // The signal is emitted by hand because QComboBox sends activated() for a choice by the user
    // and not for setCurrentIndex(). Entry 0 is "System Sound" and is stored as empty text.
    Q_EMIT old->box()->activated(c.index);
    ASSERT_TRUE(waitUntil([&] { return global("audio-input").value_or("") == c.stored; })) << c.index;
    // The tab is built anew and shows what the store holds.
    ASSERT_TRUE(waitUntil([&] {
      auto* now = combo();
      // The widget must be another one than before, not just show the right text. Otherwise the
      // old combo, which already displays the choice, could satisfy the wait before the rebuild.
      return now && now != old.data() && now->shownValue() == c.shown;
    })) << c.shown;
  }

  // A fixed option leaves the combo disabled; no device hides the card.
  core::setFixedOption("audio-input", true);
  settings()->tabItem(SettingsTabKey::about)->click();
  settings()->tabItem(SettingsTabKey::general)->click();
  ASSERT_TRUE(waitUntil([&] { return combo() != nullptr; }));
  first = combo();
  EXPECT_FALSE(first->box()->isEnabled());
  core::scriptAsync("main_get_sound_inputs", {core::replyOk(core::arr({}))});
  core::scriptSync("main_audio_support_loopback", core::boolean(false));
  settings()->tabItem(SettingsTabKey::about)->click();
  settings()->tabItem(SettingsTabKey::general)->click();
  // The card is still found by name but is hidden, while the combo inside it is not there. Without
  // devices and without loopback there would be nothing to choose from.
  auto* card = inTab(SettingsTabKey::general, "audio-input-card");
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(waitUntil([&] { return card->isHidden(); }));
  EXPECT_EQ(combo(), nullptr);
}

TEST_F(SettingsPage, DisplayDefaultsStoreTheirTexts) {
  startMain();
  open(SettingsTabKey::display);
  // The two options leave their on state differently: disable_audio is cleared, while
  // enable-file-copy-paste has to store "N". An absent value would not express that the user
  // switched it off.
  struct Case {
    const char* key;
    const char* afterOn;
    const char* afterOff;
  } cases[] = {{"disable_audio", "Y", ""}, {"enable-file-copy-paste", "Y", "N"}};
  for (const auto& c : cases) {
    inTab<QCheckBox>(SettingsTabKey::display, QString("default-") + c.key)->click();
    ASSERT_TRUE(waitUntil([&] { return core::storedOption(core::Store::UserDefault, c.key) == c.afterOn; })) << c.key;
    // Waits until the box shows the first change before clicking again. A second click on a box
    // that had not caught up would repeat the first change instead of undoing it.
    ASSERT_TRUE(waitUntil([&] {
      auto* b = inTab<QCheckBox>(SettingsTabKey::display, QString("default-") + c.key);
      return b && b->isChecked();
    }));
    inTab<QCheckBox>(SettingsTabKey::display, QString("default-") + c.key)->click();
    ASSERT_TRUE(waitUntil([&] {
      return core::storedOption(core::Store::UserDefault, c.key).value_or("") == c.afterOff;
    })) << c.key;
  }
  inTab<QAbstractButton>(SettingsTabKey::display, "radio-scrolledge")->click();
  ASSERT_TRUE(waitUntil([&] { return inTab(SettingsTabKey::display, "edge-thickness") != nullptr; }));
  auto* thickness = inTab<ValueThumbSlider>(SettingsTabKey::display, "edge-thickness");
  EXPECT_EQ(thickness->thumbText(), "100px");
  // The thumb is drawn in the accent colour with its value on it.
  thickness->resize(300, 40);
  const QImage drawn = thickness->grab().toImage();
  const QRect box = thickness->thumbRect();
  EXPECT_EQ(box.size(), QSize(52, 24));
  // The sample lies three pixels inside the left edge of the thumb, beside the centred text, so it
  // shows the plain fill colour.
  EXPECT_EQ(drawn.pixelColor(box.left() + 3, box.center().y()), QColor(0xFF0071FF));
  int light = 0;  // the white text on the blue box
  // The accent colour has no red at all, so a red value above 200 can only come from the white
  // text. Counting more than 20 such pixels shows that the value was drawn, without depending on
  // the font.
  for (int x = box.left(); x <= box.right(); ++x)
    for (int y = box.top(); y <= box.bottom(); ++y) light += drawn.pixelColor(x, y).red() > 200;
  EXPECT_GT(light, 20);
  // Dragging stores the whole number and rebuilds the tab.
  thickness->setValue(87);
  EXPECT_EQ(thickness->thumbText(), "87px");
  emit thickness->sliderReleased();
  ASSERT_TRUE(waitUntil([&] { return core::storedOption(core::Store::UserDefault, "edge-scroll-edge-thickness") == "87"; }));
  ASSERT_TRUE(waitUntil([&] {
    auto* again = inTab<ValueThumbSlider>(SettingsTabKey::display, "edge-thickness");
    return again && again != thickness && again->thumbText() == "87px";
  }));
  // A key press is stored as well, not only the end of a drag.
  auto* again = inTab<ValueThumbSlider>(SettingsTabKey::display, "edge-thickness");
  again->setFocus();
  QTest::keyClick(again, Qt::Key_Right);
  ASSERT_TRUE(waitUntil([&] { return core::storedOption(core::Store::UserDefault, "edge-scroll-edge-thickness") == "88"; }));
}

TEST_F(SettingsPage, CustomQualityAboveAHundredStartsWithMoreAndClearingItStoresAHundred) {
  core::setStoredOption(core::Store::UserDefault, "image_quality", "custom");
  core::setStoredOption(core::Store::UserDefault, "custom_image_quality", "150.0");
  startMain();
  open(SettingsTabKey::display);
  ASSERT_TRUE(waitUntil([&] { return inTab(SettingsTabKey::display, "custom-image-quality") != nullptr; }));
  auto* controls = inTab<ImageQualityControls>(SettingsTabKey::display, "custom-image-quality");
  ASSERT_NE(controls->moreBox(), nullptr);
  EXPECT_TRUE(controls->moreBox()->isChecked());
  EXPECT_EQ(controls->qualityText(), "150%");
  EXPECT_EQ(controls->qualitySlider()->maximum(), 2000);
  controls->moreBox()->click();
  // The controls react at once while the store still has "150.0" two lines further down. The write
  // comes after a delay, so code that reads the store right after a change gets the earlier value.
  EXPECT_EQ(controls->qualityText(), "100%");
  EXPECT_EQ(controls->qualitySlider()->maximum(), 100);
  EXPECT_EQ(core::storedOption(core::Store::UserDefault, "custom_image_quality"), "150.0");  // a second later
  ASSERT_TRUE(waitUntil([&] { return core::storedOption(core::Store::UserDefault, "custom_image_quality") == "100.0"; }));
  // Steps of 5 up to 100; with "More" again, steps of 10 up to 2000.
  controls->qualitySlider()->setValue(57);
  EXPECT_EQ(controls->qualitySlider()->value(), 55);
  controls->moreBox()->click();
  controls->qualitySlider()->setValue(1234);
  EXPECT_EQ(controls->qualitySlider()->value(), 1230);
  EXPECT_EQ(controls->qualityText(), "1230%");
  ASSERT_TRUE(waitUntil([&] { return core::storedOption(core::Store::UserDefault, "custom_image_quality") == "1230.0"; }));
}

TEST_F(SettingsPage, ComingBackToTheApplicationChecksTheRemoteMouseAsPointerEntryDoes) {
  core::setStoredOption(core::Store::Global, "access-mode", "view");  // the page may be locked
  startMain();
  auto* page = open(SettingsTabKey::general);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->remoteBlocked());
  // The peer moves the mouse while the check runs (a time after the check
  // started, however long the machine takes to get there).
  core::scriptAsync("main_get_mouse_time", {core::replyOk(core::f64(double(engine().scheduler().nowMs() + 60000)))});
  QApplicationStateChangeEvent resumed(Qt::ApplicationActive);
  // Sends the application the same event that Qt delivers when it becomes active again, so the
  // test needs no real change of focus between programs.
  QCoreApplication::sendEvent(qApp, &resumed);
  ASSERT_TRUE(waitUntil([&] { return page->remoteBlocked(); }));
  EXPECT_FALSE(core::journalOf("main_check_mouse_time").empty());
  // With full access nobody may lock the page: the flag clears on the next resume.
  core::setStoredOption(core::Store::Global, "access-mode", "full");
  QCoreApplication::sendEvent(qApp, &resumed);
  ASSERT_TRUE(waitUntil([&] { return !page->remoteBlocked(); }));
}

TEST_F(SettingsPage, AboutShowsTheCoreFactsAndTheLicence) {
  startMain();
  open(SettingsTabKey::about);
  ASSERT_TRUE(waitUntil([&] { return inTab(SettingsTabKey::about, "about-license") != nullptr; }));
  EXPECT_EQ(inTab<QPlainTextEdit>(SettingsTabKey::about, "about-license")->toPlainText(),
            "Stand-in core: no licence text is bundled with this build.");
  // Only the prefix is compared, since the rest is whatever version the core reports.
  EXPECT_TRUE(inTab<QLabel>(SettingsTabKey::about, "about-version")->text().startsWith("Version: "));
}

// In the main window at its 800-pixel width, the About tab fits: the
// fingerprint's groups wrap onto a second line, nothing scrolls sideways,
// and every line ends inside the window.
TEST_F(SettingsPage, AboutFitsAnEightHundredPixelWindow) {
  // Eight groups of eight digits with blanks between them, 71 characters in total: long enough to
  // need a second line at this width, with blanks at which the text can wrap.
  core::scriptAsync("main_get_fingerprint",
                    {core::replyOk(core::str("e7e494b4 6a9e855d 276216fd 995755cb 443a2756 b1bf7d5b ac7d682c 877ed014"))});
  startMain();
  window()->resize(800, 600);
  window()->show();
  open(SettingsTabKey::about);
  QLabel* fingerprint = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (fingerprint = inTab<QLabel>(SettingsTabKey::about, "about-fingerprint")); }));
  QTest::qWait(30);
  for (auto* area : settings()->findChildren<QAbstractScrollArea*>())
    if (area->isVisible()) {
      // A maximum of zero means that the scroll bar has nowhere to go, so the content is no wider
      // than the view. Hidden areas belong to other tabs or have no settled layout and are left
      // out.
      EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << area->objectName().toStdString();
    }
  for (auto* l : inTab<QWidget>(SettingsTabKey::about, "about-card")->findChildren<QLabel*>()) {
    // The label's rectangle is moved into window coordinates, so it can be compared with the
    // window no matter how deeply the label is nested in the card.
    const QRect r(l->mapTo(window(), QPoint(0, 0)), l->size());
    EXPECT_TRUE(window()->rect().contains(r)) << l->objectName().toStdString() << " ends at " << r.right();
  }
  // One and a half line heights lie between one line and two, which leaves room for margins and
  // still tells a wrapped label from a single line.
  EXPECT_GT(fingerprint->height(), 1.5 * fingerprint->fontMetrics().height()) << "on one line";
}

// Each tab in both themes, for people to look at.
TEST_F(SettingsPage, EveryTabInBothThemes) {
  // These options bring out rows that are absent by default, such as the bot row under 2FA and the
  // relay delay under WebRTC, so the pictures show the tabs at their fullest.
  core::setStoredOption(core::Store::Global, "2fa", "secret");
  core::setStoredOption(core::Store::Global, "whitelist", "10.0.0.0/8");
  core::setStoredOption(core::Store::Global, "direct-server", "Y");
  core::setStoredOption(core::Store::Local, "enable-webrtc", "Y");
  // The display tab with its thickness slider and the custom quality.
  core::setStoredOption(core::Store::UserDefault, "scroll_style", "scrolledge");
  core::setStoredOption(core::Store::UserDefault, "image_quality", "custom");
  core::setStoredOption(core::Store::UserDefault, "custom_image_quality", "150.0");
  core::scriptAsync("main_get_sound_inputs", {core::replyOk(core::arr({core::str("Built-in Microphone")}))});
  core::scriptSync("main_audio_support_loopback", core::boolean(true));
  startMain();
  auto* shell = engine().registry().tryFind<WindowShell>("windowShell").get();
  ASSERT_NE(shell, nullptr);
  for (const char* theme : {"light", "dark"}) {
    ASSERT_TRUE(bridge_test::run(shell->changeDarkMode(themeModeFromOption(theme))));
    for (auto key : {SettingsTabKey::general, SettingsTabKey::safety, SettingsTabKey::network, SettingsTabKey::display,
                     SettingsTabKey::account, SettingsTabKey::about}) {
      ASSERT_NE(open(key), nullptr);
      // The tabs that wait for the core show once it answered.
      const char* ready = key == SettingsTabKey::about     ? "about-license"
                          : key == SettingsTabKey::general ? "language"
                                                           : nullptr;
      if (ready) { ASSERT_TRUE(waitUntil([&] { return inTab(key, ready) != nullptr; })) << ready; }
      if (key == SettingsTabKey::general) {
        // The audio card arrives with its own reply from the core, so the language box being there
        // does not mean that the combo is. Without this wait the picture could miss it.
        ASSERT_TRUE(waitUntil([&] { return inTab(key, "audio-input") != nullptr; }));
      }
      QTest::qWait(30);
      EXPECT_EQ(settings()->selectedTab(), key);
      // The key's text has the form "SettingsTabKey.network"; the part after the point gives file
      // names such as "settings-network-light".
      shot(QString("settings-%1-%2").arg(settingsTabKeyText(key).section('.', 1), theme));
    }
  }
  // The dark theme was set last, so it is the one left in the local store: changing the theme
  // saves the choice as well as repainting the window.
  EXPECT_EQ(local("theme"), "dark");
}

}  // namespace
