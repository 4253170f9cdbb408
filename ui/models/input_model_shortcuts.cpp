// The input model's side of local shortcuts: the matcher over the user's
// bindings, the release of held modifiers on the peer when a shortcut
// fires on the legacy raw path (wrapped in a guard key for a Windows peer,
// so that releasing Alt or the Windows key alone opens no menu there), the
// modifiers pressed again when typing goes on, the ordinary keys released
// before an action that changes the input, and the modifier flags re-read
// when a view-only period ends.
#include <utility>

#include "base/engine.h"
#include "base/native_model.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/shortcut_model.h"

namespace ui {

namespace {

namespace hid {
constexpr uint32_t controlLeft = 0x700E0, shiftLeft = 0x700E1, altLeft = 0x700E2, metaLeft = 0x700E3;
constexpr uint32_t controlRight = 0x700E4, shiftRight = 0x700E5, altRight = 0x700E6, metaRight = 0x700E7;
}  // namespace hid

// The modifier keys a fired shortcut releases, in release order.
constexpr std::pair<uint64_t, const char*> kReleasedModifiers[] = {
    {logical_key::controlLeft, "VK_CONTROL"}, {logical_key::controlRight, "RControl"},
    {logical_key::altLeft, "VK_MENU"},        {logical_key::altRight, "RAlt"},
    {logical_key::shiftLeft, "VK_SHIFT"},     {logical_key::shiftRight, "RShift"},
    {logical_key::metaLeft, "Meta"},          {logical_key::metaRight, "RWin"}};

bridge::KelvoranImpl& bridgeOf(const FFI& ffi) { return ffi.engine().platformFFI().ffiBind(); }

bool anyOf(const std::set<uint64_t>& pressed, uint64_t a, uint64_t b) { return pressed.contains(a) || pressed.contains(b); }

// The release of a key that went down on the peer before a shortcut fired.
QCoro::Task<> sendKeyUp(std::weak_ptr<FFI> weak, std::string name) {
  auto ffi = weak.lock();
  if (!ffi) co_return;
  ffi->inputModel->forgetNamedKey(name);
  auto up = bridgeOf(*ffi).sessionInputKey(ffi->sessionId, name, false, false, false, false, false, false);
  ffi.reset();
  co_await up;
}

}  // namespace

std::set<uint32_t> PressedKeys::physicalKeys() const {
  std::set<uint32_t> out;
  for (const auto& [physical, logical] : _keys) out.insert(physical);
  return out;
}

std::set<uint64_t> PressedKeys::logicalKeys() const {
  std::set<uint64_t> out;
  for (const auto& [physical, logical] : _keys) out.insert(logical);
  return out;
}

LocalUiShortcutDispatcher& InputModel::localUiShortcuts() {
  if (_localUiShortcuts) return *_localUiShortcuts;
  std::shared_ptr<LocalUiShortcutShared> shared;
  if (auto ffi = session()) {
    auto& registry = ffi->engine().registry();
    const QString tag = QStringLiteral("local-ui-shortcuts");
    shared = registry.tryFind<LocalUiShortcutShared>(tag);
    if (!shared) shared = registry.put(tag, std::make_shared<LocalUiShortcutShared>());
  } else {
    shared = std::make_shared<LocalUiShortcutShared>();
  }
  std::weak_ptr<FFI> weak = _parent;
  auto onAction = [weak](const std::string& action) {
    auto ffi = weak.lock();
    if (ffi && !ffi->closed) ffi->shortcutModel->onTriggered(QString::fromStdString(action));
  };
  auto log = [weak](const QString& line) {
    if (auto ffi = weak.lock()) ffi->log(line);
  };
  _localUiShortcuts = std::make_unique<LocalUiShortcutDispatcher>(std::move(shared), onAction, log);
  return *_localUiShortcuts;
}

std::optional<std::string> InputModel::_matchUiShortcut(uint32_t physicalKey, bool alt, bool meta, bool ctrl,
                                                        bool shift) {
  auto ffi = session();
  if (!ffi || isCameraView(*ffi)) return std::nullopt;
  auto name = physicalKeyName(physicalKey);
  if (!name) return std::nullopt;
  const auto config = ShortcutModel::config(ffi->engine(), true);
  if (!config.enabled || config.passThrough) return std::nullopt;
  std::vector<std::string> pressed;
  if (meta) pressed.emplace_back("primary");
  if (ctrl) pressed.emplace_back("ctrl");
  if (alt) pressed.emplace_back("alt");
  if (shift) pressed.emplace_back("shift");
  return config.match(*name, pressed);
}

bool InputModel::_tryDispatchUiShortcut(const KeyEventRecord& event) {
  auto ffi = session();
  const bool viewOnly = ffi && isViewOnly(*ffi);
  const PressedKeys& k = keyboardState;
  LocalUiShortcutDispatcher::Match match = [this, &k, key = event.physicalKey] {
    return _matchUiShortcut(key, k.held(hid::altLeft) || k.held(hid::altRight),
                            k.held(hid::metaLeft) || k.held(hid::metaRight),
                            k.held(hid::controlLeft) || k.held(hid::controlRight),
                            k.held(hid::shiftLeft) || k.held(hid::shiftRight));
  };
  return localUiShortcuts().tryDispatch(event, match, viewOnly);
}

bool InputModel::_tryDispatchRawUiShortcut(const RawKeyEventRecord& event, bool releaseModifiers) {
  auto ffi = session();
  const bool viewOnly = ffi && isViewOnly(*ffi);
  const auto& d = event.data;
  LocalUiShortcutDispatcher::Match match = [this, &d] {
    return _matchUiShortcut(d.physicalKey, d.alt, d.meta, d.ctrl, d.shift);
  };
  ShortcutRelease release;
  if (releaseModifiers) release = [this] { return _releaseUiShortcutModifiers(); };
  return localUiShortcuts().tryDispatchRaw(event, match, release, viewOnly);
}

bool InputModel::_needsShortcutMenuGuard(const std::set<uint64_t>& pressed, bool swapped) const {
  using namespace logical_key;
  if (peerPlatform() != "Windows") return false;
  const bool menuHeld = anyOf(pressed, altLeft, altRight) ||
                        (swapped ? anyOf(pressed, controlLeft, controlRight) : anyOf(pressed, metaLeft, metaRight));
  if (!menuHeld) return false;
  const bool blocked = anyOf(pressed, shiftLeft, shiftRight) ||
                       (swapped ? anyOf(pressed, metaLeft, metaRight) : anyOf(pressed, controlLeft, controlRight));
  return !blocked;
}

QCoro::Task<> InputModel::_sendShortcutMenuControl(bool down, std::set<uint64_t> pressed, bool swapped) {
  using namespace logical_key;
  auto ffi = session();
  if (!ffi) co_return;
  auto sent = bridgeOf(*ffi).sessionInputKey(ffi->sessionId, swapped ? "Meta" : "VK_CONTROL", down, false,
                                             down && anyOf(pressed, altLeft, altRight),
                                             down && anyOf(pressed, controlLeft, controlRight), false,
                                             down && anyOf(pressed, metaLeft, metaRight));
  ffi.reset();
  co_await sent;
}

QCoro::Task<> InputModel::_releaseUiShortcutModifiers() {
  auto ffi = session();
  if (!ffi) co_return;
  std::weak_ptr<bool> alive = _alive;
  const std::set<uint64_t> pressed = rawKeyboardState.logicalKeys();
  const bool swapped = peerPlatform() == "Windows" && bridgeOf(*ffi).sessionGetToggleOptionSync(ffi->sessionId, "allow_swap_key");
  const bool guard = _needsShortcutMenuGuard(pressed, swapped);
  ffi.reset();
  if (guard) {
    try {
      co_await _sendShortcutMenuControl(true, pressed, swapped);
    } catch (const std::exception&) {
    }
    if (alive.expired()) co_return;
  }
  std::vector<bridge::BridgeFuture<bridge::Unit>> ups;
  if (auto f = session()) {
    auto& core = bridgeOf(*f);
    for (const auto& [logical, name] : kReleasedModifiers)
      if (pressed.contains(logical)) {
        forgetNamedKey(name);
        ups.push_back(core.sessionInputKey(f->sessionId, name, false, false, false, false, false, false));
      }
  }
  for (auto& up : ups) {
    try {
      co_await up;
    } catch (const std::exception&) {
    }  // the guard goes up whether the releases succeeded or not
    if (alive.expired()) co_return;
  }
  if (guard) co_await _sendShortcutMenuControl(false, pressed, swapped);
}

void InputModel::_restoreUiShortcutModifiers(const KeyEventRecord& event) {
  for (uint32_t key : localUiShortcuts().takeModifiersToRestore(event, keyboardState.physicalKeys()))
    newKeyboardMode("", static_cast<int>(key & 0xFFFF), true);
}

void InputModel::_restoreRawUiShortcutModifiers(const RawKeyEventRecord& event, bool mapMode) {
  const auto keys = localUiShortcuts().takeRawModifiersToRestore(event, rawKeyboardState.physicalKeys());
  if (!mapMode) return;  // the legacy calls carry the modifier flags with every key
  for (uint32_t key : keys) newKeyboardMode("", static_cast<int>(key & 0xFFFF), true);
}

void InputModel::_trackUiShortcutKey(const RawKeyEventRecord& event, bool isDown, bool isUp) {
  if (!isDown && !isUp) return;
  auto ffi = session();
  if (!ffi || (isDown && !keyboardPerm(*ffi))) return;
  std::string name;
  if (auto n = legacyNameOfHid(event.data.physicalKey)) name = *n;
  else if (auto l = legacyNameOfLogical(event.data.logicalKey)) name = *l;
  else name = event.data.label;
  std::weak_ptr<FFI> weak = _parent;
  localUiShortcuts().recordForwardedKey(event.data.physicalKey, isDown, [weak, name] { return sendKeyUp(weak, name); });
}

void InputModel::_syncUiShortcutModifiersAfterViewOnly(uint32_t physicalKey, bool raw) {
  auto ffi = session();
  if (!ffi || !uiDeliversKeys(*ffi)) return;
  const PressedKeys& k = raw ? rawKeyboardState : keyboardState;
  if (!localUiShortcuts().resumeModifiersAfterViewOnly(physicalKey, k.physicalKeys())) return;
  ctrl = k.held(hid::controlLeft) || k.held(hid::controlRight);
  alt = k.held(hid::altLeft) || k.held(hid::altRight);
  shift = k.held(hid::shiftLeft) || k.held(hid::shiftRight);
  command = k.held(hid::metaLeft) || k.held(hid::metaRight);
}

}  // namespace ui
