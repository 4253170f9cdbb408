#include "models/local_ui_shortcuts.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "generated_bridge/wait_gone.h"
#include "models/input_model.h"

namespace ui {

namespace {

// Actions after which the peer must not see keys still held down.
bool changesInput(const std::string& action) {
  static constexpr std::array<std::string_view, 12> kActions = {
      "toggle_view_only", "toggle_show_my_cursor", "keyboard_mode_map", "keyboard_mode_translate",
      "keyboard_mode_legacy", "close_tab", "switch_tab_next", "switch_tab_prev",
      "restart_remote", "switch_sides", "toggle_chat", "send_clipboard_keystrokes"};
  return std::find(kActions.begin(), kActions.end(), action) != kActions.end();
}

}  // namespace

std::shared_ptr<ShortcutRun> ShortcutRun::start(const ShortcutRelease& release) {
  auto run = std::make_shared<ShortcutRun>();
  drive(run->_outcome.settler(), release);  // runs on by itself and settles the waits
  return run;
}

QCoro::Task<> ShortcutRun::drive(OnceWait<std::exception_ptr>::Settle finish, ShortcutRelease release) {
  std::exception_ptr error;
  try {
    co_await release();
  } catch (const WaitGone&) {
    throw;  // the window went: the waits end with it
  } catch (...) {
    error = std::current_exception();
  }
  finish(error);
}

bool isShortcutModifierKey(uint32_t physicalKey) { return physicalKey >= 0x700E0 && physicalKey <= 0x700E7; }

LocalUiShortcutDispatcher::LocalUiShortcutDispatcher(std::shared_ptr<LocalUiShortcutShared> shared, OnAction onAction,
                                                     std::function<void(const QString&)> log)
    : _shared(std::move(shared)), _onAction(std::move(onAction)), _log(std::move(log)) {}

LocalUiShortcutDispatcher::~LocalUiShortcutDispatcher() {
  *_alive = false;
  dropSharedEntries();
}

bool LocalUiShortcutDispatcher::isKeyUpAction(const std::string& action) {
  static constexpr std::array<std::string_view, 7> kActions = {"close_tab",    "switch_tab_next", "switch_tab_prev",
                                                               "restart_remote", "switch_sides",  "toggle_chat",
                                                               "send_clipboard_keystrokes"};
  return std::find(kActions.begin(), kActions.end(), action) != kActions.end();
}

bool LocalUiShortcutDispatcher::tryDispatch(const KeyEventRecord& event, const Match& match, bool viewOnly) {
  return dispatchKey(event.physicalKey, event.kind == KeyKind::down, &match, nullptr, event.kind == KeyKind::up,
                     viewOnly);
}

bool LocalUiShortcutDispatcher::tryDispatchRaw(const RawKeyEventRecord& event, const Match& match,
                                               const ShortcutRelease& releaseModifiers, bool viewOnly) {
  return dispatchKey(event.data.physicalKey, event.down && !event.repeat, &match, &releaseModifiers, !event.down,
                     viewOnly);
}

bool LocalUiShortcutDispatcher::dispatchKey(uint32_t key, bool fresh, const Match* match,
                                            const ShortcutRelease* releaseModifiers, bool up, bool viewOnly) {
  auto& s = *_shared;
  if (up) {
    if (s.firedKeys.erase(key) == 0) return false;
    std::optional<LocalUiShortcutShared::KeyUpAction> pending;
    if (auto it = s.keyUpActions.find(key); it != s.keyUpActions.end()) {
      pending = it->second;
      s.keyUpActions.erase(it);
    }
    std::shared_ptr<ShortcutRun> release;
    if (auto it = s.clipboardModifierReleases.find(key); it != s.clipboardModifierReleases.end()) {
      release = it->second.run;
      s.clipboardModifierReleases.erase(it);
    }
    if (pending) pending->dispatcher->trigger(pending->action, std::move(release));
    return true;  // the release of a key that fired never reaches the peer
  }
  if (s.firedKeys.contains(key)) return true;
  if (!fresh || match == nullptr || !*match) return false;
  auto action = (*match)();
  if (!action) return false;
  s.firedKeys.insert(key);
  if (viewOnly) firedInViewOnly = true;
  const bool onRelease = isKeyUpAction(*action);
  if (onRelease) {
    s.keyUpActions[key] = {this, *action};
  } else {
    s.keyUpActions.erase(key);
  }
  const bool canRelease = releaseModifiers != nullptr && *releaseModifiers;
  if (*action == "send_clipboard_keystrokes" && canRelease) {
    auto run = ShortcutRun::start(*releaseModifiers);
    s.clipboardModifierReleases[key] = {this, run};
    trigger(std::nullopt, std::move(run));
  } else {
    trigger(onRelease ? std::nullopt : action, canRelease ? ShortcutRun::start(*releaseModifiers) : nullptr);
  }
  return true;
}

QCoro::Task<> LocalUiShortcutDispatcher::trigger(std::optional<std::string> action,
                                                 std::shared_ptr<ShortcutRun> release) {
  std::weak_ptr<bool> alive = _alive;
  const int started = generation;
  try {
    if (release) {
      auto wait = ShortcutRun::wait(release);
      co_await wait;  // the modifiers are up on the peer before the action
      if (alive.expired()) co_return;
    }
    if (!action || generation != started) co_return;
    if (changesInput(*action) && !forwardedKeyReleases.empty()) {
      auto releases = std::move(forwardedKeyReleases);
      forwardedKeyReleases.clear();
      std::vector<std::shared_ptr<ShortcutRun>> runs;
      for (auto& [key, fn] : releases) runs.push_back(ShortcutRun::start(fn));
      std::exception_ptr failed;
      for (auto& run : runs) {
        try {
          auto wait = ShortcutRun::wait(run);
          co_await wait;
        } catch (const WaitGone&) {
          throw;  // the window went: nothing more runs
        } catch (...) {
          if (!failed) failed = std::current_exception();
        }
        if (alive.expired()) co_return;
      }
      if (failed) std::rethrow_exception(failed);
    }
    if (generation != started) co_return;
    if (_onAction) _onAction(*action);
  } catch (const std::exception& e) {
    if (!alive.expired() && _log)
      _log(QString("Local shortcut failed for %1: %2\n").arg(QString::fromStdString(action.value_or("none")), e.what()));
  }
}

void LocalUiShortcutDispatcher::recordForwardedKey(uint32_t key, bool isDown, ShortcutRelease release) {
  if (isShortcutModifierKey(key)) return;
  if (isDown) {
    forwardedKeyReleases.emplace(key, std::move(release));  // the first release of a held key stays
  } else {
    forwardedKeyReleases.erase(key);
  }
}

std::vector<uint32_t> LocalUiShortcutDispatcher::takeRestore(uint32_t key, bool keyDown,
                                                             const std::set<uint32_t>& pressed) {
  std::erase_if(modifiersToRestore, [&](uint32_t k) { return !pressed.contains(k); });
  if (!keyDown || isShortcutModifierKey(key)) return {};
  auto out = std::move(modifiersToRestore);
  modifiersToRestore.clear();
  return out;
}

std::vector<uint32_t> LocalUiShortcutDispatcher::takeModifiersToRestore(const KeyEventRecord& event,
                                                                        const std::set<uint32_t>& pressed) {
  return takeRestore(event.physicalKey, event.kind != KeyKind::up, pressed);
}

std::vector<uint32_t> LocalUiShortcutDispatcher::takeRawModifiersToRestore(const RawKeyEventRecord& event,
                                                                           const std::set<uint32_t>& pressed) {
  return takeRestore(event.data.physicalKey, event.down, pressed);
}

bool LocalUiShortcutDispatcher::resumeModifiersAfterViewOnly(uint32_t key, const std::set<uint32_t>& pressed) {
  if (!firedInViewOnly) return false;
  firedInViewOnly = false;
  for (uint32_t k : pressed)
    if (isShortcutModifierKey(k) && k != key &&
        std::find(modifiersToRestore.begin(), modifiersToRestore.end(), k) == modifiersToRestore.end())
      modifiersToRestore.push_back(k);
  return true;
}

void LocalUiShortcutDispatcher::dropSharedEntries() {
  std::erase_if(_shared->keyUpActions, [this](const auto& e) { return e.second.dispatcher == this; });
  std::erase_if(_shared->clipboardModifierReleases, [this](const auto& e) { return e.second.dispatcher == this; });
}

void LocalUiShortcutDispatcher::clear() {
  dropSharedEntries();
  modifiersToRestore.clear();
  forwardedKeyReleases.clear();
  firedInViewOnly = false;
  ++generation;
}

}  // namespace ui
