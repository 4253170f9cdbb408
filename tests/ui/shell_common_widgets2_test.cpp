// The shared controls and the draggable floating items on the offscreen
// platform with QTest input; every delay runs in virtual time.
#include <limits>
#include <map>
#include <memory>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/draggable.h"
#include "common/widgets/resizable_side_panel.h"
#include "common/widgets/shared_widgets.h"

using namespace ui;
using namespace ui::common;

namespace {

// With QEXA_SCREENSHOT_DIR set, controls are written there as PNG files
// for people to look at.
void screenshot(QWidget* w, const char* name) {
  // An unset and an empty variable both give an empty array, so ordinary runs write no files.
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Holds one widget with its clock, its value and a record of each action. The widget is declared
// last and so destroyed first, while the clock and lists it uses still exist. Its actions capture
// this object, so the rig must stay where it was built.
struct TrackpadRig {
  VirtualScheduler clock;
  std::shared_ptr<SimpleWrapper<int>> value = std::make_shared<SimpleWrapper<int>>(100);
  std::vector<int> settled;
  std::vector<QString> texts, submitted;
  std::unique_ptr<TrackpadSpeedWidget> w;

  // Which actions the caller sets, as the settings page or the dialog does.
  TrackpadRig(bool debounced, bool textChanged, bool onSubmitted) {
    TrackpadSpeedWidget::Actions a;
    if (debounced) a.onDebouncedValue = [this](int v) { settled.push_back(v); };
    if (textChanged) a.onTextChanged = [this](const QString& t) { texts.push_back(t); };
    if (onSubmitted) a.onSubmitted = [this](const QString& t) { submitted.push_back(t); };
    w = std::make_unique<TrackpadSpeedWidget>(value, clock, a);
    w->show();
  }
  // The text arrives key by key, so the widget sees every prefix: "2000" passes through 2, 20 and
  // 200.
  void type(const QString& text) {
    w->field()->clear();
    QTest::keyClicks(w->field(), text);
  }
};

// One slider step is ten units of the value, and the field follows it. The rows build on each
// other, so Left after Home shows that the lower end holds and Right after End that the upper one
// does.
TEST(TrackpadSpeedWidget, SliderStopsAtTensWithinRange) {
  TrackpadRig r(false, true, false);
  EXPECT_EQ(r.w->field()->text(), "100");
  r.w->resize(400, 40);
  screenshot(r.w.get(), "trackpad_speed");
  struct Step {
    Qt::Key key;
    int value;
  } steps[] = {{Qt::Key_Home, 10}, {Qt::Key_Left, 10}, {Qt::Key_Right, 20}, {Qt::Key_Right, 30},
               {Qt::Key_End, 1000}, {Qt::Key_Right, 1000}, {Qt::Key_Left, 990}};
  for (const auto& s : steps) {
    QTest::keyClick(r.w->slider(), s.key);
    EXPECT_EQ(r.value->value, s.value) << s.key;
    EXPECT_EQ(r.w->field()->text(), QString::number(s.value));
  }
  ASSERT_FALSE(r.texts.empty());
  // Moves of the slider are also reported through the text action.
  EXPECT_EQ(r.texts.back(), "990");
}

// A number counts between 10 and 1000; anything else leaves the value as it was. "250" is applied
// because both 25 and 250 are in range, while "5" and "-20" leave 100.
TEST(TrackpadSpeedWidget, TypedTextReachesTheValueOnlyWhenInRange) {
  struct Case {
    QString text;
    int value;
  } cases[] = {{"5", 100}, {"1000", 1000}, {"abc", 100}, {"-20", 100}, {"10", 10}, {"250", 250}, {"", 100}};
  for (const auto& c : cases) {
    TrackpadRig r(false, true, false);
    r.type(c.text);
    EXPECT_EQ(r.value->value, c.value) << c.text.toStdString();
    // The slider counts in tens, so the value is rounded to the nearest ten: 250 gives 255 / 10 =
    // 25.
    EXPECT_EQ(r.w->slider()->value(), (c.value + 5) / 10) << c.text.toStdString();
    if (!c.text.isEmpty()) {
      EXPECT_EQ(r.texts.back(), c.text);
    }
  }
}

// What Enter does depends on which actions the caller has set, so each block builds its own rig.
TEST(TrackpadSpeedWidget, SubmissionRules) {
  {  // No submit or text action: the integer is applied, clamped.
    TrackpadRig r(true, false, false);
    r.type("2000");
    QTest::keyClick(r.w->field(), Qt::Key_Return);
    EXPECT_EQ(r.value->value, 1000);
    EXPECT_EQ(r.w->field()->text(), "1000");
    r.type("3");
    QTest::keyClick(r.w->field(), Qt::Key_Return);
    EXPECT_EQ(r.value->value, 10);
    // The clock stood still through both submissions, so 1000 was replaced by 10 before it could
    // settle and a single report follows.
    r.clock.advance(TrackpadSpeedWidget::kDebounceMs);
    EXPECT_EQ(r.settled, std::vector<int>{10});
  }
  {  // The dialog's own submit action gets the text and nothing is applied.
    TrackpadRig r(false, true, true);
    r.type("2000");
    QTest::keyClick(r.w->field(), Qt::Key_Return);
    EXPECT_EQ(r.submitted, std::vector<QString>{"2000"});
    EXPECT_EQ(r.value->value, 200);  // the last in-range text typed on the way
  }
  {  // A text action without a submit action: Enter changes nothing.
    TrackpadRig r(false, true, false);
    r.type("2000");
    QTest::keyClick(r.w->field(), Qt::Key_Return);
    // Again 200, the last prefix of "2000" in range. The field keeps the text as typed, without
    // clamping.
    EXPECT_EQ(r.value->value, 200);
    EXPECT_EQ(r.w->field()->text(), "2000");
  }
}

// The value goes to 110 at time 0 and to 120 at 500, which restarts the one-second wait. Nothing
// may be reported at 1499, and 120 follows at 1500.
TEST(TrackpadSpeedWidget, SettledValueIsReportedOnceAfterTheLastChange) {
  TrackpadRig r(true, false, false);
  QTest::keyClick(r.w->slider(), Qt::Key_Right);
  r.clock.advance(500);
  QTest::keyClick(r.w->slider(), Qt::Key_Right);
  r.clock.advance(999);
  EXPECT_TRUE(r.settled.empty());
  r.clock.advance(1);
  EXPECT_EQ(r.settled, std::vector<int>{120});
  // Typing moves the slider and stores nothing; Enter commits the value,
  // which settles once, and the same value again is not stored again.
  r.type("640");
  // A full wait after typing brings no report, because typed text is not committed before Enter.
  r.clock.advance(TrackpadSpeedWidget::kDebounceMs);
  EXPECT_EQ(r.settled, std::vector<int>{120});
  EXPECT_EQ(r.w->slider()->value(), 64);
  QTest::keyClick(r.w->field(), Qt::Key_Return);
  r.clock.advance(TrackpadSpeedWidget::kDebounceMs);
  // The second Enter commits 640 again and restarts the wait, but a value equal to the one last
  // reported is dropped.
  QTest::keyClick(r.w->field(), Qt::Key_Return);
  r.clock.advance(TrackpadSpeedWidget::kDebounceMs);
  EXPECT_EQ(r.settled, (std::vector<int>{120, 640}));
}

// The value is changed behind the widget's back, so the display can only follow through refresh(),
// which fills the field because it is empty.
TEST(TrackpadSpeedWidget, EmptyFieldIsRefilledWithTheValue) {
  TrackpadRig r(false, false, false);
  r.type("");
  r.value->value = 300;
  r.w->refresh();
  EXPECT_EQ(r.w->field()->text(), "300");
  EXPECT_EQ(r.w->slider()->value(), 30);
}


// Translates by turning to upper case, so a label in capitals proves that the text went through
// translation.
CoreTranslate upperTr() {
  return [](const QString& k) { return k.toUpper(); };
}

// Sends the enter or leave event straight to the widget, so hover tests do not depend on where the
// pointer of the platform is. Delivery is immediate, and the new state can be read on the next
// line.
void hover(QWidget* w, bool in) {
  if (in) {
    QEnterEvent e(QPointF(1, 1), QPointF(1, 1), QPointF(w->mapToGlobal(QPoint(1, 1))));
    QApplication::sendEvent(w, &e);
  } else {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }
}

// Press at from, move in steps to each point, release at the last one.
void drag(QWidget* w, QPoint from, std::initializer_list<QPoint> path) {
  // All points are in the widget's own coordinates. The release happens at the last point reached,
  // so it adds no movement of its own.
  QTest::mousePress(w, Qt::LeftButton, {}, from);
  QPoint last = from;
  for (QPoint p : path) {
    QTest::mouseMove(w, p);
    last = p;
  }
  QTest::mouseRelease(w, Qt::LeftButton, {}, last);
}

// A solid square leaves no transparent pixel in its middle, so the colour found there is the tint
// of the icon.
QIcon squareIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::black);
  return QIcon(pm);
}

// Sets the two colours that the icon tests compare, so their results do not rest on the values of
// the light theme.
TabbarTheme testTabbar() {
  TabbarTheme t = TabbarTheme::light();
  t.unselectedIcon = QColor(0xFF606060);
  t.actionHover = QColor(255, 255, 255, 138);
  return t;
}

// Without a tap action an icon stays grey and shows no hover background, even as a close icon.
// With one, hovering brings the theme's background, except on a close icon, which turns white on
// red.
TEST(ActionIcon, ColoursFollowTapHoverAndClose) {
  const TabbarTheme theme = testTabbar();
  struct Case {
    bool tappable, isClose, hovered;
    QColor icon, background;
  } cases[] = {
      {false, false, false, QColor(0xFF9E9E9E), Qt::transparent},
      {false, true, true, QColor(0xFF9E9E9E), Qt::transparent},  // shows only
      {true, false, false, theme.unselectedIcon, Qt::transparent},
      {true, false, true, theme.unselectedIcon, theme.actionHover},
      {true, true, false, theme.unselectedIcon, Qt::transparent},
      {true, true, true, Qt::white, QColor(0xFFC42B1C)},
  };
  for (const auto& c : cases) {
    VirtualScheduler clock;
    ActionIcon::Options o;
    o.icon = squareIcon();
    o.isClose = c.isClose;
    // A tap action is what makes an icon tappable; there is no separate switch for it.
    if (c.tappable) o.onTap = [] {};
    ActionIcon icon(o, upperTr(), clock, theme);
    icon.show();
    hover(&icon, c.hovered);
    EXPECT_EQ(icon.hovered(), c.hovered);
    EXPECT_EQ(icon.iconColor(), c.icon) << c.tappable << c.isClose << c.hovered;
    EXPECT_EQ(icon.background(), c.background) << c.tappable << c.isClose << c.hovered;
    // The painted box carries the same colours.
    const QImage img = icon.grab().toImage();
    // The centre lies on the drawn square, so this checks the painted result and not merely the
    // getter.
    EXPECT_EQ(QColor(img.pixel(img.width() / 2, img.height() / 2)).rgb(), c.icon.rgb());
  }
}

// The press and the tap are separate actions: the first fires when the button goes down, the
// second when it is released inside the icon.
TEST(ActionIcon, TapTapDownAndTheOneSecondTooltip) {
  VirtualScheduler clock;
  QWidget window;
  window.resize(200, 100);
  int taps = 0, downs = 0;
  ActionIcon::Options o;
  o.message = "Close";
  o.icon = squareIcon();
  o.isClose = true;
  o.iconSize = 12;
  o.boxSize = 32;
  o.onTap = [&] { ++taps; };
  o.onTapDown = [&] { ++downs; };
  // The window owns the icon and is declared after the clock, so the icon is gone before the clock
  // its tooltip uses.
  auto* icon = new ActionIcon(o, upperTr(), clock, testTabbar(), &window);
  window.show();
  EXPECT_EQ(icon->size(), QSize(32, 32));
  QTest::mousePress(icon, Qt::LeftButton, {}, {5, 5});
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(taps, 0);
  QTest::mouseRelease(icon, Qt::LeftButton, {}, {5, 5});
  EXPECT_EQ(taps, 1);
  QTest::mousePress(icon, Qt::LeftButton, {}, {5, 5});
  // x = 100 lies outside the 32 pixel box.
  QTest::mouseRelease(icon, Qt::LeftButton, {}, {100, 5});  // released away: no tap
  EXPECT_EQ(taps, 1);

  hover(icon, true);
  // Stops one millisecond before the delay, so the tooltip has to appear on the very next one and
  // not merely at some point.
  clock.advance(ActionIcon::kTooltipMs - 1);
  EXPECT_EQ(icon->toolTip()->shown(), nullptr);
  clock.advance(1);
  ASSERT_NE(icon->toolTip()->shown(), nullptr);
  EXPECT_EQ(icon->toolTip()->shown()->text(), "CLOSE");
  hover(icon, false);
  EXPECT_FALSE(icon->hovered());
}

TEST(MenuButton, HoverColourMovesOverTheAnimationAndTooltipWaits) {
  VirtualScheduler clock;
  QWidget window;
  window.resize(200, 100);
  int presses = 0;
  MenuButton::Options o;
  o.onPressed = [&] { ++presses; };
  o.color = QColor(0xFF0071FF);
  // The two colours differ in alpha alone, 0xFF against 0xAA, so the alpha shows how far the
  // animation has come. fromRgba() is needed here because the plain constructor of QColor ignores
  // the alpha in its argument.
  o.hoverColor = QColor::fromRgba(0xAA0071FF);
  o.icon = new QLabel("x");
  o.tooltip = "Delete";
  o.padding = QMargins(2, 2, 2, 2);
  auto* b = new MenuButton(o, clock, &window);
  window.show();
  EXPECT_EQ(b->currentColor(), o.color);
  hover(b, true);
  // Half-way the alpha must lie strictly between both ends; no exact value is asked, so the curve
  // of the animation stays free.
  clock.advance(MenuButton::kColorMs / 2);
  const QColor mid = b->currentColor();
  EXPECT_GT(mid.alpha(), 0xAA);
  EXPECT_LT(mid.alpha(), 0xFF);
  clock.advance(MenuButton::kColorMs / 2);
  EXPECT_EQ(b->currentColor(), o.hoverColor);
  EXPECT_EQ(b->toolTip()->shown(), nullptr);
  // The tooltip's delay began with the hover and kColorMs of it has already passed, so only the
  // rest is left.
  clock.advance(MenuButton::kTooltipMs - MenuButton::kColorMs);
  ASSERT_NE(b->toolTip()->shown(), nullptr);
  // Shown as given, not in capitals: this button takes no translation function.
  EXPECT_EQ(b->toolTip()->shown()->text(), "Delete");
  // Turning back half-way starts from the colour shown, without a jump.
  hover(b, false);
  clock.advance(MenuButton::kColorMs / 2);
  const QColor part = b->currentColor();
  EXPECT_NE(part, o.hoverColor);
  // The new animation runs from the mixed colour to the hover colour. Starting from the normal
  // colour would make the button flash.
  hover(b, true);
  EXPECT_EQ(b->currentColor(), part);
  clock.advance(MenuButton::kColorMs);
  EXPECT_EQ(b->currentColor(), o.hoverColor);
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
}

TEST(FixedWidthButton, PressedAndHoveredLooksAndTheTap) {
  int taps = 0;
  // The button takes its translation as an argument, so the label must come out in capitals.
  FixedWidthButton b([&] { ++taps; }, "Configure", upperTr());
  b.show();
  EXPECT_EQ(b.width(), 150);
  EXPECT_EQ(b.text(), "CONFIGURE");
  screenshot(&b, "fixed_width_button");
  EXPECT_EQ(b.border(), QColor(Qt::white));
  hover(&b, true);
  EXPECT_TRUE(b.hovered());
  EXPECT_EQ(b.border(), QColor(0xFF999999));
  QTest::mousePress(&b, Qt::LeftButton, {}, {10, 10});
  EXPECT_TRUE(b.pressed());
  // A press outranks the hover: the pointer is still over the button, but the border turns blue
  // with the background and not grey.
  EXPECT_EQ(b.background(), QColor(0xFF0071FF));
  EXPECT_EQ(b.border(), QColor(0xFF0071FF));
  QTest::mouseRelease(&b, Qt::LeftButton, {}, {10, 10});
  EXPECT_FALSE(b.pressed());
  EXPECT_EQ(taps, 1);
  // Pressed and released outside: a cancelled tap clears the flag.
  QTest::mousePress(&b, Qt::LeftButton, {}, {10, 10});
  // x = 400 is beyond the fixed width of 150, so the release does not count as a tap, yet the
  // pressed look must not stay behind.
  QTest::mouseRelease(&b, Qt::LeftButton, {}, {400, 10});
  EXPECT_FALSE(b.pressed());
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(b.background(), QColor(Qt::transparent));
}

// Reached with Tab between two fields, it shows the focus and Space or
// Enter taps it once; a held key's repeats and a key with a modifier do not.
TEST(FixedWidthButton, TabReachesItAndSpaceOrEnterTaps) {
  int taps = 0;
  QWidget top;
  auto* column = new QVBoxLayout(&top);
  // Qt's tab order follows the order in which widgets are created, so the button has to be created
  // between the two fields.
  auto* before = new QLineEdit(&top);
  auto* b = new FixedWidthButton([&] { ++taps; }, "Update", upperTr(), &top);
  auto* after = new QLineEdit(&top);
  column->addWidget(before);
  column->addWidget(b);
  column->addWidget(after);
  top.show();
  // Keyboard focus needs a window that is shown and active, so both come before the first field
  // takes it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));
  top.activateWindow();
  before->setFocus();
  EXPECT_EQ(b->borderWidth(), 1);
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(b->hasFocus());
  // The thicker border is how the button shows that it has the focus.
  EXPECT_EQ(b->borderWidth(), 2);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool repeat;
    // Counts add up over the rows, so a key that must not tap repeats the number of the row
    // before.
    int taps;  // after the key
  } cases[] = {
      {Qt::Key_Space, Qt::NoModifier, false, 1}, {Qt::Key_Return, Qt::NoModifier, false, 2},
      {Qt::Key_Enter, Qt::KeypadModifier, false, 3}, {Qt::Key_Return, Qt::NoModifier, true, 3},
      {Qt::Key_Return, Qt::ControlModifier, false, 3}, {Qt::Key_A, Qt::NoModifier, false, 3},
  };
  for (const auto& c : cases) {
    // Built by hand so that the auto-repeat flag can be set. Enter on the number pad carries the
    // keypad modifier, which must not count as a modifier here, whereas Control does.
    QKeyEvent press(QEvent::KeyPress, c.key, c.mods, QString(), c.repeat);
    QApplication::sendEvent(b, &press);
    EXPECT_EQ(taps, c.taps) << c.key << " " << c.mods.toInt() << " " << c.repeat;
  }
  // Tab is not swallowed by the button, so the focus can move on to the next field.
  QTest::keyClick(b, Qt::Key_Tab);
  EXPECT_TRUE(after->hasFocus());
  EXPECT_EQ(b->borderWidth(), 1);
}

TEST(FixedWidthButton, LabelShrinksToFitButNotBelowTwelve) {
  // The largest size from 20 down to 12 at which the label fits in 150 - 2 * 8.
  for (const QString& label : QStringList{"OK", "Settings", "Open settings", "Open System Settings", QString(80, 'W')}) {
    // An empty action is accepted, as this test looks at the label alone.
    FixedWidthButton b({}, label, upperTr());
    const int px = b.fontPixelSize();
    ASSERT_GE(px, 12);
    ASSERT_LE(px, 20);
    EXPECT_EQ(b.width(), 150);
    // Measures the translated label in the button's own font, so the check follows whatever font
    // the platform provides.
    auto advance = [&](int size) {
      QFont f = b.font();
      f.setPixelSize(size);
      return QFontMetrics(f).horizontalAdvance(b.text());
    };
    // At 12 the size can shrink no further, so a label may be wider than the 134 pixels there, as
    // the one with 80 letters is.
    if (px > 12) {
      EXPECT_LE(advance(px), 134) << label.toStdString();
    }
    // One pixel more must not fit, which proves that the chosen size is the largest and not just
    // one that fits.
    if (px < 20) {
      EXPECT_GT(advance(px + 1), 134) << label.toStdString();
    }
  }
  FixedWidthButton small({}, "OK", upperTr());
  EXPECT_EQ(small.fontPixelSize(), 20);
  FixedWidthButton huge({}, QString(80, 'W'), upperTr());
  EXPECT_EQ(huge.fontPixelSize(), 12);
}

TEST(AnimatedRotationWidget, EachPressTurnsOnceThenRuns) {
  VirtualScheduler clock;
  std::vector<bool> hovers;
  std::vector<double> turnsAtPress;
  // Declared before the widget exists because the press action reads its turns; the pointer is
  // filled in below, before any click.
  AnimatedRotationWidget* w = nullptr;
  AnimatedRotationWidget::Options o;
  o.icon = squareIcon();
  o.onHover = [&](bool h) { hovers.push_back(h); };
  o.onPressed = [&] { turnsAtPress.push_back(w->turns()); };
  w = new AnimatedRotationWidget(o, clock);
  // Frees the widget at the end, as it has no parent.
  std::unique_ptr<QWidget> owner(w);
  w->show();
  QTest::mouseClick(w, Qt::LeftButton);
  EXPECT_EQ(turnsAtPress, std::vector<double>{1});  // turned before the action ran
  clock.advance(AnimatedRotationWidget::kTurnMs / 2);
  // turns() gives the target at once, while shownTurns() follows it over the animation.
  EXPECT_NEAR(w->shownTurns(), 0.5, 0.01);
  clock.advance(AnimatedRotationWidget::kTurnMs / 2);
  EXPECT_DOUBLE_EQ(w->shownTurns(), 1);
  QTest::mouseClick(w, Qt::LeftButton);
  clock.advance(AnimatedRotationWidget::kTurnMs);
  // Turns add up from press to press. Going back to zero would make the icon spin backwards before
  // the second turn.
  EXPECT_DOUBLE_EQ(w->turns(), 2);
  EXPECT_DOUBLE_EQ(w->shownTurns(), 2);
  hover(w, true);
  hover(w, false);
  EXPECT_EQ(hovers, (std::vector<bool>{true, false}));
}

TEST(DraggableDivider, ReportsHorizontalMovesOnlyWhileHeld) {
  std::vector<double> moves;
  DraggableDivider::Options o;
  o.onPointerMove = [&](double dx) { moves.push_back(dx); };
  o.padding = QMargins(4, 0, 4, 0);
  DraggableDivider d(o);
  d.resize(9, 100);
  d.show();
  EXPECT_EQ(d.width(), 9);
  EXPECT_EQ(d.cursor().shape(), Qt::SizeHorCursor);
  drag(&d, {4, 10}, {{9, 20}, {6, 30}});
  // Each report is the step since the last position and not the distance from the press: 4 to 9
  // gives 5, then 9 to 6 gives -3. The vertical movement is left out.
  EXPECT_EQ(moves, (std::vector<double>{5, -3}));
  QTest::mouseMove(&d, {1, 10});  // no button held
  EXPECT_EQ(moves.size(), 2u);
}

// Stands in for the local options, keeping what is written so that it can be read again. A key
// that was not set reads as an empty string. The calls capture this object, so it must outlive the
// panel that uses them.
struct PanelRig {
  std::map<QString, QString> options;
  std::vector<std::pair<QString, QString>> writes;
  LocalOptionCalls calls() {
    return {[this](const QString& k) { return options[k]; },
            [this](const QString& k, const QString& v) {
              options[k] = v;
              writes.emplace_back(k, v);
            }};
  }
};

// The limits are those of the row's width after the 12 pixel handle: 988 - 232 = 756, min(150,
// 168) = 150 and 188 - 120 = 68. The shown width is the smaller of the limit and 200.
TEST(ResizableSidePanel, ShownWidthFollowsTheRow) {
  struct Case {
    int row;
    double max, shown;
  } cases[] = {{1000, 756, 200}, {300, 150, 150}, {200, 68, 68}};
  for (const auto& c : cases) {
    PanelRig rig;
    ResizablePanelRow row;
    auto* panel = resizable(new QWidget, "ab-tags-panel-width", 200, rig.calls());
    row.addWidget(panel);
    row.addWidget(new QWidget, 1);
    row.resize(c.row, 400);
    row.show();
    EXPECT_DOUBLE_EQ(panel->maxWidth(), c.max) << c.row;
    EXPECT_DOUBLE_EQ(panel->panelWidth(), 200) << c.row;  // the width itself is kept
    EXPECT_EQ(panel->child()->width(), c.shown) << c.row;
    EXPECT_EQ(panel->handle()->width(), 12);
    EXPECT_EQ(panel->handle()->height(), 400);
  }
  // Outside a row nothing limits it.
  PanelRig rig;
  // Without a row as parent nothing else would delete the panel.
  std::unique_ptr<ResizableSidePanel> alone(resizable(new QWidget, "k", 150, rig.calls()));
  EXPECT_EQ(alone->maxWidth(), std::numeric_limits<double>::infinity());
}

TEST(ResizableSidePanel, StartsFromTheStoredWidth) {
  struct Case {
    QString stored;
    double width;
  } cases[] = {{"320", 300}, {"100", 150}, {"", 150}, {"wide", 150}, {"212.5", 212.5}};
  // Stored widths are held between 150 and 300, unreadable ones give the default, and a fraction
  // such as 212.5 is kept.
  for (const auto& c : cases) {
    PanelRig rig;
    rig.options["accessible-devices-panel-width"] = c.stored;
    std::unique_ptr<ResizableSidePanel> p(resizable(new QWidget, "accessible-devices-panel-width", 150, rig.calls()));
    EXPECT_DOUBLE_EQ(p->panelWidth(), c.width) << c.stored.toStdString();
  }
}

TEST(ResizableSidePanel, DragStopsAtTheLimitsAndStoresOnceAtTheEnd) {
  PanelRig rig;
  rig.options["ab-tags-panel-width"] = "250";
  ResizablePanelRow row;
  auto* panel = resizable(new QWidget, "ab-tags-panel-width", 200, rig.calls());
  row.addWidget(panel);
  row.addWidget(new QWidget, 1);
  row.resize(1000, 300);
  row.show();
  QWidget* handle = panel->handle();
  QTest::mouseClick(handle, Qt::LeftButton, {}, {6, 50});  // no drag, nothing stored
  EXPECT_TRUE(rig.writes.empty());
  // Three moves to the right take the width from 250 past the limit, where it stays at 300; the
  // write comes with the release and not with each move.
  drag(handle, {6, 50}, {{26, 50}, {66, 50}, {106, 50}});
  EXPECT_DOUBLE_EQ(panel->panelWidth(), 300);
  EXPECT_EQ(panel->child()->width(), 300);
  ASSERT_EQ(rig.writes.size(), 1u);
  EXPECT_EQ(rig.writes[0], (std::pair<QString, QString>("ab-tags-panel-width", "300")));
  // 206 pixels to the left would leave 94, so the width stops at 150.
  drag(handle, {6, 50}, {{-200, 50}});
  EXPECT_DOUBLE_EQ(panel->panelWidth(), 150);
  EXPECT_EQ(rig.writes.back().second, "150");
  // In a right-to-left layout the handle moves the other way.
  row.setLayoutDirection(Qt::RightToLeft);
  // 30 pixels to the left now widen the panel, from 150 to 180.
  drag(handle, {6, 50}, {{-24, 50}});
  EXPECT_DOUBLE_EQ(panel->panelWidth(), 180);
  EXPECT_EQ(rig.writes.back().second, "180");
}

// A session page's overlay with the positions of one engine.
struct OverlayRig {
  VirtualScheduler clock;
  std::map<QString, QString> stored;
  std::vector<std::pair<QString, QString>> writes;
  // Built from the clock, so the clock must be declared above it. The page comes later still and
  // takes its child widgets with it before the positions go.
  DraggablePositions positions{clock};
  QWidget page;
  OverlayRig(int w, int h) {
    page.resize(w, h);
    // Positions are read here once, while the stored map is still empty. A test that fills the map
    // afterwards has to load again.
    positions.load({[this](const QString& k) { return stored[k]; },
                    [this](const QString& k, const QString& v) {
                      stored[k] = v;
                      writes.emplace_back(k, v);
                    }});
  }
};

// The bar is 200 x 45 at scale 1. An unset position is centred, with its top 125 * scale above the
// bottom edge: (800 - 200) / 2 = 300 and 600 - 125 = 475. A stored position is kept if it fits,
// otherwise it is pulled back to 600 - 28 - 45 = 527.
TEST(DraggableMobileActions, PlacementOfTheBar) {
  struct Case {
    QString stored;
    double scale;
    QPointF at;
  } cases[] = {
      {"", 1, {300, 475}},               // centred near the bottom
      {"", 2, {200, 350}},               // (800 - 400) / 2, 600 - 250
      {"5000.0,5000.0", 1, {600, 527}},  // pulled inside below the tab bar
      {"12.5,40.0", 1, {12.5, 40}},
      {"1,2,3", 1, {300, 475}},  // malformed reads as unset
  };
  for (const auto& c : cases) {
    OverlayRig rig(800, 600);
    rig.stored["draggablePositionMobile"] = c.stored;
    rig.positions.load({[&](const QString& k) { return rig.stored[k]; }, [&](const QString& k, const QString& v) {
                          rig.writes.emplace_back(k, v);
                        }});
    // Must come before the bar is built, because the bar takes its first geometry from the
    // position.
    placeMobileActions(rig.positions.mobileActions, {800, 600}, c.scale);
    DraggableMobileActions bar(c.scale, rig.positions.mobileActions, {}, &rig.page);
    EXPECT_EQ(rig.positions.mobileActions.position(), c.at) << c.stored.toStdString() << " " << c.scale;
    // The position keeps its fraction, while the widget sits on whole pixels: lround() turns 12.5
    // into 13.
    EXPECT_EQ(bar.geometry(), QRect(std::lround(c.at.x()), std::lround(c.at.y()), std::lround(200 * c.scale),
                                    std::lround(45 * c.scale)));
  }
}

TEST(DraggableMobileActions, DraggingStopsAtTheEdgesAndStoresOnceSettled) {
  OverlayRig rig(800, 600);
  int back = 0, home = 0, recent = 0, hide = 0;
  placeMobileActions(rig.positions.mobileActions, {800, 600}, 1);
  auto* bar = new DraggableMobileActions(1, rig.positions.mobileActions,
                                         {[&] { ++back; }, [&] { ++home; }, [&] { ++recent; }, [&] { ++hide; }},
                                         &rig.page);
  rig.page.show();
  // Placing the bar can itself lead to a delayed write. Letting it pass and clearing the list
  // leaves the writes of the drag alone.
  rig.clock.advance(500);
  rig.writes.clear();
  // Pressed on the bar between two buttons, moved ten times within 500 ms.
  QWidget* surface = bar->content();
  // Three pixels past the right edge of a button is a gap. The next line makes sure that no child
  // is there, since a press on a button would go to the button.
  const QPoint grip(bar->button("recent")->geometry().right() + 3, 22);
  ASSERT_EQ(surface->childAt(grip), nullptr);
  QTest::mousePress(surface, Qt::LeftButton, {}, grip);
  // Each step goes 100 pixels further right and up, far beyond the window, so the limits are met
  // again and again. The clock does not move meanwhile, so no write can come yet.
  for (int i = 1; i <= 10; ++i) QTest::mouseMove(surface, grip + QPoint(100 * i, -100 * i));
  QTest::mouseRelease(surface, Qt::LeftButton, {}, grip + QPoint(1000, -1000));
  EXPECT_EQ(bar->geometry().topLeft(), QPoint(600, 0));  // right side at the window edge, top at 0
  EXPECT_TRUE(rig.writes.empty());
  rig.clock.advance(500);
  EXPECT_EQ(rig.writes, (std::vector<std::pair<QString, QString>>{{"draggablePositionMobile", "600.0,0.0"}}));

  // The buttons must still work after a drag, each calling its own action once.
  for (const char* name : {"back", "home", "recent", "hide"}) QTest::mouseClick(bar->button(name), Qt::LeftButton);
  EXPECT_EQ(std::vector<int>({back, home, recent, hide}), std::vector<int>({1, 1, 1, 1}));
  EXPECT_EQ(bar->button("back")->iconSize(), QSize(24, 24));
  screenshot(bar, "mobile_actions_bar");
}

// The floating chat window: a 250 x 350 item dragged by its title bar.
Draggable* chatWindow(OverlayRig& rig, QWidget* overlay, std::vector<QPointF>& reported, QWidget** titleOut) {
  Draggable::Options o{true, true, 250, 350, [&reported](QPointF p) { reported.push_back(p); }};
  // The builder is given the drag handler and hands it to the title bar, so pressing elsewhere in
  // the body does not move the window.
  return new Draggable(
      rig.positions.chat, o,
      [titleOut](Draggable* self, DragHandler onDrag) {
        auto* body = new QWidget(self);
        auto* title = new CustomAppBar(std::move(onDrag), new QLabel("Chat"), body);
        title->setObjectName("chatTitle");
        title->setGeometry(0, 0, 250, CustomAppBar::kHeight);
        *titleOut = title;
        return body;
      },
      overlay);
}

TEST(Draggable, ChatWindowMovesByItsTitleBarAndStaysInside) {
  OverlayRig rig(800, 600);
  // Too far right and down for this page: the limits are 800 - 250 = 550 and 600 - 28 - 350 = 222.
  rig.stored["draggablePositionChat"] = "700.0,500.0";
  rig.positions.load({[&](const QString& k) { return rig.stored[k]; },
                      [&](const QString& k, const QString& v) { rig.writes.emplace_back(k, v); }});
  std::vector<QPointF> reported;
  QWidget* title = nullptr;
  Draggable* chat = chatWindow(rig, &rig.page, reported, &title);
  rig.page.show();
  // Built with the screen check: pulled inside, below the tab bar.
  EXPECT_EQ(chat->geometry(), QRect(550, 222, 250, 350));
  EXPECT_EQ(title->height(), 56);
  // Moves by (-40, -30), from (550, 222) to (510, 192).
  drag(title, {100, 20}, {{60, -10}});
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(510, 192));
  ASSERT_FALSE(reported.empty());
  EXPECT_EQ(reported.back(), QPointF(510, 192));
  // A drag may reach the bottom edge, but each build keeps the tab-bar
  // reserve of the screen check.
  drag(title, {100, 20}, {{100, 500}});
  // The drag asks for 192 + 480 = 672 and is cut to 600 - 350 = 250; the build that follows pulls
  // it up to 222.
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(510, 222));
  // A smaller window pulls it back in at the next build.
  rig.page.resize(600, 500);
  // 600 - 250 = 350 and 500 - 28 - 350 = 122.
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(350, 122));
  rig.clock.advance(500);
  // The pull caused by the resize is stored as well, once the wait is over.
  EXPECT_EQ(rig.writes.back(), (std::pair<QString, QString>("draggablePositionChat", "350.0,122.0")));
}

TEST(Draggable, OnScreenKeyboardLiftsTheItemAndPutsItBack) {
  OverlayRig rig(800, 1000);
  rig.positions.chat.update({100, 500});
  std::vector<QPointF> reported;
  QWidget* title = nullptr;
  // Deleted before the page, which then no longer has it as a child.
  std::unique_ptr<Draggable> chat(chatWindow(rig, &rig.page, reported, &title));
  // The item ends at 500 + 350 = 850, below the top of the keyboard at 1000 - 300 = 700, so it has
  // to move up.
  chat->setBottomInset(300);
  EXPECT_EQ(rig.positions.chat.position(), QPointF(100, 350));  // 1000 - (300 + 350)
  chat->setBottomInset(200);  // still shown, lower: no longer in the way
  // With the keyboard's top at 800 the item already ends above it at 700, so it is not moved a
  // second time.
  EXPECT_EQ(rig.positions.chat.position(), QPointF(100, 350));
  chat->setBottomInset(0);
  // The position from before the keyboard came is remembered and restored once the inset is zero.
  EXPECT_EQ(rig.positions.chat.position(), QPointF(100, 500));
}

// Plays the part of the chat model by hand to show how the blocking layer, the listener and the
// chat window work together.
TEST(Draggable, FirstClickBesideTheActiveChatOnlyDeactivatesIt) {
  OverlayRig rig(800, 600);
  int viewClicks = 0;
  auto* view = new QPushButton("remote view");
  QObject::connect(view, &QPushButton::clicked, [&] { ++viewClicks; });
  BlockableOverlay overlay(view);
  overlay.resize(800, 600);
  std::vector<QPointF> reported;
  QWidget* title = nullptr;
  rig.positions.chat.update({500, 100});
  Draggable* chat = chatWindow(rig, &overlay, reported, &title);
  overlay.show();
  static_cast<void>(QTest::qWaitForWindowExposed(&overlay));
  // The chat model's part: shown marks it active and blocks the middle layer.
  bool chatActive = false;
  // A click on the blocked layer lifts the block, and that change in turn reaches the listener
  // below, which marks the chat inactive.
  overlay.onMiddleBlockedClick = [&] { overlay.setMiddleBlocked(false); };
  overlay.addMiddleBlockedListener([&](const bool& b) {
    if (!b) chatActive = false;
  });
  // Set before the block: the listener reacts to the lifting alone, so turning the block on leaves
  // the chat active.
  chatActive = true;
  overlay.setMiddleBlocked(true);
  auto clickAt = [&](QPoint p) {
    // QTest sends a click straight to the widget it is given, whatever lies above it. Looking up
    // the topmost child first makes the click land where a user's would.
    QWidget* top = overlay.childAt(p);
    ASSERT_NE(top, nullptr);
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&overlay, p));
  };
  // The chat window lies above the blocking layer and still drags.
  drag(title, {100, 20}, {{90, 20}});
  // The chat moved by 10 pixels, so the blocking layer did not take the drag.
  EXPECT_EQ(chat->geometry().topLeft(), QPoint(490, 100));
  EXPECT_TRUE(chatActive);
  clickAt({20, 20});
  EXPECT_FALSE(chatActive);
  // The first click was used up by the blocking layer, so the view below must not have seen it;
  // with the layer gone, the second reaches the button.
  EXPECT_EQ(viewClicks, 0);
  clickAt({20, 20});
  EXPECT_EQ(viewClicks, 1);
}

}  // namespace
