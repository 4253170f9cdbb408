// The touch gesture recognisers on touch point records in virtual time:
// each case plays a sequence of downs, moves, lifts and pauses through the
// arena to the three recognisers together, as the view's touch region
// holds them, and compares what they reported.
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "common/gesture_recognizers.h"

namespace g = ui::gestures;

namespace {

struct Step {
  enum Op { down, move, up, cancel, wait } op;
  int id = 0;
  double x = 0, y = 0;
  int64_t ms = 0;
  int buttons = 1;
};
Step D(int id, double x, double y, int buttons = 1) { return {Step::down, id, x, y, 0, buttons}; }
Step M(int id, double x, double y) { return {Step::move, id, x, y}; }
Step U(int id) { return {Step::up, id}; }
Step C(int id) { return {Step::cancel, id}; }
Step W(int64_t ms) { return {Step::wait, 0, 0, 0, ms}; }

g::TouchPoint at(g::TouchPoint::Phase phase, int id, QPointF global, QPointF delta = {}) {
  g::TouchPoint p;
  p.phase = phase;
  p.pointer = id;
  p.global = p.local = global;
  p.delta = delta;
  return p;
}

std::string pt(QPointF p) { return fmt::format("{:g},{:g}", p.x(), p.y()); }

// The three recognisers on one arena; local positions are the global ones
// shifted by (-10, -20), as inside a view placed there.
class Touch {
 public:
  ui::VirtualScheduler clock;
  std::vector<std::string> journal, log;
  g::GestureContext ctx{clock, [this](const std::string& line) { log.push_back(line); }};
  std::unique_ptr<g::HoldTapMoveGestureRecognizer> hold = std::make_unique<g::HoldTapMoveGestureRecognizer>(ctx);
  std::unique_ptr<g::DoubleFinerTapGestureRecognizer> twoTap =
      std::make_unique<g::DoubleFinerTapGestureRecognizer>(ctx);
  std::unique_ptr<g::CustomTouchGestureRecognizer> custom = std::make_unique<g::CustomTouchGestureRecognizer>(ctx);
  g::GestureDispatcher dispatcher{ctx};

  Touch() {
    auto note = [this](std::string s) { journal.push_back(fmt::format("{}@{}", s, clock.nowMs())); };
    hold->onHoldDragStart = [note](const g::DragStartDetails& d) { note("holdStart " + pt(d.localPosition)); };
    hold->onHoldDragUpdate = [note](const g::DragUpdateDetails& d) {
      note(fmt::format("holdUpdate {} d{} l{}", pt(d.globalPosition), pt(d.delta), pt(d.localPosition)));
    };
    hold->onHoldDragEnd = [note](const g::DragEndDetails&) { note("holdEnd"); };
    twoTap->onDoubleFinerTapDown = [note](const g::TapDownDetails& d) {
      note(fmt::format("twoTapDown {} l{}", pt(d.globalPosition), pt(d.localPosition)));
    };
    twoTap->onDoubleFinerTap = [note](const g::TapDownDetails&) { note("twoTap"); };
    custom->onOneFingerPanStart = [note](const g::PanStartDetails& d) {
      note(fmt::format("panStart {} l{}", pt(d.globalPosition), pt(d.localPosition)));
    };
    custom->onOneFingerPanUpdate = [note](const g::DragUpdateDetails& d) {
      note(fmt::format("pan d{} l{}", pt(d.delta), pt(d.localPosition)));
    };
    custom->onOneFingerPanEnd = [note](const g::DragEndDetails&) { note("panEnd"); };
    custom->onOneFingerPanCancel = [note] { note("panCancel"); };
    custom->onTwoFingerScaleStart = [note](QPointF focal) { note("scaleStart " + pt(focal)); };
    custom->onTwoFingerScaleUpdate = [note](const g::ScaleUpdateDetails& d) {
      note(fmt::format("scale {}x{:g}", d.pointerCount, d.scale));
    };
    custom->onTwoFingerScaleEnd = [note](const g::ScaleEndDetails&) { note("scaleEnd"); };
    custom->onThreeFingerVerticalDragUpdate = [note](const g::DragUpdateDetails& d) {
      note("three d" + pt(d.delta));
    };
    dispatcher.add(*hold);
    dispatcher.add(*twoTap);
    dispatcher.add(*custom);
  }

  void play(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      if (s.op == Step::wait) {
        clock.advance(s.ms);
        continue;
      }
      g::TouchPoint p;
      p.pointer = s.id;
      p.buttons = s.buttons;
      if (s.op == Step::down || s.op == Step::move) {
        const QPointF at(s.x, s.y);
        p.delta = s.op == Step::move ? at - _last[s.id] : QPointF();
        _last[s.id] = at;
      }
      p.global = _last[s.id];
      p.local = p.global - QPointF(10, 20);
      p.phase = s.op == Step::down   ? g::TouchPoint::Phase::down
                : s.op == Step::move ? g::TouchPoint::Phase::move
                : s.op == Step::up   ? g::TouchPoint::Phase::up
                                     : g::TouchPoint::Phase::cancel;
      dispatcher.dispatch(p);
    }
  }

 private:
  std::map<int, QPointF> _last;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

class GestureSequence : public testing::TestWithParam<Case> {};

TEST_P(GestureSequence, ReportsTheGesture) {
  Touch t;
  t.play(GetParam().steps);
  t.clock.advance(1000);  // every window runs out: nothing late may follow
  EXPECT_EQ(t.journal, GetParam().expected);
}

const Case kCases[] = {
    // Tap, then a second touch 50 ms after the lift that rests: accepted
    // after 300 ms without moving, ended by its lift. The second finger
    // also falls in the two-finger tap's window, which reports its down.
    {"HoldTapRests",
     {D(1, 100, 100), W(50), U(1), W(50), D(2, 105, 105), W(300), U(2)},
     {"twoTapDown 105,105 l95,85@100", "holdStart 0,0@400", "holdEnd@400"}},
    // Moving beyond 18 pixels accepts at once and reports each move.
    {"HoldTapMoves",
     {D(1, 100, 100), W(50), U(1), W(50), D(2, 105, 105), W(10), M(2, 105, 115), M(2, 105, 130), W(10),
      M(2, 140, 130), U(2)},
     {"twoTapDown 105,105 l95,85@100", "holdStart 0,0@110", "holdUpdate 105,130 d0,15 l95,110@110",
      "holdUpdate 140,130 d35,0 l130,110@120", "holdEnd@120"}},
    // A second touch 39 ms after the first went down starts afresh as a
    // new first touch, which a third touch then completes.
    {"HoldTapTooSoonStartsAfresh",
     {D(1, 100, 100), W(20), U(1), W(19), D(2, 105, 105), W(300), U(2), W(50), D(3, 100, 100), W(300), U(3)},
     {"twoTapDown 105,105 l95,85@39", "holdStart 0,0@689", "holdEnd@689"}},
    // 101 pixels from the first touch: ignored.
    {"HoldTapTooFar",
     {D(1, 100, 100), W(50), U(1), W(50), D(2, 201, 100), W(300), U(2)},
     {"twoTapDown 201,100 l191,80@100"}},
    // The second touch 300 ms after the lift: the window has closed.
    {"HoldTapTooLate", {D(1, 100, 100), W(50), U(1), W(301), D(2, 105, 105), W(300), U(2)}, {}},
    // Two fingers down and up within 300 ms of the first down.
    {"TwoFingerTap",
     {D(1, 100, 100), W(20), D(2, 150, 100), W(50), U(1), W(10), U(2)},
     {"twoTapDown 150,100 l140,80@20", "twoTap@300"}},
    {"TwoFingerTapOneLifted", {D(1, 100, 100), W(20), D(2, 150, 100), W(50), U(1), W(300), U(2)},
     {"twoTapDown 150,100 l140,80@20"}},
    {"TwoFingerTapThreeLifted",
     {D(1, 100, 100), D(2, 150, 100), D(3, 200, 100), W(50), U(1), U(2), U(3)},
     {"twoTapDown 150,100 l140,80@0", "twoTapDown 200,100 l190,80@0"}},
    // A finger that moves more than 18 pixels is no tap: the pair pinches;
    // the finger left over pans only once it moves.
    {"TwoFingerTapMoved",
     {D(1, 100, 100), D(2, 150, 100), M(2, 150, 119), M(2, 150, 160), U(1), U(2)},
     {"twoTapDown 150,100 l140,80@0", "scaleStart 125,130@0", "scale 2x1.56205@0", "scaleEnd@0"}},
    {"TwoFingerTapCancelled", {D(1, 100, 100), D(2, 150, 100), C(2), U(1)}, {"twoTapDown 150,100 l140,80@0"}},
    // One finger: a pan once it moved beyond the slop.
    {"OneFingerPan",
     {D(1, 100, 100), W(10), M(1, 100, 110), M(1, 100, 130), W(16), M(1, 120, 130), U(1)},
     {"panStart 100,130 l90,110@10", "pan d0,20 l90,110@10", "pan d20,0 l110,110@26", "panEnd@26"}},
    // A pan update within 200 ms of the end goes on without a new start.
    {"PanAgainWithin200",
     {D(1, 100, 100), M(1, 100, 130), U(1), W(100), D(2, 300, 300), M(2, 330, 300), U(2), W(200), D(3, 0, 0),
      M(3, 0, 40), U(3)},
     {"panStart 100,130 l90,110@0", "pan d0,30 l90,110@0", "panEnd@0", "twoTapDown 300,300 l290,280@100",
      "pan d30,0 l320,280@100", "panEnd@100",
      "panStart 0,40 l-10,20@300", "pan d0,40 l-10,20@300", "panEnd@300"}},
    // Lifting one finger of a pinch: the pinch handler keeps the updates
    // until the remaining finger paused 200 ms, then the pan starts.
    {"PinchThenOneFinger",
     {D(1, 100, 100), D(2, 200, 100), M(2, 240, 100), W(50), U(2), W(50), M(1, 110, 100), W(150), M(1, 120, 100),
      W(200), M(1, 140, 100), U(1)},
     {"twoTapDown 200,100 l190,80@0", "scaleStart 170,100@0", "scale 2x1.4@0", "scaleEnd@50", "scale 1x1@100",
      "scale 1x1@250", "panStart 120,100 l110,80@450", "pan d20,0 l130,80@450", "panEnd@450"}},
    // Three fingers drag vertically (accepted once the focal point moved
    // beyond the slop); back to two, the pinch restarts only
    // after a 200 ms pause in updates.
    {"ThreeThenTwo",
     {D(1, 100, 100), D(2, 200, 100), D(3, 300, 100), M(1, 100, 130), M(2, 200, 130), W(20), U(3), M(1, 100, 160),
      W(100), M(2, 200, 160), W(200), M(2, 260, 160), U(1)},
     {"twoTapDown 200,100 l190,80@0", "twoTapDown 300,100 l290,80@0", "three d0,10@0", "three d0,15@20",
      "three d0,15@120", "scaleStart 150,160@320", "scale 2x1.6@320", "scaleEnd@320"}},
};

INSTANTIATE_TEST_SUITE_P(Touch, GestureSequence, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A finished hold-tap-move or two-finger tap leaves no pointer's arena
// held open: the recognisers release what they held.
TEST(GestureRecognizers, FinishedGesturesSettleTheirArenas) {
  Touch t;
  t.play({D(1, 100, 100), W(50), U(1), W(50), D(2, 105, 105), M(2, 105, 140), U(2), W(400)});
  t.play({D(3, 100, 100), D(4, 150, 100), U(3), U(4), W(400)});
  for (int pointer : {1, 2, 3, 4}) EXPECT_FALSE(t.ctx.arena.isOpen(pointer)) << pointer;
}

TEST(GestureRecognizers, LogsTheirStateChanges) {
  Touch t;
  t.play({D(1, 100, 100), D(2, 200, 100), M(2, 240, 100), U(2), M(1, 110, 100), W(200), U(1), W(200)});
  const std::vector<std::string> expected = {"CustomTouchGestureRecognizer init",
                                             "addAllowedPointer",
                                             "addAllowedPointer",
                                             "start twoFingerScale",
                                             "ScaleGestureRecognizer onEnd",
                                             "TwoFingerState.scale onEnd",
                                             "debounce start oneFingerPan",
                                             "ScaleGestureRecognizer onEnd",
                                             "OneFingerState.pan onEnd"};
  std::vector<std::string> lines;
  for (auto& l : t.log)
    if (l != "PointerUpEvent") lines.push_back(l);
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(t.custom->state(), g::GestureState::none);
}

// A pan that another recogniser wins in the arena is cancelled, and a
// non-primary button never starts a hold-tap or a two-finger tap.
TEST(GestureRecognizers, ArenaLossCancelsThePanAndButtonsFilter) {
  Touch t;
  t.play({D(1, 100, 100), M(1, 100, 130)});
  ASSERT_EQ(t.custom->state(), g::GestureState::oneFingerPan);
  t.custom->rejectGesture(1);
  EXPECT_EQ(t.custom->state(), g::GestureState::none);
  EXPECT_EQ(t.journal.back(), "panCancel@0");

  Touch b;
  b.play({D(1, 100, 100, 2), W(50), U(1), W(50), D(2, 105, 105, 2), D(3, 150, 100, 2), W(300), U(2), U(3)});
  EXPECT_TRUE(b.journal.empty());
}

// Recognisers going away mid-gesture leave no route, arena or timer
// behind that could call into them.
TEST(GestureRecognizers, DisposedMidGestureLeaveNothingBehind) {
  Touch t;
  t.play({D(1, 100, 100), W(50), U(1), W(50), D(2, 105, 105), D(3, 200, 200), M(3, 200, 240)});
  t.hold->dispose();
  t.hold.reset();
  t.twoTap->dispose();
  t.twoTap.reset();
  t.custom.reset();
  g::GestureDispatcher fresh(t.ctx);
  auto pan = std::make_unique<g::CustomTouchGestureRecognizer>(t.ctx);
  std::vector<std::string> seen;
  pan->onOneFingerPanStart = [&](const g::PanStartDetails&) { seen.push_back("start"); };
  fresh.add(*pan);
  using Phase = g::TouchPoint::Phase;
  fresh.dispatch(at(Phase::move, 3, {200, 260}, {0, 20}));
  fresh.dispatch(at(Phase::up, 2, {105, 105}));
  t.clock.advance(1000);
  fresh.dispatch(at(Phase::down, 4, {10, 10}));
  fresh.dispatch(at(Phase::move, 4, {10, 60}, {0, 50}));
  EXPECT_EQ(seen, std::vector<std::string>{"start"});
}

// ---- taps, double taps and long presses ------------------------------------

// The six recognisers of the view's touch region on one arena, in its
// order (tap, double tap, long press, hold-tap-move, two-finger tap, pan),
// or a card's pair (tap and long press) when `card` is set. Reports of the
// first three and the pan's are noted.
class Taps {
 public:
  explicit Taps(bool card) {
    auto note = [this](std::string s) { journal.push_back(fmt::format("{}@{}", s, clock.nowMs())); };
    tap->onTapDown = [note](const g::TapDownDetails& d) { note("tapDown " + pt(d.globalPosition)); };
    tap->onTapUp = [note](const g::TapUpDetails& d) { note("tapUp l" + pt(d.localPosition)); };
    tap->onTap = [note] { note("tap"); };
    tap->onTapCancel = [note] { note("tapCancel"); };
    doubleTap->onDoubleTapDown = [note](const g::TapDownDetails& d) { note("doubleTapDown " + pt(d.globalPosition)); };
    doubleTap->onDoubleTap = [note] { note("doubleTap"); };
    doubleTap->onDoubleTapCancel = [note] { note("doubleTapCancel"); };
    longPress->onLongPressDown = [note](const g::TapDownDetails& d) { note("pressDown " + pt(d.globalPosition)); };
    longPress->onLongPress = [note] { note("longPress"); };
    longPress->onLongPressMoveUpdate = [note](const g::LongPressMoveUpdateDetails& d) {
      note("pressMove l" + pt(d.localPosition));
    };
    longPress->onLongPressUp = [note] { note("pressUp"); };
    longPress->onLongPressCancel = [note] { note("pressCancel"); };
    hold->onHoldDragStart = [note](const g::DragStartDetails&) { note("holdStart"); };
    twoTap->onDoubleFinerTap = [note](const g::TapDownDetails&) { note("twoTap"); };
    custom->onOneFingerPanStart = [note](const g::PanStartDetails&) { note("panStart"); };
    custom->onOneFingerPanCancel = [note] { note("panCancel"); };
    custom->onOneFingerPanEnd = [note](const g::DragEndDetails&) { note("panEnd"); };
    if (card) {
      dispatcher.add(*tap);
      dispatcher.add(*longPress);
      return;
    }
    for (g::Recognizer* r : std::initializer_list<g::Recognizer*>{tap.get(), doubleTap.get(), longPress.get(),
                                                                   hold.get(), twoTap.get(), custom.get()})
      dispatcher.add(*r);
  }
  void play(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      if (s.op == Step::wait) {
        clock.advance(s.ms);
        continue;
      }
      if (s.op == Step::down || s.op == Step::move) _last[s.id] = QPointF(s.x, s.y);
      g::TouchPoint p = at(s.op == Step::down   ? g::TouchPoint::Phase::down
                           : s.op == Step::move ? g::TouchPoint::Phase::move
                           : s.op == Step::up   ? g::TouchPoint::Phase::up
                                                : g::TouchPoint::Phase::cancel,
                           s.id, _last[s.id]);
      p.local = p.global - QPointF(10, 20);
      p.buttons = s.buttons;
      dispatcher.dispatch(p);
    }
  }

  ui::VirtualScheduler clock;
  std::vector<std::string> journal;
  g::GestureContext ctx{clock};
  std::unique_ptr<g::TapGestureRecognizer> tap = std::make_unique<g::TapGestureRecognizer>(ctx);
  std::unique_ptr<g::DoubleTapGestureRecognizer> doubleTap = std::make_unique<g::DoubleTapGestureRecognizer>(ctx);
  std::unique_ptr<g::LongPressGestureRecognizer> longPress = std::make_unique<g::LongPressGestureRecognizer>(ctx);
  std::unique_ptr<g::HoldTapMoveGestureRecognizer> hold = std::make_unique<g::HoldTapMoveGestureRecognizer>(ctx);
  std::unique_ptr<g::DoubleFinerTapGestureRecognizer> twoTap =
      std::make_unique<g::DoubleFinerTapGestureRecognizer>(ctx);
  std::unique_ptr<g::CustomTouchGestureRecognizer> custom = std::make_unique<g::CustomTouchGestureRecognizer>(ctx);
  g::GestureDispatcher dispatcher{ctx};

 private:
  std::map<int, QPointF> _last;
};

struct TapCase {
  const char* name;
  bool card;
  std::vector<Step> steps;
  std::vector<std::string> expected;
};

class TapSequence : public testing::TestWithParam<TapCase> {};

TEST_P(TapSequence, ReportsTheGesture) {
  Taps t(GetParam().card);
  t.play(GetParam().steps);
  t.clock.advance(1000);  // every window runs out: nothing late may follow
  EXPECT_EQ(t.journal, GetParam().expected);
  for (int pointer : {1, 2, 3}) EXPECT_FALSE(t.ctx.arena.isOpen(pointer)) << "pointer " << pointer;
}

const TapCase kTapCases[] = {
    // The long press gives up at the lift; the tap wins once the two-finger
    // tap's window (300 ms from the down) lets the arena go.
    {"Tap", false, {D(1, 100, 100), W(50), U(1)},
     {"pressDown 100,100@0", "pressCancel@50", "tapDown 100,100@300", "tapUp l90,80@300", "tap@300"}},
    // Resting past 100 ms reports the tap's down before the arena is won.
    {"SlowTap", false, {D(1, 100, 100), W(150), U(1)},
     {"pressDown 100,100@0", "tapDown 100,100@100", "pressCancel@150", "tapUp l90,80@300", "tap@300"}},
    // The second touch 50 ms after the first lift, 7 pixels off: its down
    // is reported at once, the double tap at its lift; no single tap.
    {"DoubleTap", false, {D(1, 100, 100), W(50), U(1), W(50), D(2, 105, 105), W(20), U(2)},
     {"pressDown 100,100@0", "pressCancel@50", "doubleTapDown 105,105@100", "pressDown 105,105@100",
      "pressCancel@120", "doubleTap@120"}},
    // 101 pixels away the second touch is no double tap: both lifted
    // within 300 ms of the first down, the pair is a two-finger tap.
    {"FarSecondTapIsNoDoubleTap", false, {D(1, 100, 100), W(50), U(1), W(50), D(2, 201, 100), W(20), U(2)},
     {"pressDown 100,100@0", "pressCancel@50", "pressDown 201,100@100", "pressCancel@120", "twoTap@300"}},
    // The second touch after the 300 ms window: two single taps.
    {"TwoSlowTaps", false, {D(1, 100, 100), W(50), U(1), W(400), D(2, 105, 105), W(20), U(2)},
     {"pressDown 100,100@0", "pressCancel@50", "tapDown 100,100@300", "tapUp l90,80@300", "tap@300",
      "pressDown 105,105@450", "pressCancel@470", "tapDown 105,105@750", "tapUp l95,85@750", "tap@750"}},
    // Resting 500 ms: the press wins and cancels the tap's early down;
    // moves after that are the press's, then its lift.
    {"LongPress", false, {D(1, 100, 100), W(600), M(1, 100, 160), U(1)},
     {"pressDown 100,100@0", "tapDown 100,100@100", "tapCancel@500", "longPress@500", "pressMove l90,140@600",
      "pressUp@600"}},
    // Moving beyond 18 pixels first: no tap and no press, a pan.
    {"MovedBeforeThePress", false, {D(1, 100, 100), W(200), M(1, 100, 150), U(1)},
     {"pressDown 100,100@0", "tapDown 100,100@100", "tapCancel@200", "pressCancel@200", "panStart@200",
      "panEnd@200"}},
    // A cancelled touch reports no tap.
    {"Cancelled", false, {D(1, 100, 100), W(50), C(1)}, {"pressDown 100,100@0", "pressCancel@50"}},
    // A secondary button starts none of the three.
    {"SecondaryButton", false, {D(1, 100, 100, 2), W(600), U(1)}, {}},
    // A card's tap and long press on their own arena: a short touch taps
    // at its lift, a long one presses and never taps.
    {"CardTap", true, {D(1, 100, 100), W(50), U(1)},
     {"pressDown 100,100@0", "pressCancel@50", "tapDown 100,100@50", "tapUp l90,80@50", "tap@50"}},
    {"CardLongPress", true, {D(1, 100, 100), W(700), U(1)},
     {"pressDown 100,100@0", "tapDown 100,100@100", "tapCancel@500", "longPress@500", "pressUp@700"}},
};

INSTANTIATE_TEST_SUITE_P(Touch, TapSequence, testing::ValuesIn(kTapCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
