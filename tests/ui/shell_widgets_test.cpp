// The shell's widgets on the offscreen platform: tab controller and bar,
// dialog manager, message boxes with their count-down, popup menus with
// their sub-menu delays, per-window theme and toasts. Timers run in virtual
// time. With QEXA_SCREENSHOT_DIR set, the dialogs and menus are written
// there as PNG files for people to look at.
#include <cstdlib>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "base/scheduler.h"
#include "common/common.h"
#include "common/theme.h"
#include "common/widgets/blockable_overlay.h"
#include "common/widgets/custom_password.h"
#include "common/widgets/delayed_tooltip.h"
#include "common/widgets/dialog.h"
#include "common/widgets/small_dialogs.h"
#include "desktop/widgets/list_search_action_listener.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/tabbar_widget.h"

using namespace ui;
using namespace ui::common;

namespace {

// Hands every key back unchanged, so the texts the tests expect are the message keys themselves
// and no language file can alter them.
CoreTranslate plainTr() {
  return [](const QString& k) { return k; };
}

// Without the environment variable this returns before anything is drawn, so a normal run writes
// no files. The folder is made on demand, and a picture that can't be saved does not fail the
// test, because the result of save is not looked at.
void screenshot(QWidget* w, const char* name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(QString::fromUtf8(dir));
  w->grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// The key doubles as the label, so a test can name a tab by what it shows. The session stays empty
// unless given; message box tests need it, since a box finds its tab through the session and not
// through the key. The page stays unset and is filled in by the tests that look at pages.
TabInfo tab(const QString& key, const QString& session = {}) {
  TabInfo t;
  t.key = key;
  t.label = key;
  t.sessionId = session;
  return t;
}

// Adding a tab also selects it, so after the loop C is selected, and the jump then sets the wanted
// start. The index has to be 0 to 2: an index past the end would be accepted and leave the
// selection on no tab.
DesktopTabController threeTabs(int selected) {
  DesktopTabController c(DesktopTabType::remoteScreen);
  for (auto k : {"A", "B", "C"}) c.add(tab(k));
  c.jumpTo(selected);
  return c;
}

// The eight cases cover a removal after, before and at the selection. With index 2 selected and A
// removed, C stays selected although its index drops to 1. When the selected tab itself goes, the
// one before it takes over (1 and B gives A), or the new first tab if there is none before it (0
// and A gives B).
TEST(TabController, SelectionAfterRemoval) {
  // The selected tab stays selected unless it is the one removed.
  struct Case {
    // Index before the removal; the two texts below it are keys, because an index would no longer
    // name the same tab afterwards.
    int selected;
    QString removed;
    QString expect;
  } cases[] = {
      {0, "C", "A"}, {1, "C", "B"}, {0, "B", "A"}, {2, "B", "C"},
      {2, "A", "C"}, {0, "A", "B"}, {1, "B", "A"}, {2, "C", "B"},
  };
  for (const auto& c : cases) {
    auto ctl = threeTabs(c.selected);
    ctl.closeBy(c.removed);
    // Checked with ASSERT because the next line uses the selection as an index into the remaining
    // tabs.
    ASSERT_EQ(ctl.length(), 2);
    // The key is compared and not the index: after a removal in front of the selection the index
    // must change for the same tab to stay selected.
    EXPECT_EQ(ctl.state().tabs[ctl.selected()].key, c.expect)
        << "selected " << c.selected << " removed " << c.removed.toStdString();
  }
}

// One controller runs through all the steps, and the expected lists grow from step to step, so
// moving a step changes what later ones must see. The subject is when the two hooks run: adding
// reports nothing, jumping to a real tab reports it, and a removal reports both the newly selected
// tab and the removed one.
TEST(TabController, AddExistingClearAndOutOfRange) {
  DesktopTabController c(DesktopTabType::fileTransfer);
  std::vector<std::pair<int, QString>> removed;
  std::vector<QString> selected;
  // Starts at -1, which is no tab index the test expects, so a hook that never ran can't pass for
  // a right answer.
  int selectedWhenRemoved = -1;
  // The selection is read inside the hook, as this is the only moment that shows whether the
  // controller had already moved on when it reported the removal.
  c.onRemoved = [&](int i, const QString& k) {
    removed.emplace_back(i, k);
    selectedWhenRemoved = c.selected();
  };
  c.onSelected = [&](const QString& k) { selected.push_back(k); };
  // Adding selects without onSelected, also an existing tab (left unchanged).
  c.add(tab("A"));
  c.add(tab("B"));
  EXPECT_EQ(c.selected(), 1);
  // Same key, other label: add looks a tab up by its key, so this must select the first tab and
  // neither add a third nor take over the new label.
  TabInfo again = tab("A");
  again.label = "changed";
  c.add(again);
  EXPECT_EQ(c.length(), 2);
  EXPECT_EQ(c.selected(), 0);
  EXPECT_EQ(c.state().tabs[0].label, "A");
  EXPECT_TRUE(selected.empty());
  // Indexes outside the list on both sides and an unknown key are ignored. The selection is still
  // 0 afterwards, and a negative jump is refused with false.
  c.remove(7);
  c.remove(-1);
  c.closeBy(QString("nope"));
  EXPECT_FALSE(c.jumpTo(-1));
  EXPECT_EQ(c.selected(), 0);
  // Past the end: selected, answered true, no onSelected.
  EXPECT_TRUE(c.jumpTo(9));
  // The selection can lie past the last tab, here 9 with two tabs. Code that uses it as an index
  // has to compare it with the length first.
  EXPECT_EQ(c.selected(), 9);
  EXPECT_TRUE(selected.empty());
  // Back to a real tab, which is reported. The selection has to be B here for the removal below to
  // exercise the change of selection.
  EXPECT_TRUE(c.jumpTo(1));
  EXPECT_EQ(selected, std::vector<QString>{"B"});
  // onRemoved runs after the next selection, with the index and the key.
  c.remove(1);
  EXPECT_EQ(removed, (std::vector<std::pair<int, QString>>{{1, "B"}}));
  // B was at index 1 and selected; by the time its removal is reported the selection has already
  // gone to 0.
  EXPECT_EQ(selectedWhenRemoved, 0);
  // Losing the selected tab counts as selecting its neighbour, so A is reported although nobody
  // jumped to it.
  EXPECT_EQ(selected, (std::vector<QString>{"B", "A"}));
  c.clear();
  EXPECT_EQ(c.length(), 0);
  EXPECT_EQ(removed.size(), 1u);  // clear does not report removals
  EXPECT_EQ(desktopTabTypeText(DesktopTabType::remoteScreen), "DesktopTabType.remoteScreen");

  // The one-way builds run onSelected on every selection, also after add.
  DesktopTabController oneWay(DesktopTabType::main);
  // Set before the first add, because the add itself has to report the selection in this mode,
  // unlike the controller above.
  oneWay.oneWayBuild = true;
  std::vector<QString> picked;
  oneWay.onSelected = [&](const QString& k) { picked.push_back(k); };
  oneWay.add(tab("Home"));
  EXPECT_EQ(picked, std::vector<QString>{"Home"});
}

// Covers two kinds of bar. In the main window the tab names pass through the translation and a
// lone Home is left out of the strip; in a session window the label is a peer's own text and has
// to be shown literally.
TEST(TabBar, MainWindowStripAndPlainTextLabels) {
  DesktopTabController c(DesktopTabType::main);
  QWidget window;
  window.resize(800, 500);
  // The prefix marks each text that went through the translation, so a label shown without it
  // would be noticed.
  auto* bar = new DesktopTab(c, &window, [](const QString& k) { return "T:" + k; });
  bar->resize(800, 500);
  TabInfo home = tab("Home");
  // A tab that can't be closed gets no close button at all, not just a hidden one; the null check
  // further down depends on this flag.
  home.closable = false;
  home.page = new QLabel("home page");
  c.add(home);
  window.show();
  EXPECT_EQ(bar->bar()->height(), 28);
  EXPECT_TRUE(bar->tabWidgets().empty());  // a lone Home is not shown
  TabInfo settings = tab("Settings");
  settings.page = new QLabel("settings page");
  c.add(settings);
  // Pending events run before the tabs are counted, so the strip and the page view are read after
  // they have caught up with the controller.
  QApplication::processEvents();
  ASSERT_EQ(bar->tabWidgets().size(), 2u);
  EXPECT_EQ(bar->pageView()->currentWidget(), c.state().tabs[1].page.data());
  EXPECT_EQ(bar->tabWidgets()[0]->findChild<QLabel*>()->text(), "T:Home");
  EXPECT_EQ(bar->tabWidgets()[0]->findChild<QAbstractButton*>("tabClose"), nullptr);  // Home is not closable

  // The click goes to the tab widget and must travel through the controller to the page view:
  // first the selection changes, then the shown page follows it.
  QTest::mouseClick(bar->tabWidgets()[0], Qt::LeftButton);
  EXPECT_EQ(c.selected(), 0);
  QApplication::processEvents();
  EXPECT_EQ(bar->pageView()->currentWidget(), c.state().tabs[0].page.data());
  screenshot(&window, "tabbar_main");

  // A peer's text in a session window is plain, its tooltip escaped.
  DesktopTabController rc(DesktopTabType::remoteScreen);
  DesktopTab rbar(rc);
  TabInfo peer = tab("peer", "s1");
  peer.label = "<b>bold</b> & co";
  rc.add(peer);
  rc.add(tab("other"));
  rbar.show();
  QApplication::processEvents();
  auto* label = rbar.tabWidgets()[0]->findChild<QLabel*>();
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_EQ(label->text(), "<b>bold</b> & co");
  // Label and tooltip need different treatment. The label is set to plain text and may hold the
  // raw characters, but Qt guesses the format of a tooltip and would render the tags, so there
  // "<b>" has to become "&lt;b&gt;".
  EXPECT_EQ(rbar.tabWidgets()[0]->toolTip(), "&lt;b&gt;bold&lt;/b&gt; &amp; co");
  // The close button of a tab that is not selected removes it and keeps the selection.
  ASSERT_EQ(rc.selected(), 1);
  auto* close = rbar.tabWidgets()[0]->findChild<QAbstractButton*>("tabClose");
  ASSERT_NE(close, nullptr);
  EXPECT_FALSE(close->isVisible());  // shown only while the pointer is on the tab
  // The enter event is sent by hand, as no real pointer moves over the bar in this test.
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(rbar.tabWidgets()[0], &enter);
  EXPECT_TRUE(close->isVisible());
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_EQ(rc.length(), 1);
  // The removed peer was at 0 and the selected tab at 1, so the selection must have moved to index
  // 0 to stay on the same tab.
  EXPECT_EQ(rc.state().tabs[rc.selected()].key, "other");
}

// Follows what a dialog's end means to its caller: a value when it closes itself, no value when it
// is dismissed, and one completion at most. Each later part first empties the manager, so that the
// front tag is the dialog just shown.
TEST(DialogManager, TagsResultsAndMissingOverlay) {
  // A manager without an overlay has nowhere to put a dialog. show then answers with an error text
  // instead of a tag, and callers have to check for it before they use the tag.
  OverlayDialogManager none;
  auto failed = none.show([](DialogClose) { return new QWidget; });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().startsWith("[OverlayDialogManager] Failed to show dialog"));

  QWidget window;
  window.resize(600, 400);
  window.show();
  OverlayDialogManager dm(&window);
  std::vector<std::optional<QVariant>> results;
  // Kept outside the builder so that the test can close the dialog later, as a button of the
  // dialog would.
  DialogClose closeFirst;
  auto first = dm.show([&](DialogClose close) {
    closeFirst = close;
    return new QLabel("one");
  }, std::nullopt, [&](std::optional<QVariant> r) { results.push_back(r); });
  auto second = dm.show([](DialogClose) { return new QLabel("two"); }, std::nullopt,
                        [&](std::optional<QVariant> r) { results.push_back(r); });
  // Dialogs without a tag of their own are numbered from 0 in the order they are shown. The
  // loading box draws from the same counter, which makes it 2.
  EXPECT_EQ(*first, "0");
  EXPECT_EQ(*second, "1");
  EXPECT_EQ(dm.showLoading(plainTr(), "Waiting"), "2");
  // Two calls of the same close action: the first delivers 42 and ends the dialog, the second
  // finds it completed and its 43 is lost. Without that rule a double click on a button could
  // answer a caller twice.
  closeFirst(QVariant(42));
  closeFirst(QVariant(43));  // completes once
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->toInt(), 42);
  // The second dialog and the loading box are still open. Only the former was given a result
  // callback, so the list grows by one, and that entry has no value.
  dm.dismissAll();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1].has_value());
  EXPECT_TRUE(dm.tags().empty());

  // A fixed tag shown twice replaces the first dialog, which completes.
  int done = 0;
  // Both dialogs use the tag "t". Showing the second must complete the first, otherwise its caller
  // would wait for an answer that can no longer come.
  dm.show([](DialogClose) { return new QLabel("a"); }, QString("t"), [&](auto) { ++done; });
  dm.show([](DialogClose) { return new QLabel("b"); }, QString("t"), [&](auto) { ++done; });
  EXPECT_EQ(done, 1);
  EXPECT_EQ(dm.tags(), std::vector<QString>{"t"});

  // A click on the mask outside the dialog closes it when asked to.
  dm.dismissAll();
  bool dismissed = false;
  // The last argument allows closing by a click beside the dialog. Such a close carries no value,
  // which is what the callback turns into true.
  dm.show([](DialogClose) { return new QLabel("mask"); }, std::nullopt, [&](auto r) { dismissed = !r; }, true);
  QApplication::processEvents();
  // The mask is the dialog's parent and covers the overlay, so positions within it can be compared
  // with the dialog's geometry.
  QWidget* mask = dm.dialogWidget(dm.tags().front())->parentWidget();
  // QTest delivers this click straight to the mask although the dialog lies over that point. The
  // mask therefore has to compare the position with the dialog's geometry itself and ignore the
  // click.
  QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(dm.dialogWidget(dm.tags().front())->geometry().center()));
  EXPECT_FALSE(dismissed);
  QTest::mouseClick(mask, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(dismissed);
}

// A dialog has the keys as soon as it shows, with focus on the field its
// builder chose, else its first field, else the dialog itself: keys typed
// at once land there, and Escape and Enter work without a click first.
TEST(DialogManager, TheShownDialogHasTheKeyboardFocus) {
  QWidget window;
  window.resize(600, 400);
  auto* elsewhere = new QLineEdit(&window);  // had the focus before
  window.show();
  // Application-wide focus exists only in an active window. Without this wait focusWidget could be
  // null for a reason that has nothing to do with the dialog.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  // The focus starts outside the dialog, so the checks below prove that showing the dialog moves
  // it.
  elsewhere->setFocus();
  OverlayDialogManager dm(&window);
  // When the builder asks for the focus: not at all, on the second field once the dialog frame is
  // around it, or on that field while the content is still a loose widget. The last wish is made
  // before the content has its final parent and must survive being moved into the frame.
  enum class Asked { none, second, beforeTheFrame };
  struct Case {
    Asked asked;
    int fields;
    int focused;  // the field that gets the keys; -1: the dialog itself
  } cases[] = {{Asked::none, 2, 0}, {Asked::second, 2, 1}, {Asked::beforeTheFrame, 2, 1}, {Asked::none, 0, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.asked));
    std::vector<QLineEdit*> fields;
    int cancelled = 0, submitted = 0;
    dm.show([&](DialogClose) -> QWidget* {
      auto* content = new QWidget;
      auto* col = new QVBoxLayout(content);
      // emplace_back returns the new element, so the field is remembered for the checks and put
      // into the layout in one step.
      for (int i = 0; i < c.fields; ++i) col->addWidget(fields.emplace_back(new QLineEdit(content)));
      if (c.asked == Asked::beforeTheFrame) fields[1]->setFocus();
      auto* d = new CustomAlertDialog(nullptr, content, {}, [&] { ++submitted; }, [&] { ++cancelled; });
      if (c.asked == Asked::second) fields[1]->setFocus();
      return d;
    });
    // Read without running events first, since the focus has to be in place as soon as show
    // returns.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (c.focused >= 0) {
      EXPECT_EQ(focus, fields[c.focused]);
      QTest::keyClicks(focus, "abc");
      EXPECT_EQ(fields[c.focused]->text(), "abc");
    } else {
      EXPECT_EQ(focus->objectName(), "customAlertDialog");
    }
    // Sent to whichever widget has the focus. A line edit does not keep Enter to itself, so the
    // key must still arrive at the dialog and submit it.
    QTest::keyClick(focus, Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
    // The focus is asked for again in case the submit moved it. The submit action only counts and
    // leaves the dialog open, which is why the same dialog can still be cancelled.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
    // The cases share one manager, so each must leave no dialog behind that could hold the focus
    // in the next one.
    dm.dismissAll();
  }
}

// The focus given to a widget behind a shown dialog (a page focusing its
// field, the view under the pointer taking the keys) moves into the dialog
// at once, not at the next key: the dialog's field has it, and the widget
// behind never keeps it. Once the dialog is gone the page takes it again.
TEST(DialogManager, TheFocusGivenBehindAShownDialogMovesIntoIt) {
  QWidget window;
  window.resize(600, 400);
  auto* behind = new QLineEdit(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  OverlayDialogManager dm(&window);
  QLineEdit* field = nullptr;
  dm.show([&](DialogClose) -> QWidget* {
    auto* content = new QWidget;
    auto* col = new QVBoxLayout(content);
    col->addWidget(new QLineEdit(content));
    col->addWidget(field = new QLineEdit(content));
    // The wish is made before the frame exists, and it is this field that must get the focus back
    // later.
    field->setFocus();
    return new CustomAlertDialog(nullptr, content, {});
  });
  ASSERT_EQ(QApplication::focusWidget(), field);
  // The reason for a focus change must not matter: a program's call, a mouse press and a window
  // becoming active are all led back into the dialog.
  for (auto reason : {Qt::OtherFocusReason, Qt::MouseFocusReason, Qt::ActiveWindowFocusReason}) {
    SCOPED_TRACE(static_cast<int>(reason));
    behind->setFocus(reason);
    // No events run between setting the focus and this check, so a redirection that waited for the
    // event loop would fail.
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_FALSE(behind->hasFocus());
  }
  // The redirection has to end with the dialog; otherwise the page could never take the keys
  // again.
  dm.dismissAll();
  QApplication::processEvents();
  behind->setFocus();
  EXPECT_TRUE(behind->hasFocus());
}

// Enter submits and Escape cancels; Tab and Shift+Tab go round the
// dialog's own buttons, and Enter then presses the button reached instead.
TEST(CustomAlertDialog, EnterEscapeAndTab) {
  struct Case {
    bool withSubmit, withCancel;
    int tab;  // Tab presses before the key; negative: Shift+Tab
    int key;
    int submits, cancels, ones, twos;
  } cases[] = {
      {true, true, 0, Qt::Key_Return, 1, 0, 0, 0},  {true, true, 0, Qt::Key_Enter, 1, 0, 0, 0},
      {true, true, 0, Qt::Key_Escape, 0, 1, 0, 0},  {true, true, 1, Qt::Key_Return, 0, 0, 1, 0},
      {true, true, 2, Qt::Key_Return, 0, 0, 0, 1},  {true, true, 3, Qt::Key_Return, 0, 0, 1, 0},
      {true, true, -1, Qt::Key_Return, 0, 0, 0, 1}, {true, true, 1, Qt::Key_Escape, 0, 1, 0, 0},
      {false, false, 0, Qt::Key_Escape, 0, 0, 0, 0}, {false, true, 0, Qt::Key_Return, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Declared before the window, so the counters outlive the buttons and the dialog whose
    // callbacks write to them.
    int submits = 0, cancels = 0, ones = 0, twos = 0;
    QWidget window;
    auto* b1 = new QPushButton("one");
    auto* b2 = new QPushButton("two");
    QObject::connect(b1, &QPushButton::clicked, b1, [&] { ++ones; });
    QObject::connect(b2, &QPushButton::clicked, b2, [&] { ++twos; });
    // A missing action is passed as an empty function. The last two cases check that Escape and
    // Enter then do nothing instead of calling it.
    auto* d = new CustomAlertDialog(new QLabel("t"), new QLabel("c"), {b1, b2},
                                    c.withSubmit ? std::function<void()>([&] { ++submits; }) : nullptr,
                                    c.withCancel ? std::function<void()>([&] { ++cancels; }) : nullptr, &window);
    window.show();
    d->setFocus();
    // Asks the window and not the application, which also works while the window is not active. As
    // long as no child has the focus, the dialog itself takes the keys.
    auto focused = [&] { return window.focusWidget() ? window.focusWidget() : d; };
    // The receiver is looked up for each press, since each Tab moves the focus and the next one
    // has to start from the new place.
    for (int i = 0; i < std::abs(c.tab); ++i)
      QTest::keyClick(focused(), c.tab > 0 ? Qt::Key_Tab : Qt::Key_Backtab, c.tab > 0 ? Qt::NoModifier : Qt::ShiftModifier);
    QTest::keyClick(focused(), static_cast<Qt::Key>(c.key));
    const std::string what = std::to_string(c.key) + " after " + std::to_string(c.tab) + " tabs";
    EXPECT_EQ(submits, c.submits) << what;
    EXPECT_EQ(cancels, c.cancels) << what;
    EXPECT_EQ(ones, c.ones) << what;
    EXPECT_EQ(twos, c.twos) << what;
  }
}

// The type is a string of words joined by dashes, and the words decide the buttons: "info" gives
// Cancel and OK, "error" OK alone, and "nook" together with "nocancel" and "hasclose" just Close.
// The expected lists are in order, so the position of each button is checked too.
TEST(MsgBox, ButtonsByTypeWords) {
  using B = MsgBoxButton;
  struct Case {
    QString type, title;
    // The reconnect flag is passed for both of the last two arguments, so no case here tells them
    // apart. Of the two cases that set it without being an insecure connection, only the one
    // titled "Connection Error" gets a Reconnect button.
    bool link, reconnect;
    std::vector<B> expect;
  } cases[] = {
      {"success", "", false, false, {B::Cancel}},
      {"connecting", "", false, false, {B::Cancel}},
      {"error", "", false, false, {B::OK}},
      {"nocancel-error", "", false, false, {B::OK}},
      {"restarting", "", false, false, {B::OK}},
      {"custom-nook-nocancel-hasclose", "", false, false, {B::Close}},
      {"info", "", false, false, {B::Cancel, B::OK}},
      {"re-input-password", "Connection Error", true, true, {B::JumpLink, B::Reconnect, B::Cancel, B::OK}},
      {"input-password", "Other", false, true, {B::Cancel, B::OK}},
      {"insecure-connection", "", true, true, {B::Continue, B::Disconnect}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(msgBoxButtons(c.type, c.title, c.link, c.reconnect, c.reconnect), c.expect) << c.type.toStdString();

  EXPECT_EQ(msgboxIcon("custom-info-error"), MsgBoxIcon::info);
  EXPECT_EQ(msgboxColor("custom-info-error"), qRgb(224, 79, 95));
  EXPECT_EQ(msgboxIcon("wait-uac"), MsgBoxIcon::hourglass);
  EXPECT_EQ(msgboxIcon("on-uac"), MsgBoxIcon::shield);
  EXPECT_EQ(msgboxIcon("success"), MsgBoxIcon::check);
  EXPECT_EQ(msgboxIcon("connecting"), MsgBoxIcon::none);
  EXPECT_EQ(msgboxColor("input-password"), qRgb(173, 68, 142));

  // Plain text and links alternate, which gives five pieces: the text before, a link, the text
  // between, a link, the text after. A link keeps its trailing punctuation in the shown text but
  // not in its address, so the sentence reads as written and the link still opens.
  auto spans = dialogContentSpans("See https://x.example/a. Then http://y.example/b!? end");
  ASSERT_EQ(spans.size(), 5u);
  EXPECT_EQ(spans[1].text, "https://x.example/a.");
  EXPECT_EQ(spans[1].url, "https://x.example/a");
  EXPECT_EQ(spans[3].url, "http://y.example/b");
  EXPECT_EQ(spans[4].text, " end");
  // Only http and https links may be opened. "httpx" begins with the same letters and is refused,
  // so the whole scheme has to be compared and not just its start.
  EXPECT_FALSE(isOpenableLink("file:///etc/passwd"));
  EXPECT_FALSE(isOpenableLink("httpx://a"));
  EXPECT_TRUE(isOpenableLink("https://a"));
}

// A session window with three tabs, a dialog manager and a clock that moves only when told to. The
// context points at the neighbouring members and its callbacks capture this object, so it has to
// stay where it was built. The window is declared before the manager, which is given its address
// and must be destroyed first.
struct SessionWindow {
  VirtualScheduler scheduler;
  QWidget window;
  DesktopTabController tabs{DesktopTabType::remoteScreen};
  OverlayDialogManager dm{&window};
  std::vector<QString> opened;
  std::vector<std::pair<QString, QString>> commons;
  MsgBoxContext ctx;

  SessionWindow() {
    window.resize(700, 450);
    window.show();
    // Each tab has its own session, because boxes are tied to sessions. The last add leaves peerC
    // selected.
    for (auto [k, s] : {std::pair{"peerA", "sa"}, {"peerB", "sb"}, {"peerC", "sc"}}) tabs.add(tab(k, s));
    ctx.scheduler = &scheduler;
    ctx.translate = plainTr();
    ctx.tabs = &tabs;
    // Links and session options are recorded instead of acted on, so a test can see exactly what a
    // box asked for.
    ctx.openUrl = [this](const QString& u) { opened.push_back(u); };
    ctx.sessionSetCommon = [this](const QString& k, const QString& v) { commons.emplace_back(k, v); };
  }
  // Buttons of the front dialog from left to right. At least one dialog has to be open, as the
  // front tag is taken without a check. The order comes from the x positions, so events must have
  // run since the dialog was shown; before the layout is done the positions say nothing.
  std::vector<QPushButton*> buttons() {
    std::vector<QPushButton*> out;
    auto* d = dm.dialogWidget(dm.tags().front());
    for (auto* b : d->findChild<QWidget*>("dialogActions")->findChildren<QPushButton*>()) out.push_back(b);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return out;
  }
  // Keys of the tabs still open, in tab order: comparing the whole list shows both that the right
  // tab went and that no other did.
  QStringList keys() const {
    QStringList k;
    for (const auto& t : tabs.state().tabs) k << t.key;
    return k;
  }
};

// The box of a session that is not selected presses its own OK. The tab to close must come from
// the session of the box; taking the selected tab instead would close peerC.
TEST(MsgBox, CountDownPressesOkAndClosesItsOwnSessionTab) {
  SessionWindow w;
  w.tabs.jumpTo(2);  // peerC selected; the box belongs to peerA
  MsgBoxOptions opts;
  opts.submitTimeout = 5;
  msgBox(w.ctx, "sa", "error", "Error", "Failed to connect: timeout", "", w.dm, opts);
  QApplication::processEvents();
  auto buttons = w.buttons();
  ASSERT_EQ(buttons.size(), 1u);
  screenshot(&w.window, "msgbox_countdown");
  QStringList labels;
  // The label is read before the clock moves. In the last round it still says 0 seconds, and the
  // advance after it brings the press that closes the box, so reading the button after that could
  // touch a deleted widget.
  for (int i = 0; i < 6; ++i) {
    labels << buttons[0]->text();
    w.scheduler.advance(1000);
  }
  EXPECT_EQ(labels, (QStringList{"OK (5s)", "OK (4s)", "OK (3s)", "OK (2s)", "OK (1s)", "OK (0s)"}));
  // The press came on the tick after 0 (6 s) and closed peerA's tab; the
  // selected peerC stays selected.
  EXPECT_EQ(w.keys(), (QStringList{"peerB", "peerC"}));
  EXPECT_EQ(w.tabs.state().tabs[w.tabs.selected()].key, "peerC");
  EXPECT_TRUE(w.dm.tags().empty());
}

// OK closes the tab of the box's session, which is compared without regard to case ("SB" finds
// "sb"). It only closes the box for a "custom" type, in a port forward window, or when no tab has
// that session.
TEST(MsgBox, OkClosesTheBoxSessionNotTheSelectedTab) {
  struct Case {
    QString type;
    QString session;
    bool portForward;
    QStringList remaining;
  } cases[] = {
      {"error", "sa", false, {"peerB", "peerC"}},
      {"info", "SB", false, {"peerA", "peerC"}},
      {"custom-nocancel", "sa", false, {"peerA", "peerB", "peerC"}},
      {"error", "sa", true, {"peerA", "peerB", "peerC"}},
      {"error", "unknown", false, {"peerA", "peerB", "peerC"}},
  };
  for (const auto& c : cases) {
    SessionWindow w;
    w.ctx.portForwardWindow = c.portForward;
    // peerC is selected but belongs to none of the cases, so it has to be in every remaining list.
    w.tabs.jumpTo(2);
    msgBox(w.ctx, c.session, c.type, "Title", "text", "", w.dm);
    QApplication::processEvents();
    auto buttons = w.buttons();
    // OK stands at the right end whenever there are several buttons, as for "info", where Cancel
    // comes before it.
    QTest::mouseClick(buttons.back(), Qt::LeftButton);
    EXPECT_EQ(w.keys(), c.remaining) << c.type.toStdString() << " " << c.session.toStdString();
    EXPECT_TRUE(w.dm.tags().empty());
  }
}

// The label reaches 0 after 5 seconds, but the press belongs to the following tick. At 5999 ms all
// three tabs are therefore still there, and one millisecond later peerB has gone with its box.
TEST(MsgBox, SelfPressAfterTheTickThatFindsZero) {
  SessionWindow w;
  MsgBoxOptions opts;
  opts.submitTimeout = 5;
  msgBox(w.ctx, "sb", "error", "Error", "text", "", w.dm, opts);
  w.scheduler.advance(5999);
  EXPECT_EQ(w.keys().size(), 3);
  w.scheduler.advance(1);
  EXPECT_EQ(w.keys(), (QStringList{"peerA", "peerC"}));
  EXPECT_TRUE(w.dm.tags().empty());
}

// One type and title bring out the full row of four buttons. The link given here is not a web
// link, so its button is shown but opens nothing. The second half checks that Escape on an
// insecure connection counts as a refusal.
TEST(MsgBox, ReconnectLinkOrderAndInsecureBox) {
  SessionWindow w;
  int reconnects = 0;
  MsgBoxOptions opts;
  // The callback checks that it gets the session of the box and no relay request, besides counting
  // the calls.
  opts.reconnect = [&](OverlayDialogManager&, const QString& id, bool relay) {
    EXPECT_EQ(id, "sa");
    EXPECT_FALSE(relay);
    ++reconnects;
  };
  // Unlike the submit time-out, this one only holds the button back and labels it: the test lets
  // 10 seconds pass, well over the 3, and expects no reconnect without a click.
  opts.reconnectTimeout = 3;
  msgBox(w.ctx, "sa", "re-input-password", "Connection Error", "see https://help.example/x.", "javascript:alert(1)",
         w.dm, opts);
  QApplication::processEvents();
  screenshot(&w.window, "msgbox_reconnect");
  auto b = w.buttons();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0]->text(), "JumpLink");
  EXPECT_EQ(b[1]->text(), "Reconnect (3s)");
  EXPECT_EQ(b[2]->text(), "Cancel");
  EXPECT_EQ(b[3]->text(), "OK");
  QTest::mouseClick(b[0], Qt::LeftButton);
  EXPECT_TRUE(w.opened.empty());  // not an http(s) link
  w.scheduler.advance(10000);     // the reconnect count-down never presses itself
  EXPECT_EQ(reconnects, 0);
  QTest::mouseClick(b[1], Qt::LeftButton);
  EXPECT_EQ(reconnects, 1);
  // The pressed button is switched off, so another click can't start a second reconnect for the
  // same session.
  EXPECT_FALSE(b[1]->isEnabled());

  msgBox(w.ctx, "sb", "insecure-connection", "Title", "text", "", w.dm);
  QApplication::processEvents();
  auto ib = w.buttons();
  ASSERT_EQ(ib.size(), 2u);
  // Escape must do what Disconnect does. The core is told "N" first-hand, and the tab of session
  // "sb" closes; merely closing the box would leave the connection waiting for an answer.
  QTest::keyClick(w.dm.dialogWidget(w.dm.tags().front()), Qt::Key_Escape);
  EXPECT_EQ(w.commons, (std::vector<std::pair<QString, QString>>{{"continue-insecure-connection", "N"}}));
  EXPECT_EQ(w.keys(), (QStringList{"peerA", "peerC"}));
}

// With no scheduler there are no ticks that could ever release a waiting button. The time-out of 3
// is therefore ignored, the label has no seconds, and the first click works. There are three
// buttons here, since the empty link brings none.
TEST(MsgBox, ReconnectWithoutAClockIsAPlainButton) {
  SessionWindow w;
  w.ctx.scheduler = nullptr;  // a window that gave no clock
  int reconnects = 0;
  MsgBoxOptions opts;
  opts.reconnect = [&](OverlayDialogManager&, const QString&, bool) { ++reconnects; };
  opts.reconnectTimeout = 3;
  msgBox(w.ctx, "sa", "re-input-password", "Connection Error", "text", "", w.dm, opts);
  QApplication::processEvents();
  auto b = w.buttons();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0]->text(), "Reconnect");
  QTest::mouseClick(b[0], Qt::LeftButton);
  EXPECT_EQ(reconnects, 1);
}

// The box has no session and the window is the main one, so OK may close nothing but the box
// itself. If it fell back to the selected tab, the Home tab would be lost.
TEST(MsgBox, MainWindowOkNeverClosesHome) {
  VirtualScheduler s;
  QWidget window;
  window.resize(500, 300);
  window.show();
  DesktopTabController tabs(DesktopTabType::main);
  tabs.add(tab("Home"));
  OverlayDialogManager dm(&window);
  MsgBoxContext ctx;
  ctx.scheduler = &s;
  ctx.translate = plainTr();
  ctx.tabs = &tabs;
  msgBox(ctx, "", "error", "Error", "text", "", dm);
  // Enter is sent to the dialog and stands for pressing OK, so no layout is needed to find the
  // button.
  QTest::keyClick(dm.dialogWidget(dm.tags().front()), Qt::Key_Return);
  EXPECT_EQ(tabs.length(), 1);
  EXPECT_TRUE(dm.tags().empty());
}

// A window with one menu, whose entries write their names to a list when they run. The rows are
// numbered as the tests use them: 0 is First, 1 is More with its sub-menu, 2 the divider and 3
// Last. The entries capture this object, so it must outlive the menu.
struct MenuFixture {
  VirtualScheduler s;
  QWidget window;
  QStringList ran;
  MenuFixture() {
    window.resize(400, 300);
    window.show();
    static_cast<void>(QTest::qWaitForWindowExposed(&window));
  }
  // The flag only affects the sub-menu row; the others work in either case. Positions are those of
  // the window, which is 400 by 300 pixels.
  PopupMenu* open(QPoint at, bool subEnabled = true) {
    return showMenu(&window, s,
                    {MenuEntry::button("First", [this] { ran << "first"; }),
                     MenuEntry::subMenu("More", {MenuEntry::button("Inner", [this] { ran << "inner"; })}, subEnabled),
                     MenuEntry::divider(), MenuEntry::button("Last", [this] { ran << "last"; })},
                    at);
  }
  QStringList ranList() const { return ran; }
};

// A sub-menu opens only after 200 ms without a break on its row. Leaving after 199 ms cancels the
// wait, so the 500 ms that follow bring nothing, and coming back starts again from zero instead of
// using up the last millisecond.
TEST(PopupMenu, SubMenuOpensAfter200msOfHover) {
  MenuFixture f;
  auto* m = f.open({10, 10});
  m->rowEntered(1);
  f.s.advance(199);
  m->rowLeft(1);
  f.s.advance(500);
  EXPECT_EQ(m->openSubMenu(), nullptr);
  m->rowEntered(1);
  f.s.advance(200);
  ASSERT_NE(m->openSubMenu(), nullptr);
  // The sub-menu starts exactly where its row ends on the right. This holds because the window is
  // wide enough; without room it would go to the other side.
  EXPECT_EQ(m->openSubMenu()->x(), m->items()[1]->mapTo(&f.window, QPoint(0, 0)).x() + m->items()[1]->width());
  screenshot(&f.window, "popup_submenu");
}

// Going to a sibling starts a 400 ms wait before the sub-menu closes, and returning to its row or
// entering the sub-menu calls that off. This lets the pointer cut across other rows on its way.
// After each return the clock runs a full second, so a wait that was not cancelled would show.
TEST(PopupMenu, SubMenuClosesOnSiblingUnlessThePointerReturns) {
  MenuFixture f;
  auto* m = f.open({10, 10});
  m->rowEntered(1);
  f.s.advance(200);
  ASSERT_NE(m->openSubMenu(), nullptr);
  m->rowEntered(0);  // a sibling item
  f.s.advance(399);
  EXPECT_NE(m->openSubMenu(), nullptr);
  m->rowEntered(1);  // back on the item
  f.s.advance(1000);
  EXPECT_NE(m->openSubMenu(), nullptr);
  // Starts a new wait from another row, and 200 ms of it pass before the pointer reaches the
  // sub-menu.
  m->rowEntered(3);
  f.s.advance(200);
  m->openSubMenu()->bodyEntered();  // into the sub-menu
  f.s.advance(1000);
  EXPECT_NE(m->openSubMenu(), nullptr);
  // This time nothing calls the wait off, and the sub-menu is gone after exactly 400 ms.
  m->rowEntered(0);
  f.s.advance(400);
  EXPECT_EQ(m->openSubMenu(), nullptr);
}

// The other tests call the row handlers directly; here the pointer itself has to reach them
// through the widgets' events, which is why events run before and after the move.
TEST(PopupMenu, RealPointerDrivesTheDelays) {
  MenuFixture f;
  auto* m = f.open({10, 10});
  QApplication::processEvents();
  QTest::mouseMove(m->items()[1], m->items()[1]->rect().center());
  QApplication::processEvents();
  f.s.advance(200);
  ASSERT_NE(m->openSubMenu(), nullptr);
  // A click on the inner button closes the sub-menu and the menu before it runs.
  bool closedFirst = false;
  auto* sub = m->openSubMenu();
  // The click may delete the menu, so it is watched through a QPointer and the last line accepts
  // either a deleted or a hidden one.
  QPointer<PopupMenu> root(m);
  // If the action ran before the menus closed, the list would already hold "inner" here and the
  // flag would stay false. The order matters for actions that open a dialog or take the focus.
  m->onClosed = [&] { closedFirst = f.ran.empty(); };
  QTest::mouseClick(sub->items()[0], Qt::LeftButton);
  EXPECT_TRUE(closedFirst);
  EXPECT_EQ(f.ranList(), QStringList{"inner"});
  QApplication::processEvents();
  EXPECT_TRUE(root.isNull() || !root->isVisible());
}

// Neither hovering for five times the delay nor a click opens it, so both ways in have to check
// the flag. The grey arrow is what tells the user.
TEST(PopupMenu, DisabledSubMenuNeverOpens) {
  MenuFixture f;
  auto* m = f.open({10, 10}, false);
  m->rowEntered(1);
  f.s.advance(1000);
  m->rowClicked(1);
  EXPECT_EQ(m->openSubMenu(), nullptr);
  EXPECT_EQ(m->items()[1]->findChild<QLabel*>("subMenuArrow")->styleSheet(), "color: #9E9E9E;");
}

// The overlay is 400 by 300 and the menu 100 by 100. A menu wanted at x 350 would end at 450 and
// is moved to 300; at y 280 it would end at 380 and is moved to 200. A sub-menu does not slide
// over its own row: with the row starting at 200 it goes to 200 - 100 = 100.
TEST(PopupMenu, LayoutKeepsMenusInsideTheOverlay) {
  struct Case {
    QPoint wanted;
    // The row a sub-menu belongs to, in the coordinates of the overlay; without it the menu stands
    // alone and is only pushed back inside.
    std::optional<QRect> parent;
    QPoint expect;
  } cases[] = {
      {{10, 10}, std::nullopt, {10, 10}},
      {{350, 10}, std::nullopt, {300, 10}},                 // clipped at the right edge
      {{10, 280}, std::nullopt, {10, 200}},                 // moved up to end at the bottom
      {{-5, -5}, std::nullopt, {0, 0}},
      {{350, 20}, QRect(200, 20, 150, 20), {100, 20}},      // sub-menu flips to the left of its item
      {{150, 20}, QRect(0, 20, 150, 20), {150, 20}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(popupMenuPosition({400, 300}, {100, 100}, c.wanted, c.parent), c.expect) << c.wanted.x() << "," << c.wanted.y();
}

// A tab's right-click menu: its corner at the pointer, on the side where
// it has room (right and upwards first).
TEST(TabBar, RightMenuOpensWhereItHasRoom) {
  struct Case {
    QPoint pointer, expect;
  } cases[] = {
      {{50, 150}, {50, 50}},    // right and upwards
      {{50, 40}, {50, 40}},     // below the pointer: no room above (a tab at the window's top)
      {{350, 150}, {250, 50}},  // to the left of the pointer: no room on the right
      {{350, 40}, {250, 40}},
      {{50, 250}, {50, 150}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rightMenuPosition({400, 300}, {100, 100}, c.pointer), c.expect) << c.pointer.x() << "," << c.pointer.y();
  // No room on either side: kept inside the window.
  EXPECT_EQ(rightMenuPosition({400, 300}, {100, 280}, {50, 150}), QPoint(50, 0));
}

// A menu its caller builds and places itself (a tab's menu) shows where it
// was placed, also as it lays itself out again when shown and when its
// entries change.
TEST(PopupMenu, AMenuPlacedByItsCallerStaysWhereItWasPlaced) {
  VirtualScheduler s;
  QWidget window;
  window.resize(600, 400);
  window.show();
  std::vector<MenuEntry> entries{MenuEntry::button("One", [] {}), MenuEntry::button("Two", [] {})};
  for (const bool moved : {true, false}) {
    SCOPED_TRACE(moved ? "moved" : "placed");
    auto* menu = new PopupMenu(&window, s, entries, {}, nullptr);
    if (moved)
      menu->move(240, 130);
    else
      menu->placeAt({240, 130});
    menu->show();
    QApplication::processEvents();
    EXPECT_EQ(menu->pos(), QPoint(240, 130));
    // A third entry makes the menu taller, which forces a new layout while it is visible.
    auto more = entries;
    more.push_back(MenuEntry::button("Three", [] {}));
    menu->setEntries(more);
    QApplication::processEvents();
    EXPECT_EQ(menu->pos(), QPoint(240, 130));
    // Proof that the new entries were really laid out: three rows need more than 60 pixels.
    EXPECT_GT(menu->height(), 3 * 20);
    // This menu was built by the test and not by showMenu; it is deleted before the next round so
    // the window holds one menu at a time.
    delete menu;
  }
}

// The value is shared between the test and the entry: a click flips it, ticks the box and passes
// the new value to the callback. A switch leaves the menu open, unlike a button, so that its
// result can be seen.
TEST(PopupMenu, SyncSwitchStaysOpenAndFlips) {
  MenuFixture f;
  auto value = std::make_shared<bool>(false);
  std::vector<bool> set;
  auto* m = showMenu(&f.window, f.s, {MenuEntry::switchSync("Mute", value, [&](bool v) { set.push_back(v); })}, {5, 5});
  m->rowClicked(0);
  EXPECT_TRUE(*value);
  EXPECT_TRUE(m->isVisible());
  EXPECT_TRUE(m->items()[0]->findChild<QCheckBox*>()->isChecked());
  EXPECT_EQ(set, std::vector<bool>{true});
}

// A widget row hosts its own content and leaves clicks to it; new entries
// replace the shown ones in place, the open sub-menu closing and the menu
// staying where it was.
TEST(PopupMenu, WidgetRowsAndEntriesReplacedInPlace) {
  MenuFixture f;
  // Becomes null when the slider is destroyed, which is how the test later knows that the old row
  // took its content along.
  QPointer<QSlider> slider;
  std::vector<MenuEntry> first{MenuEntry::widget([&](QWidget* parent) {
                                 slider = new QSlider(Qt::Horizontal, parent);
                                 // The fixed height makes the check of the row meaningful: a row
                                 // with the height of a text entry would cut the slider off.
                                 slider->setFixedHeight(40);
                                 return slider.data();
                               }),
                               MenuEntry::subMenu("More", {MenuEntry::button("Inner", [] {})})};
  auto* m = showMenu(&f.window, f.s, std::move(first), {20, 30});
  ASSERT_TRUE(slider);
  EXPECT_GE(m->items()[0]->height(), 40);
  m->rowClicked(0);  // not a button: the menu stays
  EXPECT_TRUE(m->isVisible());
  // A click opens the sub-menu without the hover delay.
  m->rowClicked(1);
  ASSERT_NE(m->openSubMenu(), nullptr);
  const QPoint at = m->pos();
  m->setEntries({MenuEntry::button("Only", [] {})});
  EXPECT_EQ(m->openSubMenu(), nullptr);
  // The list of entries changes at once; the widgets are counted only after the deletions below
  // have been carried out.
  EXPECT_EQ(m->entries().size(), 1u);
  QApplication::processEvents();
  // Widgets given to deleteLater go only when their delete event is delivered, which processEvents
  // alone need not do in a test without a running event loop.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(slider.isNull());  // the old rows went with their content
  EXPECT_EQ(m->items().size(), 1u);
  EXPECT_EQ(m->items()[0]->findChild<QLabel*>()->text(), "Only");
  EXPECT_EQ(m->pos(), at);
  EXPECT_TRUE(m->isVisible());
}

// Two windows of one process can have different themes. The application's palette is compared with
// its state before, and its style sheet must stay empty, since either would reach into all
// windows.
TEST(Theme, AppliedPerWindowNotApplicationWide) {
  const QColor appWindow = QApplication::palette().color(QPalette::Window);
  QWidget a, b;
  applyTheme(&a, true);
  applyTheme(&b, false);
  EXPECT_EQ(a.palette().color(QPalette::Window), QColor(0xFF18191E));
  EXPECT_EQ(b.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), appWindow);
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

// A box showing while its window's theme is switched takes the new theme
// (the "Connecting..." box of a session stayed light in a dark window).
TEST(Theme, AShownDialogFollowsItsWindowsTheme) {
  QWidget window;
  window.resize(600, 400);
  applyTheme(&window, false);
  window.show();
  OverlayDialogManager dm(&window);
  ASSERT_FALSE(dm.showLoading(plainTr(), "Connecting...").isEmpty());
  QApplication::processEvents();
  QWidget* card = dm.dialogWidget(dm.tags().front());
  ASSERT_NE(card, nullptr);
  // Draws the dialog and reads one pixel, three rows below its top edge at half its width. The
  // events run first so that a pending restyle has been carried out, and the colour is the painted
  // one and not just what the palette claims.
  auto cardColour = [&] {
    QApplication::processEvents();
    const QImage drawn = card->grab().toImage();
    return drawn.pixelColor(drawn.width() / 2, 3);
  };
  const QColor light = cardColour();
  for (const bool dark : {true, false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    applyTheme(&window, dark);
    const QColor now = cardColour();
    // Only light against dark is tested, with 128 as the middle of the lightness scale, so the
    // exact shade of a card may change without breaking this.
    EXPECT_EQ(now.lightness() < 128, dark) << now.name().toStdString() << " (light card " << light.name().toStdString() << ")";
  }
}

// The first toast starts at 0 and the second at 1000 ms, each living for 3 seconds. At 3000 ms one
// is left and at 4000 ms none, so a new toast neither replaces an older one nor extends its time.
TEST(Toast, GoneAfterThreeSecondsAndStacks) {
  VirtualScheduler s;
  QWidget window;
  window.resize(400, 300);
  window.show();
  showToast(&window, s, "<i>one</i>");
  s.advance(1000);
  showToast(&window, s, "two");
  auto toasts = window.findChildren<QLabel*>("toast");
  ASSERT_EQ(toasts.size(), 2);
  EXPECT_EQ(toasts[0]->text(), "<i>one</i>");
  // Toast texts can come from elsewhere, so tags are shown as typed and not rendered.
  EXPECT_EQ(toasts[0]->textFormat(), Qt::PlainText);
  EXPECT_GT(toasts[0]->y(), 150);  // lower part of the window
  s.advance(2000);
  // An expired toast is found by findChildren until its deferred deletion has run, so the
  // deletions are forced before counting.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.findChildren<QLabel*>("toast").size(), 1);
  s.advance(1000);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.findChildren<QLabel*>("toast").isEmpty());
  // A missing window is accepted and the text dropped, so callers need not check for one.
  showToast(nullptr, s, "no window");  // nothing to show on
}

// The meter listens to the field: typing and clearing are enough to change the bars and the label,
// with no call from the dialog. An empty field has three grey bars and no word, which sets it
// apart from a weak password with one yellow bar.
TEST(DialogFields, StrengthMeterFollowsTyping) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  auto* meter = new PasswordStrengthIndicator(field, plainTr(), &window);
  meter->move(0, 30);
  window.show();
  const QColor grey(0xFF9E9E9E), yellow(0xFFFFEB3B), green(0xFF4CAF50);
  EXPECT_EQ(meter->barColors(), (std::vector<QColor>{grey, grey, grey}));
  EXPECT_EQ(meter->labelText(), "");
  QTest::keyClicks(field, "abc");
  EXPECT_EQ(meter->barColors(), (std::vector<QColor>{yellow, grey, grey}));
  EXPECT_EQ(meter->labelText(), "Weak");
  field->clear();
  // Long and mixed from all kinds of characters, so it lands clearly in the top level and fills
  // all three bars.
  QTest::keyClicks(field, "Tq7#vL9!wz2&Rk4@pX");
  EXPECT_EQ(meter->barColors(), (std::vector<QColor>{green, green, green}));
  EXPECT_EQ(meter->labelText(), "Strong");
  screenshot(&window, "password_strength");
  field->clear();
  EXPECT_EQ(meter->labelText(), "");
  // The limits belong to the upper level: 0.33 is already medium and 0.67 already strong, while
  // 0.32 is still weak.
  EXPECT_EQ(strengthLevel(0.32), StrengthLevel::weak);
  EXPECT_EQ(strengthLevel(0.33), StrengthLevel::medium);
  EXPECT_EQ(strengthLevel(0.67), StrengthLevel::strong);
}

// Three sets of small rules, checked without any dialog: which codes are ready to be sent or shown
// as wrong, how a combo box maps keys to texts, and which server addresses deserve a warning.
TEST(DialogFields, CodeFieldRulesComboAndApiWarning) {
  const QString m = "six";
  // A code of fewer than six digits is unfinished and not wrong, so it is not ready but has no
  // error either; seven characters are wrong in both fields. "12a456" separates the two: the 2FA
  // field wants digits, the e-mail field only the length. Arabic digits are refused for 2FA as
  // well, so a general Unicode digit test would not do.
  struct Code {
    QString text;
    std::optional<QString> twoFaError;
    bool twoFaReady;
    std::optional<QString> emailError;
    bool emailReady;
  } codes[] = {
      {"", std::nullopt, false, std::nullopt, false},       {"12345", std::nullopt, false, std::nullopt, false},
      {"123456", std::nullopt, true, std::nullopt, true},   {"1234567", m, false, m, false},
      {"12a456", m, false, std::nullopt, true},             {QString::fromUtf8("١٢٣٤٥٦"), m, false, std::nullopt, true},
  };
  for (const auto& c : codes) {
    auto t = twoFaFieldStep(c.text, m);
    EXPECT_EQ(t.error, c.twoFaError) << c.text.toStdString();
    EXPECT_EQ(t.ready, c.twoFaReady) << c.text.toStdString();
    auto e = emailCodeFieldStep(c.text, m);
    EXPECT_EQ(e.error, c.emailError) << c.text.toStdString();
    EXPECT_EQ(e.ready, c.emailReady) << c.text.toStdString();
  }
  // Two keys share the text "Two". Showing "k3" works, but going back from the text finds the
  // first match, "k2". An unknown key falls back to the first text, while an unknown text has no
  // key at all.
  const QStringList keys{"k1", "k2", "k3"}, values{"One", "Two", "Two"};
  EXPECT_EQ(comboShownValue(keys, values, "k3"), "Two");
  EXPECT_EQ(comboShownValue(keys, values, "zz"), "One");
  EXPECT_EQ(comboKeyOfValue(keys, values, "Two"), QString("k2"));
  EXPECT_EQ(comboKeyOfValue(keys, values, "Nine"), std::nullopt);

  // The warning is for unencrypted http to another machine. Loopback addresses in all three
  // spellings are let off, https needs no warning, and text that is no web address gets none.
  // Spaces around the address are ignored, as the second case shows.
  struct Api {
    const char* url;
    bool warn;
  } apis[] = {{"http://api.example.com", true},  {" http://10.0.0.1:21114 ", true}, {"https://api.example.com", false},
              {"http://localhost:21114", false}, {"http://127.0.0.1", false},        {"http://[::1]:80", false},
              {"", false},                       {"not a url", false},               {"ftp://x.example", false}};
  for (const auto& a : apis) EXPECT_EQ(shouldWarnApiServer(a.url), a.warn) << a.url;
}

// The name is trimmed before the validator sees it, so three spaces count as empty. A refused name
// leaves the dialog open with the error in it, and a later good name can still be submitted from
// the same field.
TEST(SmallDialogs, RenameValidatesAndSubmitsTheTrimmedName) {
  QWidget window;
  window.resize(500, 300);
  window.show();
  OverlayDialogManager dm(&window);
  QStringList submitted;
  std::optional<QVariant> result;
  renameDialog(dm, plainTr(), "old", [&](const QString& n) { submitted << n; }, {},
               [](const QString& n) -> std::optional<QString> {
                 if (n.isEmpty()) return QString("Empty name");
                 return std::nullopt;
               });
  QApplication::processEvents();
  auto* d = dm.dialogWidget(dm.tags().front());
  auto* field = d->findChild<QLineEdit*>("renameField");
  EXPECT_EQ(field->text(), "old");
  screenshot(&window, "rename_dialog");
  field->clear();
  QTest::keyClicks(field, "   ");
  QTest::keyClick(field, Qt::Key_Return);
  // The dialog is still there after Enter, because the validator returned a text and the submit
  // callback was not reached.
  EXPECT_EQ(dm.tags().size(), 1u);
  EXPECT_EQ(d->findChild<QLabel*>("renameError")->text(), "Empty name");
  // Typed after the three spaces already in the field, so the field holds blanks on both sides,
  // and the callback must get "new name" without them.
  QTest::keyClicks(field, " new name ");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(submitted, QStringList{"new name"});
  EXPECT_TRUE(dm.tags().empty());
}

// In a dialog Enter normally submits, but a note has several lines. The field has to keep the key
// for itself, so the dialog's submit action is never reached. Escape goes to the callback given to
// the field.
TEST(SmallDialogs, NoteFieldEnterBreaksTheLineAndNeverSubmits) {
  QWidget window;
  int submits = 0, escapes = 0;
  auto* note = new NoteTextField([&] { ++escapes; });
  auto* d = new CustomAlertDialog(nullptr, note, {}, [&] { ++submits; }, {}, &window);
  window.show();
  note->setFocus();
  QTest::keyClicks(note, "a");
  QTest::keyClick(note, Qt::Key_Return);
  QTest::keyClicks(note, "b");
  EXPECT_EQ(note->toPlainText(), "a\nb");
  EXPECT_EQ(submits, 0);
  QTest::keyClick(note, Qt::Key_Escape);
  EXPECT_EQ(escapes, 1);
  // 300 characters set from code, not typed: the limit has to hold for this way in as well, so
  // checking key presses alone would not be enough.
  note->setPlainText(QString(300, 'x'));
  EXPECT_EQ(note->toPlainText().size(), NoteTextField::kMaxLength);
  (void)d;
}

// Shows how the box becomes a stored value. Cleared it is "N"; ticked it is empty, or "Y" when the
// custom flag is set. Escape stores nothing even if the box was changed before, so a cancelled
// dialog leaves the setting alone.
TEST(SmallDialogs, CloseConfirmationStoresTheCheckBox) {
  struct Case {
    bool untick;
    // Last argument of the calls below; it only changes how a ticked box is written.
    bool custom;
    int key;
    std::optional<QString> stored;
    bool confirmed;
  } cases[] = {
      {true, false, Qt::Key_Return, QString("N"), true},
      {false, false, Qt::Key_Return, QString(""), true},
      {false, true, Qt::Key_Return, QString("Y"), true},
      {true, false, Qt::Key_Escape, std::nullopt, false},
  };
  for (const auto& c : cases) {
    QWidget window;
    window.resize(600, 300);
    window.show();
    OverlayDialogManager dm(&window);
    std::optional<QString> stored;
    std::optional<bool> confirmed;
    ui::CloseConfirmCalls calls{plainTr(),
                                [&](const QString& k, const QString& v) {
                                  EXPECT_EQ(k, "enable-confirm-closing-tabs");
                                  stored = v;
                                },
                                c.custom};
    ui::closeConfirmDialog(dm, calls, [&](bool ok) { confirmed = ok; });
    QApplication::processEvents();
    auto* d = dm.dialogWidget(dm.tags().front());
    auto* box = d->findChild<QCheckBox*>("confirmClosingTabs");
    EXPECT_TRUE(box->isChecked());
    // The click is placed near the left edge at half height, where the tick mark is, since the box
    // can be wider than its text.
    if (c.untick) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    QTest::keyClick(d, static_cast<Qt::Key>(c.key));
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(confirmed, c.confirmed);
  }
}

// Start values are taken over only when they are usable. A speed has to be a whole number from 10
// to 1000, both included, with spaces around it allowed; "12.5" and an empty text give no value.
TEST(SmallDialogs, TrackpadSpeedAndImageQualityStartValues) {
  struct Speed {
    const char* text;
    std::optional<int> value;
  } speeds[] = {{"10", 10}, {"1000", 1000}, {"9", std::nullopt}, {"1001", std::nullopt},
                {"", std::nullopt}, {"12.5", std::nullopt}, {" 200 ", 200}};
  for (const auto& s : speeds) EXPECT_EQ(parseTrackpadSpeed(s.text), s.value) << s.text;

  // Quality falls back to 50 and the frame rate to 30, each on its own. 150 is accepted only while
  // the extended range is shown, as with the range hidden it becomes 50. A rate of 120 is taken,
  // while 4, 121 and "x" give 30, and a quality of 9 is too low.
  struct Quality {
    std::vector<int> q;
    std::optional<QString> fps;
    bool hideExtended;
    int quality, outFps;
  } qs[] = {{{}, std::nullopt, true, 50, 30},     {{80}, QString("60"), true, 80, 60},
            {{150}, QString("4"), true, 50, 30},  {{150}, QString("121"), false, 150, 30},
            {{9}, QString("x"), false, 50, 30},   {{2000}, QString("120"), false, 2000, 120}};
  for (const auto& c : qs) {
    auto st = customImageQualityStart(c.q, c.fps, c.hideExtended);
    EXPECT_EQ(st.quality, c.quality);
    EXPECT_EQ(st.fps, c.outFps);
  }
}

// Typed letters build a search text that is dropped after a pause. The same letter again asks for
// the next match and leaves the text at "a", so the following b gives "ab" and not "aab". After
// 1501 ms without a key, the c starts a new text, and Shift does not make it a capital.
TEST(ListSearch, TypedKeysFeedTheBuffer) {
  VirtualScheduler clock;
  // Moves the clock away from zero, so the first key can't look like one that follows closely on
  // an earlier key.
  clock.advance(10000);
  ListSearchActionListener list(clock);
  QStringList events;
  list.onNext = [&](const QString& t) { events << "next:" + t; };
  list.onSearch = [&](const QString& t) { events << "search:" + t; };
  list.show();
  QTest::keyClick(&list, Qt::Key_A);
  clock.advance(100);
  QTest::keyClick(&list, Qt::Key_A);
  QTest::keyClick(&list, Qt::Key_B);
  QTest::keyClick(&list, Qt::Key_Tab);     // a control character: ignored
  QTest::keyClick(&list, Qt::Key_Shift);   // no character
  clock.advance(1501);
  QTest::keyClick(&list, Qt::Key_C, Qt::ShiftModifier);
  EXPECT_EQ(events, (QStringList{"search:a", "next:a", "search:ab", "search:c"}));
}

// The tip waits 1500 ms by the given clock and not by the style's own delay, so the test can stop
// one millisecond short of it. The text is shown with its tags as plain characters. Leaving hides
// a shown tip, and it also has to cancel one that is still waiting.
TEST(ToolTip, OwnDelayPlainTextAndHiddenOnLeave) {
  VirtualScheduler s;
  QWidget window;
  window.resize(300, 200);
  auto* target = new QPushButton("x", &window);
  target->move(10, 10);
  auto* tip = new DelayedToolTip(target, s, "<b>peer</b> & co");
  window.show();
  static_cast<void>(QTest::qWaitForWindowExposed(&window));
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(target, &enter);
  s.advance(1499);
  EXPECT_EQ(tip->shown(), nullptr);
  s.advance(1);
  ASSERT_NE(tip->shown(), nullptr);
  EXPECT_EQ(tip->shown()->text(), "<b>peer</b> & co");
  EXPECT_EQ(tip->shown()->textFormat(), Qt::PlainText);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(target, &leave);
  EXPECT_EQ(tip->shown(), nullptr);
  // Leaving before the delay shows nothing.
  QApplication::sendEvent(target, &enter);
  // Left after 300 ms; the next 5 seconds prove that the waiting tip was cancelled and not just
  // late.
  s.advance(300);
  QApplication::sendEvent(target, &leave);
  s.advance(5000);
  EXPECT_EQ(tip->shown(), nullptr);
}

// The label is the alias, or the ID if there is none, followed by the host name. The host name is
// left out when it is empty or already part of the ID in any case, as "DESK" is in "my-desk-1". A
// record that can't be read or has no host name is logged; one with a number in its place is
// passed over silently.
TEST(TabLabel, AliasAndHostName) {
  struct Case {
    // The record is the peer's stored JSON text and may be empty or incomplete; the label must
    // come out usable in each case.
    QString id, alias, record, label;
    bool logs;
  } cases[] = {
      {"123456789", "", R"({"info":{"hostname":"Desk"}})", "123456789@Desk", false},
      {"my-desk-1", "", R"({"info":{"hostname":"DESK"}})", "my-desk-1", false},  // contained, without case
      {"123", "Office", R"({"info":{"hostname":"pc7"}})", "Office@pc7", false},
      {"123", "Office", R"({"info":{"hostname":""}})", "Office", false},
      {"123", "", "", "123", true},
      {"123", "", R"({"info":{}})", "123", true},
      {"123", "", R"({"info":{"hostname":5}})", "123", false},
  };
  for (const auto& c : cases) {
    QStringList logged;
    EXPECT_EQ(getDesktopTabLabel(c.id, c.alias, c.record, [&](const QString& l) { logged << l; }), c.label)
        << c.record.toStdString();
    EXPECT_EQ(!logged.isEmpty(), c.logs) << c.record.toStdString();
    if (c.logs) {
      EXPECT_TRUE(logged.front().startsWith("Failed to get hostname:"));
    }
  }
}

// Every tab label is one line within its 200 pixels, whatever the peer
// ID holds: far too long for Qt to elide by itself, or line breaks (a
// link's "%0A").
TEST(TabLabel, OneLineWithinItsWidth) {
  // The five million characters make sure the bar cuts the text down early. The others hold
  // several kinds of line break and a tab, and a short label has to pass without an ellipsis.
  const QString labels[] = {QString(5'000'000, QChar('7')), QString(300, QChar('8')), "123\n456\n789",
                            "a\rb\u2028c\u2029d\te", "short"};
  DesktopTabController c(DesktopTabType::remoteScreen);
  DesktopTab bar(c);
  for (const QString& l : labels) {
    // The number of tabs so far serves as the key, which keeps the keys different; adding a key
    // twice would only select the old tab.
    TabInfo t = tab(QString::number(c.length()));
    t.label = l;
    c.add(t);
  }
  bar.show();
  QApplication::processEvents();
  ASSERT_EQ(bar.tabWidgets().size(), std::size(labels));
  for (size_t i = 0; i < std::size(labels); ++i) {
    auto* label = bar.tabWidgets()[i]->findChild<QLabel*>("tabLabel");
    ASSERT_NE(label, nullptr);
    const QString shown = label->text();
    SCOPED_TRACE(shown.left(40).toStdString());
    for (QChar ch : shown) EXPECT_NE(ch.category(), QChar::Other_Control);
    // Qt puts these two separators in categories of their own and not among the control
    // characters, so the loop above would let them through.
    EXPECT_FALSE(shown.contains(QChar::LineSeparator) || shown.contains(QChar::ParagraphSeparator));
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), 200);
    EXPECT_LE(label->sizeHint().height(), bar.tabWidgets()[i]->height());
    // The two labels over 20 characters are the very long ones. The ellipsis has to show exactly
    // there, so that a cut name can be told from a complete one.
    EXPECT_EQ(shown.endsWith(QChar(0x2026)), labels[i].size() > 20);
  }
}

// The list of hidden tabs is fed by how much of each tab is visible. Below 0.75 a tab counts as
// hidden and at 0.75 it is visible again, so 0.74 adds A and 0.75 takes it out. Reporting C twice
// leaves a single entry.
TEST(TabBar, HiddenTabsDropDown) {
  DesktopTabController c(DesktopTabType::remoteScreen);
  for (auto k : {"A", "B", "C", "D"}) c.add(tab(k));
  std::vector<QString> hidden;
  updateInvisibleTabKeys(hidden, "C", 0.5, c);
  updateInvisibleTabKeys(hidden, "C", 0.2, c);  // once
  updateInvisibleTabKeys(hidden, "A", 0.74, c);
  EXPECT_EQ(hidden, (std::vector<QString>{"C", "A"}));
  EXPECT_TRUE(showTabDropDown(c, hidden));
  // The hidden list is C, A in the order of the reports, but the entries follow the tabs. Their
  // numbers are positions among all tabs, so C is 3 although it is the second entry.
  auto entries = hiddenTabMenuEntries(c, hidden, [](const QString& k) { return "peer " + k; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].text, "1. peer A");  // tab order, 1-based
  EXPECT_EQ(entries[1].text, "3. peer C");
  entries[1].proc();
  EXPECT_EQ(c.selected(), 2);
  updateInvisibleTabKeys(hidden, "A", 0.75, c);
  EXPECT_EQ(hidden, std::vector<QString>{"C"});
  // The controller does not touch the hidden list, so C's key stays in it. The drop-down must look
  // for real tabs and not just for a list that isn't empty.
  c.closeBy(QString("C"));
  EXPECT_FALSE(showTabDropDown(c, hidden));  // its hidden key names no tab
  // The next update of any tab also clears out keys whose tab is gone, so the list can't grow with
  // closed tabs.
  updateInvisibleTabKeys(hidden, "B", 0.1, c);
  EXPECT_EQ(hidden, std::vector<QString>{"B"});  // the gone key is dropped
  DesktopTabController term(DesktopTabType::terminal);
  term.add(tab("x"));
  term.add(tab("y"));
  // A terminal window gets no drop-down even with a hidden tab that exists: the type is decided on
  // before the list.
  EXPECT_FALSE(showTabDropDown(term, {"x"}));
}

// Closing a sub-window asks a hook first, leaves full screen if needed, waits until that has
// happened, and then hides the window and clears its tabs. The counters add up over all parts of
// the test, so each one expects just one more hide than the part before.
TEST(TabBar, SubWindowCloseRefusedOrAfterLeavingFullScreen) {
  VirtualScheduler s;
  DesktopTabController c(DesktopTabType::remoteScreen);
  c.add(tab("A"));
  c.add(tab("B"));
  bool full = true;
  int hidden = 0, left = 0;
  QStringList logs;
  // In order: may it close, is it in full screen, leave full screen, hide the window, and write to
  // the log. The second reads a variable, so the test decides when full screen really ends.
  SubWindowClose how{[] { return false; }, [&] { return full; }, [&] { ++left; }, [&] { ++hidden; },
                     [&](const QString& l) { logs << l; }};
  // A refusal has to stop everything at once: even after 5 seconds nothing was hidden, no full
  // screen was left and both tabs are there.
  closeSubWindow(c, s, how);  // refused: stays with all tabs
  s.advance(5000);
  EXPECT_EQ(c.length(), 2);
  EXPECT_EQ(hidden + left, 0);

  how.onWindowCloseButton = [] { return true; };
  closeSubWindow(c, s, how);  // never leaves full screen: 30 ticks, then 700 ms
  EXPECT_EQ(left, 1);
  // The check runs every 30 ms and gives up after 30 rounds, which is 900 ms, followed by a fixed
  // 700 ms. At 1599 ms nothing is hidden yet, and at 1600 ms the window goes. The limit keeps a
  // window that never leaves full screen from staying open for good.
  s.advance(30 * 30 + 699);
  EXPECT_EQ(hidden, 0);
  s.advance(1);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(c.length(), 0);
  EXPECT_EQ(logs, QStringList{"close not empty multiwindow from taskbar"});

  c.add(tab("C"));
  closeSubWindow(c, s, how);
  // Three ticks still find full screen; the fourth, at 120 ms, finds it gone and starts the 700
  // ms. The window therefore hides at 820 ms: not at 90 + 729 = 819, but one later.
  s.advance(90);
  full = false;  // left full screen at the fourth tick
  s.advance(30 + 699);
  EXPECT_EQ(hidden, 1);
  s.advance(1);
  EXPECT_EQ(hidden, 2);

  // The controller's hook answers when the close brings none.
  full = false;
  c.add(tab("D"));
  // An empty hook in the call hands the question to the controller's own hook, which first refuses
  // and then agrees. As the window is not in full screen, the hide comes at once and the clock is
  // not moved at all.
  how.onWindowCloseButton = {};
  c.onWindowCloseButton = [] { return false; };
  closeSubWindow(c, s, how);
  EXPECT_EQ(c.length(), 1);
  EXPECT_EQ(hidden, 2);
  c.onWindowCloseButton = [] { return true; };
  closeSubWindow(c, s, how);
  EXPECT_EQ(c.length(), 0);
  EXPECT_EQ(hidden, 3);
}

// Only the main window stores a new theme and tells the others; elsewhere it is just applied to
// the own window. Following the system is stored as an empty text, or as "system" when the custom
// flag is set, but it is broadcast as "system" either way.
TEST(Theme, ChangeInMainStoresAndBroadcastsElsewhereOnlyApplies) {
  struct Case {
    bool main;
    bool custom;
    ThemeMode mode;
    std::vector<std::pair<QString, QString>> stored;
    QStringList broadcast;
    bool dark;
  } cases[] = {
      {true, false, ThemeMode::system, {{"theme", ""}}, {"system"}, true},
      {true, true, ThemeMode::system, {{"theme", "system"}}, {"system"}, true},
      {true, false, ThemeMode::light, {{"theme", "light"}}, {"light"}, false},
      {false, false, ThemeMode::dark, {}, {}, true},
  };
  // The second window is never given to the theme and shows that its palette is left alone.
  for (const auto& c : cases) {
    QWidget window, other;
    std::vector<std::pair<QString, QString>> stored;
    QStringList broadcast;
    std::vector<SystemWindowTheme> chrome;
    // The getter answers with the last value stored, so the preference read back at the end has
    // made the full way through the option text. The platform always reports dark, which is why
    // following the system comes out dark.
    MyTheme theme(&window, c.main, c.custom,
                  {.mainGetLocalOption = [&](const QString&) { return stored.empty() ? QString() : stored.back().second; },
                   .mainSetLocalOption = [&](QString k, QString v) -> QCoro::Task<> {
                     stored.emplace_back(k, v);
                     co_return;
                   },
                   .mainChangeTheme = [&](QString m) -> QCoro::Task<> {
                     broadcast << m;
                     co_return;
                   },
                   .updateSystemWindowTheme = [&](SystemWindowTheme t) { chrome.push_back(t); },
                   .platformDark = [] { return true; }});
    auto t = theme.changeDarkMode(c.mode);
    // None of the callbacks suspends, so the task is finished when the call returns, and the
    // checks need no event loop.
    ASSERT_TRUE(t.isReady());
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(broadcast, c.broadcast);
    EXPECT_EQ(theme.dark(), c.dark);
    EXPECT_EQ(window.palette().color(QPalette::Window), c.dark ? QColor(0xFF18191E) : QColor(Qt::white));
    EXPECT_NE(other.palette().color(QPalette::Window), QColor(0xFF18191E));
    // The window frame is told about the theme just in the main window and just for a fixed mode;
    // when following the system it already has the right one.
    EXPECT_EQ(chrome.size(), c.main && c.mode != ThemeMode::system ? 1u : 0u);
    if (c.main) {
      EXPECT_EQ(theme.getThemeModePreference(), c.mode);  // read back from the stored option
    }
  }
}

// Three layers lie over each other: the content, a middle layer that can block it, and the
// dialogs. A click on the blocking layer is swallowed and lifts the block, so the next one would
// reach the content. Dialogs lie above and work while the block stays.
TEST(Overlay, MiddleLayerBlocksTheContentButNotTheDialogs) {
  auto* content = new QPushButton("remote view");
  int contentClicks = 0;
  QObject::connect(content, &QPushButton::clicked, [&] { ++contentClicks; });
  BlockableOverlay page(content);
  page.resize(500, 300);
  page.show();
  static_cast<void>(QTest::qWaitForWindowExposed(&page));
  OverlayDialogManager dm;
  // The manager was made without an overlay and could not show a dialog; this call gives it the
  // page to show them on.
  page.applyDialogManager(dm);
  std::vector<bool> seen;
  page.addMiddleBlockedListener([&](const bool& b) { seen.push_back(b); });
  // Clicks go to the topmost widget at the point, as the window would route them.
  auto clickAt = [&](QPoint p) {
    QWidget* top = page.childAt(p);
    ASSERT_NE(top, nullptr);
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&page, p));
  };
  clickAt({20, 20});
  EXPECT_EQ(contentClicks, 1);
  page.setMiddleBlocked(true);
  // Setting the same state again is not a change, so the listener hears true just once.
  page.setMiddleBlocked(true);
  clickAt({20, 20});
  EXPECT_EQ(contentClicks, 1);       // caught by the middle layer...
  EXPECT_FALSE(page.middleBlocked());  // ...which the click unblocked
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
  // The session's dialogs now open inside the page, above the layer.
  page.setMiddleBlocked(true);
  bool okPressed = false;
  dm.show([&](DialogClose close) {
    auto* b = new QPushButton("ok");
    // The close action is captured by value because the builder's parameter is gone when the
    // button is clicked. The flag is captured by reference and outlives the dialog.
    QObject::connect(b, &QPushButton::clicked, [&, close] {
      okPressed = true;
      close(std::nullopt);
    });
    return b;
  });
  QApplication::processEvents();
  auto* dialog = dm.dialogWidget(dm.tags().front());
  EXPECT_EQ(dialog->window(), &page);
  QTest::mouseClick(dialog, Qt::LeftButton);
  EXPECT_TRUE(okPressed);
  // The press on the dialog did not pass through the middle layer, which would have lifted the
  // block.
  EXPECT_TRUE(page.middleBlocked());
}

// After a click the setter runs and then the getter is asked again, and the box shows that answer.
// When the setter refuses the change, the box therefore goes back to unticked instead of showing
// what the user wished for.
TEST(PopupMenu, AsyncSwitchShowsWhatTheGetterAnswers) {
  struct Case {
    bool accepts;
    bool shownAfter;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    MenuFixture f;
    bool stored = false;
    int gets = 0;
    // A coroutine made from a lambda reaches its captures through the lambda object. That is no
    // trouble here, as it finishes without suspending, but the references need the locals of this
    // round to be alive.
    auto getter = [&]() -> QCoro::Task<bool> {
      ++gets;
      co_return stored;
    };
    auto setter = [&, accepts = c.accepts](bool v) -> QCoro::Task<> {
      if (accepts) stored = v;
      co_return;
    };
    auto* m = showMenu(&f.window, f.s, {MenuEntry::switchAsync("Lock", getter, setter)}, {5, 5});
    auto* box = m->items()[0]->findChild<QCheckBox*>();
    EXPECT_FALSE(box->isChecked());
    // Asked once while the row is built; the click adds exactly one more request.
    EXPECT_EQ(gets, 1);
    m->rowClicked(0);
    EXPECT_EQ(gets, 2);
    EXPECT_EQ(box->isChecked(), c.shownAfter) << c.accepts;
    EXPECT_TRUE(m->isVisible());  // a switch keeps the menu open
  }
}

// An avatar text can hold a picture, a web address or neither, and anything unusable leads to the
// fallback: no data after the type, broken base64, data that is no picture, another scheme, or
// blanks.
TEST(Avatars, SourcesAndFallbacks) {
  QImage red(4, 4, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buf(&png);
  buf.open(QIODevice::WriteOnly);
  red.save(&buf, "PNG");
  // The blanks around the address are deliberate and have to be trimmed before the prefix is
  // recognised.
  const QString dataUrl = " data:image/png;base64," + QString::fromLatin1(png.toBase64()) + " ";
  struct Case {
    QString text;
    AvatarSource::Kind kind;
  } cases[] = {{dataUrl, AvatarSource::Kind::image},
               {"data:image/png;base64", AvatarSource::Kind::fallback},
               {"data:image/png;base64,!!!!", AvatarSource::Kind::fallback},
               {"data:image/png;base64,aGVsbG8=", AvatarSource::Kind::fallback},  // not a picture
               {"https://a.example/x.png", AvatarSource::Kind::network},
               {"ftp://a.example/x.png", AvatarSource::Kind::fallback},
               {"   ", AvatarSource::Kind::fallback}};
  for (const auto& c : cases) EXPECT_EQ(avatarSource(c.text).kind, c.kind) << c.text.toStdString();

  // With neither a usable source nor a fallback there is no widget, so the caller has to expect
  // null.
  EXPECT_EQ(buildAvatarWidget("nothing", 44, std::nullopt, nullptr), nullptr);
  auto* fallback = new QLabel("AB");
  // The fallback comes back as the same widget, not wrapped and not copied, so the test still has
  // to delete it itself.
  EXPECT_EQ(buildAvatarWidget("", 70, 15, fallback), fallback);
  delete fallback;
  std::unique_ptr<QWidget> avatar(buildAvatarWidget(dataUrl, 44, std::nullopt, nullptr));
  ASSERT_NE(avatar, nullptr);
  QImage drawn = static_cast<QLabel*>(avatar.get())->pixmap().toImage();
  EXPECT_EQ(drawn.size(), QSize(44, 44));
  // The 4 by 4 picture is scaled to the asked 44 pixels and cut to a circle: the middle is red,
  // and the corner pixel is fully transparent.
  EXPECT_EQ(drawn.pixelColor(22, 22), QColor(Qt::red));
  EXPECT_EQ(drawn.pixelColor(0, 0).alpha(), 0);  // outside the circle

  EXPECT_EQ(platformLogoName("Mac OS"), "mac");
  EXPECT_EQ(platformLogoName("Linux"), "linux");
  EXPECT_EQ(platformLogoName("Android"), "android");
  EXPECT_EQ(platformLogoName("Windows"), "win");
  // A platform without a logo of its own gets the Windows one; only an empty name gives no logo.
  EXPECT_EQ(platformLogoName("iOS"), "win");
  EXPECT_EQ(platformLogoName(""), "");
}

// Groups small helpers that need no window. The two test pictures have different colours, red for
// PNG and blue for SVG, so the colour of a result tells which asset it was made from.
TEST(Helpers, VersionsIconsPlatformImagesAndDisabledText) {
  // The core's version numbers, compared: negative when the first is older.
  auto number = [](const QString& v) -> int64_t {
    const auto p = v.split('.');
    return p.value(0).toLongLong() * 1000000 + p.value(1).toLongLong() * 1000 + p.value(2).toLongLong();
  };
  EXPECT_LT(versionCmp(number, "1.2.0", "1.2.2"), 0);
  EXPECT_EQ(versionCmp(number, "1.3.1", "1.3.1"), 0);
  EXPECT_GT(versionCmp(number, "2.0.0", "1.9.9"), 0);

  // Assets: a PNG icon, else the SVG one; a platform's SVG logo, else an empty box.
  QImage red(4, 4, QImage::Format_ARGB32);
  red.fill(Qt::red);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  red.save(&buffer, "PNG");
  const QByteArray svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                         R"(<rect width="10" height="10" fill="#0000ff"/></svg>)";
  QStringList asked;
  // Makes an asset loader from a table and notes each name it is asked for. The table is copied
  // into the loader, as the argument is gone after the call; the list of names is shared with the
  // test.
  auto assets = [&](std::map<QString, QByteArray> have) {
    return [&asked, have](const QString& a) -> std::optional<QByteArray> {
      asked << a;
      auto it = have.find(a);
      return it == have.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    };
  };
  const QImage pngIcon = loadIcon(32, assets({{"assets/icon.png", png}, {"assets/icon.svg", svg}}));
  EXPECT_EQ(pngIcon.size(), QSize(32, 32));
  EXPECT_EQ(pngIcon.pixelColor(16, 16), QColor(Qt::red));
  const QImage svgIcon = loadIcon(20, assets({{"assets/icon.svg", svg}}));
  EXPECT_EQ(svgIcon.size(), QSize(20, 20));
  EXPECT_EQ(svgIcon.pixelColor(10, 10), QColor(Qt::blue));
  // With neither icon the result is a null image, not an empty one of the asked size.
  EXPECT_TRUE(loadIcon(20, assets({})).isNull());

  struct Logo {
    const char* platform;
    const char* asset;
  } logos[] = {{"Mac OS", "assets/mac.svg"}, {"Linux", "assets/linux.svg"}, {"Windows", "assets/win.svg"},
               {"iOS", "assets/win.svg"}};
  for (const auto& l : logos) {
    asked.clear();
    std::unique_ptr<QWidget> image(getPlatformImage(l.platform, 24, assets({{l.asset, svg}})));
    EXPECT_EQ(image->size(), QSize(24, 24)) << l.platform;
    // Just one name may be asked for, so the logo is chosen by the platform and not found by
    // trying one after another.
    EXPECT_EQ(asked, QStringList{l.asset}) << l.platform;
    EXPECT_EQ(static_cast<QLabel*>(image.get())->pixmap().toImage().pixelColor(12, 12), QColor(Qt::blue)) << l.platform;
  }
  asked.clear();
  // An empty platform still gives a box of the right size, which keeps the layout in place, and no
  // asset is looked up for it.
  std::unique_ptr<QWidget> none(getPlatformImage("", 50, assets({})));
  EXPECT_EQ(none->size(), QSize(50, 50));
  EXPECT_TRUE(asked.isEmpty());
  EXPECT_TRUE(static_cast<QLabel*>(none.get())->pixmap().isNull());

  // Enabled text has no colour of its own and keeps the widget's. Disabled text is black in light
  // and white in dark, with an alpha of 153 out of 255, which is 60 percent.
  EXPECT_EQ(disabledTextColor(false, true), std::nullopt);
  EXPECT_EQ(disabledTextColor(false, false), QColor(0, 0, 0, 153));
  EXPECT_EQ(disabledTextColor(true, false), QColor(255, 255, 255, 153));
}

// The bar's colours as drawn: a divider after a tab unless it or the next
// one is selected, and the close button on the tab under the pointer only.
TEST(TabBar, DividersAndHoverCloseInTheThemeColours) {
  DesktopTabController c(DesktopTabType::fileTransfer);
  QWidget window;
  window.resize(700, 300);
  auto* bar = new DesktopTab(c, &window);
  bar->resize(700, 300);
  for (const char* k : {"A", "B", "C", "D"}) c.add(tab(k));
  c.jumpTo(2);
  window.show();
  QApplication::processEvents();
  const TabbarTheme theme = bar->tabbarTheme();
  const auto tabs = bar->tabWidgets();
  ASSERT_EQ(tabs.size(), 4u);
  // One picture serves all the divider checks, taken after events have run so that the selection
  // is already drawn.
  const QImage shot = window.grab().toImage();
  // The divider is the last column of a tab, read at half its height. Positions in the window are
  // used directly as pixels of the picture, which holds at a device pixel ratio of 1.
  auto dividerAfter = [&](int i) {
    const QWidget* t = tabs[i];
    return QColor(shot.pixel(t->mapTo(&window, QPoint(t->width() - 1, t->height() / 2))));
  };
  EXPECT_EQ(dividerAfter(0), theme.tabDivider);  // A, B: neither selected
  EXPECT_NE(dividerAfter(1), theme.tabDivider);  // B is followed by the selected C
  EXPECT_NE(dividerAfter(2), theme.tabDivider);  // C is selected
  EXPECT_EQ(dividerAfter(3), theme.tabDivider);
  for (auto* t : tabs) EXPECT_FALSE(t->findChild<QAbstractButton*>("tabClose")->isVisible());
  QEvent enter(QEvent::Enter), leave(QEvent::Leave);
  QApplication::sendEvent(tabs[1], &enter);
  EXPECT_TRUE(tabs[1]->findChild<QAbstractButton*>("tabClose")->isVisible());
  EXPECT_FALSE(tabs[2]->findChild<QAbstractButton*>("tabClose")->isVisible());
  QApplication::sendEvent(tabs[1], &leave);
  EXPECT_FALSE(tabs[1]->findChild<QAbstractButton*>("tabClose")->isVisible());
}

// The builder gets a close action and returns the widget; the RightMenu shows it, keeps track of
// the current one and closes it by itself after a set time. A new menu hides the old one first,
// and its own time starts when it is shown.
TEST(TabBar, RightMenuOneAtATimeAndClosesAfter300s) {
  VirtualScheduler s;
  QWidget window;
  window.resize(400, 300);
  window.show();
  RightMenu menu(s);
  // Written by the first and by the third builder, so the call at the end closes the third menu.
  std::function<void()> closeFirst;
  menu.show(&window, {100, 200}, [&](std::function<void()> close) {
    closeFirst = close;
    return new QLabel("first");
  });
  QPointer<QWidget> first = menu.current();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->geometry().bottom() + 1, 200);  // opens upwards from the pointer
  menu.show(&window, {10, 10}, [](std::function<void()>) { return new QLabel("second"); });
  EXPECT_FALSE(first->isVisible());  // only one at a time
  QPointer<QWidget> second = menu.current();
  // Checked one millisecond before the limit and at the limit, with the second menu still the
  // current one.
  s.advance(RightMenu::kAutoCloseMs - 1);
  EXPECT_TRUE(second->isVisible());
  s.advance(1);
  EXPECT_EQ(menu.current(), nullptr);
  menu.show(&window, {10, 10}, [&](std::function<void()> close) {
    closeFirst = close;
    return new QLabel("third");
  });
  closeFirst();  // the builder's close action
  EXPECT_EQ(menu.current(), nullptr);
}

// The bar of mobile actions is visible unless the option says "N", so a missing or empty option
// means visible. Hiding it is written down only when the second argument asks for that, and a new
// manager then picks the choice up.
TEST(DialogManager, MobileActionsVisibility) {
  OverlayDialogManager dm;
  std::map<QString, QString> opts;
  auto get = [&](const QString& k) { return opts[k]; };
  auto set = [&](const QString& k, const QString& v) { opts[k] = v; };
  dm.loadMobileActionsOverlayVisible(get);
  EXPECT_TRUE(dm.mobileActionsOverlayVisible());
  dm.setMobileActionsOverlayVisible(false, false, set);
  // Reading the option through the map's index has already put an empty entry there, so both an
  // empty map and an empty value count as nothing stored.
  EXPECT_TRUE(opts.empty() || opts["showMobileActions"].isEmpty());
  dm.setMobileActionsOverlayVisible(false, true, set);
  EXPECT_EQ(opts["showMobileActions"], "N");
  OverlayDialogManager again;
  again.loadMobileActionsOverlayVisible(get);
  EXPECT_FALSE(again.mobileActionsOverlayVisible());
}

// Asking for the settings a second time only selects the tab that exists. The page is not built
// again, so what the user had entered there is kept, and building one needlessly would leave a
// page without an owner.
TEST(TabBar, SettingsTabIsAddedOnceAndKeepsItsPage) {
  DesktopTabController c(DesktopTabType::main);
  DesktopTab bar(c);
  TabInfo home = tab("Home");
  home.closable = false;
  c.add(home);
  int made = 0;
  auto make = [&]() -> QWidget* {
    ++made;
    return new QLabel("settings");
  };
  onAddSetting(c, make);
  QPointer<QWidget> page = c.state().tabs[1].page;
  // Going back to Home first makes sure that the second call has to change the selection itself.
  c.jumpTo(0);
  onAddSetting(c, make);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(c.length(), 2);
  EXPECT_EQ(c.selected(), 1);
  EXPECT_EQ(c.state().tabs[1].page, page);
  QApplication::processEvents();
  EXPECT_EQ(bar.pageView()->currentWidget(), page.data());
}

// The bar's drag area: two taps within the double-click time toggle
// maximise (stored in the window state); a drag moves the window and makes
// it non-movable again; taps on a tab or a blocked bar do nothing.
TEST(TabBar, DragAreaTapsAndDrags) {
  DesktopTabController c(DesktopTabType::remoteScreen);
  DesktopTab bar(c);
  bar.resize(600, 300);
  c.add(tab("a"));
  QApplication::processEvents();
  StateGlobal state;
  int64_t now = 10'000;
  bool maximized = false, blocked = false;
  int drags = 0;
  std::vector<bool> movable;
  TabBarWindow w;
  w.tapsBlocked = [&] { return blocked; };
  w.nowMs = [&] { return now; };
  w.doubleClickTime = [] { return int64_t{500}; };
  w.isMaximized = [&] { return maximized; };
  w.setWindowMaximized = [&](bool m) { maximized = m; };
  w.startDragging = [&] { ++drags; };
  w.setMovable = [&](bool m) { movable.push_back(m); };
  w.state = &state;
  bar.setWindow(w);
  // A point near the right end of the bar and at half its 28 pixels, where the single tab does not
  // reach.
  const QPoint free(bar.bar()->width() - 40, 14);
  // Time moves on before the click, so the number given is the gap since the previous tap.
  auto tapAt = [&](QWidget* target, QPoint at, int64_t afterMs) {
    now += afterMs;
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
  };
  struct Step {
    const char* what;
    int64_t afterMs;
    bool onTab;
    bool block;
    bool maximizedAfter;
  };
  const Step steps[] = {
      {"first tap", 0, false, false, false},
      {"second within 500 ms maximises", 499, false, false, true},
      {"third right after restores", 100, false, false, false},
      {"a tap 500 ms later is a first tap", 600, false, false, false},
      {"and the next one 500 ms after is too", 500, false, false, false},
      {"taps on a tab never count", 50, true, false, false},
      {"blocked taps do nothing", 50, false, true, false},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    blocked = st.block;
    ASSERT_FALSE(bar.tabWidgets().empty());
    if (st.onTab) {
      tapAt(bar.tabWidgets()[0], QPoint(5, 5), st.afterMs);
      // The second tap comes 10 ms after the first and would toggle on the free part of the bar;
      // on a tab it must not.
      tapAt(bar.tabWidgets()[0], QPoint(5, 5), 10);
    } else {
      tapAt(bar.bar(), free, st.afterMs);
    }
    EXPECT_EQ(maximized, st.maximizedAfter);
    EXPECT_EQ(state.isMaximized.get(), st.maximizedAfter);
  }
  // The last toggle restored the window, and with that the width of the edge for resizing is 5
  // again.
  EXPECT_EQ(state.resizeEdgeSize.get(), 5.0);

  blocked = false;
  QTest::mousePress(bar.bar(), Qt::LeftButton, {}, free);
  // Moves 60 pixels while the button is down, far enough to count as a drag and not as a shaky
  // tap.
  QTest::mouseMove(bar.bar(), free - QPoint(60, 0));
  QTest::mouseRelease(bar.bar(), Qt::LeftButton, {}, free - QPoint(60, 0));
  EXPECT_EQ(drags, 1);
  // The one call sets the window back to non-movable after the drag, so that it can't be moved by
  // other parts of its surface.
  EXPECT_EQ(movable, std::vector<bool>{false});
  EXPECT_FALSE(maximized);  // a drag is no tap

  w.showMaximize = false;
  // The description is handed over again so that the changed flag reaches the bar. Without a
  // maximise button two quick taps must not maximise either.
  bar.setWindow(w);
  tapAt(bar.bar(), free, 10);
  tapAt(bar.bar(), free, 10);
  EXPECT_FALSE(maximized);
}

// The events are applied one after another to the same state, so each check depends on those
// before it. Minimising also ends the maximised state, and the resize edge is 0 while maximised
// and 5 otherwise.
TEST(TabBar, WindowEventsUpdateTheWindowState) {
  StateGlobal s;
  applyWindowEvent(s, TabBarWindowEvent::focus);
  EXPECT_TRUE(s.isFocused.get());
  applyWindowEvent(s, TabBarWindowEvent::maximize);
  EXPECT_TRUE(s.isMaximized.get());
  EXPECT_EQ(s.resizeEdgeSize.get(), 0.0);
  applyWindowEvent(s, TabBarWindowEvent::minimize);
  EXPECT_TRUE(s.isMinimized);
  EXPECT_FALSE(s.isMaximized.get());
  applyWindowEvent(s, TabBarWindowEvent::unmaximize);
  EXPECT_FALSE(s.isMinimized);
  EXPECT_EQ(s.resizeEdgeSize.get(), 5.0);
  applyWindowEvent(s, TabBarWindowEvent::blur);
  EXPECT_FALSE(s.isFocused.get());
  // In full screen a maximise event must not change the flag, or leaving full screen would bring
  // the window back in the wrong state.
  s.setFullscreen(true, false);
  applyWindowEvent(s, TabBarWindowEvent::maximize);
  EXPECT_FALSE(s.isMaximized.get());  // full screen keeps its own state
}

// 500 ms after the window is bound the bar corrects the maximised state
// from the window's answer; a sub-window logs it.
TEST(TabBar, MaximizeCheckAfter500ms) {
  struct Case {
    DesktopTabType type;
    bool stored;
    bool window;
    QStringList logs;
  };
  const Case cases[] = {
      {DesktopTabType::remoteScreen, false, true, {"isMaximized true"}},
      {DesktopTabType::fileTransfer, true, false, {"isMaximized false"}},
      {DesktopTabType::main, false, true, {}},
      {DesktopTabType::cm, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(desktopTabTypeText(c.type).toStdString());
    VirtualScheduler s;
    DesktopTabController ctl(c.type);
    StateGlobal state;
    state.setMaximized(c.stored);
    QStringList logs;
    int asked = 0;
    {
      DesktopTab bar(ctl);
      TabBarWindow w;
      w.scheduler = &s;
      w.state = &state;
      w.isMaximized = [&] {
        ++asked;
        return c.window;
      };
      w.log = [&](const QString& l) { logs << l; };
      bar.setWindow(w);
      // At 499 ms the window has not been asked yet, so the check is neither early nor made while
      // binding.
      s.advance(499);
      EXPECT_EQ(asked, 0);
      s.advance(1);
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(state.isMaximized.get(), c.window);
      EXPECT_EQ(logs, c.logs);
      bar.setWindow(w);  // a bar gone before its check asks nothing
    }
    s.advance(1000);
    // The second binding had planned another check, but the bar was gone before it was due. The
    // count stays at 1, so the pending check was dropped and did not run on a destroyed bar.
    EXPECT_EQ(asked, 1);
  }
}

}  // namespace
