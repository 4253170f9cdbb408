// The toolbar's Control menu against the stand-in core: its entries by the
// kind of peer as a table, the shortcut ids bound and unbound with them,
// each entry's call reaching the core's journal, the screenshot refused
// while all displays are shown, the opened menu on the offscreen platform,
// and the Wayland keyboard consent (asked once per session, remembered per
// peer, reset from the menu).
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/page_globals.h"
#include "common/session_page_state.h"
#include "common/widgets/dialog.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/login.h"
#include "common/widgets/session_dialogs.h"
#include "common/widgets/toolbar.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tabbar_widget.h"
#include "desktop/widgets/toolbar_control_menu.h"
#include "host.h"
#include "main.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/shortcut_model.h"
#include "models/toolbar_state.h"
#include "models/user_model.h"
#include "option_stores.h"
#include "session_window_fixture.h"
#include "stand_in_core.h"
#include "support/api_server.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using Json = nlohmann::ordered_json;

// Takes the addresses a dialog opens instead of the desktop.
class LinkCatcher : public QObject {
  Q_OBJECT
 public:
  // Addresses in the order they were opened. WhyThisHappensOpensTheExplanation expects exactly one
  // after a single click.
  QStringList urls;
 public Q_SLOTS:
  // QDesktopServices finds this slot by name, from the text "open" given to setUrlHandler, and
  // passes a QUrl. Renaming it or changing its argument breaks the lookup at run time, not at
  // compile time.
  void open(const QUrl& url) { urls << url.toString(); }
};

namespace {

// Tests the entries mostly without a menu widget: a test changes the session's state, has
// ui::toolbarControls build the list from it, runs an entry's onPressed and reads the core's
// journal for the resulting call. The journal grows through a test, so counts are running totals,
// not counts per step.
class ControlMenu : public session_fixture::StandInSession {
 public:
  ControlMenu() : StandInSession(true) {}
  void scriptCore() override { core::scriptSync("session_get_common_sync", core::str("true")); }
  // A fatal failure in the base SetUp only returns from that function. Without the check below,
  // the next lines would use a page and ffi that may not have been made.
  void SetUp() override {
    StandInSession::SetUp();
    if (HasFatalFailure()) return;
    // Dialogs are shown over the page, which is why the tests look for their labels, buttons and
    // check boxes among the page's children.
    ffi->dialogManager().setOverlay(page.get());
    settle();
  }
  // Fills in what the peer reported and then tells the elevation model, in that order. A test that
  // changes pi afterwards in a way that matters to elevation has to call onPeerInfo again. An
  // empty version plays the part of peer information that has not arrived.
  void peer(const QString& platform, const QString& version = "1.4.0") {
    ffi->ffiModel->pi.platform = platform;
    ffi->ffiModel->pi.version = version;
    ffi->elevationModel->onPeerInfo(ffi->ffiModel->pi);
  }
  // Dividers become "--", so comparing with an expected list checks the divider's place too.
  // Building the list also binds and unbinds shortcut ids.
  std::vector<QString> labels() {
    std::vector<QString> out;
    for (const auto& item : ui::toolbarControls("123", ffi)) out.push_back(item.divider ? "--" : item.child);
    return out;
  }
  // Returns the first entry with that label, or nullptr. The pointer points into the given vector,
  // so the vector must outlive it; on a temporary it may only be compared within the same
  // expression.
  const ui::TTextMenu* find(const std::vector<ui::TTextMenu>& items, const QString& label) {
    for (const auto& item : items)
      if (item.child == label) return &item;
    return nullptr;
  }
  // Builds the list anew on each call, so the label has to be the current one: after "Block user
  // input" was pressed, the same entry is found as "Unblock user input". A failed ASSERT leaves
  // only this helper; the calling test goes on.
  void press(const QString& label) {
    const auto items = ui::toolbarControls("123", ffi);
    const auto* item = find(items, label);
    ASSERT_NE(item, nullptr) << label.toStdString();
    ASSERT_TRUE(item->onPressed) << label.toStdString();
    item->onPressed();
    settle();
  }
  QWidget* dialog() const { return page->findChild<QCheckBox*>("waylandRemember") ? page.get() : nullptr; }
  // Hidden buttons are passed over, so nullptr serves the tests as the sign that no dialog with
  // this button is on show.
  QPushButton* dialogButton(const QString& text) const {
    for (auto* b : page->findChildren<QPushButton*>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }

};

// The entries a default desktop session starts with, up to and including the divider. What depends
// on the peer comes after it and is added by desktop().
const std::vector<QString> kDesktopCommon = {"OS Password", "Send clipboard keystrokes", "Transfer file",
                                             "View camera", "Terminal (beta)", "TCP tunneling", "Note", "--"};

// Works on a copy, so the cases can each add their own tail to the same start.
std::vector<QString> desktop(std::initializer_list<QString> tail) {
  auto v = kDesktopCommon;
  v.insert(v.end(), tail);
  return v;
}

// Each case compares the whole list in order, so an entry that is extra, lost or out of place
// fails it, not just one that was expected and is absent.
TEST_F(ControlMenu, EntriesFollowThePeerAndTheSession) {
  struct Case {
    const char* name;
    // Runs after the loop has put the defaults back, so a case states only where it differs from
    // them. It must call peer(), because platform and version are not reset.
    std::function<void(ControlMenu&)> arrange;
    std::vector<QString> want;
  };
  const std::vector<Case> cases = {
      {"camera view: refresh and screenshot only",
       [](ControlMenu& t) {
         // The Windows peer shows that the connection type decides here: neither "Request
         // Elevation" nor the divider appears, though a default session to the same platform has
         // both.
         t.peer("Windows");
         t.ffi->connType = ui::ConnType::viewCamera;
       },
       {"Refresh", "Take screenshot"}},
      {"before the peer information: no refresh",
       [](ControlMenu& t) { t.peer("Linux", ""); },
       desktop({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Take screenshot"})},
      {"Linux peer",
       [](ControlMenu& t) { t.peer("Linux"); },
       desktop({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides", "Refresh",
                "Take screenshot"})},
      {"view-only: no Ctrl+Alt+Del, no lock",
       [](ControlMenu& t) {
         t.peer("Linux");
         t.ffi->ffiModel->viewOnly = true;
       },
       desktop({"Restart remote device", "Switch Sides", "Refresh", "Take screenshot"})},
      {"two sessions to the peer: no switching sides",
       [](ControlMenu& t) {
         t.peer("Linux");
         // Overrides the count of 1 that the loop scripted just before arrange ran.
         core::scriptSync("peer_get_sessions_count", core::i32(2));
       },
       desktop({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Refresh", "Take screenshot"})},
      {"Windows with block-input permission, elevation offered",
       [](ControlMenu& t) { t.peer("Windows"); },
       [] {
         // "Request Elevation" stands before the common entries, so it can't be part of the tail
         // and is inserted at the front afterwards. "Insert Ctrl + Alt + Del" is absent because
         // sasEnabled is false for this Windows peer.
         auto v = desktop({"Restart remote device", "Insert Lock", "Block user input", "Switch Sides", "Refresh",
                           "Take screenshot"});
         v.insert(v.begin(), "Request Elevation");
         return v;
       }()},
      {"Windows without block-input permission",
       [](ControlMenu& t) {
         t.peer("Windows");
         (*t.ffi->ffiModel->permissions)["block_input"] = false;
         t.ffi->ffiModel->pi.sasEnabled = true;  // Ctrl+Alt+Del works, no elevation needed
         // peer() told the elevation model while sasEnabled was still false. Without this second
         // call the model would not have seen the change, and the expected list has no "Request
         // Elevation".
         t.ffi->elevationModel->onPeerInfo(t.ffi->ffiModel->pi);
       },
       desktop({"Insert Ctrl + Alt + Del", "Restart remote device", "Insert Lock", "Switch Sides", "Refresh",
                "Take screenshot"})},
      {"Android peer, too old to switch sides, no keyboard",
       [](ControlMenu& t) {
         // The version takes away "Switch Sides" but leaves "Refresh". The divider stays even
         // though the entries on both sides of it have thinned out.
         t.peer("Android", "1.1.9");
         (*t.ffi->ffiModel->permissions)["keyboard"] = false;
       },
       {"Transfer file", "View camera", "Terminal (beta)", "TCP tunneling", "Note", "--", "Refresh",
        "Take screenshot"}},
      {"the build hides what it says, the peer cannot take screenshots",
       [](ControlMenu& t) {
         // Five of the hide options act on the common part, which shrinks from eight items to
         // "Transfer file", "Note" and the divider. The sixth removes the screenshot after it, and
         // restart goes by its permission. "Insert Ctrl + Alt + Del" is absent for this platform
         // with no setting of its own.
         t.peer("Mac OS", "1.1.9");
         (*t.ffi->ffiModel->permissions)["restart"] = false;
         for (const char* key : {"hide-toolbar-os-password", "hide-toolbar-send-clipboard-keystrokes",
                                 "hide-toolbar-view-camera", "hide-toolbar-terminal", "hide-toolbar-tcp-tunneling",
                                 "hide-toolbar-screenshot"})
           core::setStoredOption(core::Store::Builtin, key, "Y");
       },
       {"Transfer file", "Note", "--", "Insert Lock", "Refresh"}},
  };
  // All cases share one session, so whatever one of them changes would leak into the next. The
  // lines before arrange undo those changes; a new case that touches other state needs its reset
  // added here.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::scriptSync("peer_get_sessions_count", core::i32(1));
    ffi->connType = ui::ConnType::defaultConn;
    ffi->ffiModel->viewOnly = false;
    ffi->ffiModel->pi.sasEnabled = false;
    // An empty map means nothing is denied: the first Windows case runs straight after this clear
    // and still lists "Block user input". Only an explicit false removes an entry.
    ffi->ffiModel->permissions->clear();
    for (const char* key : {"hide-toolbar-os-password", "hide-toolbar-send-clipboard-keystrokes",
                            "hide-toolbar-view-camera", "hide-toolbar-terminal", "hide-toolbar-tcp-tunneling",
                            "hide-toolbar-screenshot"})
      core::setStoredOption(core::Store::Builtin, key, "");
    c.arrange(*this);
    EXPECT_EQ(labels(), c.want);
  }
}

// Binding happens while toolbarControls builds the list, so the list is built again after each
// change of state before the ids are checked.
TEST_F(ControlMenu, ShortcutIdsAreBoundWithTheirEntriesAndUnboundWithout) {
  peer("Linux");
  core::scriptSync("peer_get_sessions_count", core::i32(1));
  ffi->shortcutModel->setAction("reset_canvas", [] {});  // not the menu's: removed, never bound again
  ui::toolbarControls("123", ffi);
  for (const char* id : {"send_ctrl_alt_del", "restart_remote", "insert_lock", "switch_sides", "refresh",
                         "screenshot", "send_clipboard_keystrokes"})
    EXPECT_TRUE(ffi->shortcutModel->hasAction(id)) << id;
  // Blocking input has no entry for a Linux peer, so its id stays unbound too.
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_block_input"));
  EXPECT_FALSE(ffi->shortcutModel->hasAction("reset_canvas"));
  // View-only: the entries go, and so do their shortcuts.
  ffi->ffiModel->viewOnly = true;
  ui::toolbarControls("123", ffi);
  EXPECT_FALSE(ffi->shortcutModel->hasAction("send_ctrl_alt_del"));
  EXPECT_FALSE(ffi->shortcutModel->hasAction("insert_lock"));
  EXPECT_TRUE(ffi->shortcutModel->hasAction("refresh"));
  // A shortcut runs the entry's action.
  ffi->ffiModel->viewOnly = false;
  // Brings back the lock binding that the view-only list removed; the trigger below needs it.
  ui::toolbarControls("123", ffi);
  bridge_test::run(ffi->shortcutModel->onTriggered("insert_lock"));
  settle();
  ASSERT_EQ(core::journalOf("session_lock_screen").size(), 1u);
  EXPECT_EQ(core::journalOf("session_lock_screen")[0].args["sessionId"], sid());
}

// One test walks through the entries in turn, so the later steps build on the earlier ones: the
// blocked state, the sign-in token and the stored password all carry over.
TEST_F(ControlMenu, EntriesReachTheCore) {
  peer("Windows");
  // A Windows peer gets the Ctrl+Alt+Del entry only with this set; otherwise the first press would
  // not find its label.
  ffi->ffiModel->pi.sasEnabled = true;
  core::scriptSync("peer_get_sessions_count", core::i32(1));
  press("Insert Ctrl + Alt + Del");
  ASSERT_EQ(core::journalOf("session_ctrl_alt_del").size(), 1u);
  EXPECT_EQ(core::journalOf("session_ctrl_alt_del")[0].args["sessionId"], sid());
  press("Insert Lock");
  EXPECT_EQ(core::journalOf("session_lock_screen").size(), 1u);
  // Blocking input follows the peer's state, and the label with it.
  press("Block user input");
  auto toggles = core::journalOf("session_toggle_option");
  ASSERT_FALSE(toggles.empty());
  // Looks at the last toggle instead of a count, so other option toggles before it don't matter.
  EXPECT_EQ(toggles.back().args["value"], "block-input");
  // The state is kept per peer in the engine's registry, apart from the call to the core. The next
  // list takes its label from it, which is what lets the following press find "Unblock user
  // input".
  EXPECT_TRUE(ui::common::BlockInputState::find(engine->registry(), "123")->get());
  press("Unblock user input");
  toggles = core::journalOf("session_toggle_option");
  EXPECT_EQ(toggles.back().args["value"], "unblock-input");
  EXPECT_FALSE(ui::common::BlockInputState::find(engine->registry(), "123")->get());
  // The clipboard's text is typed on a peer without Wayland, at once.
  QGuiApplication::clipboard()->setText("hello there");
  press("Send clipboard keystrokes");
  ASSERT_EQ(core::journalOf("session_input_string").size(), 1u);
  EXPECT_EQ(core::journalOf("session_input_string")[0].args["value"], "hello there");
  // Signed in, the note opens at once with the last one.
  core::setStoredOption(core::Store::Local, "access_token", "token");
  press("Note");
  EXPECT_EQ(core::journalOf("session_get_last_audit_note").size(), 1u);
  // Closes the note's dialog so that the password steps start with nothing over the page.
  ffi->dialogManager().dismissAll();
  // A stored OS password is typed without a dialog; the edit icon asks and
  // makes the entry's next press do nothing.
  engine->platformFFI().ffiBind().sessionPeerOption(ffi->sessionId, "os-password", "s3cret");
  // The option is stored by a call whose result isn't awaited here, so it needs time to land
  // before the entry looks for the password.
  settle();
  press("OS Password");
  ASSERT_EQ(core::journalOf("session_input_os_password").size(), 1u);
  EXPECT_EQ(core::journalOf("session_input_os_password")[0].args["value"], "s3cret");
  ui::handleOsPasswordEditIcon(*ffi);
  settle();
  press("OS Password");
  // Still 1, from the press before the edit icon. The icon's effect is used up by this one press,
  // so the next one types again and makes it 2.
  EXPECT_EQ(core::journalOf("session_input_os_password").size(), 1u);
  press("OS Password");
  EXPECT_EQ(core::journalOf("session_input_os_password").size(), 2u);
}

// Covers two separate guards: the display check, which shows a message box, and the pending state,
// which ends by the fixture's clock.
TEST_F(ControlMenu, ScreenshotIsRefusedForAllDisplaysAndPendingForThirtySeconds) {
  peer("Linux");
  // The value -1 stands for all displays at once, where a single display has its own index, such
  // as the 1 used further down.
  ffi->ffiModel->pi.currentDisplay = -1;
  press("Take screenshot");
  EXPECT_TRUE(core::journalOf("session_take_screenshot").empty());
  EXPECT_NE(page->findChild<QLabel*>(), nullptr);  // the message box
  bool tipShown = false;
  // The page may hold several labels, so all of them are searched for the tip, by its translation
  // key.
  for (auto* l : page->findChildren<QLabel*>())
    tipShown = tipShown || l->text().contains("screenshot-merged-screen-not-supported-tip");
  EXPECT_TRUE(tipShown);
  ffi->dialogManager().dismissAll();

  ffi->ffiModel->pi.currentDisplay = 1;
  press("Take screenshot");
  ASSERT_EQ(core::journalOf("session_take_screenshot").size(), 1u);
  // The display sent is the current one at the time of the press.
  EXPECT_EQ(core::journalOf("session_take_screenshot")[0].args["display"], 1);
  // Pending: the entry says so and is disabled; the shortcut does nothing.
  auto items = ui::toolbarControls("123", ffi);
  const auto* pending = find(items, "Taking screenshot ...");
  ASSERT_NE(pending, nullptr);
  // An entry without an onPressed function is how the list marks it as disabled.
  EXPECT_FALSE(pending->onPressed);
  EXPECT_FALSE(ffi->shortcutModel->hasAction("screenshot"));
  // Calls the action directly, past the disabled entry and the unbound shortcut, so the refusal
  // has to come from takeScreenshot itself. The count stays at 1.
  ui::takeScreenshot(*ffi);
  EXPECT_EQ(core::journalOf("session_take_screenshot").size(), 1u);
  // Moves the fixture's clock by exactly the pending time, with no real waiting. The entry must be
  // back at that very moment, not just after it.
  clock->advance(ui::kScreenshotPendingMs);
  // Replaces the vector that pending points into, so pending must not be used from here on.
  items = ui::toolbarControls("123", ffi);
  EXPECT_NE(find(items, "Take screenshot"), nullptr);
}

TEST_F(ControlMenu, TheToolbarButtonOpensTheMenuWithItsShortcutKeys) {
  peer("Linux");
  core::scriptSync("peer_get_sessions_count", core::i32(1));
  // Binds the lock action to primary, shift and the key l, which the row is expected to show as
  // "Cmd+Shift+L". It is stored before the menu is made and opened.
  core::setStoredOption(core::Store::Local, "keyboard-shortcuts",
                        R"({"enabled":true,"bindings":[{"action":"insert_lock","mods":["primary","shift"],"key":"l"}]})");
  auto* button = ui::makeControlMenu(*engine, ffi, "123", page.get());
  button->show();
  EXPECT_EQ(button->tooltipText(), "Control Actions");
  button->click();
  auto* menu = button->openMenu();
  ASSERT_NE(menu, nullptr);
  QStringList shown;
  QWidget* lockRow = nullptr;
  for (auto* row : menu->items()) {
    const auto texts = row->findChildren<QLabel*>();
    // Not every row needs to hold a label, and texts[0] would be out of range on one without.
    if (texts.isEmpty()) continue;
    shown << texts[0]->text();
    if (texts[0]->text() == "Insert Lock") lockRow = row;
  }
  EXPECT_TRUE(shown.contains("Insert Lock"));
  EXPECT_TRUE(shown.contains("Refresh"));
  ASSERT_NE(lockRow, nullptr);
  QStringList lockTexts;
  // The row holds more than one label: the first is the entry's text, and the keys are looked for
  // among all of them.
  for (auto* l : lockRow->findChildren<QLabel*>()) lockTexts << l->text();
  EXPECT_TRUE(lockTexts.contains("Cmd+Shift+L")) << lockTexts.join("|").toStdString();
  // With this variable set, a picture of the page is saved to that folder. Nothing is checked
  // about it, so the test's result is the same either way.
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QApplication::processEvents();
    page->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("toolbar-control-menu.png"), "PNG");
  }
  QTest::mouseClick(lockRow, Qt::LeftButton);
  settle();
  EXPECT_EQ(core::journalOf("session_lock_screen").size(), 1u);
  // Choosing a row closes the menu as well as running its action, so lockRow must not be used
  // after the click.
  EXPECT_EQ(button->openMenu(), nullptr);
}

// The open menu's rows: the first text of each, in order.
QStringList rowTexts(ui::PopupMenu* menu) {
  QStringList out;
  for (auto* row : menu->items())
    if (auto texts = row->findChildren<QLabel*>(); !texts.isEmpty()) out << texts[0]->text();
  return out;
}

// Matches a row by its first label, exactly, so shortcut keys later in the row can't be taken for
// an entry. A row belongs to the open menu, so look it up again each time the menu is reopened.
QWidget* rowOf(ui::PopupMenu* menu, const QString& text) {
  for (auto* row : menu->items())
    if (auto texts = row->findChildren<QLabel*>(); !texts.isEmpty() && texts[0]->text() == text) return row;
  return nullptr;
}

// The pencil lies inside the entry's row, so its click must not count as a click on the row as
// well; with a password stored, that would type it at once.
TEST_F(ControlMenu, TheOsPasswordPencilAsksWithoutTyping) {
  peer("Linux");
  engine->platformFFI().ffiBind().sessionPeerOption(ffi->sessionId, "os-password", "s3cret");
  settle();
  auto* button = ui::makeControlMenu(*engine, ffi, "123", page.get());
  button->show();
  button->click();
  ASSERT_NE(button->openMenu(), nullptr);
  QWidget* row = rowOf(button->openMenu(), "OS Password");
  ASSERT_NE(row, nullptr);
  auto* pencil = row->findChild<QAbstractButton*>("menuTrailingButton");
  ASSERT_NE(pencil, nullptr);
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QApplication::processEvents();
    page->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("toolbar-control-menu-pencil.png"), "PNG");
  }
  // The pencil closes the menu and opens the password dialog; nothing is typed.
  QTest::mouseClick(pencil, Qt::LeftButton);
  settle();
  EXPECT_EQ(button->openMenu(), nullptr);
  // The dialog manager keeps a tag for each open dialog, so a non-empty list means the password
  // dialog is up, and an empty one after Cancel means it has gone.
  EXPECT_FALSE(ffi->dialogManager().tags().empty());
  EXPECT_TRUE(core::journalOf("session_input_os_password").empty());
  ASSERT_NE(dialogButton("Cancel"), nullptr);
  dialogButton("Cancel")->click();
  settle();
  EXPECT_TRUE(ffi->dialogManager().tags().empty());
  // Once the dialog is closed the entry itself types the stored password.
  button->click();
  ASSERT_NE(button->openMenu(), nullptr);
  QTest::mouseClick(rowOf(button->openMenu(), "OS Password"), Qt::LeftButton);
  settle();
  // The first press after Cancel types. In EntriesReachTheCore nothing cancels the dialog after
  // the edit icon, and there the first press is swallowed.
  ASSERT_EQ(core::journalOf("session_input_os_password").size(), 1u);
  EXPECT_EQ(core::journalOf("session_input_os_password")[0].args["value"], "s3cret");
}

// Changes the peer's state directly, without pressing the entry, so the new label can come only
// from the menu listening to that state.
TEST_F(ControlMenu, TheBlockInputLabelFollowsThePeerWhileTheMenuIsOpen) {
  peer("Windows");
  auto* button = ui::makeControlMenu(*engine, ffi, "123", page.get());
  button->show();
  button->click();
  ASSERT_NE(button->openMenu(), nullptr);
  EXPECT_TRUE(rowTexts(button->openMenu()).contains("Block user input"));
  auto blocked = ui::common::BlockInputState::find(engine->registry(), "123");
  blocked->set(true);
  ASSERT_NE(button->openMenu(), nullptr);  // still open
  EXPECT_TRUE(rowTexts(button->openMenu()).contains("Unblock user input"));
  EXPECT_FALSE(rowTexts(button->openMenu()).contains("Block user input"));
  blocked->set(false);
  // There is no settle() between set() and the check: the open menu must change its label within
  // the call.
  EXPECT_TRUE(rowTexts(button->openMenu()).contains("Block user input"));
  button->openMenu()->dismissAll();
  // Deleted by hand ahead of its parent page, while blocked still holds the state. A listener left
  // behind would be called by the next set() on a button that no longer exists.
  delete button;
  blocked->set(true);  // a gone button listens no more
}

// ---- the keyboard toggles and privacy mode ----

std::vector<std::pair<QString, bool>> shownToggles(const std::vector<ui::TToggleMenu>& items) {
  std::vector<std::pair<QString, bool>> out;  // label, enabled
  // Whether a toggle is enabled is read from its having an onChanged function. Whether it is on is
  // not part of the pair, so the tests check value separately.
  for (const auto& t : items) out.emplace_back(t.child, static_cast<bool>(t.onChanged));
  return out;
}

// As with the control entries, building the list binds the ids. View-only differs, though: the
// toggles stay in the list without a function, where the control entries disappear.
TEST_F(ControlMenu, KeyboardTogglesFollowViewOnlyAndBindTheirShortcuts) {
  peer("Windows");
  using V = std::vector<std::pair<QString, bool>>;
  const auto items = ui::toolbarKeyboardToggles(ffi);
  // No relative mouse mode on this platform.
  EXPECT_EQ(shownToggles(items),
            (V{{"Swap control-command key", true}, {"Reverse mouse wheel", true}, {"swap-left-right-mouse", true}}));
  EXPECT_TRUE(ffi->shortcutModel->hasAction("toggle_swap_ctrl_cmd"));
  bridge_test::run(ffi->shortcutModel->onTriggered("toggle_swap_left_right_mouse"));
  settle();
  auto toggles = core::journalOf("session_toggle_option");
  ASSERT_FALSE(toggles.empty());
  EXPECT_EQ(toggles.back().args["value"], "swap-left-right-mouse");
  // Index 1 is the mouse wheel, by the order checked above. It has its own core call taking "Y",
  // where the left-right swap goes through session_toggle_option.
  items[1].onChanged(true);
  settle();
  ASSERT_EQ(core::journalOf("session_set_reverse_mouse_wheel").size(), 1u);
  EXPECT_EQ(core::journalOf("session_set_reverse_mouse_wheel")[0].args["value"], "Y");
  // View-only: shown disabled, shortcuts unbound.
  ffi->ffiModel->viewOnly = true;
  EXPECT_EQ(shownToggles(ui::toolbarKeyboardToggles(ffi)),
            (V{{"Swap control-command key", false}, {"Reverse mouse wheel", false}, {"swap-left-right-mouse", false}}));
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_swap_ctrl_cmd"));
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_swap_left_right_mouse"));
  // A Mac peer has no control-command swap.
  ffi->ffiModel->viewOnly = false;
  peer("Mac OS");
  // With a Windows peer the swap came first, so another entry at the front shows that it has been
  // left out, not just disabled.
  EXPECT_EQ(ui::toolbarKeyboardToggles(ffi).front().child, "Reverse mouse wheel");
}

TEST_F(ControlMenu, PrivacyModeEntriesByTheImplementationsThePeerOffers) {
  peer("Windows", "1.4.7");
  // A reference into pi, so each assignment below changes what the next toolbarPrivacyMode call
  // reads.
  auto& additions = ffi->ffiModel->pi.platformAdditions;
  using V = std::vector<std::pair<QString, bool>>;
  // No list: one toggle through the session toggle option.
  auto items = ui::toolbarPrivacyMode("", ffi);
  ASSERT_EQ(shownToggles(items), (V{{"Privacy mode", true}}));
  // The toggle also records when it was last used, for the whole engine. The check is strict, so
  // the recorded time has to move forward.
  const auto before = ui::common::togglePrivacyModeTime(ffi->engine());
  items[0].onChanged(true);
  settle();
  EXPECT_EQ(core::journalOf("session_toggle_option").back().args["value"], "privacy-mode");
  EXPECT_GT(ui::common::togglePrivacyModeTime(ffi->engine()), before);
  // An empty list: nothing.
  additions["supported_privacy_mode_impl"] = Json::array();
  EXPECT_TRUE(ui::toolbarPrivacyMode("", ffi).empty());
  // Several: one toggle each; without the permission only the active one, which can go off but not on.
  additions["supported_privacy_mode_impl"] = Json::array(
      {Json::array({"privacy_mode_impl_mag", "Screen masking"}), Json::array({"privacy_mode_impl_virtual_display", "Virtual display"})});
  EXPECT_EQ(shownToggles(ui::toolbarPrivacyMode("", ffi)), (V{{"Screen masking", true}, {"Virtual display", true}}));
  (*ffi->ffiModel->permissions)["privacy_mode"] = false;
  EXPECT_TRUE(ui::toolbarPrivacyMode("", ffi).empty());
  // The first argument names the implementation now in use. It is the only one still listed once
  // the permission is denied, and its value is true.
  items = ui::toolbarPrivacyMode("privacy_mode_impl_virtual_display", ffi);
  ASSERT_EQ(shownToggles(items), (V{{"Virtual display", true}}));
  EXPECT_TRUE(items[0].value);
  // Switching on without the permission must not reach the core, though the toggle has a function
  // to call. Switching off the same toggle must.
  items[0].onChanged(true);
  settle();
  EXPECT_TRUE(core::journalOf("session_toggle_privacy_mode").empty());
  items[0].onChanged(false);
  settle();
  ASSERT_EQ(core::journalOf("session_toggle_privacy_mode").size(), 1u);
  EXPECT_EQ(core::journalOf("session_toggle_privacy_mode")[0].args["on"], false);
  // Switching on away from the first display: refused for 1.4.7, allowed from 1.4.8.
  ffi->ffiModel->permissions->clear();
  ffi->ffiModel->pi.currentDisplay = 1;
  // The counts include the one call made above by switching off. For 1.4.7 the total stays at 1,
  // and for 1.4.8 the new call makes it 2.
  for (const auto& [version, calls] : {std::pair{"1.4.7", 1u}, std::pair{"1.4.8", 2u}}) {
    SCOPED_TRACE(version);
    ffi->ffiModel->pi.version = version;
    ui::toolbarPrivacyMode("", ffi)[0].onChanged(true);
    settle();
    EXPECT_EQ(core::journalOf("session_toggle_privacy_mode").size(), calls);
  }
  // View-only: shown, disabled.
  ffi->ffiModel->viewOnly = true;
  EXPECT_EQ(shownToggles(ui::toolbarPrivacyMode("", ffi)), (V{{"Screen masking", false}, {"Virtual display", false}}));
}

// ---- the Wayland keyboard consent ----

class WaylandConsent : public ControlMenu {
 protected:
  void SetUp() override {
    ControlMenu::SetUp();
    peer("Linux");
    ffi->ffiModel->pi.platformAdditions = {{"is_wayland", true}};
    // Checks that the flag was really taken from the additions. If it were not, the keystrokes
    // would go out without a prompt and the tests below would fail for the wrong reason.
    ASSERT_TRUE(ffi->ffiModel->pi.isWayland());
    // Sending keystrokes types the clipboard's text, so there has to be some for typed() to count.
    QGuiApplication::clipboard()->setText("typed");
  }
  // How many times text has reached the core since the test began, not the length of the text.
  size_t typed() const { return core::journalOf("session_input_string").size(); }
  // Each value written for the consent option, oldest first. Writes of other peer options are left
  // out, and a reset counts as a write too.
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    for (const auto& e : core::journalOf("main_set_peer_option"))
      if (e.args["key"] == "allow-wayland-keyboard") out.push_back(e.args["value"]);
    return out;
  }
};

TEST_F(WaylandConsent, AskedOncePerSessionAndOkRunsOnceEvenWhenPressedTwice) {
  // After the engine come the remembered choice, the session's id and whether the peer runs
  // Wayland. "s" is a made-up id that has given no consent.
  EXPECT_FALSE(ui::shouldShowWaylandKeyboardPrompt(*engine, false, "s", false));  // no Wayland
  EXPECT_FALSE(ui::shouldShowWaylandKeyboardPrompt(*engine, true, "s", true));    // remembered
  EXPECT_TRUE(ui::shouldShowWaylandKeyboardPrompt(*engine, false, "s", true));
  // Cancel: nothing typed, and the next attempt asks again.
  ui::sendClipboardKeystrokesChecked(*ffi);
  ASSERT_NE(dialogButton("Cancel"), nullptr);
  EXPECT_FALSE(ffi->inputModel->keyboardInputEnabled);
  dialogButton("Cancel")->click();
  settle();
  EXPECT_EQ(typed(), 0u);
  EXPECT_FALSE(ffi->inputModel->keyboardInputEnabled);
  EXPECT_EQ(dialogButton("OK"), nullptr);
  // OK pressed twice: typed once, nothing stored without remember.
  ui::sendClipboardKeystrokesChecked(*ffi);
  auto* ok = dialogButton("OK");
  ASSERT_NE(ok, nullptr);
  // The first click may destroy the button along with its dialog. QPointer turns null in that
  // case, so the second click happens only if the button still exists.
  QPointer<QPushButton> guard = ok;
  ok->click();
  if (guard) guard->click();
  settle();
  EXPECT_EQ(typed(), 1u);
  EXPECT_TRUE(ffi->inputModel->keyboardInputEnabled);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(dialogButton("OK"), nullptr);
  // The same session types without asking, and its menu offers the reset.
  ui::sendClipboardKeystrokesChecked(*ffi);
  settle();
  EXPECT_EQ(typed(), 2u);
  EXPECT_EQ(dialogButton("OK"), nullptr);
  const auto items = ui::toolbarControls("123", ffi);
  // The reset is offered although nothing was stored: consent given for the session alone is
  // enough.
  EXPECT_NE(find(items, "wayland-keyboard-input-reset-choice-tip"), nullptr);
  // Another session to the peer asks again.
  EXPECT_TRUE(ui::shouldShowWaylandKeyboardPrompt(*engine, false, "another", true));
}

TEST_F(WaylandConsent, RememberStoresThePeerOptionAndResetForgetsIt) {
  // With neither a session consent nor a stored one there is nothing to reset, so the entry is
  // absent.
  EXPECT_EQ(find(ui::toolbarControls("123", ffi), "wayland-keyboard-input-reset-choice-tip"), nullptr);
  ui::sendClipboardKeystrokesChecked(*ffi);
  auto* remember = page->findChild<QCheckBox*>("waylandRemember");
  ASSERT_NE(remember, nullptr);
  remember->setChecked(true);
  dialogButton("OK")->click();
  settle();
  EXPECT_EQ(typed(), 1u);
  EXPECT_EQ(stored(), std::vector<std::string>{"Y"});
  press("wayland-keyboard-input-reset-choice-tip");
  // The reset is a second write to the same option. The test only asks that it isn't "Y", not
  // which value it is.
  EXPECT_EQ(stored().size(), 2u);
  EXPECT_NE(stored().back(), "Y");
  EXPECT_FALSE(ffi->inputModel->keyboardInputEnabled);
  bool toast = false;
  for (auto* l : page->findChildren<QLabel*>("toast")) toast = toast || l->text() == "Successful";
  EXPECT_TRUE(toast);
  // Asked again.
  ui::sendClipboardKeystrokesChecked(*ffi);
  // The prompt is back, so the reset cleared both the remembered choice and the session's own
  // consent; either one would have kept it away.
  EXPECT_NE(dialogButton("OK"), nullptr);
  EXPECT_EQ(typed(), 1u);
}

TEST_F(WaylandConsent, AFailedActionKeepsTheDialogOpenForAnotherTry) {
  int runs = 0;
  // Fails on the first run, where 1 > 1 is false, and succeeds on the second, where 2 > 1 is true.
  // runs is captured by reference and has to outlive the dialog.
  ui::showWaylandKeyboardInputWarningDialog(*ffi, [&]() -> QCoro::Task<bool> { co_return ++runs > 1; });
  dialogButton("OK")->click();
  settle();
  EXPECT_EQ(runs, 1);
  ASSERT_NE(dialogButton("OK"), nullptr);
  // The button has to be usable again after the failure, or there could be no second try.
  EXPECT_TRUE(dialogButton("OK")->isEnabled());
  bool logged = false;
  for (const auto& l : logs) logged = logged || l.find("Failed to enable Wayland keyboard input consent: ") != std::string::npos;
  EXPECT_TRUE(logged);
  dialogButton("OK")->click();
  settle();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(dialogButton("OK"), nullptr);
  // The consent is recorded under the session's id, the same key that
  // ClosingTheTabForgetsTheSessionsWaylandConsent expects to be cleared.
  EXPECT_TRUE(ui::isWaylandKeyboardPromptSuppressedForConnection(*engine, ui::common::sessionIdText(*ffi)));
}

TEST_F(WaylandConsent, WhyThisHappensOpensTheExplanation) {
  LinkCatcher links;
  // The handler serves the whole application and takes over https addresses, so no browser opens
  // during the test.
  QDesktopServices::setUrlHandler("https", &links, "open");
  ui::sendClipboardKeystrokesChecked(*ffi);
  auto* why = page->findChild<QPushButton*>("waylandWhy");
  ASSERT_NE(why, nullptr);
  EXPECT_EQ(why->text(), "Why this happens");
  QTest::mouseClick(why, Qt::LeftButton);
  // Removed before the checks that follow, because a failed ASSERT returns at once and would leave
  // the handler in place for other tests.
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(links.urls.size(), 1);
  EXPECT_TRUE(links.urls[0].startsWith("https://wayland.freedesktop.org/")) << links.urls[0].toStdString();
  // The dialog stays, nothing typed.
  EXPECT_NE(dialogButton("OK"), nullptr);
  EXPECT_EQ(typed(), 0u);
}

// ---- the session tab's menu and the toolbar's button in a real window ----

class SessionTab : public session_fixture::HostedSessionTab {
 protected:
  void SetUp() override {
    HostedSessionTab::SetUp();
    if (HasFatalFailure()) return;
    // The menu's entries depend on the peer's platform, so the tests wait until its information
    // has arrived at the page.
    ASSERT_TRUE(bridge_test::waitUntil([&] { return page()->ffi()->ffiModel->pi.platform == "Linux"; }));
  }
  // The session's id without braces, the form in which the journal holds it.
  std::string sid() { return page()->ffi()->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
};

TEST_F(SessionTab, TheTabMenuLocksAndSendsCtrlAltDelToItsSession) {
  struct Case {
    const char* entry;
    const char* call;
  };
  // The two entries reach different core calls, so each is expected exactly once although both run
  // in the same session.
  for (const Case c : {Case{"Insert Lock", "session_lock_screen"}, Case{"Insert Ctrl + Alt + Del", "session_ctrl_alt_del"}}) {
    SCOPED_TRACE(c.entry);
    QWidget* row = nullptr;
    // Asks for the tab menu on every try, and the lambda keeps the row it finds for the click
    // below.
    ASSERT_TRUE(bridge_test::waitUntil([&] { return (row = entry(tabMenu(), c.entry)) != nullptr; }));
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(bridge_test::waitUntil([&] { return core::journalOf(c.call).size() == 1; }));
    EXPECT_EQ(core::journalOf(c.call)[0].args["sessionId"], sid());
  }
}

TEST_F(SessionTab, TheToolbarsControlButtonOpensTheMenuOverThePage) {
  auto* toolbar = dynamic_cast<ui::RemoteToolbar*>(page()->toolbar());
  ASSERT_NE(toolbar, nullptr);
  // The control button may not be there as soon as the page is, so its presence is waited for
  // before the cast.
  ASSERT_TRUE(bridge_test::waitUntil([&] { return toolbar->buttonWidget(ui::ToolbarButton::control) != nullptr; }));
  auto* button = dynamic_cast<ui::IconSubmenuButton*>(toolbar->buttonWidget(ui::ToolbarButton::control));
  ASSERT_NE(button, nullptr);
  button->click();
  ASSERT_NE(button->openMenu(), nullptr);
  EXPECT_NE(entry(button->openMenu(), "Insert Lock"), nullptr);
  EXPECT_NE(entry(button->openMenu(), "Transfer file"), nullptr);
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (!dir.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    QApplication::processEvents();
    tabs()->window()->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("toolbar-control-menu-open.png"), "PNG");
  }
  QTest::mouseClick(entry(button->openMenu(), "Insert Lock"), Qt::LeftButton);
  ASSERT_TRUE(bridge_test::waitUntil([&] { return core::journalOf("session_lock_screen").size() == 1; }));
}

// Sets the consent directly, without the dialog, since only its removal on closing is tested.
TEST_F(SessionTab, ClosingTheTabForgetsTheSessionsWaylandConsent) {
  auto* e = engine(1);
  // The text is taken before the tab closes, as the page and its ffi are gone by the time of the
  // last check.
  const QString sid = ui::common::sessionIdText(*page()->ffi());
  ui::setWaylandKeyboardPromptSuppressedForConnection(*e, sid);
  tabs()->closeTab(0);
  // Closing goes on after closeTab returns. The core's session, the registered FFI and the window
  // are each waited for, so the consent is checked only once all three are gone.
  ASSERT_TRUE(bridge_test::waitUntil([&] { return core::sessionsOf("123", 0) == 0; }));
  ASSERT_TRUE(bridge_test::waitUntil([&] { return !e->registry().isRegistered<ui::FFI>("123"); }));
  ASSERT_TRUE(bridge_test::waitUntil([&] { return !tabs()->window()->isVisible(); }));
  EXPECT_FALSE(ui::isWaylandKeyboardPromptSuppressedForConnection(*e, sid));
}

// The note asks a signed-out user to sign in first (over the session
// window), then has the main window show the user, then opens the note.
class NoteSignIn : public SessionTab {
 protected:
  void SetUp() override {
    SessionTab::SetUp();
    api.addUser({.name = "alice", .password = "pw-alice", .displayName = "Alice A"});
    api.start();
    // The address is asked for after start(), when the server is running.
    core::setStoredOption(core::Store::Global, "api-server", api.url());
    core::setStoredOption(core::Store::Local, "enable-ui-http-on-core", "N");
    core::setStoredOption(core::Store::Local, "access_token", "");
  }
  void TearDown() override {
    // The windows' account work (the user, the books, the groups) ends before the server goes.
    for (int64_t id : {0, 1})
      if (auto g = engine(id) ? ui::FFI::global(*engine(id)) : nullptr)
        bridge_test::waitUntil([&] {
          // A window counts as idle only when all three models have no work left. The result of
          // the wait is ignored, so a timeout doesn't keep the rest of the teardown from running.
          return g->userModel->pendingWork() == 0 && g->abModel->pendingWork() == 0 &&
                 g->groupModel->pendingWork() == 0;
        });
    api.stop();
    // Lets the event loop run for a while after the server has stopped and before the windows are
    // taken down.
    QTest::qWait(100);
    SessionTab::TearDown();
  }
  // Engine 1 belongs to the session window, so a sign-in dialog found here was opened over that
  // window and not over the main one.
  ui::common::OverlayDialogManager& dialogs() { return engine(1)->ui().dialogManager(); }
  // Runs pending events and then looks for the open dialog that holds the login button. It returns
  // nullptr when there is none, so it serves both to wait for the dialog and to see it closed.
  QWidget* loginDialog() {
    QApplication::processEvents();
    for (const auto& tag : dialogs().tags())
      if (QWidget* w = dialogs().dialogWidget(tag); w && w->findChild<QPushButton*>("login-button")) return w;
    return nullptr;
  }
  // Returns right after running the entry, so FAIL is reached only when the list has no "Note".
  void pressNote() {
    const auto items = ui::toolbarControls("123", page()->ffi());
    for (const auto& item : items)
      if (item.child == "Note") return item.onPressed();
    FAIL() << "no Note entry";
  }
  // Opening a note asks the core for the last one, so this counts the notes opened.
  size_t notes() const { return core::journalOf("session_get_last_audit_note").size(); }
  // Read from engine 0, the main window's, while the sign-in happens in engine 1. A name here
  // shows that the account has passed from one window to the other.
  QString mainUser() { return ui::FFI::global(*engine(0))->userModel->userName.get(); }

  qexa_test::ApiServer api;
};

TEST_F(NoteSignIn, SigningInOpensTheNoteAndTheMainWindowShowsTheUser) {
  ASSERT_TRUE(mainUser().isEmpty());
  pressNote();
  QWidget* login = nullptr;
  ASSERT_TRUE(bridge_test::waitUntil([&] { return (login = loginDialog()) != nullptr; }));
  EXPECT_EQ(notes(), 0u);  // not before signing in
  login->findChild<ui::common::DialogTextField*>("login-username")->edit()->setText("alice");
  login->findChild<ui::common::PasswordWidget*>("login-password")->edit()->setText("pw-alice");
  login->findChild<QPushButton*>("login-button")->click();
  // The main window's user and the note are waited for one after the other, but the test doesn't
  // fix which of them comes first.
  ASSERT_TRUE(bridge_test::waitUntil([&] { return mainUser() == "alice"; }));
  ASSERT_TRUE(bridge_test::waitUntil([&] { return notes() == 1; }));
  EXPECT_FALSE(core::storedOption(core::Store::Local, "access_token").value_or("").empty());
}

TEST_F(NoteSignIn, ClosingTheSignInOpensNoNote) {
  pressNote();
  QWidget* login = nullptr;
  ASSERT_TRUE(bridge_test::waitUntil([&] { return (login = loginDialog()) != nullptr; }));
  auto* close = login->findChild<QWidget*>("login-close");
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(bridge_test::waitUntil([&] { return loginDialog() == nullptr; }));
  // The condition is never true, so this simply runs the event loop for 200 ms and gives an
  // unwanted note time to appear before the count is read.
  bridge_test::waitUntil([] { return false; }, 200);
  EXPECT_EQ(notes(), 0u);
  EXPECT_TRUE(mainUser().isEmpty());
}

}  // namespace

#include "toolbar_control_menu_test.moc"
