#include "common/gesture_recognizers.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QLineF>

namespace ui::gestures {

namespace {

double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

}  // namespace

// ---- arena

void GestureArena::Entry::accept() const {
  if (arena) arena->resolve(pointer, member, true);
}

void GestureArena::Entry::reject() const {
  if (arena) arena->resolve(pointer, member, false);
}

GestureArena::Entry GestureArena::add(int pointer, ArenaMember* member) {
  _arenas[pointer].members.push_back(member);
  return {this, pointer, member};
}

void GestureArena::close(int pointer) {
  auto it = _arenas.find(pointer);
  if (it == _arenas.end()) return;
  it->second.open = false;
  resolveByDefault(pointer);
}

void GestureArena::sweep(int pointer) {
  auto it = _arenas.find(pointer);
  if (it == _arenas.end()) return;
  if (it->second.held) {
    it->second.pendingSweep = true;
    return;
  }
  auto members = std::move(it->second.members);
  _arenas.erase(it);
  if (members.empty()) return;
  members.front()->acceptGesture(pointer);
  for (size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer) {
  auto it = _arenas.find(pointer);
  if (it != _arenas.end()) it->second.held = true;
}

void GestureArena::release(int pointer) {
  auto it = _arenas.find(pointer);
  if (it == _arenas.end()) return;
  it->second.held = false;
  if (it->second.pendingSweep) sweep(pointer);
}

void GestureArena::removeMember(ArenaMember* member) {
  for (auto it = _arenas.begin(); it != _arenas.end();) {
    std::erase(it->second.members, member);
    if (it->second.eagerWinner == member) it->second.eagerWinner = nullptr;
    it = it->second.members.empty() ? _arenas.erase(it) : std::next(it);
  }
}

void GestureArena::resolve(int pointer, ArenaMember* member, bool accepted) {
  auto it = _arenas.find(pointer);
  if (it == _arenas.end()) return;
  auto& state = it->second;
  if (std::find(state.members.begin(), state.members.end(), member) == state.members.end()) return;
  if (accepted) {
    if (state.open) {
      if (!state.eagerWinner) state.eagerWinner = member;
      return;
    }
    return resolveInFavourOf(pointer, member);
  }
  std::erase(state.members, member);
  if (state.eagerWinner == member) state.eagerWinner = nullptr;
  member->rejectGesture(pointer);
  if (!state.open) resolveByDefault(pointer);
}

void GestureArena::resolveByDefault(int pointer) {
  auto it = _arenas.find(pointer);
  if (it == _arenas.end()) return;
  auto& state = it->second;
  if (state.members.empty()) {
    _arenas.erase(it);
  } else if (state.eagerWinner) {
    resolveInFavourOf(pointer, state.eagerWinner);
  } else if (state.members.size() == 1) {
    resolveInFavourOf(pointer, state.members.front());
  }
}

void GestureArena::resolveInFavourOf(int pointer, ArenaMember* winner) {
  auto it = _arenas.find(pointer);
  auto members = std::move(it->second.members);
  _arenas.erase(it);
  for (auto* m : members)
    if (m != winner) m->rejectGesture(pointer);
  winner->acceptGesture(pointer);
}

// ---- router

void PointerRouter::add(int pointer, const void* owner, Handler handler) {
  auto& routes = _routes[pointer];
  auto it = std::find_if(routes.begin(), routes.end(), [owner](const auto& r) { return r.first == owner; });
  if (it != routes.end()) {
    it->second = std::move(handler);
  } else {
    routes.emplace_back(owner, std::move(handler));
  }
}

void PointerRouter::remove(int pointer, const void* owner) {
  auto it = _routes.find(pointer);
  if (it == _routes.end()) return;
  std::erase_if(it->second, [owner](const auto& r) { return r.first == owner; });
  if (it->second.empty()) _routes.erase(it);
}

void PointerRouter::route(const TouchPoint& event) const {
  auto it = _routes.find(event.pointer);
  if (it == _routes.end()) return;
  // A handler may add or remove routes: walk a copy, skipping removed ones.
  auto routes = it->second;
  for (auto& [owner, handler] : routes) {
    auto now = _routes.find(event.pointer);
    if (now == _routes.end()) return;
    const auto& live = now->second;
    if (std::any_of(live.begin(), live.end(), [o = owner](const auto& r) { return r.first == o; })) handler(event);
  }
}

// ---- tap tracker

TapTracker::TapTracker(GestureContext& context, const TouchPoint& down, GestureArena::Entry e)
    : pointer(down.pointer), entry(e), initialGlobalPosition(down.global), initialButtons(down.buttons),
      _ctx(context), _minTime(context.scheduler) {
  _minTime.start(40, [this] { _minTimeElapsed = true; });
}

TapTracker::~TapTracker() { stopTracking(); }

void TapTracker::startTracking(const void* owner, PointerRouter::Handler handler) {
  if (_owner) return;
  _owner = owner;
  _ctx.router.add(pointer, owner, std::move(handler));
}

void TapTracker::stopTracking() {
  if (!_owner) return;
  _ctx.router.remove(pointer, _owner);
  _owner = nullptr;
}

bool TapTracker::isWithinGlobalTolerance(const TouchPoint& event, double tolerance) const {
  return distance(event.global, initialGlobalPosition) <= tolerance;
}

// ---- primary pointer

PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(GestureContext& context,
                                                                 std::optional<int64_t> deadlineMs,
                                                                 double preAcceptSlop,
                                                                 std::optional<double> postAcceptSlop)
    : Recognizer(context), _deadlineMs(deadlineMs), _preAcceptSlop(preAcceptSlop), _postAcceptSlop(postAcceptSlop) {}

PrimaryPointerGestureRecognizer::~PrimaryPointerGestureRecognizer() {
  for (int pointer : _tracked) _ctx.router.remove(pointer, this);
  _ctx.arena.removeMember(this);
}

void PrimaryPointerGestureRecognizer::addAllowedPointer(const TouchPoint& down) {
  _tracked.insert(down.pointer);
  _ctx.router.add(down.pointer, this, [this](const TouchPoint& e) { handleEvent(e); });
  _entries[down.pointer] = _ctx.arena.add(down.pointer, this);
  if (_state != State::ready) return;
  _state = State::possible;
  _primaryPointer = down.pointer;
  _initialPosition = down.global;
  _gestureAccepted = false;
  if (_deadlineMs) _deadline.start(*_deadlineMs, [this] { didExceedDeadline(); });
}

void PrimaryPointerGestureRecognizer::handleEvent(const TouchPoint& event) {
  if (_state == State::possible && event.pointer == _primaryPointer) {
    const double moved = distance(event.global, _initialPosition);
    const bool pastPre = !_gestureAccepted && moved > _preAcceptSlop;
    const bool pastPost = _gestureAccepted && _postAcceptSlop && moved > *_postAcceptSlop;
    if (event.phase == TouchPoint::Phase::move && (pastPre || pastPost)) {
      resolve(false);
      stopTrackingPointer(*_primaryPointer);
    } else {
      handlePrimaryPointer(event);
    }
  }
  if (event.phase == TouchPoint::Phase::up || event.phase == TouchPoint::Phase::cancel)
    stopTrackingPointer(event.pointer);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer) {
  if (pointer != _primaryPointer) return;
  _deadline.cancel();
  _gestureAccepted = true;
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer) {
  if (pointer != _primaryPointer || _state != State::possible) return;
  _deadline.cancel();
  _state = State::defunct;
}

void PrimaryPointerGestureRecognizer::resolve(bool accepted) {
  auto entries = std::exchange(_entries, {});
  for (auto& [pointer, entry] : entries) accepted ? entry.accept() : entry.reject();
}

void PrimaryPointerGestureRecognizer::resolvePointer(int pointer, bool accepted) {
  auto node = _entries.extract(pointer);
  if (node.empty()) return;
  accepted ? node.mapped().accept() : node.mapped().reject();
}

void PrimaryPointerGestureRecognizer::stopTrackingPointer(int pointer) {
  if (!_tracked.erase(pointer)) return;
  _ctx.router.remove(pointer, this);
  if (!_tracked.empty()) return;
  // The last pointer is gone: ready for the next gesture.
  _deadline.cancel();
  _state = State::ready;
}

// ---- tap

bool TapGestureRecognizer::isPointerAllowed(const TouchPoint& down) const {
  if (_down) return true;
  return down.buttons == 1 && (onTapDown || onTapUp || onTap || onTapCancel);
}

void TapGestureRecognizer::addAllowedPointer(const TouchPoint& down) {
  if (state() == State::ready) {
    if (_down && _up) reset();
    _down = down;
  }
  if (_down) PrimaryPointerGestureRecognizer::addAllowedPointer(down);
}

void TapGestureRecognizer::handlePrimaryPointer(const TouchPoint& event) {
  switch (event.phase) {
    case TouchPoint::Phase::up:
      _up = event;
      checkUp();
      break;
    case TouchPoint::Phase::cancel:
      resolve(false);
      if (_sentTapDown) checkCancel();
      reset();
      break;
    case TouchPoint::Phase::move:
      if (_down && event.buttons != _down->buttons) {
        resolve(false);
        stopTrackingPointer(event.pointer);
      }
      break;
    case TouchPoint::Phase::down: break;
  }
}

void TapGestureRecognizer::resolve(bool accepted) {
  // Won, then cancelled (slop, buttons): the tap-down already reported
  // is taken back.
  if (_wonArenaForPrimaryPointer && !accepted) {
    checkCancel();
    reset();
  }
  PrimaryPointerGestureRecognizer::resolve(accepted);
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  PrimaryPointerGestureRecognizer::acceptGesture(pointer);
  if (pointer != primaryPointer()) return;
  checkDown();
  _wonArenaForPrimaryPointer = true;
  checkUp();
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (pointer != primaryPointer()) return;
  if (_sentTapDown) checkCancel();
  reset();
}

void TapGestureRecognizer::checkDown() {
  if (_sentTapDown || !_down) return;
  _sentTapDown = true;
  if (onTapDown) onTapDown({_down->global, _down->local, _down->kind});
}

void TapGestureRecognizer::checkUp() {
  if (!_wonArenaForPrimaryPointer || !_up || !_down) return;
  const TapUpDetails up{_up->global, _up->local, _down->kind};
  reset();
  if (onTapUp) onTapUp(up);
  if (onTap) onTap();
}

void TapGestureRecognizer::checkCancel() {
  if (onTapCancel) onTapCancel();
}

void TapGestureRecognizer::reset() {
  _sentTapDown = false;
  _wonArenaForPrimaryPointer = false;
  _up.reset();
  _down.reset();
}

// ---- double tap

DoubleTapGestureRecognizer::~DoubleTapGestureRecognizer() {
  // Trackers drop their routes as they go; the arena forgets us.
  _ctx.arena.removeMember(this);
}

bool DoubleTapGestureRecognizer::isPointerAllowed(const TouchPoint& down) const {
  if (_firstTap) return true;
  return down.buttons == 1 && (onDoubleTapDown || onDoubleTap || onDoubleTapCancel);
}

void DoubleTapGestureRecognizer::addAllowedPointer(const TouchPoint& down) {
  if (_firstTap) {
    if (!_firstTap->isWithinGlobalTolerance(down, kSecondTapDistance)) return;  // too far: not ours
    if (!_firstTap->hasElapsedMinTime() || !_firstTap->hasSameButton(down)) {
      reset();
      return trackTap(down);
    }
    if (onDoubleTapDown) onDoubleTapDown({down.global, down.local, down.kind});
  }
  trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const TouchPoint& down) {
  _doubleTapTimer.cancel();
  auto tracker = std::make_shared<TapTracker>(_ctx, down, _ctx.arena.add(down.pointer, this));
  _trackers[down.pointer] = tracker;
  tracker->startTracking(this, [this](const TouchPoint& e) { handleEvent(e); });
}

void DoubleTapGestureRecognizer::handleEvent(const TouchPoint& event) {
  auto it = _trackers.find(event.pointer);
  if (it == _trackers.end()) return;
  auto tracker = it->second;
  switch (event.phase) {
    case TouchPoint::Phase::up:
      if (!_firstTap) {
        registerFirstTap(tracker);
      } else {
        registerSecondTap(tracker);
      }
      break;
    case TouchPoint::Phase::move:
      if (!tracker->isWithinGlobalTolerance(event, kSlop)) reject(tracker);
      break;
    case TouchPoint::Phase::cancel: reject(tracker); break;
    case TouchPoint::Phase::down: break;
  }
}

void DoubleTapGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> tracker) {
  _doubleTapTimer.start(kWindowMs, [this] { reset(); });
  _ctx.arena.hold(tracker->pointer);
  tracker->stopTracking();
  _trackers.erase(tracker->pointer);
  clearTrackers();
  _firstTap = std::move(tracker);
}

void DoubleTapGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> tracker) {
  auto first = std::exchange(_firstTap, nullptr);
  first->entry.accept();
  tracker->entry.accept();
  tracker->stopTracking();
  _trackers.erase(tracker->pointer);
  _ctx.arena.release(first->pointer);
  reset();
  if (onDoubleTap) onDoubleTap();
}

void DoubleTapGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  _trackers.erase(tracker->pointer);
  tracker->entry.reject();
  tracker->stopTracking();
  if (!_firstTap) return;
  if (tracker == _firstTap) return reset();
  if (onDoubleTapCancel) onDoubleTapCancel();  // the second tap failed
  if (_trackers.empty()) reset();
}

void DoubleTapGestureRecognizer::reset() {
  _doubleTapTimer.cancel();
  if (auto first = std::exchange(_firstTap, nullptr)) {
    if (!_trackers.empty() && onDoubleTapCancel) onDoubleTapCancel();
    reject(first);
    _ctx.arena.release(first->pointer);
  }
  clearTrackers();
}

void DoubleTapGestureRecognizer::clearTrackers() {
  while (!_trackers.empty()) reject(_trackers.begin()->second);
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  auto it = _trackers.find(pointer);
  if (it != _trackers.end()) return reject(it->second);
  if (_firstTap && _firstTap->pointer == pointer) reject(_firstTap);
}

// ---- long press

bool LongPressGestureRecognizer::isPointerAllowed(const TouchPoint& down) const {
  return down.buttons == 1 && (onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp ||
                               onLongPressCancel);
}

void LongPressGestureRecognizer::handlePrimaryPointer(const TouchPoint& event) {
  switch (event.phase) {
    case TouchPoint::Phase::down:
      _initialButtons = event.buttons;
      _sentDown = true;
      if (onLongPressDown) onLongPressDown({event.global, event.local, event.kind});
      break;
    case TouchPoint::Phase::move:
      if (event.buttons != _initialButtons) {
        resolve(false);
        stopTrackingPointer(event.pointer);
      } else if (_accepted && onLongPressMoveUpdate) {
        onLongPressMoveUpdate({event.global, event.local});
      }
      break;
    case TouchPoint::Phase::up:
      if (_accepted) {
        reset();
        if (onLongPressUp) onLongPressUp();
      } else {
        resolve(false);  // lifted too soon
        reset();
      }
      break;
    case TouchPoint::Phase::cancel:
      if (!_accepted) resolve(false);
      reset();
      break;
  }
}

void LongPressGestureRecognizer::didExceedDeadline() {
  resolve(true);
  _accepted = true;
  if (auto pointer = primaryPointer()) PrimaryPointerGestureRecognizer::acceptGesture(*pointer);
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::rejectGesture(int pointer) {
  if (pointer == primaryPointer() && state() == State::possible && _sentDown && !_accepted) {
    _sentDown = false;
    if (onLongPressCancel) onLongPressCancel();
  }
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
}

void LongPressGestureRecognizer::reset() {
  _accepted = false;
  _sentDown = false;
  _initialButtons = 0;
}

// ---- hold, tap, move

HoldTapMoveGestureRecognizer::~HoldTapMoveGestureRecognizer() {
  _ctx.arena.removeMember(this);
}

bool HoldTapMoveGestureRecognizer::isPointerAllowed(const TouchPoint& down) const {
  if (_firstTap) return true;
  return down.buttons == 1 && (onHoldDragStart || onHoldDragUpdate || onHoldDragEnd);
}

void HoldTapMoveGestureRecognizer::addAllowedPointer(const TouchPoint& down) {
  if (_firstTap) {
    if (!_firstTap->isWithinGlobalTolerance(down, kSecondTapDistance)) return;
    if (!_firstTap->hasElapsedMinTime() || !_firstTap->hasSameButton(down)) reset();
  }
  trackTap(down);
}

void HoldTapMoveGestureRecognizer::trackTap(const TouchPoint& down) {
  _firstTapUpTimer.cancel();
  _secondTapDownTimer.cancel();
  auto entry = _ctx.arena.add(down.pointer, this);
  auto tracker = std::make_shared<TapTracker>(_ctx, down, entry);
  _trackers[down.pointer] = tracker;
  _firstDownEvent = down;
  tracker->startTracking(this, [this](const TouchPoint& e) { handleEvent(e); });
}

void HoldTapMoveGestureRecognizer::handleEvent(const TouchPoint& event) {
  auto it = _trackers.find(event.pointer);
  if (it == _trackers.end()) return;
  auto tracker = it->second;
  switch (event.phase) {
    case TouchPoint::Phase::up:
      if (!_firstTap && !_secondTap) {
        registerFirstTap(tracker);
      } else if (!_secondTap) {
        reject(tracker);
      } else if (_secondTap->pointer == event.pointer) {
        if (onHoldDragEnd) onHoldDragEnd({});
        // The finger is gone: nothing more comes on its route.
        _secondTap->stopTracking();
        _trackers.erase(event.pointer);
        _secondTap.reset();
        _started = false;
      }
      break;
    case TouchPoint::Phase::down:
      if (_firstTap && !_secondTap) registerSecondTap(tracker);
      break;
    case TouchPoint::Phase::move:
      if (tracker->isWithinGlobalTolerance(event, kSlop)) break;
      if (_secondTap && _secondTap->pointer == event.pointer) {
        if (!_started) resolve();
        if (onHoldDragUpdate) onHoldDragUpdate({event.global, event.delta, event.local});
      }
      break;
    case TouchPoint::Phase::cancel: reject(tracker); break;
  }
}

void HoldTapMoveGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> tracker) {
  if (!_firstTapUpTimer.active()) _firstTapUpTimer.start(kWindowMs, [this] { reset(); });
  _ctx.arena.hold(tracker->pointer);
  tracker->stopTracking();
  _trackers.erase(tracker->pointer);
  _firstTap = std::move(tracker);
}

void HoldTapMoveGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> tracker) {
  if (_firstTap) {
    _firstTapUpTimer.cancel();
    _firstTap->stopTracking();
    // The first touch's arena stays held: a double tap may still claim it.
    _firstTap.reset();
  }
  if (!_secondTapDownTimer.active()) _secondTapDownTimer.start(kWindowMs, [this] { resolve(); });
  _ctx.arena.hold(tracker->pointer);
  _secondTap = std::move(tracker);
}

void HoldTapMoveGestureRecognizer::resolve() {
  _secondTapDownTimer.cancel();
  if (_firstTap) _firstTap->entry.accept();
  if (_secondTap) _secondTap->entry.accept();
  _started = true;
  if (onHoldDragStart) onHoldDragStart({_firstDownEvent ? _firstDownEvent->kind : PointerKind::touch, QPointF()});
}

void HoldTapMoveGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  try {
    _started = false;
    _trackers.erase(tracker->pointer);
    tracker->entry.reject();
    tracker->stopTracking();
    reset();
  } catch (const std::exception& e) {
    _ctx.debug(std::string("Failed to _reject: ") + e.what());
  }
}

void HoldTapMoveGestureRecognizer::rejectEntry(const std::shared_ptr<TapTracker>& tap) {
  tap->entry.reject();
  _ctx.arena.release(tap->pointer);
}

void HoldTapMoveGestureRecognizer::reset() {
  _started = false;
  _firstTapUpTimer.cancel();
  _secondTapDownTimer.cancel();
  if (auto first = std::exchange(_firstTap, nullptr)) {
    rejectEntry(first);
    if (auto second = std::exchange(_secondTap, nullptr)) rejectEntry(second);
  }
  _secondTap.reset();
  while (!_trackers.empty()) reject(_trackers.begin()->second);
}

void HoldTapMoveGestureRecognizer::rejectGesture(int pointer) {
  auto it = _trackers.find(pointer);
  if (it != _trackers.end()) return reject(it->second);
  if (_firstTap && _firstTap->pointer == pointer) reject(_firstTap);
}

// ---- two-finger tap

DoubleFinerTapGestureRecognizer::~DoubleFinerTapGestureRecognizer() { _ctx.arena.removeMember(this); }

bool DoubleFinerTapGestureRecognizer::isPointerAllowed(const TouchPoint& down) const {
  return down.buttons == 1 && (onDoubleFinerTapDown || onDoubleFinerTap);
}

void DoubleFinerTapGestureRecognizer::addAllowedPointer(const TouchPoint& down) {
  _ctx.debug("addAllowedPointer");
  if (!_started) {
    _started = true;
    _firstDownEvent = down;
    if (!_firstTapDownTimer.active()) _firstTapDownTimer.start(kWindowMs, [this] { timeout(); });
  } else if (onDoubleFinerTapDown) {
    onDoubleFinerTapDown({down.global, down.local, down.kind});
  }
  auto entry = _ctx.arena.add(down.pointer, this);
  auto tracker = std::make_shared<TapTracker>(_ctx, down, entry);
  _trackers[down.pointer] = tracker;
  tracker->startTracking(this, [this](const TouchPoint& e) { handleEvent(e); });
  _ctx.arena.hold(down.pointer);
}

void DoubleFinerTapGestureRecognizer::handleEvent(const TouchPoint& event) {
  auto it = _trackers.find(event.pointer);
  if (it == _trackers.end()) return;
  if (event.phase == TouchPoint::Phase::up) {
    _ctx.debug("PointerUpEvent");
    _upPointers.insert(event.pointer);
  } else if (event.phase == TouchPoint::Phase::cancel ||
             (event.phase == TouchPoint::Phase::move && !it->second->isWithinGlobalTolerance(event, kSlop))) {
    reject(event.pointer);
  }
}

void DoubleFinerTapGestureRecognizer::timeout() {
  _started = false;
  if (_upPointers.size() == 2) {
    resolve();
  } else {
    reset();
  }
  _upPointers.clear();
}

void DoubleFinerTapGestureRecognizer::resolve() {
  if (onDoubleFinerTap) {
    const auto kind = _firstDownEvent ? _firstDownEvent->kind : PointerKind::touch;
    onDoubleFinerTap({_firstDownEvent ? _firstDownEvent->global : QPointF(), QPointF(), kind});
  }
  auto trackers = _trackers;
  for (auto& [pointer, tracker] : trackers) tracker->entry.accept();
  reset();
}

void DoubleFinerTapGestureRecognizer::reset() {
  _firstTapDownTimer.cancel();
  while (!_trackers.empty()) reject(_trackers.begin()->first);
}

void DoubleFinerTapGestureRecognizer::reject(int pointer) {
  auto node = _trackers.extract(pointer);
  if (node.empty()) return;
  node.mapped()->entry.reject();
  node.mapped()->stopTracking();
  // Our hold ends with the tracker, so the pointer's arena can settle.
  _ctx.arena.release(pointer);
}

void DoubleFinerTapGestureRecognizer::rejectGesture(int pointer) { reject(pointer); }

// ---- scale

ScaleGestureRecognizer::~ScaleGestureRecognizer() {
  for (auto& [pointer, finger] : _fingers) _ctx.router.remove(pointer, this);
  _ctx.arena.removeMember(this);
}

bool ScaleGestureRecognizer::isPointerAllowed(const TouchPoint&) const { return true; }

void ScaleGestureRecognizer::addAllowedPointer(const TouchPoint& down) {
  endIfStarted();
  auto entry = _ctx.arena.add(down.pointer, this);
  _fingers[down.pointer] = {down.global, down.local, entry};
  _ctx.router.add(down.pointer, this, [this](const TouchPoint& e) { handleEvent(e); });
  if (_accepted) entry.accept();
  rebase();
}

void ScaleGestureRecognizer::acceptGesture(int) { _accepted = true; }

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  if (!_fingers.contains(pointer)) return;
  endIfStarted();
  _fingers.erase(pointer);
  _ctx.router.remove(pointer, this);
  if (_fingers.empty()) _accepted = false;
  rebase();
}

void ScaleGestureRecognizer::handleEvent(const TouchPoint& event) {
  auto it = _fingers.find(event.pointer);
  if (it == _fingers.end()) return;
  if (event.phase == TouchPoint::Phase::up || event.phase == TouchPoint::Phase::cancel) {
    endIfStarted();
    _fingers.erase(it);
    _ctx.router.remove(event.pointer, this);
    if (_fingers.empty()) _accepted = false;
    rebase();
    return;
  }
  if (event.phase != TouchPoint::Phase::move) return;
  it->second.global = event.global;
  it->second.local = event.local;
  const QPointF previous = _lastFocal;
  const QPointF now = focal(false);
  if (!_accepted) {
    if (distance(now, _initialFocal) <= kPanSlop && std::abs(span(now) - _initialSpan) <= kScaleSlop) {
      _lastFocal = now;  // the first update's delta is its own event's move
      return;
    }
    std::vector<GestureArena::Entry> entries;
    for (auto& [pointer, finger] : _fingers) entries.push_back(finger.entry);
    for (auto& entry : entries) entry.accept();
    // Accepting settles the arena at once; a loss removed our fingers.
    if (!_accepted || _fingers.empty()) return;
  }
  update(previous);
}

void ScaleGestureRecognizer::update(QPointF previousFocal) {
  const QPointF now = focal(false);
  const int64_t t = _ctx.scheduler.nowMs();
  const QPointF delta = now - previousFocal;
  if (_started && t > _lastMoveMs) _velocity = delta * (1000.0 / static_cast<double>(t - _lastMoveMs));
  _lastMoveMs = t;
  _lastFocal = now;
  _started = true;
  const double s = _initialSpan > 0 ? span(now) / _initialSpan : 1.0;
  if (onUpdate) onUpdate({static_cast<int>(_fingers.size()), now, focal(true), delta, s});
}

void ScaleGestureRecognizer::endIfStarted() {
  if (!_started) return;
  _started = false;
  const QPointF velocity = std::exchange(_velocity, QPointF());
  if (onEnd) onEnd({velocity, static_cast<int>(_fingers.size())});
}

void ScaleGestureRecognizer::rebase() {
  _initialFocal = _lastFocal = focal(false);
  _initialSpan = span(_initialFocal);
  _velocity = QPointF();
}

QPointF ScaleGestureRecognizer::focal(bool local) const {
  if (_fingers.empty()) return {};
  QPointF sum;
  for (auto& [pointer, finger] : _fingers) sum += local ? finger.local : finger.global;
  return sum / static_cast<double>(_fingers.size());
}

double ScaleGestureRecognizer::span(QPointF focalPoint) const {
  if (_fingers.size() < 2) return 0;
  double sum = 0;
  for (auto& [pointer, finger] : _fingers) sum += distance(finger.global, focalPoint);
  return sum / static_cast<double>(_fingers.size());
}

// ---- pan, pinch, three-finger drag

CustomTouchGestureRecognizer::CustomTouchGestureRecognizer(GestureContext& context)
    : ScaleGestureRecognizer(context) {
  _ctx.debug("CustomTouchGestureRecognizer init");
  onUpdate = [this](const ScaleUpdateDetails& d) { handleUpdate(d); };
  onEnd = [this](const ScaleEndDetails& d) { handleEnd(d); };
}

void CustomTouchGestureRecognizer::handleUpdate(const ScaleUpdateDetails& d) {
  _debounceTimer.cancel();
  if (d.pointerCount == 1 && _state != GestureState::oneFingerPan) {
    startOneFinger(d, false);
  } else if (d.pointerCount == 2 && _state != GestureState::twoFingerScale) {
    startTwoFinger(d, false);
  } else if (d.pointerCount == 3 && _state != GestureState::threeFingerVerticalDrag) {
    _state = GestureState::threeFingerVerticalDrag;
    _ctx.debug("start threeFingerScale");
  }
  const DragUpdateDetails drag{d.focalPoint, d.focalPointDelta, d.localFocalPoint};
  switch (_state) {
    case GestureState::none: break;
    case GestureState::oneFingerPan:
      if (onOneFingerPanUpdate) onOneFingerPanUpdate(drag);
      break;
    case GestureState::twoFingerScale:
      if (onTwoFingerScaleUpdate) onTwoFingerScaleUpdate(d);
      break;
    case GestureState::threeFingerVerticalDrag:
      if (onThreeFingerVerticalDragUpdate) onThreeFingerVerticalDragUpdate(drag);
      break;
  }
}

void CustomTouchGestureRecognizer::startOneFinger(const ScaleUpdateDetails& d, bool debounced) {
  if (_state != GestureState::none && !debounced) {
    _debounceTimer.start(kDebounceMs, [this, d] { startOneFinger(d, true); });
    return;
  }
  _state = GestureState::oneFingerPan;
  if (onOneFingerPanStart) onOneFingerPanStart({d.focalPoint, d.localFocalPoint, std::nullopt});
  _ctx.debug(debounced ? "debounce start oneFingerPan" : "start oneFingerPan");
}

void CustomTouchGestureRecognizer::startTwoFinger(const ScaleUpdateDetails& d, bool debounced) {
  if (_state == GestureState::threeFingerVerticalDrag && !debounced) {
    _debounceTimer.start(kDebounceMs, [this, d] { startTwoFinger(d, true); });
    return;
  }
  _state = GestureState::twoFingerScale;
  if (onTwoFingerScaleStart) onTwoFingerScaleStart(d.focalPoint);
  _ctx.debug(debounced ? "debounce start twoFingerScale" : "start twoFingerScale");
}

void CustomTouchGestureRecognizer::handleEnd(const ScaleEndDetails& d) {
  _ctx.debug("ScaleGestureRecognizer onEnd");
  _debounceTimer.cancel();
  switch (_state) {
    case GestureState::twoFingerScale:
      _ctx.debug("TwoFingerState.scale onEnd");
      if (onTwoFingerScaleEnd) onTwoFingerScaleEnd(d);
      break;
    case GestureState::oneFingerPan:
      _ctx.debug("OneFingerState.pan onEnd");
      if (onOneFingerPanEnd) onOneFingerPanEnd({d.velocity});
      break;
    case GestureState::threeFingerVerticalDrag: _ctx.debug("ThreeFingerState.vertical onEnd"); break;
    case GestureState::none: break;
  }
  _debounceTimer.start(kDebounceMs, [this] { _state = GestureState::none; });
}

void CustomTouchGestureRecognizer::rejectGesture(int pointer) {
  ScaleGestureRecognizer::rejectGesture(pointer);
  if (_state == GestureState::oneFingerPan && onOneFingerPanCancel) onOneFingerPanCancel();
  _state = GestureState::none;
}

// ---- dispatch

void GestureDispatcher::dispatch(const TouchPoint& event) {
  if (event.phase == TouchPoint::Phase::down)
    for (auto* r : _recognizers) r->addPointer(event);
  _ctx.router.route(event);
  if (event.phase == TouchPoint::Phase::down) {
    _ctx.arena.close(event.pointer);
  } else if (event.phase == TouchPoint::Phase::up || event.phase == TouchPoint::Phase::cancel) {
    _ctx.arena.sweep(event.pointer);
  }
}

}  // namespace ui::gestures
