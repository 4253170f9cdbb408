// The verification-code fields typed into with QTest on the offscreen
// platform, the ID formatter and the small shared widgets and helpers.
// With QEXA_SCREENSHOT_DIR set, the fields and widgets are written there as
// PNG files for people to look at.
#include <set>
#include <stdexcept>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "common/common.h"
#include "common/theme.h"
#include "common/widgets/code_fields.h"
#include "common/widgets/common_widgets.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/dialog_fields.h"
#include "painted_colours.h"

using namespace ui;
using namespace ui::common;

namespace {

// The "T:" prefix shows which strings went through the translator: a title or error handed over
// ready-made comes out without it, a built-in one comes out with it.
CoreTranslate markTr() {
  return [](const QString& k) { return "T:" + k; };
}

// Without the variable the widget is left untouched. With it, adjustSize() may change the widget's
// size, so a call belongs after the checks on geometry. The result of save() is ignored, so a
// directory that cannot be written does not fail a test.
void screenshot(QWidget* w, const char* name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->adjustSize();
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

using painted::contrast;
using painted::inkOf;

// ---- code fields ----

struct CodeStep {
  const char* what;  // "type", "set", "back" (one backspace), "paste"
  const char* text;
  QString wantText;
  // The running total of ready calls since the field was made, not the calls of this one step.
  int wantReady;
  bool wantError;
};

// Steps run on one field and build on the text the previous step left. The counter comes in by
// const reference because the field's callback raises it while the steps run; a copy would stay at
// its first value.
template <class Field>
void runSteps(Field& f, const std::vector<CodeStep>& steps, const int& ready) {
  for (const auto& s : steps) {
    const std::string what = s.what;
    QLineEdit* e = f.controller();
    // Keys arrive one by one, so typing five characters can change the text five times, while
    // setText() and insert() change it in one go. The change counts in the tests rest on this
    // difference.
    if (what == "type") QTest::keyClicks(e, s.text);
    if (what == "set") e->setText(s.text);
    if (what == "back") QTest::keyClick(e, Qt::Key_Backspace);
    if (what == "paste") e->insert(s.text);  // what a paste does to the field
    SCOPED_TRACE(what + " " + s.text);
    EXPECT_EQ(e->text(), s.wantText);
    EXPECT_EQ(ready, s.wantReady);
    // The field is not shown in these tests, so isVisible() would be false whatever the label's
    // state. isVisibleTo() asks whether the label would show if the field did.
    EXPECT_EQ(f.codeField()->field()->errorLabel()->isVisibleTo(&f), s.wantError);
    if (s.wantError) {
      EXPECT_EQ(f.codeField()->field()->errorLabel()->text(), f.errorMessage());
    }
  }
}

// The ready callback fires when a change leaves exactly six digits, including on the way back from
// seven. Fewer than six is simply unfinished and shows no error; more than six does show one.
TEST(CodeFields, TwoFactorSubmitsOnSixDigits) {
  VirtualScheduler s;
  int ready = 0, changed = 0;
  Dialog2FaField f(s, markTr(), [&] { ++changed; }, [&] { ++ready; });
  EXPECT_EQ(f.codeField()->field()->titleLabel()->text(), "T:2FA code");
  EXPECT_EQ(f.errorMessage(), "T:2FA code must be 6 digits.");
  runSteps(f,
           {
               {"type", "12345", "12345", 0, false},
               {"type", "x -", "12345", 0, false},  // filtered out, no change
               {"type", "6", "123456", 1, false},
               {"set", "123457", "123457", 2, false},  // another 6-digit code submits again
               {"type", "8", "1234578", 2, true},
               {"back", "", "123457", 3, false},  // back at 6: the stale error goes
               {"back", "", "12345", 3, false},
               {"set", "", "", 3, false},
               {"paste", "12 34-56", "123456", 4, false},
           },
           ready);
  // Counted by step: 5 for "12345", 0 for the filtered keys, then 1 for each of the seven
  // remaining steps, the paste included, which makes 12.
  EXPECT_EQ(changed, 12);  // every change of the text but the filtered keys
  EXPECT_TRUE(f.isReady());
  EXPECT_EQ(f.code(), "123456");
  // Five digits are still all digits but not a ready code, which tells the two questions apart.
  // The seven digits set afterwards bring up the error for the picture.
  f.controller()->setText("12345");
  EXPECT_FALSE(f.isReady());
  EXPECT_TRUE(f.isAllDigits());
  f.controller()->setText("1234567");
  screenshot(&f, "code_field_2fa_error");

  // A title that is given replaces the default and is shown as it stands, without translation.
  Dialog2FaField titled(s, markTr(), [] {}, {}, QString("Code"));
  EXPECT_EQ(titled.codeField()->field()->titleLabel()->text(), "Code");
  titled.controller()->setText("123456");  // no readyCallback given: nothing to run
}

// Here the length that counts is that of the trimmed code, while the typed text keeps its blanks.
// "aB- 1x" is six characters with its inner blank; adding " Z" makes eight, which is an error.
TEST(CodeFields, EmailCodeTakesAnySixCharacters) {
  VirtualScheduler s;
  int ready = 0, changed = 0;
  DialogEmailCodeField f(s, markTr(), [&] { ++changed; }, [&] { ++ready; });
  EXPECT_EQ(f.codeField()->field()->titleLabel()->text(), "T:Verification code");
  EXPECT_EQ(f.codeField()->field()->helperLabel()->text(), "T:verification_tip");
  EXPECT_EQ(f.errorMessage(), "T:Email verification code must be 6 characters.");
  runSteps(f,
           {
               {"type", "aB-", "aB-", 0, false},
               {"type", " 1x", "aB- 1x", 1, false},
               {"type", " ", "aB- 1x ", 1, false},  // the trimmed code is the same
               {"type", "Z", "aB- 1x Z", 1, true},
               {"back", "", "aB- 1x ", 2, false},
               {"set", "", "", 2, false},
               {"paste", "  Qw3rty ", "  Qw3rty ", 3, false},  // the blanks around do not count
           },
           ready);
  // The change callback follows the trimmed code, not the raw text. Typing " 1x" counts 2, as the
  // blank is still trailing when it is typed, and the later lone blank counts 0: 3 + 2 + 0 + 1 + 1
  // + 1 + 1 = 9.
  EXPECT_EQ(changed, 9);
  EXPECT_EQ(f.code(), "Qw3rty");
  screenshot(&f, "code_field_email");
}

TEST(CodeFields, DialogErrorWinsAndFocusComesLate) {
  VirtualScheduler s;
  QWidget window;
  // A second field holds the focus first, so the check after the delay proves that the code field
  // took it over and did not just have it from the start.
  auto* other = new QLineEdit(&window);
  auto* f = new Dialog2FaField(s, markTr(), [] {}, {}, std::nullopt, &window);
  f->move(0, 40);
  window.show();
  // hasFocus() is true only inside the active window, so the window is activated before the focus
  // is looked at.
  QApplication::setActiveWindow(&window);
  other->setFocus();
  QApplication::processEvents();
  // The two advances sit on either side of the limit: one millisecond short the focus has not
  // moved, at the full delay it has.
  s.advance(DialogVerificationCodeField::kFocusDelayMs - 1);
  EXPECT_FALSE(f->controller()->hasFocus());
  s.advance(1);
  EXPECT_TRUE(f->controller()->hasFocus());

  QLabel* error = f->codeField()->field()->errorLabel();
  f->setErrorText(QString("<b>Wrong code</b>"));
  EXPECT_EQ(error->text(), "<b>Wrong code</b>");
  // Plain text matters because a QLabel left on automatic format would render the tags of a
  // message as markup.
  EXPECT_EQ(error->textFormat(), Qt::PlainText);
  f->controller()->setText("1234567");
  EXPECT_EQ(error->text(), "<b>Wrong code</b>");  // the dialog's error wins
  // Clearing the dialog's error brings back the field's own message, because the seven digits set
  // above are still in the field.
  f->setErrorText(std::nullopt);
  EXPECT_EQ(error->text(), f->errorMessage());

  // Gone before its focus timer ran: nothing is left to run.
  auto* late = new DialogEmailCodeField(s, markTr(), [] {}, {}, &window);
  late->show();
  QApplication::processEvents();
  // A focus callback that still held the deleted field would touch freed memory once the clock
  // moves on. The count of pending entries also shows that none is left behind in the scheduler.
  delete late;
  s.advance(100);
  EXPECT_EQ(s.pending(), 0u);
}

// ---- ID text ----

TEST(IdText, FormatId) {
  // Blanks are dropped, then the digits are grouped in threes from the right: " 12 3 4\t" becomes
  // 1234 and then "1 234". A sign, a 0x prefix and a trailing /r or \r stay outside the grouping.
  // Text that is not a number comes back with its own blanks, as "12 a4" does. The no-break and
  // ideographic spaces of the last case count as blanks too.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"123456789", "123 456 789"}, {"1234", "1 234"},       {"12345", "12 345"},
      {"123", "123"},               {" 12 3 4\t", "1 234"},  {"123456789\\r", "123 456 789\\r"},
      {"1234/r", "1 234/r"},        {"12/r", "12/r"},        {"abc", "abc"},
      {"12 a4", "12 a4"},           {"", ""},                {"/r", "/r"},
      {"-1234", "-1 234"},          {"1234\\x", "1234\\x"},  {"1234567890", "1 234 567 890"},
      {"0x1f2a", "0x1 f2a"},        {"0x", "0x"},            {"+12", "+12"},
      // Beyond signed 64 bits: shown as typed.
      {"12345678901234567890", "12345678901234567890"},
      {"9223372036854775807", "9 223 372 036 854 775 807"},
      {"9223372036854775808", "9223372036854775808"},
      {"-9223372036854775808", "-9 223 372 036 854 775 808"},
      {"host name", "host name"},   {"\u00a0123\u30004", "1 234"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatID(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(IdText, TrimAndControllerKeepTheRelayMarker) {
  // Unlike formatID, which leaves "host name" alone, trimID takes the blanks out of names as well
  // as numbers.
  EXPECT_EQ(trimID("123 456 789/r"), "123456789/r");
  EXPECT_EQ(trimID(" host  name\t"), "hostname");
  // The controller holds the grouped text for display; id() gives back the form without blanks, so
  // what was set is what is read.
  IDTextEditingController controller;
  controller.setId("987654321");
  EXPECT_EQ(controller.text(), "987 654 321");
  EXPECT_EQ(controller.id(), "987654321");
}

TEST(IdText, FormatterKeepsTheCaretAfterTheSameDigit) {
  // The wanted carets keep the same number of characters to the right. "123456" with the caret at
  // 3 has three after it, so in "123 456", seven long, it lands at 7 - 3 = 4. For "1  234" at 0
  // the sum is 5 - 6 = -1, and the caret stays at 0.
  struct Case {
    QString oldText, newText;
    int caret;
    QString wantText;
    int wantCaret;
  } cases[] = {
      {"123", "1234", 4, "1 234", 5},
      {"1 234", "1 2345", 6, "12 345", 6},
      {"123 456", "123456", 3, "123 456", 4},  // a deleted blank comes back
      {"12", "x12", 1, "x12", 1},
      {"1 23", "1  234", 0, "1 234", 0},  // dropped blanks never push the caret out
      {"abc", "", 0, "", 0},
  };
  for (const auto& c : cases) {
    const TextEditingValue next =
        IDTextInputFormatter::formatEditUpdate({c.oldText}, {c.newText, c.caret, c.caret, 1, 2});
    EXPECT_EQ(next.text, c.wantText) << c.newText.toStdString();
    EXPECT_EQ(next.selectionExtent, c.wantCaret) << c.newText.toStdString();
    EXPECT_EQ(next.composingStart, 1);  // the composing range is kept
  }
  // With equal text on both sides the value comes back as it was, so the selection from 2 to 4 is
  // not collapsed to a caret.
  const TextEditingValue same{"1 234", 2, 4, 0, 1};
  EXPECT_EQ(IDTextInputFormatter::formatEditUpdate(same, same), same);

  QLineEdit field;
  IDTextInputFormatter::attach(&field);
  QTest::keyClicks(&field, "123456789");
  EXPECT_EQ(field.text(), "123 456 789");
  EXPECT_EQ(field.cursorPosition(), 11);
  // Typing in the middle regroups the whole number. "1023 456 789" has ten characters after the
  // caret, so in the 13 characters of "1 023 456 789" it stands at 3, just behind the new 0.
  field.setCursorPosition(1);
  QTest::keyClicks(&field, "0");
  EXPECT_EQ(field.text(), "1 023 456 789");
  EXPECT_EQ(field.cursorPosition(), 3);
}

TEST(IdText, ReplacingTextKeepsAWholeSelection) {
  // A partial selection grows to the whole new text: selecting just the "b" of "abc" ends with
  // "123 456" selected. A bare caret, or the -1 case with its deselect(), ends with nothing
  // selected.
  struct Case {
    int selStart, selLength;
    bool wantAll;
  } cases[] = {{0, 3, true}, {1, 1, true}, {2, 0, false}, {-1, 0, false}};
  for (const auto& c : cases) {
    QLineEdit field("abc");
    if (c.selStart >= 0) field.setSelection(c.selStart, c.selLength);
    else field.deselect();
    updateTextAndPreserveSelection(&field, "123 456");
    EXPECT_EQ(field.text(), "123 456");
    EXPECT_EQ(field.selectedText(), c.wantAll ? "123 456" : "") << c.selStart;
  }
}

// ---- other helpers ----

TEST(CommonHelpers, SupportedLocalesInOrder) {
  // An ASSERT, because the indexes below reach up to 42 and would run past the end of a shorter
  // list.
  ASSERT_EQ(supportedLocales.size(), 43u);
  std::vector<QString> names;
  for (const auto& l : supportedLocales) names.push_back(l.name());
  EXPECT_EQ(names[0], "en_US");
  EXPECT_EQ(names[3], "zh_SG");
  EXPECT_EQ(names[4], "fr");
  EXPECT_EQ(names[19], "kz");
  EXPECT_EQ(names[27], "vn");
  EXPECT_EQ(names[42], "hr");
  // A set drops duplicates, so equal sizes mean that no locale is listed twice.
  EXPECT_EQ(std::set<QString>(names.begin(), names.end()).size(), names.size());
}

TEST(CommonHelpers, SessionRefreshVideoOneDisplayAtATime) {
  // A current display of -1 asks for all of them in order, 0 to count - 1, and a count of 0 then
  // asks for none. Another value asks for that one display alone.
  struct Case {
    int current, count;
    std::vector<int> want;
  } cases[] = {{-1, 3, {0, 1, 2}}, {2, 3, {2}}, {0, 1, {0}}, {-1, 0, {}}};
  for (const auto& c : cases) {
    VirtualScheduler s;
    std::vector<int> asked;
    // most keeps the highest number of requests open at once. Requests started together would push
    // it to 3 in the first case, as each stays open for 10 ms; awaited in turn they keep it at 1.
    int inFlight = 0, most = 0;
    bool done = false;
    // The id is taken by value, so the coroutine keeps its own copy; a reference could dangle once
    // the coroutine is suspended.
    SessionRefresh refresh = [&](QString id, int display) -> QCoro::Task<> {
      EXPECT_EQ(id, "sid");
      asked.push_back(display);
      most = std::max(most, ++inFlight);
      co_await sleepFor(s, 10);
      --inFlight;
    };
    auto run = [&]() -> QCoro::Task<> {
      co_await sessionRefreshVideo(refresh, "sid", c.current, c.count);
      done = true;
    };
    // A QCoro task starts at once and goes on after its Task object is dropped. The lambdas are
    // named locals because a coroutine reaches its captures through the lambda object, which must
    // still exist when it resumes.
    run();
    s.advance(1000);
    EXPECT_TRUE(done);
    EXPECT_EQ(asked, c.want);
    EXPECT_LE(most, 1);
  }
}

// ---- small widgets ----

TEST(CommonWidgets, UnreadBadgeFollowsTheCount) {
  // The badge shows for counts above zero: 0 and -1 both hide it. The host is shown before the
  // checks, as isVisible() is false for a child of a hidden parent.
  Observable<int> count{0};
  QWidget host;
  auto* badge = unreadMessageCountBuilder(&count, 16, 10, &host);
  host.show();
  EXPECT_EQ(badge->size(), QSize(16, 16));
  EXPECT_FALSE(badge->isVisible());
  count.set(3);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(static_cast<QLabel*>(badge)->text(), "3");
  count.set(-1);
  EXPECT_FALSE(badge->isVisible());

  auto* corner = unreadTopRightBuilder(&count, nullptr, &host);
  auto* small = corner->findChild<QLabel*>("unreadCountBadge");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->size(), QSize(12, 12));
  // The right edge of a QRect is x + width - 1, so a badge flush with the corner ends at width() -
  // 1.
  EXPECT_EQ(small->geometry().topRight().x(), corner->width() - 1);
  auto* icon = new QLabel("Chat and more");
  // The hint is read before the icon is handed over, to compare the finished widget with the
  // icon's own size.
  const QSize iconSize = icon->sizeHint();
  QWidget* own = unreadTopRightBuilder(&count, icon, &host);
  EXPECT_EQ(own->size(), iconSize);
  EXPECT_EQ(icon->parentWidget(), own);
  delete own;
  delete corner;
  delete badge;
  // A subscription that outlived its widget would call into freed memory here, so deleting the
  // widgets has to end it.
  count.set(5);  // nobody listens any more

  auto* none = unreadMessageCountBuilder(nullptr, 16, 10, &host);
  EXPECT_FALSE(none->isVisible());
}

TEST(CommonWidgets, ErrorBannerShowsPlainErrorsWhenNotLoading) {
  Observable<QString> error{""};
  Observable<bool> loading{false};
  int closed = 0;
  QWidget host;
  auto* banner = static_cast<ErrorBanner*>(buildErrorBanner(markTr(), [&] { ++closed; }, &error, &loading,
                                                           ColorThemeExtension::light().errorBannerBackground, &host));
  host.show();
  // The banner needs both an error text and a finished load; either an empty text or a running
  // load hides it.
  struct Case {
    const char* error;
    bool loading;
    bool visible;
  } cases[] = {{"", false, false}, {"<b>pull failed</b>", false, true}, {"<b>pull failed</b>", true, false},
               {"", true, false}};
  for (const auto& c : cases) {
    error.set(c.error);
    loading.set(c.loading);
    EXPECT_EQ(banner->isVisible(), c.visible) << c.error << c.loading;
  }
  error.set("<b>x</b>\nmore");
  loading.set(false);
  EXPECT_EQ(banner->textLabel()->text(), "T:<b>x</b>\nmore");
  EXPECT_EQ(banner->textLabel()->textFormat(), Qt::PlainText);
  // The tooltip is rich text, so the message's angle brackets are escaped and its line break
  // becomes a <br>. The label, being plain text, shows the same message unescaped.
  EXPECT_EQ(banner->textLabel()->toolTip(), "<qt>T:&lt;b&gt;x&lt;/b&gt;<br>more</qt>");
  screenshot(banner, "error_banner");
  QTest::mouseClick(banner->closeButton(), Qt::LeftButton);
  EXPECT_EQ(closed, 1);
}

// A field's error line and the network-error text paint in the theme's
// error colour, in either theme, so they are told from the helper text; a
// theme switch at run time recolours them.
TEST(CommonWidgets, ErrorTextsPaintInTheErrorColourOfTheTheme) {
  Observable<QString> netError{"The HTTP request failed"};
  Observable<bool> serverError{false};
  QWidget window;
  window.resize(360, 320);
  auto* field = new DialogTextField("User", {}, false, &window);
  field->resize(340, 120);
  field->setErrorText(QString("Wrong credentials"));
  auto* network = static_cast<NetworkErrorWidget*>(netWorkErrorWidget(markTr(), {&netError, &serverError, [] {}}, &window));
  network->setGeometry(0, 130, 340, 180);
  // The same widgets go dark, light and dark again, so a colour fixed when they were made, or at
  // the first switch, would fail in a later pass.
  for (bool dark : {true, false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    applyTheme(&window, dark);
    window.show();
    QApplication::processEvents();
    for (QLabel* label : {field->errorLabel(), network->errorLabel()}) {
      const QColor ink = inkOf(label);
      // Grey text has equal red, green and blue and gives 0 here, so a label painted like ordinary
      // text cannot pass.
      EXPECT_GT(ink.red() - std::max(ink.green(), ink.blue()), 60) << ink.name().toStdString();
      EXPECT_GE(contrast(ink, themePalette(dark).color(QPalette::Window)), 4.5) << ink.name().toStdString();
    }
  }
}

// The error banner in both themes: its text readable on its row, its
// information icon drawn (the stem of its "i" at the middle, where a
// missing-glyph box is hollow) and readable too.
TEST(CommonWidgets, TheErrorBannerIsReadableAndItsIconDrawnInBothThemes) {
  Observable<QString> error{"The HTTP request failed"};
  Observable<bool> loading{false};
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QWidget window;
    window.resize(420, 60);
    applyTheme(&window, dark);
    // The light theme's background is passed in both passes. The contrast is therefore measured
    // against what the row really paints, sampled below, and not against a colour assumed from the
    // theme.
    auto* banner = static_cast<ErrorBanner*>(buildErrorBanner(markTr(), [] {}, &error, &loading,
                                                             ColorThemeExtension::light().errorBannerBackground, &window));
    banner->resize(400, 40);
    window.show();
    QApplication::processEvents();
    QWidget* row = banner->findChild<QWidget*>("errorBannerRow");
    ASSERT_NE(row, nullptr);
    // The sample is taken one pixel below the top edge to stay clear of the text and the icon.
    const QColor background = row->grab().toImage().pixelColor(row->width() / 2, 1);
    EXPECT_GE(contrast(inkOf(banner->textLabel()), background), 4.5) << background.name().toStdString();
    QWidget* icon = banner->findChild<QWidget*>("errorBannerIcon");
    ASSERT_NE(icon, nullptr);
    const QImage drawn = icon->grab().toImage();
    // If this pixel were background, as inside a hollow box, it would not stand out from the row
    // and the check below would fail.
    const QColor middle = drawn.pixelColor(drawn.width() / 2, drawn.height() / 2 + 1);
    EXPECT_GE(contrast(middle, background), 3.0) << middle.name().toStdString() << " on " << background.name().toStdString();
    if (dark) screenshot(&window, "error_banner_dark");
  }
}

TEST(CommonWidgets, NetworkErrorOffersRetry) {
  Observable<QString> netError{"<i>timed out</i>"};
  Observable<bool> serverError{false};
  int refreshed = 0;
  QWidget host;
  auto* w = static_cast<NetworkErrorWidget*>(
      netWorkErrorWidget(markTr(), {&netError, &serverError, [&] { ++refreshed; }}, &host));
  host.show();
  EXPECT_TRUE(w->tipLabel()->isVisible());
  EXPECT_EQ(w->tipLabel()->text(), "T:network_error_tip");
  EXPECT_EQ(w->retryButton()->text(), "T:Retry");
  EXPECT_EQ(w->errorLabel()->text(), "<i>timed out</i>");
  EXPECT_EQ(w->errorLabel()->textFormat(), Qt::PlainText);
  screenshot(w, "network_error");
  // A server error takes away just the network tip. The error text goes on following its own
  // observable, and the retry button still works after that text is emptied.
  serverError.set(true);
  EXPECT_FALSE(w->tipLabel()->isVisible());
  netError.set("");
  EXPECT_EQ(w->errorLabel()->text(), "");
  QTest::mouseClick(w->retryButton(), Qt::LeftButton);
  EXPECT_EQ(refreshed, 1);
}

TEST(CommonWidgets, PoweredByUnlessHidden) {
  // Exactly "Y" hides the line; an empty option and a lower-case "y" both leave it shown.
  struct Case {
    const char* hide;
    bool shown;
  } cases[] = {{"Y", false}, {"N", true}, {"", true}, {"y", true}};
  for (const auto& c : cases) {
    std::vector<QUrl> opened;
    QWidget host;
    QWidget* w = loadPowered(
        markTr(), [&](const QString& key) { return key == "hide-powered-by-me" ? QString(c.hide) : QString(); },
        [&](const QUrl& u) { opened.push_back(u); }, "https://example.invalid/site", &host);
    auto* text = w->findChild<QLabel*>("poweredByText");
    // Widget and expectation are compared as booleans, so a hidden line passes here and the loop
    // moves on before the null label is used.
    ASSERT_EQ(text != nullptr, c.shown) << c.hide;
    if (!text) continue;
    host.show();
    EXPECT_EQ(text->text(), "T:powered_by_me");
    QTest::mouseClick(text, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://example.invalid/site"));
  }
}

TEST(CommonWidgets, PresetPasswordWarningFollowsTheCore) {
  using Shown = PresetPasswordWarning::Shown;
  // The warning needs a true answer together with an option of exactly "N"; an empty option counts
  // as silence, just as "Y" does. A call that throws shows the error.
  struct Case {
    int outcome;  // 1 true, 0 false, -1 the call fails
    const char* removeWarning;
    Shown want;
  } cases[] = {{1, "N", Shown::warning}, {1, "", Shown::nothing}, {1, "Y", Shown::nothing},
               {0, "N", Shown::nothing}, {-1, "N", Shown::error}};
  for (const auto& c : cases) {
    VirtualScheduler s;
    // outcome is copied into the lambda but read after the wait, so the widget has to keep the
    // lambda alive while the call is running.
    auto call = [&s, outcome = c.outcome]() -> QCoro::Task<bool> {
      co_await sleepFor(s, 5);
      if (outcome < 0) throw std::runtime_error("<b>no core</b>");
      co_return outcome == 1;
    };
    PresetPasswordWarning w(
        markTr(), [&](const QString& k) { return k == "remove-preset-password-warning" ? QString(c.removeWarning) : ""; },
        call);
    // Until the core answers there is a progress bar and no verdict. It must be gone once the
    // answer is in, whichever way that went.
    EXPECT_EQ(w.shown(), Shown::pending);
    EXPECT_NE(w.findChild<QProgressBar*>(), nullptr);
    s.advance(5);
    EXPECT_EQ(w.shown(), c.want) << c.outcome << c.removeWarning;
    EXPECT_EQ(w.findChild<QProgressBar*>(), nullptr);
    if (c.want == Shown::warning) {
      EXPECT_EQ(w.findChild<QLabel*>("presetPasswordTitle")->text(), "T:Security Alert");
      EXPECT_EQ(w.findChild<QLabel*>("presetPasswordText")->text(), "T:preset_password_warning");
      screenshot(&w, "preset_password_warning");
    }
    if (c.want == Shown::error) {
      auto* err = w.findChild<QLabel*>("presetPasswordError");
      EXPECT_EQ(err->text(), "Error: <b>no core</b>");
      EXPECT_EQ(err->textFormat(), Qt::PlainText);
    }
  }
  // The widget goes while the core still thinks: the late answer is dropped.
  VirtualScheduler s;
  auto* w = new PresetPasswordWarning(markTr(), [](const QString&) { return QString("N"); },
                                      [&s]() -> QCoro::Task<bool> {
                                        // Nothing captured is used after this wait, since the
                                        // lambda may have been destroyed together with the widget
                                        // by then.
                                        co_await sleepFor(s, 5);
                                        co_return true;
                                      });
  delete w;
  // There is no value to check: the coroutine resumes here, and reaching into the deleted widget
  // would be undefined behaviour.
  s.advance(5);
}

TEST(CommonWidgets, RadioRowStaysChosen) {
  std::vector<QString> picked;
  QWidget host;
  // The button's own value "fast" differs from the current "slow", so it starts unchecked. A
  // second click reports the value again and does not clear the choice; the row below, with equal
  // values, starts checked.
  QWidget* row = getRadio(new QLabel("Fast"), "fast", "slow", [&](const QString& v) { picked.push_back(v); }, true,
                          &host);
  host.show();
  auto* radio = row->findChild<QRadioButton*>();
  ASSERT_NE(radio, nullptr);
  EXPECT_FALSE(radio->isChecked());
  QTest::mouseClick(radio, Qt::LeftButton);
  QTest::mouseClick(radio, Qt::LeftButton);
  EXPECT_TRUE(radio->isChecked());
  EXPECT_EQ(picked, (std::vector<QString>{"fast", "fast"}));
  QWidget* chosen = getRadio(nullptr, "slow", "slow", {}, false, &host);
  EXPECT_TRUE(chosen->findChild<QRadioButton*>()->isChecked());
}

TEST(CommonHelpers, CopyFingerprintToasts) {
  struct Case {
    const char* fingerprint;
    const char* toast;
  } cases[] = {{"ab:cd", "ab:cd\nT:Copied"}, {"", "T:no fingerprints"}};
  for (const auto& c : cases) {
    VirtualScheduler s;
    QWidget window;
    window.resize(400, 300);
    // The known text shows whether the clipboard was written: with an empty fingerprint it must
    // still read "before".
    QGuiApplication::clipboard()->setText("before");
    onCopyFingerprint(&window, s, markTr(), c.fingerprint);
    auto* toast = window.findChild<QLabel*>("toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->text(), c.toast);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), *c.fingerprint ? c.fingerprint : "before");
  }
}

TEST(CommonWidgets, FutureBuilderShowsDataOnly) {
  struct Case {
    bool fail;
    bool shown;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    VirtualScheduler s;
    std::vector<QString> logged;
    QWidget host;
    auto* box = static_cast<FutureBox*>(futureBuilder<QString>(
        [&s, fail = c.fail]() -> QCoro::Task<QString> {
          co_await sleepFor(s, 5);
          if (fail) throw std::runtime_error("boom");
          co_return "<b>data</b>";
        },
        [](const QString& d) -> QWidget* {
          auto* l = new QLabel;
          l->setTextFormat(Qt::PlainText);
          l->setText(d);
          return l;
        },
        [&](const QString& e) { logged.push_back(e); }, &host));
    EXPECT_EQ(box->content(), nullptr);
    s.advance(5);
    // On failure content() stays null and dynamic_cast passes the null through, so one check
    // covers both cases. The exception's text then goes to the log callback.
    auto* label = dynamic_cast<QLabel*>(box->content());
    EXPECT_EQ(label != nullptr, c.shown);
    if (label) { EXPECT_EQ(label->text(), "<b>data</b>"); }
    EXPECT_EQ(logged, c.fail ? std::vector<QString>{"boom"} : std::vector<QString>{});
  }
  // Gone before the data: the builder never runs.
  VirtualScheduler s;
  bool built = false;
  delete futureBuilder<int>(
      [&s]() -> QCoro::Task<int> {
        co_await sleepFor(s, 5);
        co_return 1;
      },
      [&](const int&) -> QWidget* {
        built = true;
        return new QWidget;
      });
  s.advance(5);
  EXPECT_FALSE(built);
}

TEST(CommonHelpers, SvgColorKeepsTheShape) {
  QImage pic(4, 4, QImage::Format_ARGB32);
  pic.fill(Qt::transparent);
  pic.setPixelColor(1, 1, QColor(10, 20, 30));
  pic.setPixelColor(2, 2, QColor(10, 20, 30, 128));
  EXPECT_EQ(svgColor(pic, std::nullopt), pic);
  // The result may come in a premultiplied format, so it is brought to ARGB32 before its pixels
  // are read. Premultiplying rounds, hence the tolerance of 1 on the half-transparent pixel's
  // alpha; its colour must still be full red.
  const QImage red = svgColor(pic, QColor(Qt::red)).convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(red.pixelColor(1, 1), QColor(Qt::red));
  EXPECT_EQ(red.pixelColor(0, 0).alpha(), 0);
  EXPECT_NEAR(red.pixelColor(2, 2).alpha(), 128, 1);
  EXPECT_EQ(red.pixelColor(2, 2).red(), 255);
}

TEST(CommonHelpers, SuperUserCheckShowsTheWindowAfterTheAnswer) {
  for (bool granted : {true, false}) {
    VirtualScheduler s;
    std::vector<std::string> order;
    // An optional keeps "no answer yet" apart from a refusal: an empty one does not compare equal
    // to false, so the refused case cannot pass by accident.
    std::optional<bool> answer;
    auto run = [&]() -> QCoro::Task<> {
      answer = co_await callMainCheckSuperUserPermission(
          [&]() -> QCoro::Task<bool> {
            co_await sleepFor(s, 5);
            order.push_back("answered");
            co_return granted;
          },
          [&] { order.push_back("shown"); });
    };
    run();
    // The task has already run up to its first wait, and the window must not be shown by then. It
    // is shown after the answer even if that is a refusal.
    EXPECT_TRUE(order.empty());
    s.advance(5);
    EXPECT_EQ(order, (std::vector<std::string>{"answered", "shown"}));
    EXPECT_EQ(answer, granted);
  }
}

TEST(CommonHelpers, LogoAssetByBrightness) {
  // The logo for the current brightness comes first, then the plain one. The logo of the other
  // brightness is no substitute: light with just logo_dark.png gives nothing.
  struct Case {
    bool dark;
    std::set<QString> present;
    std::optional<QString> want;
  } cases[] = {
      {true, {"assets/logo_dark.png", "assets/logo.png"}, "assets/logo_dark.png"},
      {true, {"assets/logo_light.png", "assets/logo.png"}, "assets/logo.png"},
      {false, {"assets/logo_light.png"}, "assets/logo_light.png"},
      {false, {"assets/logo_dark.png"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<QString> asked;
    auto got = resolveLogoAsset(c.dark, [&](const QString& a) {
      asked.push_back(a);
      return c.present.count(a) != 0;
    });
    EXPECT_EQ(got, c.want) << c.dark;
    EXPECT_LE(asked.size(), 2u);
  }
  // Anything but a missing asset is the caller's to see.
  EXPECT_THROW(resolveLogoAsset(false, [](const QString&) -> bool { throw std::runtime_error("disk"); }),
               std::runtime_error);
}

}  // namespace
