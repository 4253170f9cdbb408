#include "models/input_model.h"

#include <algorithm>
#include <cmath>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "base/state_model.h"
#include "base/window_state.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/model.h"

namespace ui {

namespace {

constexpr const char* kUiInputSource = "Input source 2";

// The fixed rows of the legacy name tables; runs of letters, digits,
// function and keypad keys are computed in the lookups below.
constexpr std::pair<uint32_t, std::string_view> kHidNames[] = {
        {0x10082, "VK_SLEEP"},     {0x70028, "VK_ENTER"},     {0x70029, "VK_ESCAPE"},   {0x7002A, "VK_BACK"},
        {0x7002B, "VK_TAB"},       {0x7002C, "VK_SPACE"},     {0x7002D, "VK_MINUS"},    {0x7002E, "VK_PLUS"},
        {0x7002F, "VK_LBRACKET"},  {0x70030, "VK_RBRACKET"},  {0x70033, "VK_SEMICOLON"}, {0x70034, "VK_QUOTE"},
        {0x70036, "VK_COMMA"},     {0x70038, "VK_SLASH"},     {0x70039, "VK_CAPITAL"},  {0x70049, "VK_INSERT"},
        {0x7004A, "VK_HOME"},      {0x7004B, "VK_PRIOR"},     {0x7004C, "VK_DELETE"},   {0x7004D, "VK_END"},
        {0x7004E, "VK_NEXT"},      {0x7004F, "VK_RIGHT"},     {0x70050, "VK_LEFT"},     {0x70051, "VK_DOWN"},
        {0x70052, "VK_UP"},        {0x70053, "Num Lock"},     {0x70054, "VK_DIVIDE"},   {0x70055, "VK_MULTIPLY"},
        {0x70056, "VK_SUBTRACT"},  {0x70057, "VK_ADD"},       {0x70058, "VK_ENTER"},    {0x70062, "VK_NUMPAD0"},
        {0x70063, "VK_DECIMAL"},   {0x70075, "VK_HELP"},      {0x70077, "VK_SELECT"},   {0x70088, "VK_KANA"},
        {0x7008A, "VK_CONVERT"},   {0x700E0, "VK_CONTROL"},   {0x700E1, "VK_SHIFT"},    {0x700E2, "VK_MENU"},
        {0x700E3, "Meta"},         {0x700E4, "RControl"},     {0x700E5, "RShift"},      {0x700E6, "RAlt"},
        {0x700E7, "RWin"},         {0xC00B1, "VK_PAUSE"},     {0xC00CD, "VK_PAUSE"},    {0xC019E, "LOCK_SCREEN"},
        {0xC0208, "VK_PRINT"}};

constexpr std::pair<uint64_t, std::string_view> kLogicalNames[] = {
        {0x20, "VK_SPACE"},          {0x22, "VK_QUOTE"},          {0x2C, "VK_COMMA"},         {0x2D, "VK_MINUS"},
        {0x2F, "VK_SLASH"},          {0x3B, "VK_SEMICOLON"},      {0x3D, "VK_PLUS"},          {0x5B, "VK_LBRACKET"},
        {0x5C, "VK_BACKSLASH"},      {0x5D, "VK_RBRACKET"},       {0x100000008, "VK_BACK"},   {0x100000009, "VK_TAB"},
        {0x10000000D, "VK_ENTER"},   {0x10000001B, "VK_ESCAPE"},  {0x10000007F, "VK_DELETE"}, {0x100000104, "VK_CAPITAL"},
        {0x100000301, "VK_DOWN"},    {0x100000302, "VK_LEFT"},    {0x100000303, "VK_RIGHT"},  {0x100000304, "VK_UP"},
        {0x100000305, "VK_END"},     {0x100000306, "VK_HOME"},    {0x100000307, "VK_NEXT"},   {0x100000308, "VK_PRIOR"},
        {0x100000401, "VK_CLEAR"},   {0x100000407, "VK_INSERT"},  {0x100000504, "VK_CANCEL"}, {0x100000506, "VK_EXECUTE"},
        {0x100000508, "VK_HELP"},    {0x100000509, "VK_PAUSE"},   {0x10000050C, "VK_SELECT"}, {0x100000608, "VK_PRINT"},
        {0x100000705, "VK_CONVERT"}, {0x100000706, "VK_FINAL"},   {0x100000711, "VK_HANGUL"}, {0x100000712, "VK_HANJA"},
        {0x100000713, "VK_JUNJA"},   {0x100000718, "VK_KANA"},    {0x100000719, "VK_KANJI"},  {0x100000D2B, "Apps"},
        {0x200000002, "VK_SLEEP"},   {0x200000100, "VK_CONTROL"}, {0x200000101, "RControl"},  {0x200000102, "VK_SHIFT"},
        {0x200000103, "RShift"},     {0x200000104, "VK_MENU"},    {0x200000105, "RAlt"},      {0x2000001F0, "VK_CONTROL"},
        {0x2000001F2, "VK_SHIFT"},   {0x2000001F4, "VK_MENU"},    {0x2000001F6, "Meta"},      {0x20000022A, "VK_MULTIPLY"},
        {0x20000022B, "VK_ADD"},     {0x20000022D, "VK_SUBTRACT"}, {0x20000022E, "VK_DECIMAL"}, {0x20000022F, "VK_DIVIDE"}};

template <class Key, size_t N>
std::optional<std::string> findName(const std::pair<Key, std::string_view> (&rows)[N], Key key) {
  for (const auto& [k, v] : rows)
    if (k == key) return std::string(v);
  return std::nullopt;
}

// "VK_" and the run's character or number, when key lies in [first, first + count).
std::optional<std::string> inRun(uint64_t key, uint64_t first, uint64_t count, std::string_view prefix, char start) {
  if (key < first || key >= first + count) return std::nullopt;
  return std::string(prefix) + char(start + (key - first));
}
std::optional<std::string> inNumberRun(uint64_t key, uint64_t first, uint64_t count, std::string_view prefix, int start) {
  if (key < first || key >= first + count) return std::nullopt;
  return std::string(prefix) + std::to_string(start + static_cast<int>(key - first));
}

bridge::KelvoranImpl& bridgeOf(const FFI& ffi) { return ffi.engine().platformFFI().ffiBind(); }

}  // namespace

std::optional<std::string> legacyNameOfHid(uint32_t usage) {
  if (auto n = inRun(usage, 0x70004, 26, "VK_", 'A')) return n;
  if (auto n = inRun(usage, 0x7001E, 9, "VK_", '1')) return n;
  if (usage == 0x70027) return "VK_0";
  if (auto n = inNumberRun(usage, 0x7003A, 12, "VK_F", 1)) return n;
  if (auto n = inNumberRun(usage, 0x70059, 9, "VK_NUMPAD", 1)) return n;
  return findName(kHidNames, usage);
}

std::optional<std::string> legacyNameOfLogical(uint64_t key) {
  if (auto n = inRun(key, 0x61, 26, "VK_", 'A')) return n;
  if (auto n = inRun(key, 0x30, 10, "VK_", '0')) return n;
  if (auto n = inNumberRun(key, 0x100000801, 12, "VK_F", 1)) return n;
  if (auto n = inNumberRun(key, 0x200000230, 10, "VK_NUMPAD", 0)) return n;
  return findName(kLogicalNames, key);
}

std::optional<ReleaseSlot> releaseSlotOf(uint64_t key) {
  using namespace logical_key;
  switch (key) {
    case shiftLeft: return ReleaseSlot::leftShift;
    case shiftRight: return ReleaseSlot::rightShift;
    case controlLeft: return ReleaseSlot::leftCtrl;
    case controlRight: return ReleaseSlot::rightCtrl;
    case altLeft: return ReleaseSlot::leftAlt;
    case altRight: return ReleaseSlot::rightAlt;
    case metaLeft: return ReleaseSlot::leftCommand;
    case metaRight: return ReleaseSlot::rightCommand;
    case superKey: return ReleaseSlot::superKey;
    default: return std::nullopt;
  }
}

namespace {

// The flag a modifier key holds.
bool* flagOf(InputModel& m, ReleaseSlot slot) {
  switch (slot) {
    case ReleaseSlot::leftShift:
    case ReleaseSlot::rightShift: return &m.shift;
    case ReleaseSlot::leftCtrl:
    case ReleaseSlot::rightCtrl: return &m.ctrl;
    case ReleaseSlot::leftAlt:
    case ReleaseSlot::rightAlt: return &m.alt;
    default: return &m.command;
  }
}

}  // namespace

void ToReleaseKeys::release(const std::function<void(const KeyEventRecord&)>& handler) const {
  const auto held = _slots;  // the handler empties the slots it handles
  for (const auto& up : held)
    if (up) handler(*up);
}

std::optional<ReleaseSlot> ToReleaseRawKeys::slotFor(uint64_t key, const RawKeyEventRecord& event) const {
  using namespace logical_key;
  const auto& d = event.data;
  // Only the first family reported held is looked at.
  if (d.alt) return key == altLeft ? std::optional(ReleaseSlot::leftAlt)
                    : key == altRight ? std::optional(ReleaseSlot::rightAlt) : std::nullopt;
  if (d.ctrl) return key == controlLeft ? std::optional(ReleaseSlot::leftCtrl)
                     : key == controlRight ? std::optional(ReleaseSlot::rightCtrl) : std::nullopt;
  if (d.shift) return key == shiftLeft ? std::optional(ReleaseSlot::leftShift)
                      : key == shiftRight ? std::optional(ReleaseSlot::rightShift) : std::nullopt;
  if (d.meta) {
    if (key == metaLeft) return ReleaseSlot::leftCommand;
    if (key == metaRight) return ReleaseSlot::rightCommand;
    if (key == superKey) return ReleaseSlot::superKey;
  }
  return std::nullopt;
}

void ToReleaseRawKeys::updateKeyDown(uint64_t key, const RawKeyEventRecord& event) {
  if (auto slot = slotFor(key, event)) _slots[static_cast<size_t>(*slot)] = event;
}

void ToReleaseRawKeys::updateKeyUp(uint64_t key, const RawKeyEventRecord& event) {
  if (auto slot = slotFor(key, event)) _slots[static_cast<size_t>(*slot)].reset();
}

void ToReleaseRawKeys::release(const std::function<void(const RawKeyEventRecord&)>& handler) const {
  const auto held = _slots;
  for (const auto& down : held)
    if (down) handler(RawKeyEventRecord{.down = false, .repeat = false, .character = down->character, .data = down->data});
}

InputModel::InputModel(std::weak_ptr<FFI> parent) : _parent(std::move(parent)) { createRelativeMouseModel(); }
InputModel::~InputModel() {
  *_alive = false;
  relativeMouseMode.unlisten(_relativeModeWatcher);
}

bool InputModel::isViewOnly(const FFI& ffi) const { return ffi.ffiModel->viewOnly; }
bool InputModel::isCameraView(const FFI& ffi) const { return ffi.connType == ConnType::viewCamera; }
bool InputModel::inputBlocked(const FFI& ffi) const { return ffi.ffiModel->viewOnly && !ffi.ffiModel->showMyCursor; }
bool InputModel::keyboardPerm(const FFI& ffi) const { return ffi.ffiModel->keyboard(); }
bool InputModel::uiDeliversKeys(const FFI& ffi) const {
  auto& engine = ffi.engine();
  return engine.hasUi() && engine.ui().state().getInputSource() == kUiInputSource;
}

int InputModel::buildLockModes() const {
  return (_locks.capsLock ? 2 : 0) | (_locks.numLock ? 4 : 0) | (_locks.scrollLock ? 8 : 0);
}

// ---- keyboard -------------------------------------------------------------

bool InputModel::handleKeyEvent(const KeyEventRecord& event) {
  auto ffi = session();
  if (!ffi || localUiShortcuts().tryDispatch(event)) return true;
  const int usbHid = static_cast<int>(event.physicalKey & 0xFFFF);
  // The release of a key the peer holds goes out whatever gates the keys
  // now (the session turned view-only, the core took the keyboard).
  const bool releasesHeld = event.kind == KeyKind::up && peerHoldsKey(usbHid);
  if (isViewOnly(*ffi)) {
    _tryDispatchUiShortcut(event);
    if (releasesHeld) sendHeldKeyUp(event);
    return true;
  }
  if (isCameraView(*ffi) || !uiDeliversKeys(*ffi)) {
    if (releasesHeld) sendHeldKeyUp(event);
    return true;
  }
  if (relativeMouse && relativeMouse->handleKeyEvent(event, alt, command, ctrl)) return true;
  _syncUiShortcutModifiersAfterViewOnly(event.physicalKey);
  if (event.kind == KeyKind::up) handleKeyUpEventModifiers(event);
  else if (event.kind == KeyKind::down) handleKeyDownEventModifiers(event);
  _restoreUiShortcutModifiers(event);
  // Only a key that went down on the peer repeats or comes up there: one
  // pressed before the view had the keys (the Escape that closed a dialog
  // over it) is not the peer's.
  if (event.kind != KeyKind::down && !peerHoldsKey(usbHid)) return true;
  newKeyboardMode(event.character, usbHid, event.kind != KeyKind::up);
  return true;
}

void InputModel::sendHeldKeyUp(const KeyEventRecord& event) {
  handleKeyUpEventModifiers(event);
  newKeyboardMode(event.character, static_cast<int>(event.physicalKey & 0xFFFF), false);
}

bool InputModel::peerHoldsKey(int usbHid) const {
  return std::ranges::any_of(_heldUiKeys, [usbHid](const HeldUiKey& k) { return k.usbHid == usbHid; });
}

void InputModel::forgetNamedKey(const std::string& name) { std::erase(_heldNamedKeys, name); }

void InputModel::releasePeerInput() {
  auto ffi = session();
  if (!ffi) return;
  auto& core = bridgeOf(*ffi);
  // The buttons first, while the modifiers they were pressed with still count.
  for (int bit : {1, 2, 4, 8, 16}) {
    if ((pressedButtons & bit) == 0) continue;
    auto up = bridge::MouseMessage::pointer("up", bit, 0, 0);
    core.sessionSendMouse(ffi->sessionId, modify(up).toJson());
    trackSideButton("up", bit);
  }
  pressedButtons = 0;
  const int locks = buildLockModes();
  const auto named = std::exchange(_heldNamedKeys, {});
  for (auto it = named.rbegin(); it != named.rend(); ++it)
    core.sessionInputKey(ffi->sessionId, *it, false, false, false, false, false, false);
  const auto raw = std::exchange(_heldRawKeys, {});
  for (auto it = raw.rbegin(); it != raw.rend(); ++it)
    core.sessionHandleUiRawKeyEvent(ffi->sessionId, it->name, it->platformCode, it->positionCode, locks, false);
  const auto keys = std::exchange(_heldUiKeys, {});
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    core.sessionHandleUiKeyEvent(ffi->sessionId, it->character, it->usbHid, locks, false);
  shift = ctrl = alt = command = false;
  toReleaseKeys.clear();
  toReleaseRawKeys.clear();
}

void InputModel::handleKeyDownEventModifiers(const KeyEventRecord& event) {
  auto slot = releaseSlotOf(event.logicalKey);
  if (!slot) return;
  *flagOf(*this, *slot) = true;
  toReleaseKeys.store(*slot, KeyEventRecord{.kind = KeyKind::up,
                                            .physicalKey = event.physicalKey,
                                            .logicalKey = event.logicalKey,
                                            .character = {},
                                            .timeStamp = event.timeStamp});
}

void InputModel::handleKeyUpEventModifiers(const KeyEventRecord& event) {
  auto slot = releaseSlotOf(event.logicalKey);
  if (!slot) return;
  *flagOf(*this, *slot) = false;
  toReleaseKeys.clear(*slot);
}

bool InputModel::handleRawKeyEvent(const RawKeyEventRecord& event) {
  auto ffi = session();
  if (!ffi || localUiShortcuts().tryDispatchRaw(event)) return true;
  if (isViewOnly(*ffi)) {
    _tryDispatchRawUiShortcut(event, false);
    return true;
  }
  if (isCameraView(*ffi) || !uiDeliversKeys(*ffi)) return true;
  if (relativeMouse && relativeMouse->handleRawKeyEvent(event)) return true;
  _syncUiShortcutModifiersAfterViewOnly(event.data.physicalKey, true);
  const auto& d = event.data;
  if (event.down) {
    if (!event.repeat) {
      if (d.alt && !alt) alt = true;
      else if (d.ctrl && !ctrl) ctrl = true;
      else if (d.shift && !shift) shift = true;
      else if (d.meta && !command) command = true;
    }
    toReleaseRawKeys.updateKeyDown(d.logicalKey, event);
  } else {
    using namespace logical_key;
    switch (d.logicalKey) {
      case altLeft:
      case altRight: alt = false; break;
      case controlLeft:
      case controlRight: ctrl = false; break;
      case shiftLeft:
      case shiftRight: shift = false; break;
      case metaLeft:
      case metaRight:
      case superKey: command = false; break;
      default: break;
    }
    toReleaseRawKeys.updateKeyUp(d.logicalKey, event);
  }
  if (keyboardMode == "map") {
    _restoreRawUiShortcutModifiers(event);
    mapKeyboardModeRaw(event);
  } else {
    if (_tryDispatchRawUiShortcut(event)) return true;
    _restoreRawUiShortcutModifiers(event, false);
    _trackUiShortcutKey(event, event.down && !event.repeat, !event.down);
    legacyKeyboardModeRaw(event);
  }
  return true;
}

void InputModel::mapKeyboardModeRaw(const RawKeyEventRecord& event) {
  const auto& d = event.data;
  int platformCode = -1, positionCode = -1;
  if (d.platform == "macos") {
    platformCode = positionCode = d.keyCode;
  } else if (d.platform == "windows" || d.platform == "linux") {
    platformCode = d.keyCode;
    positionCode = d.scanCode;
  } else if (d.platform == "android") {
    platformCode = d.keyCode;
    positionCode = d.scanCode + 8;
  }
  inputRawKey(event.character, platformCode, positionCode, event.down);
}

void InputModel::legacyKeyboardModeRaw(const RawKeyEventRecord& event) {
  if (event.down && event.repeat) sendRawKey(event, std::nullopt, true);
  else if (event.down) sendRawKey(event, true);
  else sendRawKey(event);
}

void InputModel::sendRawKey(const RawKeyEventRecord& event, std::optional<bool> down, std::optional<bool> press) {
  std::string name;
  if (auto n = legacyNameOfHid(event.data.physicalKey)) name = *n;
  else if (auto l = legacyNameOfLogical(event.data.logicalKey)) name = *l;
  else name = event.data.label;
  inputKey(name, down.value_or(false), press.value_or(false));
}

void InputModel::newKeyboardMode(const std::string& character, int usbHid, bool down) {
  auto ffi = session();
  if (!ffi) return;
  auto held = std::ranges::find(_heldUiKeys, usbHid, &HeldUiKey::usbHid);
  if (down && held == _heldUiKeys.end()) _heldUiKeys.push_back({usbHid, character});
  else if (!down && held != _heldUiKeys.end()) _heldUiKeys.erase(held);
  bridgeOf(*ffi).sessionHandleUiKeyEvent(ffi->sessionId, character, usbHid, buildLockModes(), down);  // not awaited
}

void InputModel::inputRawKey(const std::string& name, int platformCode, int positionCode, bool down) {
  auto ffi = session();
  if (!ffi) return;
  auto held = std::ranges::find_if(_heldRawKeys, [&](const HeldRawKey& k) {
    return k.platformCode == platformCode && k.positionCode == positionCode;
  });
  if (down && held == _heldRawKeys.end()) _heldRawKeys.push_back({name, platformCode, positionCode});
  else if (!down && held != _heldRawKeys.end()) _heldRawKeys.erase(held);
  bridgeOf(*ffi).sessionHandleUiRawKeyEvent(ffi->sessionId, name, platformCode, positionCode, buildLockModes(), down);
}

void InputModel::inputKey(const std::string& name, std::optional<bool> down, std::optional<bool> press) {
  auto ffi = session();
  if (!ffi || !keyboardPerm(*ffi) || isCameraView(*ffi)) return;
  // A press alone is a tap; down and up follow the key on the peer.
  if (down.value_or(false)) {
    if (std::ranges::find(_heldNamedKeys, name) == _heldNamedKeys.end()) _heldNamedKeys.push_back(name);
  } else if (!press.value_or(true)) {
    forgetNamedKey(name);
  }
  bridgeOf(*ffi).sessionInputKey(ffi->sessionId, name, down.value_or(false), press.value_or(true), alt, ctrl, shift,
                             command);
}

// Ends at once and sets the mode when the core answers: a reply that never
// comes (the engine went) leaves no waiting coroutine behind.
QCoro::Task<> InputModel::updateKeyboardMode() {
  auto ffi = session();
  if (!ffi) co_return;
  std::weak_ptr<bool> alive = _alive;
  bridgeOf(*ffi).sessionGetKeyboardMode(ffi->sessionId).then([this, alive](const auto& reply) {
    if (!alive.lock()) return;
    std::string mode = "legacy";
    try {
      if (const auto& v = reply.value(); v && !v->empty()) mode = *v;
    } catch (...) {
    }
    keyboardMode = mode;
  });
}

void InputModel::enterOrLeave(bool enter) {
  toReleaseKeys.release([this](const KeyEventRecord& up) { handleKeyEvent(up); });
  toReleaseRawKeys.release([this](const RawKeyEventRecord& up) { handleRawKeyEvent(up); });
  movedSinceEnter = false;
  pointerInsideImage = enter;
  if (!enter) resetModifiers();
  if (relativeMouse) relativeMouse->onEnterOrLeaveImage(enter);
  waitLastFlingDone();
  auto ffi = session();
  if (!ffi) return;
  // Focus, the pointer's entry and a press all re-enter: the core hears
  // only the changes.
  if (!uiDeliversKeys(*ffi) && enter != enterSent) {
    enterSent = enter;
    bridgeOf(*ffi).sessionEnterOrLeave(ffi->sessionId, enter);
  }
  if (enter) bridgeOf(*ffi).setCurSessionId(ffi->sessionId);
}

void InputModel::resetModifiers() {
  shift = ctrl = alt = command = false;
  if (auto ffi = session(); ffi && ffi->closed && _localUiShortcuts) _localUiShortcuts->clear();
}

void InputModel::exitRelativeMouseModeWithKeyRelease() {
  if (!relativeMouseMode.get()) return;
  if (auto ffi = session())
    for (const char* name : {"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R", "Meta_L", "Meta_R"})
      bridgeOf(*ffi).sessionInputKey(ffi->sessionId, name, false, false, false, false, false, false);
  resetModifiers();
  setRelativeMouseMode(false);
}

void InputModel::tapHidKey(int usage) {
  auto ffi = session();
  if (!ffi) return;
  newKeyboardMode("ui_key", usage, true);
  std::weak_ptr<bool> alive = _alive;
  ffi->engine().scheduler().after(100, [this, alive, usage] {
    if (alive.lock()) newKeyboardMode("ui_key", usage, false);
  });
}

// ---- pointer --------------------------------------------------------------

bool InputModel::useEdgeScroll() const {
  auto ffi = session();
  return ffi && ffi->canvasModel->scrollStyle == ScrollStyle::scrolledge;
}

std::optional<std::string> InputModel::peerPlatform() const {
  auto ffi = session();
  if (!ffi) return std::nullopt;
  return ffi->ffiModel->pi.platform.toStdString();
}

void InputModel::onPointDownImage(const PointerRecord& event) {
  stopFling = true;
  ++_coordsQuery;
  queryOtherWindowCoords = true;
  remoteWindowCoords.clear();
  windowRect.reset();
  auto ffi = session();
  if (!ffi || inputBlocked(*ffi) || isCameraView(*ffi)) return;
  const bool relative = relativeMouseMode.get() && relativeMouse;
  if (relative) relativeMouse->updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
  isPhysicalMouse = event.device == PointerDevice::mouse;
  if (!isPhysicalMouse) return;
  if (relative) relativeMouse->sendRelativeMouseButton(getMouseEvent(event, "mousedown"));
  else handleMouse(getMouseEvent(event, "mousedown"), event.position);
}

void InputModel::onPointUpImage(const PointerRecord& event) {
  queryOtherWindowCoords = false;
  auto ffi = session();
  if (!ffi || inputBlocked(*ffi) || isCameraView(*ffi)) return;
  const bool relative = relativeMouseMode.get() && relativeMouse;
  if (relative) relativeMouse->updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
  if (event.device != PointerDevice::mouse || !isPhysicalMouse) return;
  if (relative) relativeMouse->sendRelativeMouseButton(getMouseEvent(event, "mouseup"));
  else handleMouse(getMouseEvent(event, "mouseup"), event.position);
}

void InputModel::onPointMoveImage(const PointerRecord& event) {
  auto ffi = session();
  if (!ffi || inputBlocked(*ffi) || isCameraView(*ffi) || event.device != PointerDevice::mouse) return;
  if (relativeMouseMode.get() && relativeMouse)
    relativeMouse->updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
  if (queryOtherWindowCoords) {
    // Once per drag, on the next turn: moves meanwhile map into this window.
    queryOtherWindowCoords = false;
    std::weak_ptr<bool> alive = _alive;
    const uint64_t query = _coordsQuery;
    ffi->engine().scheduler().after(0, [this, alive, query] {
      if (!alive.lock() || query != _coordsQuery) return;
      fillRemoteCoordsAndGetCurFrame(remoteWindowCoords, [this, alive, query](std::optional<QRectF> frame) {
        if (alive.lock() && query == _coordsQuery) windowRect = frame;
      });
    });
  }
  if (!isPhysicalMouse) return;
  if (relativeMouse && relativeMouse->handleRelativeMouseMove(event.localPosition)) return;
  handleMouse(getMouseEvent(event, "mousemove"), event.position, useEdgeScroll());
}

void InputModel::onPointHoverImage(const PointerRecord& event) {
  stopFling = true;
  auto ffi = session();
  if (!ffi || inputBlocked(*ffi) || event.device != PointerDevice::mouse) return;
  if (relativeMouseMode.get() && relativeMouse)
    relativeMouse->updatePointerRegionTopLeftGlobal(event.position, event.localPosition);
  isPhysicalMouse = true;
  if (relativeMouse && relativeMouse->handleRelativeMouseMove(event.localPosition)) return;
  handleMouse(getMouseEvent(event, "mousemove"), event.position, useEdgeScroll());
}

void InputModel::onPointerSignalImage(QPointF delta) {
  auto ffi = session();
  if (!ffi || isViewOnly(*ffi) || isCameraView(*ffi)) return;
  bridgeOf(*ffi).sessionSendMouse(ffi->sessionId, bridge::MouseMessage::wheel(delta.x(), delta.y()));
}

MouseEventRecord InputModel::getMouseEvent(const PointerRecord& event, std::string type) {
  const int b = event.buttons, l = lastButtons;
  MouseEventRecord r{.buttons = l, .type = std::move(type)};
  if (r.type == "mousemove") {
    if (b != l) {
      r.buttons = b - l;
      if (r.buttons > 0) {
        r.type = "mousedown";
      } else {
        r.type = "mouseup";
        r.buttons = l - b;
      }
    }
  } else {
    r.buttons = b != 0 ? b : l;
  }
  lastButtons = r.type == "mouseup" && b == l ? 0 : b;
  return r;
}

std::optional<bridge::MouseMessage> InputModel::handleMouse(const MouseEventRecord& record, QPointF position,
                                                            bool edgeScroll, bool moveCanvas, bool onExit) {
  auto message = processEventToPeer(record, position, moveCanvas, edgeScroll, onExit);
  if (!message) return std::nullopt;
  auto ffi = session();
  if (!ffi) return std::nullopt;
  modify(*message);
  bridgeOf(*ffi).sessionSendMouse(ffi->sessionId, message->toJson());  // not awaited
  return message;
}

std::optional<bridge::MouseMessage> InputModel::processEventToPeer(const MouseEventRecord& record, QPointF position,
                                                                   bool moveCanvas, bool edgeScroll, bool onExit) {
  auto ffi = session();
  if (!ffi || isCameraView(*ffi)) return std::nullopt;
  const int b = record.buttons;
  const double x = position.x(), y = std::max(0.0, position.y());
  const bool releasingHeld =
      record.type == "mouseup" && !bridge::mouseButtonName(b).empty() && (b & pressedButtons) != 0;
  if (checkPeerControlProtected(x, y) && !releasingHeld) return std::nullopt;
  std::string type;
  if (record.type == "mousedown") {
    type = "down";
  } else if (record.type == "mouseup") {
    type = "up";
  } else if (record.type == "mousemove") {
    movedSinceEnter = true;
  } else {
    return std::nullopt;
  }
  // A release of no button the peer holds (its press went elsewhere, or
  // was dropped) is not the peer's.
  if (type == "up" && (b & pressedButtons) == 0) return std::nullopt;
  // Where a move from here would put the peer's cursor now: the same local
  // point lies elsewhere on the peer after a display switch or a new scale.
  auto remoteHere = [&] { return handlePointerDevicePos("mouse", false, "", x, y, 0, false, false, false); };
  if (type == "down" && (!movedSinceEnter || (pressedButtons == 0 && (lastMoveSentAt != QPointF(x, y) ||
                                                                      remoteHere() != lastMoveSentRemote)))) {
    // The peer's cursor reaches the spot before the button goes down, also
    // when the last move sent was elsewhere (a press with no hover before
    // it); a second button joining a drag goes down where the drag is.
    lastPointerPos = QPointF(x, y);
    refreshMousePos();
  }
  auto point = handlePointerDevicePos("mouse", type.empty(), type, x, y, b, edgeScroll, moveCanvas, onExit);
  if (!point) return std::nullopt;
  if (releasingHeld) pressedButtons &= ~b;
  auto message = bridge::MouseMessage::pointer(type, b, point->x(), point->y());
  if (type.empty()) {
    lastMoveSentAt = QPointF(x, y);
    lastMoveSentRemote = *point;
  }
  if (type == "down" && !bridge::mouseButtonName(b).empty()) pressedButtons |= b;
  trackSideButton(type, b);
  return message;
}

std::optional<bridge::MouseMessage> InputModel::refreshMousePos() {
  return handleMouse(MouseEventRecord{.buttons = 0, .type = "mousemove"}, lastPointerPos, useEdgeScroll());
}

std::optional<bridge::MouseMessage> InputModel::tryMoveEdgeOnExit(QPointF position) {
  return handleMouse(MouseEventRecord{.buttons = 0, .type = "mousemove"}, position, false, true, true);
}

bool InputModel::isInCurrentWindow(double x, double y) const {
  return windowRect && x >= 0 && x <= windowRect->width() && y >= 0 && y <= windowRect->height();
}

const RemoteWindowCoords* InputModel::findRemoteCoords(double x, double y, const std::vector<RemoteWindowCoords>& list) {
  for (const auto& c : list) {
    const QPointF o = c.relativeOffset;
    if (x >= o.x() && x <= o.x() + c.windowRect.width() && y >= o.y() && y <= o.y() + c.windowRect.height())
      return &c;
  }
  return nullptr;
}

std::optional<QPointF> InputModel::handlePointerDevicePos(std::string_view kind, bool isMove, std::string_view evtType,
                                                          double x, double y, int buttons, bool edgeScroll,
                                                          bool moveCanvas, bool onExit) {
  auto ffi = session();
  if (!ffi) return std::nullopt;
  CanvasModel& model = *ffi->canvasModel;
  CanvasCoords canvas = CanvasCoords::fromCanvasModel(model);
  std::optional<QRectF> rect = ffi->ffiModel->rect;
  if (isMove && !remoteWindowCoords.empty() && windowRect && !isInCurrentWindow(x, y)) {
    if (const auto* other = findRemoteCoords(x, y, remoteWindowCoords)) {
      canvas = other->canvas;
      rect = other->remoteRect;
      isMove = false;
      x -= other->relativeOffset.x();
      y -= other->relativeOffset.y();
    }
  }
  x -= model.leftToEdge();
  y -= model.topToEdge();
  if (isMove) {
    if (edgeScroll) model.edgeScrollMouse(x, y);  // runs on by itself
    else if (moveCanvas) model.moveDesktopMouse(x, y);
    model.updateLocalCursor();
  }
  return mapPointerDevicePos(kind, canvas, rect, evtType, buttons, x, y, onExit);
}

std::optional<QPointF> InputModel::mapPointerDevicePos(std::string_view kind, const CanvasCoords& canvas,
                                                       const std::optional<QRectF>& rect, std::string_view evtType,
                                                       int buttons, double x, double y, bool onExit) const {
  if (!rect) return std::nullopt;
  const double s = canvas.scale;
  const double w = canvas.size.width(), h = canvas.size.height();
  double X, Y;
  if (canvas.scrollStyle == ScrollStyle::scrollauto) {
    X = x - canvas.x;
    Y = y - canvas.y;
  } else {
    const double W = rect->width() * s, H = rect->height() * s;
    X = x + W * canvas.scrollX - (w > W ? (w - W) / 2 : 0);
    Y = y + H * canvas.scrollY - (h > H ? (h - H) / 2 : 0);
  }
  X /= s;
  Y /= s;
  if (s > 0 && s < 1) {
    // The last remote pixel stays reachable at the view's right and bottom edge.
    if (w - x < 3) X += 1 / s - 1;
    if (h - y < 3) Y += 1 / s - 1;
  }
  X += rect->left();
  Y += rect->top();
  if (onExit) {
    const QPointF p = setNearestEdge(*rect, X, Y);
    X = p.x();
    Y = p.y();
  }
  return getPointInRemoteRect(true, peerPlatform(), kind, evtType, *rect, buttons, X, Y);
}

std::optional<QPointF> InputModel::getPointInRemoteRect(bool isLocal, const std::optional<std::string>& peerPlatform,
                                                        std::string_view kind, std::string_view evtType,
                                                        const QRectF& rect, int, double x, double y) {
  const double less = peerPlatform == "Windows" ? 0 : 1;
  const double left = rect.left(), top = rect.top();
  const double right = rect.left() + rect.width() - less, bottom = rect.top() + rect.height() - less;
  if (x >= left - 5 && x < left) x = left;
  else if (x > right && x <= right + 5) x = right;
  if (y >= top - 5 && y < top) y = top;
  else if (y > bottom && y <= bottom + 5) y = bottom;
  const bool xIn = x >= left && x <= right, yIn = y >= top && y <= bottom;
  if (isLocal) {
    if (kind != "mouse" || (xIn && yIn)) return QPointF(x, y);
    // The release of any button outside the display still goes out, on
    // the display's edge: the peer would keep holding it down otherwise.
    if (evtType == "up") return QPointF(std::clamp(x, left, right), std::clamp(y, top, bottom));
    return std::nullopt;
  }
  if (!xIn && !yIn) return std::nullopt;
  return QPointF(std::clamp(x, left, right), std::clamp(y, top, bottom));
}

QPointF InputModel::setNearestEdge(const QRectF& rect, double x, double y) {
  const double left = rect.left(), top = rect.top();
  const double right = rect.left() + rect.width(), bottom = rect.top() + rect.height();
  const double dl = x - left, dr = (right - 1) - x, dt = y - top, db = (bottom - 1) - y;
  if (dr > dl && dl < dt && dl < db) x = left;
  if (dr < dl && dr < dt && dr < db) x = right - 1;
  if (dl > dt && dr > dt && db > dt) y = top;
  if (dl > db && dr > db && db < dt) y = bottom - 1;
  return {x, y};
}

bool InputModel::checkPeerControlProtected(double x, double y) {
  auto ffi = session();
  if (ffi && !(ffi->ffiModel->viewOnly && ffi->ffiModel->showMyCursor)) {
    CursorModel& cursor = *ffi->cursorModel;
    if (cursor.isPeerControlProtected()) {
      lastPointerPos = QPointF(x, y);
      return true;
    }
    if (!cursor.localHasControl()) {
      if (std::abs(x - lastPointerPos.x()) <= 12 && std::abs(y - lastPointerPos.y()) <= 12) {
        lastPointerPos = QPointF(x, y);
        return true;
      }
      cursor.setLocalHasControl(true);
    }
  }
  lastPointerPos = QPointF(x, y);
  return false;
}

bridge::MouseMessage& InputModel::modify(bridge::MouseMessage& message) const { return message.modify(modifiers()); }

void InputModel::updateTrackpadSpeed(std::function<void()> done) {
  auto ffi = session();
  if (!ffi) return;
  std::weak_ptr<bool> alive = _alive;
  // A callback, not a coroutine: a reply that never comes (the engine went)
  // leaves nothing behind.
  bridgeOf(*ffi).sessionGetTrackpadSpeed(ffi->sessionId).then([this, alive, done](const auto& reply) {
    if (!alive.lock()) return;
    int64_t speed = 100;
    try {
      if (const auto& v = reply.value()) speed = *v;
    } catch (...) {
    }
    if (speed < 10 || speed > 1000) speed = 100;
    trackpadSpeed = static_cast<int>(speed);
    trackpadSpeedFactor = trackpadSpeed / 100.0;
    if (done) done();
  });
}

}  // namespace ui
