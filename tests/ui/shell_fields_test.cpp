// Dialog fields as real widgets on the offscreen platform: the text field's
// error line, the password field's eye and delayed focus, and the API-server
// warning with the core's resolution.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "common/widgets/dialog_fields.h"

using namespace ui;
using namespace ui::common;

namespace {

CoreTranslate plainTr() {
  return [](const QString& k) { return k; };
}

TEST(DialogFields, TextFieldErrorLineIsPlainText) {
  DialogTextField f("<b>Name</b>", "hint");
  EXPECT_EQ(f.titleLabel()->textFormat(), Qt::PlainText);
  EXPECT_TRUE(f.errorLabel()->isHidden());
  f.setErrorText(QString("<i>bad</i>"));
  EXPECT_FALSE(f.errorLabel()->isHidden());
  EXPECT_EQ(f.errorLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(f.errorLabel()->text(), "<i>bad</i>");
  f.setErrorText(std::nullopt);
  EXPECT_TRUE(f.errorLabel()->isHidden());
}

TEST(DialogFields, PasswordEyeAndDelayedFocus) {
  VirtualScheduler s;
  QWidget window;
  auto* other = new QLineEdit(&window);
  auto* pw = new PasswordWidget(s, [](const QString& k) { return "T:" + k; }, true, "Password",
                                "Enter your password", &window);
  pw->move(0, 40);
  EXPECT_EQ(pw->titleLabel()->text(), "T:Password");
  EXPECT_EQ(pw->edit()->placeholderText(), "T:Enter your password");
  EXPECT_EQ(pw->edit()->echoMode(), QLineEdit::Password);
  window.show();
  QApplication::setActiveWindow(&window);
  other->setFocus();
  QApplication::processEvents();
  s.advance(49);
  EXPECT_FALSE(pw->edit()->hasFocus());
  s.advance(1);
  EXPECT_TRUE(pw->edit()->hasFocus());

  QTest::mouseClick(pw->toggle(), Qt::LeftButton);
  EXPECT_TRUE(pw->passwordVisible());
  EXPECT_EQ(pw->edit()->echoMode(), QLineEdit::Normal);
  QTest::mouseClick(pw->toggle(), Qt::LeftButton);
  EXPECT_EQ(pw->edit()->echoMode(), QLineEdit::Password);

  // Gone before its focus timer: nothing runs.
  auto* late = new PasswordWidget(s, plainTr(), true, "Password", "Enter your password", &window);
  late->show();
  QApplication::processEvents();
  delete late;
  s.advance(100);
}

TEST(DialogFields, ApiServerWarningFollowsTheResolvedUrl) {
  QString reply;
  std::vector<QString> keys;
  std::vector<std::pair<QString, QString>> errors;
  QLineEdit api, id;
  ApiServerWarning w(
      &api, &id, [](const QString& k) { return "T:" + k; },
      [&](const QString& key) {
        keys.push_back(key);
        return reply;
      },
      [&](const QString& e, const QString& ctx) { errors.emplace_back(e, ctx); });
  struct Case {
    const char* apiText;
    const char* idText;
    const char* reply;
    const char* shown;  // nullptr: hidden
  };
  const Case cases[] = {
      {" http://api.example.test ", "id.example.test", R"({"url":"http://api.example.test"})",
       "T:api_server_connection_tip"},
      {"", "id.example.test", R"({"url":"http://id.example.test:21114"})", "T:api_server_empty_tip"},
      {"https://api.example.test", "", R"({"url":"https://api.example.test"})", nullptr},
      {"http://127.0.0.1:21114", "", R"({"url":"http://127.0.0.1:21114"})", nullptr},
      {"http://x", "", R"({"error":"bad host"})", nullptr},
      {"http://y", "", "not json", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apiText);
    reply = c.reply;
    keys.clear();
    errors.clear();
    id.setText(c.idText);
    api.setText(c.apiText);
    ASSERT_FALSE(keys.empty());
    const QString expectKey = QString(R"(resolve-api-server:["%1","%2"])")
                                  .arg(QString(c.apiText).trimmed(), QString(c.idText).trimmed());
    EXPECT_EQ(keys.back(), expectKey);
    if (c.shown) {
      EXPECT_FALSE(w.isHidden());
      EXPECT_EQ(w.text(), c.shown);
    } else {
      EXPECT_TRUE(w.isHidden());
    }
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "Failed to resolve API server: unreadable reply");
  EXPECT_EQ(errors[0].second, "while resolving the API server warning");
  EXPECT_EQ(resolveApiServer([](const QString&) { return QString(R"({"error":"bad host"})"); }, "a", "b").error(),
            "Failed to resolve API server: bad host");
}

// The shown value follows initialKey; a pick reports the key at the picked
// value's first position, and re-picking the shown value reports nothing.
TEST(DialogFields, ComboBoxOverParallelLists) {
  const QStringList keys{"k0", "k1", "k2", "k3"};
  const QStringList values{"Zero", "One", "Two", "One"};
  struct Case {
    const char* initial;
    const char* shown;
    int pick;
    std::vector<QString> reported;
  };
  const Case cases[] = {
      {"k2", "Two", 0, {"k0"}},
      {"missing", "Zero", 0, {}},
      {"k3", "One", 3, {}},       // same value as shown
      {"k0", "Zero", 3, {"k1"}},  // a duplicate value reports its first key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.initial);
    std::vector<QString> reported;
    ComboBox box(keys, values, c.initial, [&](const QString& k) { reported.push_back(k); });
    EXPECT_EQ(box.shownValue(), c.shown);
    EXPECT_EQ(box.box()->currentText(), c.shown);
    box.box()->setCurrentIndex(c.pick);
    emit box.box()->activated(c.pick);
    EXPECT_EQ(reported, c.reported);
  }
  ComboBox off(keys, values, "k1", [](const QString&) { FAIL(); }, false);
  EXPECT_FALSE(off.box()->isEnabled());
  EXPECT_EQ(off.shownValue(), "One");
}

// The help icon's tooltip: a tap opens it at once, hovering after 250 ms;
// it stays 6 s, shows the message as plain text and sits above the icon.
TEST(DialogFields, InfoTooltipIconTapHoverAndStay) {
  VirtualScheduler s;
  QWidget window;
  window.resize(300, 200);
  auto* icon = new InfoTooltipIcon(s, [](const QString& k) { return "<b>" + k + "</b>"; }, "tip_key", &window);
  icon->move(100, 150);
  window.show();
  QApplication::processEvents();

  QTest::mouseClick(icon, Qt::LeftButton);
  ASSERT_NE(icon->shownTip(), nullptr);
  EXPECT_EQ(icon->shownTip()->textFormat(), Qt::PlainText);
  EXPECT_EQ(icon->shownTip()->text(), "<b>tip_key</b>");
  EXPECT_LE(icon->shownTip()->geometry().bottom(), icon->geometry().top());
  s.advance(5999);
  EXPECT_NE(icon->shownTip(), nullptr);
  s.advance(1);
  EXPECT_EQ(icon->shownTip(), nullptr);

  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(icon, &enter);
  s.advance(249);
  EXPECT_EQ(icon->shownTip(), nullptr);
  s.advance(1);
  EXPECT_NE(icon->shownTip(), nullptr);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(icon, &leave);
  QApplication::sendEvent(icon, &enter);
  QApplication::sendEvent(icon, &leave);  // left before 250 ms: no new opening
  delete icon;                            // gone with its timers
  s.advance(10000);
}

}  // namespace
