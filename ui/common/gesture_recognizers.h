// Touch gesture recognisers of the remote view, over plain touch point
// records: a small gesture arena that settles which recogniser owns a
// pointer, a scale tracker that reports focal point, delta and scale of the
// fingers down, and the three recognisers of our own: hold-tap-move (tap,
// then touch again and drag), the two-finger tap, and one-finger pan /
// two-finger pinch / three-finger vertical drag with a 200 ms debounce
// between finger counts. All timers run on the window's Scheduler; all of it
// runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QPointF>

#include "base/scheduler.h"

namespace ui::gestures {

enum class PointerKind { touch, stylus, invertedStylus, mouse, trackpad };

// One event of one pointer, in global and view-local logical pixels.
struct TouchPoint {
  enum class Phase { down, move, up, cancel };
  Phase phase = Phase::down;
  int pointer = 0;
  PointerKind kind = PointerKind::touch;
  QPointF global;
  QPointF local;
  QPointF delta;    // global movement since this pointer's previous event
  int buttons = 1;  // 1: primary
};

using LogSink = std::function<void(const std::string&)>;

// Members compete for a pointer; the arena of the pointer picks one winner.
class ArenaMember {
 public:
  virtual ~ArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

class GestureArena {
 public:
  // A member's handle on one pointer's arena.
  struct Entry {
    GestureArena* arena = nullptr;
    int pointer = 0;
    ArenaMember* member = nullptr;
    void accept() const;
    void reject() const;
  };
  Entry add(int pointer, ArenaMember* member);
  // After the down went to every recogniser: a lone member wins.
  void close(int pointer);
  // After the up: unless held, the first member still in wins.
  void sweep(int pointer);
  void hold(int pointer);
  void release(int pointer);
  bool isOpen(int pointer) const { return _arenas.contains(pointer); }
  // A member going away leaves every arena it is in, told nothing.
  void removeMember(ArenaMember* member);

 private:
  struct State {
    std::vector<ArenaMember*> members;
    bool open = true, held = false, pendingSweep = false;
    ArenaMember* eagerWinner = nullptr;
  };
  void resolve(int pointer, ArenaMember* member, bool accepted);
  void resolveByDefault(int pointer);
  void resolveInFavourOf(int pointer, ArenaMember* winner);
  std::map<int, State> _arenas;
};

// Routes each pointer's later events to the handlers that track it.
class PointerRouter {
 public:
  using Handler = std::function<void(const TouchPoint&)>;
  void add(int pointer, const void* owner, Handler handler);
  void remove(int pointer, const void* owner);
  void route(const TouchPoint& event) const;

 private:
  // In the order the routes were added: the first tracker sees an event first.
  std::map<int, std::vector<std::pair<const void*, Handler>>> _routes;
};

// What the recognisers share: the window's timers, the arena and router.
struct GestureContext {
  explicit GestureContext(Scheduler& s, LogSink sink = {}) : scheduler(s), log(std::move(sink)) {}
  Scheduler& scheduler;
  GestureArena arena;
  PointerRouter router;
  LogSink log;
  void debug(const std::string& line) const {
    if (log) log(line);
  }
};

class Recognizer : public ArenaMember {
 public:
  explicit Recognizer(GestureContext& context) : _ctx(context) {}
  ~Recognizer() override { _ctx.arena.removeMember(this); }
  // The down of a new pointer: taken when allowed.
  void addPointer(const TouchPoint& down) {
    if (isPointerAllowed(down)) addAllowedPointer(down);
  }
  virtual bool isPointerAllowed(const TouchPoint& down) const = 0;
  virtual void addAllowedPointer(const TouchPoint& down) = 0;
  void acceptGesture(int) override {}

 protected:
  GestureContext& _ctx;
};

// One tracked pointer of the tap-based recognisers.
class TapTracker {
 public:
  TapTracker(GestureContext& context, const TouchPoint& down, GestureArena::Entry entry);
  ~TapTracker();
  int pointer;
  GestureArena::Entry entry;
  QPointF initialGlobalPosition;
  int initialButtons;
  void startTracking(const void* owner, PointerRouter::Handler handler);
  void stopTracking();
  bool isWithinGlobalTolerance(const TouchPoint& event, double tolerance) const;
  bool hasElapsedMinTime() const { return _minTimeElapsed; }
  bool hasSameButton(const TouchPoint& event) const { return event.buttons == initialButtons; }
  bool isTrackingPointer() const { return _owner != nullptr; }

 private:
  GestureContext& _ctx;
  ScopedTimer _minTime;
  bool _minTimeElapsed = false;
  const void* _owner = nullptr;
};

struct DragStartDetails {
  PointerKind kind;
  QPointF localPosition;
};
struct DragUpdateDetails {
  QPointF globalPosition, delta, localPosition;
};
struct DragEndDetails {
  QPointF velocity;
};
struct TapDownDetails {
  QPointF globalPosition, localPosition;
  PointerKind kind;
};
struct PanStartDetails {
  QPointF globalPosition, localPosition;
  std::optional<PointerKind> kind;  // the pan's start carries none
};
struct ScaleUpdateDetails {
  int pointerCount = 0;
  QPointF focalPoint, localFocalPoint, focalPointDelta;
  double scale = 1.0;
};
struct ScaleEndDetails {
  QPointF velocity;
  int pointerCount = 0;
};

struct TapUpDetails {
  QPointF globalPosition, localPosition;
  PointerKind kind;
};
struct LongPressMoveUpdateDetails {
  QPointF globalPosition, localPosition;
};

// Follows one primary pointer from its down: a move beyond the slop (before
// or, when given, after acceptance) rejects it, and an optional deadline
// runs from the down. Further pointers are tracked and join their arenas
// but play no part.
class PrimaryPointerGestureRecognizer : public Recognizer {
 public:
  ~PrimaryPointerGestureRecognizer() override;
  void addAllowedPointer(const TouchPoint& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  enum class State { ready, possible, defunct };
  State state() const { return _state; }

 protected:
  PrimaryPointerGestureRecognizer(GestureContext& context, std::optional<int64_t> deadlineMs, double preAcceptSlop,
                                  std::optional<double> postAcceptSlop);
  virtual void handlePrimaryPointer(const TouchPoint& event) = 0;
  virtual void didExceedDeadline() {}
  // Settles every arena this recogniser is in, or one pointer's.
  virtual void resolve(bool accepted);
  void resolvePointer(int pointer, bool accepted);
  void stopTrackingPointer(int pointer);
  std::optional<int> primaryPointer() const { return _primaryPointer; }

 private:
  void handleEvent(const TouchPoint& event);
  std::optional<int64_t> _deadlineMs;
  double _preAcceptSlop;
  std::optional<double> _postAcceptSlop;
  State _state = State::ready;
  std::optional<int> _primaryPointer;
  QPointF _initialPosition;
  bool _gestureAccepted = false;
  std::map<int, GestureArena::Entry> _entries;  // until resolved
  std::set<int> _tracked;                        // until lifted
  ScopedTimer _deadline{_ctx.scheduler};
};

// A tap of one pointer: down after 100 ms of rest or on winning the arena,
// then up and tap once the arena is won and the pointer lifted; a move
// beyond 18 pixels or another button cancels it.
class TapGestureRecognizer final : public PrimaryPointerGestureRecognizer {
 public:
  static constexpr int64_t kPressTimeoutMs = 100;
  static constexpr double kSlop = 18;
  explicit TapGestureRecognizer(GestureContext& context)
      : PrimaryPointerGestureRecognizer(context, kPressTimeoutMs, kSlop, kSlop) {}

  std::function<void(const TapDownDetails&)> onTapDown;
  std::function<void(const TapUpDetails&)> onTapUp;
  std::function<void()> onTap;
  std::function<void()> onTapCancel;

  bool isPointerAllowed(const TouchPoint& down) const override;
  void addAllowedPointer(const TouchPoint& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  void handlePrimaryPointer(const TouchPoint& event) override;
  void didExceedDeadline() override { checkDown(); }
  void resolve(bool accepted) override;
  void checkDown();
  void checkUp();
  void checkCancel();
  void reset();
  std::optional<TouchPoint> _down, _up;
  bool _sentTapDown = false, _wonArenaForPrimaryPointer = false;
};

// Two taps: the second touch within 300 ms of the first lift, within 100
// pixels of the first touch and at least 40 ms after it went down; neither
// moving beyond 18 pixels. The second tap's down is reported at once.
class DoubleTapGestureRecognizer final : public Recognizer {
 public:
  static constexpr int64_t kWindowMs = 300;
  static constexpr double kSecondTapDistance = 100, kSlop = 18;
  using Recognizer::Recognizer;
  ~DoubleTapGestureRecognizer() override;

  std::function<void(const TapDownDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;
  std::function<void()> onDoubleTapCancel;

  bool isPointerAllowed(const TouchPoint& down) const override;
  void addAllowedPointer(const TouchPoint& down) override;
  void rejectGesture(int pointer) override;
  void dispose() { reset(); }

 private:
  void trackTap(const TouchPoint& down);
  void handleEvent(const TouchPoint& event);
  void registerFirstTap(std::shared_ptr<TapTracker> tracker);
  void registerSecondTap(std::shared_ptr<TapTracker> tracker);
  void reject(std::shared_ptr<TapTracker> tracker);
  void reset();
  void clearTrackers();

  ScopedTimer _doubleTapTimer{_ctx.scheduler};
  std::shared_ptr<TapTracker> _firstTap;
  std::map<int, std::shared_ptr<TapTracker>> _trackers;
};

// A pointer that rests 500 ms within 18 pixels: the down is reported at
// once, then the press, moves and the lift; lifted or moved sooner, it is
// cancelled. Winning the arena early changes nothing: only the time does.
class LongPressGestureRecognizer final : public PrimaryPointerGestureRecognizer {
 public:
  static constexpr int64_t kDefaultHoldMs = 500;
  static constexpr double kSlop = 18;
  explicit LongPressGestureRecognizer(GestureContext& context, int64_t holdMs = kDefaultHoldMs)
      : PrimaryPointerGestureRecognizer(context, holdMs, kSlop, std::nullopt) {}

  std::function<void(const TapDownDetails&)> onLongPressDown;
  std::function<void()> onLongPress;
  std::function<void(const LongPressMoveUpdateDetails&)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;
  std::function<void()> onLongPressCancel;

  bool isPointerAllowed(const TouchPoint& down) const override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;

 private:
  void handlePrimaryPointer(const TouchPoint& event) override;
  void didExceedDeadline() override;
  void reset();
  bool _accepted = false, _sentDown = false;
  int _initialButtons = 0;
};

// Tap, then within 300 ms of the lift touch again near the first touch and
// hold or move: a drag that starts on the second touch.
class HoldTapMoveGestureRecognizer final : public Recognizer {
 public:
  static constexpr int64_t kWindowMs = 300;
  static constexpr double kSecondTapDistance = 100, kSlop = 18;
  using Recognizer::Recognizer;
  ~HoldTapMoveGestureRecognizer() override;

  std::function<void(const DragStartDetails&)> onHoldDragStart;
  std::function<void(const DragUpdateDetails&)> onHoldDragUpdate;
  std::function<void(const DragEndDetails&)> onHoldDragEnd;

  bool isPointerAllowed(const TouchPoint& down) const override;
  void addAllowedPointer(const TouchPoint& down) override;
  void rejectGesture(int pointer) override;
  void dispose() { reset(); }
  bool started() const { return _started; }

 private:
  void trackTap(const TouchPoint& down);
  void handleEvent(const TouchPoint& event);
  void registerFirstTap(std::shared_ptr<TapTracker> tracker);
  void registerSecondTap(std::shared_ptr<TapTracker> tracker);
  void resolve();
  void reject(std::shared_ptr<TapTracker> tracker);
  void reset();
  void rejectEntry(const std::shared_ptr<TapTracker>& tap);

  bool _started = false;
  ScopedTimer _firstTapUpTimer{_ctx.scheduler}, _secondTapDownTimer{_ctx.scheduler};
  std::shared_ptr<TapTracker> _firstTap, _secondTap;
  std::optional<TouchPoint> _firstDownEvent;
  std::map<int, std::shared_ptr<TapTracker>> _trackers;
};

// A tap with two fingers: both lifted within 300 ms of the first touch.
class DoubleFinerTapGestureRecognizer final : public Recognizer {
 public:
  static constexpr int64_t kWindowMs = 300;
  static constexpr double kSlop = 18;
  using Recognizer::Recognizer;
  ~DoubleFinerTapGestureRecognizer() override;

  std::function<void(const TapDownDetails&)> onDoubleFinerTapDown;
  std::function<void(const TapDownDetails&)> onDoubleFinerTap;

  bool isPointerAllowed(const TouchPoint& down) const override;
  void addAllowedPointer(const TouchPoint& down) override;
  void rejectGesture(int pointer) override;
  void dispose() { reset(); }

 private:
  void handleEvent(const TouchPoint& event);
  void timeout();
  void resolve();
  void reset();
  void reject(int pointer);

  ScopedTimer _firstTapDownTimer{_ctx.scheduler};
  std::optional<TouchPoint> _firstDownEvent;
  bool _started = false;
  std::set<int> _upPointers;
  std::map<int, std::shared_ptr<TapTracker>> _trackers;
};

// Follows every finger down once it moved or spread beyond the slop;
// reports an update per move and an end whenever the finger count changes
// or the last finger lifts, the remaining fingers starting afresh.
class ScaleGestureRecognizer : public Recognizer {
 public:
  static constexpr double kPanSlop = 18, kScaleSlop = 18;
  using Recognizer::Recognizer;
  ~ScaleGestureRecognizer() override;

  std::function<void(const ScaleUpdateDetails&)> onUpdate;
  std::function<void(const ScaleEndDetails&)> onEnd;

  bool isPointerAllowed(const TouchPoint& down) const override;
  void addAllowedPointer(const TouchPoint& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

 private:
  struct Finger {
    QPointF global, local;
    GestureArena::Entry entry;
  };
  void handleEvent(const TouchPoint& event);
  void rebase();
  void endIfStarted();
  QPointF focal(bool local) const;
  double span(QPointF focalPoint) const;
  void update(QPointF previousFocal);

  std::map<int, Finger> _fingers;
  bool _accepted = false, _started = false;
  QPointF _initialFocal, _lastFocal;
  double _initialSpan = 0;
  int64_t _lastMoveMs = 0;
  QPointF _velocity;
};

enum class GestureState { none, oneFingerPan, twoFingerScale, threeFingerVerticalDrag };

// One-finger pan, two-finger pinch and three-finger vertical drag.
class CustomTouchGestureRecognizer final : public ScaleGestureRecognizer {
 public:
  static constexpr int64_t kDebounceMs = 200;
  explicit CustomTouchGestureRecognizer(GestureContext& context);

  std::function<void(const PanStartDetails&)> onOneFingerPanStart;
  std::function<void(const DragUpdateDetails&)> onOneFingerPanUpdate;
  std::function<void(const DragEndDetails&)> onOneFingerPanEnd;
  std::function<void()> onOneFingerPanCancel;
  std::function<void(QPointF focalPoint)> onTwoFingerScaleStart;
  std::function<void(const ScaleUpdateDetails&)> onTwoFingerScaleUpdate;
  std::function<void(const ScaleEndDetails&)> onTwoFingerScaleEnd;
  std::function<void(const DragUpdateDetails&)> onThreeFingerVerticalDragUpdate;

  void rejectGesture(int pointer) override;
  GestureState state() const { return _state; }

 private:
  void handleUpdate(const ScaleUpdateDetails& d);
  void handleEnd(const ScaleEndDetails& d);
  void startOneFinger(const ScaleUpdateDetails& d, bool debounced);
  void startTwoFinger(const ScaleUpdateDetails& d, bool debounced);

  GestureState _state = GestureState::none;
  ScopedTimer _debounceTimer{_ctx.scheduler};
};

// Feeds touch point records to a set of recognisers and runs the arena
// around each down and up, as the view's touch region does.
class GestureDispatcher {
 public:
  explicit GestureDispatcher(GestureContext& context) : _ctx(context) {}
  void add(Recognizer& recognizer) { _recognizers.push_back(&recognizer); }
  void dispatch(const TouchPoint& event);

 private:
  GestureContext& _ctx;
  std::vector<Recognizer*> _recognizers;
};

}  // namespace ui::gestures
