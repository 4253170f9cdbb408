// The rules of the remote pages that need no window: the keyboard grab as
// a table of (window focus, selected tab, pointer over the image, blocked
// overlay, lifecycle), its focus and lifecycle steps, the full-screen
// recovery generations, and the soft keyboard's difference rule.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "desktop/pages/macos_keyboard_grab.h"
#include "models/soft_keyboard_input.h"

namespace {

using ui::AppLifecycle;

// The page around a grab: what it reads and what the grab did to it.
struct PageState {
  bool windowFocused = true;
  bool selectedTab = true;
  bool blocked = false;
  bool fullscreen = false;
  bool viewFocused = false;
  std::vector<std::string> calls;  // "enter", "leave", "focus", "unfocus"
};

class Grab : public ::testing::Test {
 protected:
  std::unique_ptr<ui::MacOSKeyboardGrab> make(std::optional<AppLifecycle> lifecycle = AppLifecycle::resumed) {
    ui::MacOSKeyboardGrab::Hooks h;
    h.enterOrLeave = [this](bool enter) { page.calls.push_back(enter ? "enter" : "leave"); };
    h.hasFocus = [this] { return page.viewFocused; };
    h.requestFocus = [this] { page.calls.push_back("focus"); };
    h.unfocus = [this] {
      page.calls.push_back("unfocus");
      page.viewFocused = false;
    };
    h.windowFocused = [this] { return page.windowFocused; };
    h.fullscreen = [this] { return page.fullscreen; };
    h.selectedTab = [this] { return page.selectedTab; };
    h.middleBlocked = [this] { return page.blocked; };
    h.inputSource = [](bool) { return QString("Input source 1"); };
    return std::make_unique<ui::MacOSKeyboardGrab>(clock, std::move(h), lifecycle);
  }
  // A frame and the zero-delay timer after it.
  void nextFrame() { clock.advance(0); }

  ui::VirtualScheduler clock;
  PageState page;
};

TEST_F(Grab, IsActiveOnlyWhenEveryConditionHolds) {
  struct Case {
    bool windowFocused, selectedTab, overImage, blocked;
    std::optional<AppLifecycle> lifecycle;
    bool allowInactive;
    bool active;
  } cases[] = {
      {true, true, true, false, AppLifecycle::resumed, false, true},
      {true, true, true, false, std::nullopt, false, true},  // a lifecycle not known yet does not hold it back
      {false, true, true, false, AppLifecycle::resumed, false, false},
      {true, false, true, false, AppLifecycle::resumed, false, false},
      {true, true, false, false, AppLifecycle::resumed, false, false},
      {true, true, true, true, AppLifecycle::resumed, false, false},
      {true, true, true, false, AppLifecycle::inactive, false, false},
      {true, true, true, false, AppLifecycle::inactive, true, true},
      {true, true, true, false, AppLifecycle::hidden, true, true},
      {true, true, true, false, AppLifecycle::paused, false, false},
  };
  for (const auto& c : cases) {
    page = PageState{c.windowFocused, c.selectedTab, c.blocked, false, true, {}};
    auto grab = make(c.lifecycle);
    grab->_cursorOverImage.set(c.overImage);
    grab->syncMacOSKeyboardGrab(c.allowInactive, false);
    const std::string where = "case " + std::to_string(&c - cases);
    EXPECT_EQ(grab->_macOSGrabActive, c.active) << where;
    // Entered exactly when active; a grab not wanted takes the focus away.
    EXPECT_EQ(page.calls, c.active ? std::vector<std::string>{"enter"} : std::vector<std::string>{"unfocus"}) << where;
  }
}

TEST_F(Grab, AWantedGrabAsksForTheFocusAndCompletesWhenItArrives) {
  auto grab = make(AppLifecycle::inactive);
  grab->_cursorOverImage.set(true);
  grab->syncMacOSKeyboardGrab(true, true);
  EXPECT_FALSE(grab->_macOSGrabActive);
  EXPECT_EQ(page.calls, std::vector<std::string>{"focus"});
  EXPECT_TRUE(grab->_focusRequestAllowsInactive);
  page.viewFocused = true;
  grab->onMacOSFocusChange(true);  // the request's inactive allowance carries over
  EXPECT_TRUE(grab->_macOSGrabActive);
  EXPECT_FALSE(grab->_focusRequestAllowsInactive);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"focus", "enter"}));
}

TEST_F(Grab, FocusTakenInsideTheWindowSuspendsUntilThePointerComesBack) {
  auto grab = make();
  page.viewFocused = true;
  grab->_cursorOverImage.set(true);
  grab->syncMacOSKeyboardGrab();
  ASSERT_TRUE(grab->_macOSGrabActive);
  // A dialog's field takes the focus; the window keeps it.
  page.viewFocused = false;
  grab->onMacOSFocusChange(false);
  EXPECT_FALSE(grab->_macOSGrabActive);
  EXPECT_TRUE(grab->_macOSGrabSuspended);
  page.viewFocused = true;
  grab->onMacOSFocusChange(true);
  EXPECT_FALSE(grab->_macOSGrabActive) << "focus alone does not end the suspension";
  // The pointer goes out and in again: enterView clears the suspension.
  grab->_cursorOverImage.set(false);
  grab->syncMacOSKeyboardGrab();
  page.viewFocused = true;
  grab->_cursorOverImage.set(true);
  grab->_macOSGrabSuspended = false;
  grab->syncMacOSKeyboardGrab(true, true);
  EXPECT_TRUE(grab->_macOSGrabActive);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"enter", "leave", "unfocus", "enter"}));

  // A blurred window loses the focus too, but that is no suspension.
  page.windowFocused = false;
  grab->onMacOSFocusChange(false);
  EXPECT_FALSE(grab->_macOSGrabSuspended);
}

TEST_F(Grab, LeavingResumedReleasesAndComingBackReasserts) {
  auto grab = make();
  page.viewFocused = true;
  grab->_cursorOverImage.set(true);
  grab->syncMacOSKeyboardGrab();
  grab->didChangeAppLifecycleState(AppLifecycle::inactive);
  EXPECT_FALSE(grab->_macOSGrabActive);
  grab->didChangeAppLifecycleState(AppLifecycle::inactive);  // the same state again: nothing
  grab->didChangeAppLifecycleState(AppLifecycle::resumed);
  EXPECT_TRUE(grab->_macOSGrabActive);
  grab->didChangeAppLifecycleState(AppLifecycle::hidden);
  grab->didChangeAppLifecycleState(AppLifecycle::resumed);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"enter", "leave", "enter", "leave", "enter"}));
  // Re-asserting while active sends the entry again.
  grab->syncMacOSKeyboardGrab(false, true);
  EXPECT_EQ(page.calls.back(), "enter");
  EXPECT_EQ(page.calls.size(), 6u);
}

TEST_F(Grab, OnlyTheLatestFullScreenRequestRestoresTheGrab) {
  auto grab = make();
  page.viewFocused = true;
  grab->_cursorOverImage.set(true);
  grab->_macOSGrabSuspended = true;  // the space change took the keys
  grab->queueMacOSKeyboardAfterFullScreen();
  grab->queueMacOSKeyboardAfterFullScreen();  // left full screen again before the next frame
  EXPECT_EQ(grab->_fullScreenFocusRecovery.pendingGeneration(), 2);
  nextFrame();
  EXPECT_EQ(page.calls, std::vector<std::string>{"enter"}) << "one restore, for the second request";
  EXPECT_FALSE(grab->_fullScreenFocusRecovery.pendingGeneration());
  EXPECT_FALSE(grab->_macOSGrabSuspended);
  // A restore whose generation was consumed does nothing.
  grab->restoreMacOSKeyboardAfterFullScreen(false, 2);
  EXPECT_EQ(page.calls.size(), 1u);
}

TEST_F(Grab, ACancelledOrPausedRecoveryDoesNothingAndAHiddenOneWaits) {
  auto grab = make();
  page.viewFocused = true;
  grab->_cursorOverImage.set(true);
  grab->_macOSGrabSuspended = true;
  // Cancelled (a minimise) before the frame.
  grab->queueMacOSKeyboardAfterFullScreen();
  grab->_fullScreenFocusRecovery.cancel();
  nextFrame();
  EXPECT_TRUE(page.calls.empty());
  // Queued while paused: dropped at once.
  grab->didChangeAppLifecycleState(AppLifecycle::paused);
  grab->queueMacOSKeyboardAfterFullScreen();
  EXPECT_FALSE(grab->_fullScreenFocusRecovery.pendingGeneration());
  // Pending while the app is hidden: it waits, and runs once the app is back.
  grab->didChangeAppLifecycleState(AppLifecycle::hidden);
  grab->queueMacOSKeyboardAfterFullScreen();
  nextFrame();
  EXPECT_TRUE(grab->_fullScreenFocusRecovery.pendingGeneration()) << "a hidden app keeps the request";
  grab->didChangeAppLifecycleState(AppLifecycle::resumed);
  nextFrame();
  EXPECT_FALSE(grab->_fullScreenFocusRecovery.pendingGeneration());
  EXPECT_FALSE(grab->_macOSGrabSuspended);
  EXPECT_EQ(page.calls.back(), "focus") << "the restored grab asks for the focus it lost";
  // A pending request dropped by a pause.
  grab->queueMacOSKeyboardAfterFullScreen();
  grab->didChangeAppLifecycleState(AppLifecycle::paused);
  EXPECT_FALSE(grab->_fullScreenFocusRecovery.pendingGeneration());
}

TEST_F(Grab, AFocusInFullScreenBringsThePointerBackOverTheImage) {
  auto grab = make();
  page.fullscreen = true;
  page.viewFocused = true;
  grab->queueMacOSKeyboardAfterFullScreen(true);
  nextFrame();
  EXPECT_TRUE(grab->_cursorOverImage.get());
  EXPECT_TRUE(grab->_macOSGrabActive);
  // Without the allowance (a plain full-screen change) the pointer must be there already.
  auto other = make();
  page.calls.clear();
  other->queueMacOSKeyboardAfterFullScreen();
  nextFrame();
  EXPECT_FALSE(other->_cursorOverImage.get());
  EXPECT_FALSE(other->_macOSGrabActive);
}

TEST_F(Grab, ReleasedInputNeverGrabsAgain) {
  auto grab = make();
  page.viewFocused = true;
  grab->_cursorOverImage.set(true);
  grab->syncMacOSKeyboardGrab();
  grab->queueMacOSKeyboardAfterFullScreen();
  grab->releaseMacOSRemoteInput();
  EXPECT_FALSE(grab->_fullScreenFocusRecovery.pendingGeneration());
  EXPECT_EQ(page.calls, (std::vector<std::string>{"enter", "leave", "unfocus"}));
  page.viewFocused = true;
  grab->_macOSGrabSuspended = false;
  grab->syncMacOSKeyboardGrab(true, true);
  EXPECT_FALSE(grab->_macOSGrabActive);
}

TEST(AppLifecycle, FollowsTheHostsApplicationState) {
  EXPECT_EQ(ui::appLifecycleOf(Qt::ApplicationActive), AppLifecycle::resumed);
  EXPECT_EQ(ui::appLifecycleOf(Qt::ApplicationInactive), AppLifecycle::inactive);
  EXPECT_EQ(ui::appLifecycleOf(Qt::ApplicationHidden), AppLifecycle::hidden);
  EXPECT_EQ(ui::appLifecycleOf(Qt::ApplicationSuspended), AppLifecycle::paused);
}

TEST(SoftKeyboard, TurnsFieldChangesIntoKeysAndStrings) {
  const QString armed = ui::SoftKeyboardInput::initText();
  ASSERT_EQ(armed.size(), 1024);
  struct Case {
    QString before, after;
    std::vector<std::string> sent;  // "key X" or "text X"
    bool rearmed;
  } cases[] = {
      {armed, armed + "a", {"key a"}, false},
      {armed, "a", {"key a"}, false},  // the whole field selected, then one letter
      {armed, armed.left(1021), {"key VK_BACK"}, false},  // a three-character selection deleted
      {armed, armed + "hello", {"text hello"}, false},    // pasted
      {armed, armed + "()", {"text ()"}, true},           // "(" closed by the keyboard
      {armed, armed + "[]", {"text []"}, true},
      {armed, armed + QString::fromUtf8("\u201d\u201c"), {"text \u201d\u201c"}, true},
      {armed, armed + QString::fromUtf8("\u3010\u3011"), {"text \u3010\u3011"}, true},
      {armed, armed + "ab", {"text ab"}, false},  // a suggestion of two letters
      {armed, "()", {"text ()"}, false},          // over an emptied field: no re-arming
      {armed, armed + "\n", {"key VK_RETURN"}, false},
      {armed, armed + " ", {"key VK_SPACE"}, false},
      {armed, armed, {}, false},
      {"abc", "abd", {}, false},  // same length
  };
  for (const auto& c : cases) {
    std::vector<std::string> sent;
    bool rearmed = false;
    ui::SoftKeyboardInput input({[&](const std::string& k) { sent.push_back("key " + k); },
                                 [&](const QString& t) { sent.push_back("text " + t.toStdString()); },
                                 [] { return true; }, [&] { rearmed = true; }});
    if (c.before != armed) input.handleSoftKeyboardInput(c.before);
    sent.clear();
    input.handleSoftKeyboardInput(c.after);
    const std::string where = "case " + std::to_string(&c - cases);
    EXPECT_EQ(sent, c.sent) << where;
    EXPECT_EQ(rearmed, c.rearmed) << where;
    EXPECT_EQ(input.lastText(), c.after) << where;
  }
}

TEST(SoftKeyboard, SendsNothingWhileKeyboardInputIsOff) {
  std::vector<std::string> sent;
  bool enabled = false;
  ui::SoftKeyboardInput input({[&](const std::string& k) { sent.push_back(k); },
                               [&](const QString& t) { sent.push_back(t.toStdString()); }, [&] { return enabled; }, {}});
  input.handleSoftKeyboardInput(ui::SoftKeyboardInput::initText() + "x");
  input.inputChar("y");
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(input.lastText(), ui::SoftKeyboardInput::initText()) << "an ignored change is not remembered";
  enabled = true;
  input.handleSoftKeyboardInput(ui::SoftKeyboardInput::initText() + "x");
  EXPECT_EQ(sent, std::vector<std::string>{"x"});
}

}  // namespace
