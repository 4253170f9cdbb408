// LocalUiShortcutDispatcher: decides, for the keys that never reach the
// core's own matcher (a view-only session's keys, the raw keys of the
// legacy and translate modes), when a bound combination fires. It keeps the
// keys that fired so their repeats and key-ups stay local, runs the actions
// that belong to the key's release on the release, releases forwarded keys
// and modifiers on the peer before an action that changes the input, and
// hands out the modifiers to press again afterwards.
//
// The fired keys and the pending key-up actions are shared by every
// dispatcher of the window (LocalUiShortcutShared), so a key that fired in
// one tab has its key-up consumed in whichever tab receives it.
// Runs on the session window's UI thread.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QString>
#include <qcoro/qcorotask.h>

#include "generated_bridge/wait_gone.h"

namespace ui {

struct KeyEventRecord;
struct RawKeyEventRecord;
class LocalUiShortcutDispatcher;

using ShortcutRelease = std::function<QCoro::Task<>()>;

// A release that was started once and that several may wait for. A wait
// ends in WaitGone when the release itself ended so (the window went).
class ShortcutRun {
 public:
  static std::shared_ptr<ShortcutRun> start(const ShortcutRelease& release);
  bool done() const { return _outcome.done(); }

  struct Wait {
    std::shared_ptr<ShortcutRun> run;
    OnceWait<std::exception_ptr> outcome = run->_outcome;
    bool await_ready() const noexcept { return outcome.await_ready(); }
    void await_suspend(std::coroutine_handle<> h) const { outcome.await_suspend(h); }
    void await_resume() const {
      if (const auto& error = outcome.await_resume()) std::rethrow_exception(error);
    }
  };
  static Wait wait(std::shared_ptr<ShortcutRun> run) { return Wait{std::move(run)}; }

 private:
  static QCoro::Task<> drive(OnceWait<std::exception_ptr>::Settle finish, ShortcutRelease release);
  OnceWait<std::exception_ptr> _outcome;
};

struct LocalUiShortcutShared {
  struct KeyUpAction {
    LocalUiShortcutDispatcher* dispatcher;
    std::string action;
  };
  struct ClipboardRelease {
    LocalUiShortcutDispatcher* dispatcher;
    std::shared_ptr<ShortcutRun> run;
  };
  std::set<uint32_t> firedKeys;
  std::map<uint32_t, KeyUpAction> keyUpActions;
  std::map<uint32_t, ClipboardRelease> clipboardModifierReleases;
};

// HID usages 0x700E0 to 0x700E7: left and right Control, Shift, Alt, Meta.
bool isShortcutModifierKey(uint32_t physicalKey);

class LocalUiShortcutDispatcher {
 public:
  using OnAction = std::function<void(const std::string& action)>;
  using Match = std::function<std::optional<std::string>()>;

  LocalUiShortcutDispatcher(std::shared_ptr<LocalUiShortcutShared> shared, OnAction onAction,
                            std::function<void(const QString&)> log = {});
  ~LocalUiShortcutDispatcher();
  LocalUiShortcutDispatcher(const LocalUiShortcutDispatcher&) = delete;
  LocalUiShortcutDispatcher& operator=(const LocalUiShortcutDispatcher&) = delete;

  // True when the event is consumed. Without match only the repeats and
  // key-ups of keys that already fired are taken.
  bool tryDispatch(const KeyEventRecord& event, const Match& match = {}, bool viewOnly = false);
  bool tryDispatchRaw(const RawKeyEventRecord& event, const Match& match = {},
                      const ShortcutRelease& releaseModifiers = {}, bool viewOnly = false);

  void recordForwardedKey(uint32_t physicalKey, bool isDown, ShortcutRelease release);
  std::vector<uint32_t> takeModifiersToRestore(const KeyEventRecord& event, const std::set<uint32_t>& pressed);
  std::vector<uint32_t> takeRawModifiersToRestore(const RawKeyEventRecord& event, const std::set<uint32_t>& pressed);
  bool resumeModifiersAfterViewOnly(uint32_t physicalKey, const std::set<uint32_t>& pressed);
  // Forgets this session's pending actions, restores and releases; the
  // fired keys stay so that their key-ups are still consumed.
  void clear();

  std::vector<uint32_t> modifiersToRestore;  // in the order they were added
  std::map<uint32_t, ShortcutRelease> forwardedKeyReleases;
  bool firedInViewOnly = false;
  int generation = 0;

  // The actions that run on the key's release rather than its press.
  static bool isKeyUpAction(const std::string& action);

 private:
  bool dispatchKey(uint32_t key, bool fresh, const Match* match, const ShortcutRelease* releaseModifiers, bool up,
                   bool viewOnly);
  std::vector<uint32_t> takeRestore(uint32_t key, bool keyDown, const std::set<uint32_t>& pressed);
  QCoro::Task<> trigger(std::optional<std::string> action, std::shared_ptr<ShortcutRun> release);
  void dropSharedEntries();

  std::shared_ptr<LocalUiShortcutShared> _shared;
  OnAction _onAction;
  std::function<void(const QString&)> _log;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace ui
