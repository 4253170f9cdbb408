// The shared controls and the draggable floating items on the offscreen
// platform with QTest input; every delay runs in virtual time.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSlider>
#include <QTest>

#include <memory>
#include <vector>

#include "common/scheduler.h"
#include "common/widgets/shared_widgets.h"

using namespace ui;
using namespace ui::common;

namespace {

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
  void type(const QString& text) {
    w->field()->clear();
    QTest::keyClicks(w->field(), text);
  }
};

TEST(TrackpadSpeedWidget, SliderStopsAtTensWithinRange) {
  TrackpadRig r(false, true, false);
  EXPECT_EQ(r.w->field()->text(), "100");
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
  EXPECT_EQ(r.texts.back(), "990");
}

TEST(TrackpadSpeedWidget, TypedTextReachesTheValueOnlyWhenInRange) {
  struct Case {
    QString text;
    int value;
  } cases[] = {{"5", 100}, {"1000", 1000}, {"abc", 100}, {"-20", 100}, {"10", 10}, {"250", 250}, {"", 100}};
  for (const auto& c : cases) {
    TrackpadRig r(false, true, false);
    r.type(c.text);
    EXPECT_EQ(r.value->value, c.value) << c.text.toStdString();
    EXPECT_EQ(r.w->slider()->value(), (c.value + 5) / 10) << c.text.toStdString();
    if (!c.text.isEmpty()) EXPECT_EQ(r.texts.back(), c.text);
  }
}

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
    EXPECT_EQ(r.value->value, 200);
    EXPECT_EQ(r.w->field()->text(), "2000");
  }
}

TEST(TrackpadSpeedWidget, SettledValueIsReportedOnceAfterTheLastChange) {
  TrackpadRig r(true, false, false);
  QTest::keyClick(r.w->slider(), Qt::Key_Right);
  r.clock.advance(500);
  QTest::keyClick(r.w->slider(), Qt::Key_Right);
  r.clock.advance(999);
  EXPECT_TRUE(r.settled.empty());
  r.clock.advance(1);
  EXPECT_EQ(r.settled, std::vector<int>{120});
  // A valid typed value settles too, so the settings page keeps it.
  r.type("640");
  r.clock.advance(TrackpadSpeedWidget::kDebounceMs);
  EXPECT_EQ(r.settled, (std::vector<int>{120, 640}));
}

TEST(TrackpadSpeedWidget, EmptyFieldIsRefilledWithTheValue) {
  TrackpadRig r(false, false, false);
  r.type("");
  r.value->value = 300;
  r.w->refresh();
  EXPECT_EQ(r.w->field()->text(), "300");
  EXPECT_EQ(r.w->slider()->value(), 30);
}

}  // namespace
