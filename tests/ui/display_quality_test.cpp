// The Display menu's image quality, codec, scroll style and cursor entries
// against the stand-in core: the codec lists by what the peer offers, the
// choices reaching the core's journal, the custom image quality dialog, the
// scroll section by view style in an opened menu with its thickness control,
// and the cursor entries with the show/follow lock by kind of peer.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "base/engine.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/edge_thickness_control.h"
#include "common/widgets/image_quality_controls.h"
#include "common/widgets/toolbar.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/canvas_model.h"
#include "models/model.h"
#include "models/peer_info.h"
#include "models/quality_monitor_model.h"
#include "models/shortcut_model.h"
#include "session_window_fixture.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using Json = nlohmann::ordered_json;

namespace {

// The first widget of type T under root (these widget types have no meta
// object of their own, so findChild cannot tell them apart).
template <class T>
T* findWidget(QWidget* root) {
  // The waits below call this with a QPointer to a menu that may close meanwhile. A null root then
  // reads as "not found" and the wait goes on.
  if (!root) return nullptr;
  // findChildren searches the whole tree below root but not root itself. The cast tests the real
  // C++ type, and the first match wins, so a caller that expects several of one type can't tell
  // them apart here.
  for (auto* w : root->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) return t;
  return nullptr;
}

// The task is taken by value so that it lives in this coroutine's frame until it has finished. The
// caller's optional must outlive the run. If the task throws, the assignment is never reached and
// the optional stays empty, which await() reports.
template <class T>
QCoro::Task<> into(QCoro::Task<T> task, std::optional<T>* out) {
  *out = co_await task;
}

class DisplayQuality : public session_fixture::StandInSession {
 public:
  DisplayQuality() : StandInSession(false) {}
  void SetUp() override {
    StandInSession::SetUp();
    page->resize(900, 600);
    // Dialogs are shown over the page. The image quality test looks for the custom dialog's
    // controls among the page's children, so it depends on this overlay.
    ffi->dialogManager().setOverlay(page.get());
    ctx = std::make_shared<ui::DisplayMenuContext>();
    // The context holds plain pointers to the engine and the page and owns neither, so it must not
    // be used once the session is torn down.
    ctx->engine = engine.get();
    ctx->peerId = "123";
    ctx->ffi = ffi;
    ctx->page = page.get();
    settle();
  }
  void TearDown() override {
    // A test may already have closed its menu, in which case the QPointer is null. An open one is
    // dismissed while the engine whose scheduler it was given still exists, and the context goes
    // before the base class tears the session down.
    if (menu) menu->dismissAll();
    ctx.reset();
    StandInSession::TearDown();
  }
  template <class T>
  T await(QCoro::Task<T> task) {
    // A task that fails leaves this empty: the expectations below record the failure, yet the test
    // runs on with a default T. For a list that means an empty vector, so check the size before
    // indexing a result that might be missing.
    std::optional<T> out;
    EXPECT_TRUE(bridge_test::run(into(std::move(task), &out)));
    EXPECT_TRUE(out.has_value());
    return out.value_or(T{});
  }
  ui::bridge::KelvoranImpl& bind() { return engine->platformFFI().ffiBind(); }
  // A session option as the core stores it.
  void peerOption(const std::string& name, const std::string& value) {
    bind().sessionPeerOption(ffi->sessionId, name, value);
    settle();
  }
  void toggleOn(const std::string& name) {
    if (!bind().sessionGetToggleOptionSync(ffi->sessionId, name)) bind().sessionToggleOption(ffi->sessionId, name);
    settle();
  }
  void viewStyle(const std::string& style) {
    bind().sessionSetViewStyle(ffi->sessionId, style);
    settle();
  }
  void peer(const QString& platform, const QString& version, int displays) {
    auto& pi = ffi->ffiModel->pi;
    pi.platform = platform;
    pi.version = version;
    // assign() replaces the whole list with fresh displays, so a flag set on one of them earlier,
    // such as cursorEmbedded, is gone after this call. Index 0 then means one display is shown,
    // where -1 stands for all of them.
    pi.displays.assign(displays, ui::Display{});
    pi.currentDisplay = 0;
  }
  size_t toggles(const std::string& option) {
    size_t n = 0;
    // The comparison adds 0 or 1. The result counts flips and not the state: an option that began
    // off and was flipped three times is on.
    for (const auto& e : core::journalOf("session_toggle_option")) n += e.args["value"] == option;
    return n;
  }
  bool stateOf(auto tag) {
    // The argument is passed for its type alone. A state that was never registered for the peer
    // reads as false, so a false result does not prove that somebody set it.
    auto s = decltype(tag)::tryFind(engine->registry(), "123");
    return s && s->get();
  }
  // Opens the entries as a menu over the page.
  ui::PopupMenu* open(std::vector<ui::MenuEntry> entries) {
    // The fixture watches the menu through a QPointer and does not own it: once the menu is closed
    // and deleted, the member turns null by itself, and tests use that to see that a click closed
    // it.
    menu = ui::showMenu(page.get(), engine->scheduler(), std::move(entries), QPoint(20, 20),
                        ui::toolbarMenuConfig(false));
    return menu;
  }
  static QString rowText(QWidget* row) {
    // The first label found is taken as the row's text. A row without labels gives an empty
    // string, so this is usable in failure messages for every kind of row.
    const auto labels = row->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels[0]->text();
  }
  static std::vector<QString> labelsOf(const std::vector<ui::MenuEntry>& entries) {
    std::vector<QString> out;
    // Dividers and embedded widgets get fixed marks, so one list comparison checks the texts, the
    // order and the place of the separators together. Entries inside a submenu are not visited;
    // pass its own entries for that.
    for (const auto& e : entries)
      out.push_back(e.kind == ui::MenuEntry::Kind::divider  ? "--"
                    : e.kind == ui::MenuEntry::Kind::widget ? "[widget]"
                                                            : e.text);
    return out;
  }

  std::shared_ptr<ui::DisplayMenuContext> ctx;
  QPointer<ui::PopupMenu> menu;
};

template <class T>
std::vector<QString> childrenOf(const std::vector<T>& items) {
  // Works for radio and check items alike, since both keep their label in a field called child.
  std::vector<QString> out;
  for (const auto& item : items) out.push_back(item.child);
  return out;
}

// ---- image quality ----

TEST_F(DisplayQuality, ImageQualityItemsSetTheSessionAndCustomOpensTheDialog) {
  // A known starting value, so that the group value of the four items can be checked before
  // anything is chosen.
  bind().sessionSetImageQuality(ffi->sessionId, "balanced");
  settle();
  const auto items = await(ui::toolbarImageQuality("123", ffi));
  EXPECT_EQ(childrenOf(items),
            (std::vector<QString>{"Good image quality", "Balanced", "Optimize reaction time", "Custom"}));
  for (const auto& item : items) EXPECT_EQ(item.groupValue, "balanced");
  EXPECT_EQ(items[0].actionId, QString("image_quality_best"));
  // "Custom" carries no action id, so no shortcut is registered for it; the loop below covers the
  // three fixed qualities.
  EXPECT_EQ(items[3].actionId, std::nullopt);
  for (const char* key : {"image_quality_best", "image_quality_balanced", "image_quality_low"})
    EXPECT_TRUE(ffi->shortcutModel->hasAction(key)) << key;
  bridge_test::run(ffi->shortcutModel->onTriggered("image_quality_best"));
  settle();
  EXPECT_EQ(core::journalOf("session_set_image_quality").back().args["value"], "best");

  // Calls are counted here because the last journal entry would read "best" both with no new call
  // and with a repeated one.
  const size_t sets = core::journalOf("session_set_image_quality").size();
  items[2].onChanged(std::nullopt);  // nothing chosen: nothing set
  settle();
  EXPECT_EQ(core::journalOf("session_set_image_quality").size(), sets);
  items[2].onChanged(QString("low"));
  settle();
  EXPECT_EQ(core::journalOf("session_set_image_quality").back().args["value"], "low");

  // Without this check the wait further down could be satisfied by controls that were there before
  // "Custom" was chosen.
  EXPECT_EQ(findWidget<ui::common::ImageQualityControls>(page.get()), nullptr);
  items[3].onChanged(QString("custom"));
  settle();
  EXPECT_EQ(core::journalOf("session_set_image_quality").back().args["value"], "custom");
  ASSERT_TRUE(
      bridge_test::waitUntil([&] { return findWidget<ui::common::ImageQualityControls>(page.get()) != nullptr; }));

  // The section: a submenu of the four, each closing the menu.
  const auto section = await(ui::imageQualitySection(ctx));
  ASSERT_EQ(section.size(), 1u);
  EXPECT_EQ(section[0].kind, ui::MenuEntry::Kind::subMenu);
  EXPECT_EQ(section[0].text, "Image Quality");
  ASSERT_EQ(section[0].entries.size(), 4u);
  for (const auto& e : section[0].entries) EXPECT_TRUE(e.dismissOnClicked);
  // The section was built after the choice above reached the core, so it reads "custom" back and
  // not the "low" set before it.
  EXPECT_TRUE(*section[0].entries[3].value);  // "custom" is the session's now
}

// ---- codec ----

TEST_F(DisplayQuality, CodecListFollowsWhatThePeerOffers) {
  struct Case {
    const char* name;
    std::string codecs;
    std::string preference;
    std::optional<QString> format;
    std::vector<QString> want;
    bool logged = false;
  };
  // VP9 has no flag of its own: it comes with "Auto" as soon as another codec is offered, so
  // {"h264":true} gives Auto, VP9, H264, while no offer at all gives an empty list. One bad flag
  // empties the list too, even though vp8 in the same answer is true.
  const std::vector<Case> cases = {
      {"all false", R"({"vp8":false,"av1":false,"h264":false,"h265":false})", "", {}, {}},
      {"no keys", "{}", "", {}, {}},
      {"only h264", R"({"h264":true})", "vp9", {}, {"Auto", "VP9", "H264"}},
      // The quality monitor has reported no format yet.
      {"auto before the format is known", R"({"av1":true})", "auto", {}, {"Auto", "VP9", "AV1"}},
      {"every codec", R"({"vp8":true,"av1":true,"h264":true,"h265":true})", "h265", QString("VP9"),
       {"Auto", "VP8", "VP9", "AV1", "H264", "H265"}},
      {"auto with VP9 in use", R"({"av1":true})", "auto", QString("VP9"), {"Auto (VP9)", "VP9", "AV1"}},
      {"not JSON", "codecs", "", {}, {}, true},
      {"not an object", "[true]", "", {}, {}, true},
      {"a flag that is no bool", R"({"h264":"yes","vp8":true})", "", {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is checked per case, so lines from the case before must not count.
    logs.clear();
    // This one scripted answer has to serve both builds of the case, the plain items and the
    // section, which are checked against the same list.
    core::scriptAsync("session_alternative_codecs", {core::replyOk(core::str(c.codecs))});
    peerOption("codec-preference", c.preference);
    // An unknown format is sent as an empty string, and it is sent in each case because the
    // monitor model outlives the case. The format shows in the "Auto" label just when the
    // preference is auto: with h265 preferred and VP9 in use the label stays plain "Auto".
    Json status = {{"codec_format", c.format ? c.format->toStdString() : std::string()}};
    ffi->qualityMonitorModel->updateQualityStatus(status);
    const auto items = await(ui::toolbarCodec(ffi));
    EXPECT_EQ(childrenOf(items), c.want);
    for (const auto& item : items) {
      EXPECT_EQ(item.groupValue, QString::fromStdString(c.preference));
      EXPECT_EQ(item.actionId, "codec_" + item.value);
    }
    // Exactly the shown codecs act on their shortcuts: a key left from the
    // case before is gone.
    for (const char* value : {"auto", "vp8", "vp9", "av1", "h264", "h265"}) {
      // With an empty list this is false for all six values, so the check also demands that a
      // failed or empty answer removes the shortcuts the previous case had bound.
      const bool shown = std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.value == value; });
      EXPECT_EQ(ffi->shortcutModel->hasAction(std::string("codec_") + value), shown) << value;
    }
    const auto section = await(ui::codecSection(ctx));
    if (c.want.empty()) {
      EXPECT_TRUE(section.empty());
    } else {
      ASSERT_EQ(section.size(), 1u);
      EXPECT_EQ(section[0].text, "Codec");
      EXPECT_EQ(labelsOf(section[0].entries), c.want);
    }
    const bool logged = std::any_of(logs.begin(), logs.end(), [](const std::string& l) {
      return l.find("Show Codec Preference err=") != std::string::npos;
    });
    EXPECT_EQ(logged, c.logged);
  }
}

TEST_F(DisplayQuality, ChoosingACodecStoresThePreferenceThenAsksTheCoreToChange) {
  // The stand-in core's peer offers the software codecs.
  EXPECT_EQ(childrenOf(await(ui::toolbarCodec(ffi))), (std::vector<QString>{"Auto", "VP8", "VP9", "AV1"}));
  core::scriptAsync("session_alternative_codecs", {core::replyOk(core::str(R"({"h264":true})"))});
  const auto items = await(ui::toolbarCodec(ffi));
  ASSERT_EQ(items.size(), 3u);
  ASSERT_EQ(items[2].value, "h264");
  items[2].onChanged(items[2].value);
  settle();
  // Both calls are gathered from the whole journal into one list, because separate lists per call
  // could not show which came first. A core that looks up the preference when asked to change
  // codec would find the old one if the order were reversed.
  std::vector<std::string> calls;
  for (const auto& e : core::journal())
    if (e.call == "session_peer_option" || e.call == "session_change_prefer_codec") calls.push_back(e.call);
  EXPECT_EQ(calls, (std::vector<std::string>{"session_peer_option", "session_change_prefer_codec"}));
  const auto stored = core::journalOf("session_peer_option");
  EXPECT_EQ(stored.back().args["name"], "codec-preference");
  EXPECT_EQ(stored.back().args["value"], "h264");
  EXPECT_EQ(core::journalOf("session_change_prefer_codec").back().args["sessionId"], sid());
  // The next build shows it chosen.
  EXPECT_EQ(await(ui::toolbarCodec(ffi))[0].groupValue, "h264");
  // Its shortcut chooses the same way.
  bridge_test::run(ffi->shortcutModel->onTriggered("codec_vp9"));
  settle();
  EXPECT_EQ(core::journalOf("session_peer_option").back().args["value"], "vp9");
  // One change request for h264 from the item and one for vp9 from the shortcut.
  EXPECT_EQ(core::journalOf("session_change_prefer_codec").size(), 2u);
}

// ---- scroll style ----

TEST_F(DisplayQuality, ScrollSectionShowsForOriginalAndCustomOnlyAndIsDisabledWhileTheImageFits) {
  struct Case {
    const char* name;
    std::string view;
    std::string scroll;
    bool overflow;
    std::vector<QString> want;
  };
  const std::vector<Case> cases = {
      {"adaptive: nothing", "adaptive", "scrollbar", true, {}},
      {"original, the image fits", "original", "scrollbar", false, {"ScrollAuto", "Scrollbar", "ScrollEdge", "--"}},
      {"custom, larger than the view", "custom", "scrollauto", true, {"ScrollAuto", "Scrollbar", "ScrollEdge", "--"}},
      {"edge scrolling: the thickness below", "original", "scrolledge", true,
       {"ScrollAuto", "Scrollbar", "ScrollEdge", "[widget]", "--"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    viewStyle(c.view);
    bind().sessionSetScrollStyle(ffi->sessionId, c.scroll);
    settle();
    // This flag is set by hand in place of a real image larger than the view. It decides whether
    // the style rows are enabled, not whether they are shown; the view style decides that.
    ffi->canvasModel->imageExceedsView.set(c.overflow);
    const auto entries = await(ui::scrollStyleSection(ctx));
    EXPECT_EQ(labelsOf(entries), c.want);
    // Adaptive view gives no rows, so there is nothing to index below.
    if (entries.empty()) continue;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(entries[i].enabled, c.overflow) << i;
      // Only the style in use is selected; "ScrollEdge" never closes the menu,
      // the others do unless edge scrolling is on.
      EXPECT_EQ(*entries[i].value, i == (c.scroll == "scrollauto" ? 0 : c.scroll == "scrollbar" ? 1 : 2)) << i;
      // Entering or leaving edge scrolling adds or removes the thickness row, so the menu stays
      // open to show it. With "scrollbar" in use rows 0 and 1 close the menu and row 2 does not;
      // with "scrolledge" in use none of the three closes it.
      EXPECT_EQ(entries[i].dismissOnClicked, i < 2 && c.scroll != "scrolledge") << i;
    }
  }
}

TEST_F(DisplayQuality, AnOpenScrollSectionIsRebuiltWhenTheImageStartsOrStopsOverflowing) {
  viewStyle("custom");
  int rebuilds = 0;
  ctx->rebuild = [&rebuilds] { ++rebuilds; };
  // The entries are kept in a variable on purpose: they hold the listener on the overflow flag,
  // and dropping them ends it, as the end of this test checks.
  auto entries = await(ui::scrollStyleSection(ctx));
  ASSERT_FALSE(entries.empty());
  EXPECT_FALSE(entries[0].enabled);
  ffi->canvasModel->imageExceedsView.set(true);
  ASSERT_TRUE(bridge_test::waitUntil([&] { return rebuilds == 1; }));
  // This second section is a temporary, so its own listener goes at the end of the statement and
  // cannot add to the count later.
  EXPECT_TRUE(await(ui::scrollStyleSection(ctx))[0].enabled);
  // Once the menu let go of the entries, nothing listens any more.
  entries.clear();
  ffi->canvasModel->imageExceedsView.set(false);
  // Nothing is expected to happen, so there is no condition to wait for. The event loop gets a
  // short time in which a leftover listener would have asked for a rebuild.
  QTest::qWait(20);
  EXPECT_EQ(rebuilds, 1);
}

TEST_F(DisplayQuality, ChoosingScrollEdgeKeepsTheMenuOpenWithTheThicknessControl) {
  viewStyle("original");
  bind().sessionSetScrollStyle(ffi->sessionId, "scrollauto");
  settle();
  ffi->canvasModel->imageExceedsView.set(true);
  int rebuilds = 0;
  // The rebuild function is stored inside the context itself. Capturing the shared pointer would
  // make the context own itself and never be freed.
  std::weak_ptr<ui::DisplayMenuContext> weakCtx = ctx;
  ctx->rebuild = [this, weakCtx, &rebuilds] {
    ++rebuilds;
    auto c = weakCtx.lock();
    if (!c || !menu) return;
    auto section = ui::scrollStyleSection(c);
    // This lambda captures nothing and takes the task and the menu as parameters. Parameters are
    // moved into the coroutine's frame, while captures would die with this local lambda as soon as
    // the rebuild returns and the coroutine is still waiting.
    auto refill = [](QCoro::Task<std::vector<ui::MenuEntry>> building, QPointer<ui::PopupMenu> m) -> QCoro::Task<> {
      auto entries = co_await building;
      // The menu can close while the section is being built, so the pointer is tested again after
      // the wait and not just before it.
      if (m) m->setEntries(std::move(entries));
    };
    refill(std::move(section), menu);
  };
  open(await(ui::scrollStyleSection(ctx)));
  ASSERT_NE(menu, nullptr);
  // Three styles and the divider; index 2 is "ScrollEdge".
  ASSERT_EQ(menu->items().size(), 4u);
  QTest::mouseClick(menu->items()[2], Qt::LeftButton);
  settle();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(core::journalOf("session_set_scroll_style").back().args["value"], "scrolledge");
  EXPECT_EQ(rebuilds, 1);
  ASSERT_TRUE(bridge_test::waitUntil([&] { return findWidget<ui::common::EdgeThicknessControl>(menu) != nullptr; }));
  EXPECT_EQ(ffi->canvasModel->scrollStyle, ui::ScrollStyle::scrolledge);
  auto* thickness = findWidget<ui::common::EdgeThicknessControl>(menu);
  // No thickness stored for the session: the canvas's own.
  EXPECT_EQ(thickness->value(), 100);
  EXPECT_EQ(thickness->thumbText(), "100px");
  EXPECT_TRUE(thickness->isEnabled());
  EXPECT_EQ(thickness->minimum(), 20);
  EXPECT_EQ(thickness->maximum(), 150);
  // The open menu took the size of its new rows.
  for (auto* row : menu->items()) {
    EXPECT_TRUE(row->isVisible());
    EXPECT_TRUE(menu->rect().contains(row->geometry())) << rowText(row).toStdString();
  }

  save("display-menu-scroll-style");

  // A fraction from the control is stored rounded, and the canvas scrolls with it.
  thickness->onChanged()(57.6);
  settle();
  // 57.6 becomes 58; cutting the fraction off would give 57.
  EXPECT_EQ(core::journalOf("session_set_edge_scroll_edge_thickness").back().args["value"], 58);
  EXPECT_EQ(ffi->canvasModel->edgeScrollEdgeThickness, 58);
  EXPECT_EQ(rebuilds, 2);
  // Storing a thickness rebuilds the section, which replaces the control. The old pointer must not
  // be used after this, so the test waits for a visible control with the new value and looks it up
  // again.
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    auto* now = findWidget<ui::common::EdgeThicknessControl>(menu);
    return now && now->isVisible() && now->value() == 58;
  }));
  // A key press on the control stores at once.
  thickness = findWidget<ui::common::EdgeThicknessControl>(menu);
  thickness->setFocus();
  QTest::keyClick(thickness, Qt::Key_Right);
  settle();
  EXPECT_EQ(core::journalOf("session_set_edge_scroll_edge_thickness").back().args["value"], 59);
  // A drag stores once, where it ends: the control is not rebuilt under the pointer.
  ASSERT_TRUE(bridge_test::waitUntil([&] {
    // The key press caused one more rebuild. A drag begun on the control about to be replaced
    // would be lost with it, so the test waits for its successor.
    auto* now = findWidget<ui::common::EdgeThicknessControl>(menu);
    return now && now != thickness && now->isVisible();
  }));
  thickness = findWidget<ui::common::EdgeThicknessControl>(menu);
  const size_t stores = core::journalOf("session_set_edge_scroll_edge_thickness").size();
  const QPoint knob = thickness->thumbRect().center();
  QTest::mousePress(thickness, Qt::LeftButton, {}, knob);
  // Eight moves of 5 pixels each change the value under the pointer, and the count of stores must
  // stay as it was until the release.
  for (int dx = 5; dx <= 40; dx += 5) QTest::mouseMove(thickness, knob + QPoint(dx, 0));
  settle();
  EXPECT_GT(thickness->value(), 59);
  EXPECT_EQ(core::journalOf("session_set_edge_scroll_edge_thickness").size(), stores);
  // Read before the release, since the store that follows it rebuilds the menu and may delete this
  // control.
  const int dragged = thickness->value();
  QTest::mouseRelease(thickness, Qt::LeftButton, {}, knob + QPoint(40, 0));
  settle();
  ASSERT_EQ(core::journalOf("session_set_edge_scroll_edge_thickness").size(), stores + 1);
  EXPECT_EQ(core::journalOf("session_set_edge_scroll_edge_thickness").back().args["value"], dragged);
}

TEST_F(DisplayQuality, TheSectionsOpenTogetherWithTheirSubmenus) {
  peer("Mac OS", "1.4.0", 2);
  // Custom is a view style under which both the scroll section and "Zoom cursor" appear: adaptive
  // has no scroll styles and original has no zoom. The two displays set above bring in the follow
  // entries.
  viewStyle("custom");
  bind().sessionSetScrollStyle(ffi->sessionId, "scrolledge");
  bind().sessionSetImageQuality(ffi->sessionId, "best");
  settle();
  ffi->canvasModel->imageExceedsView.set(true);
  std::vector<ui::MenuEntry> entries;
  // The order of this array is the order of the rows in the menu.
  for (auto* section : {&ui::scrollStyleSection, &ui::imageQualitySection, &ui::codecSection, &ui::cursorSection}) {
    auto part = await((*section)(ctx));
    entries.insert(entries.end(), part.begin(), part.end());
  }
  EXPECT_EQ(labelsOf(entries),
            (std::vector<QString>{"ScrollAuto", "Scrollbar", "ScrollEdge", "[widget]", "--", "Image Quality", "Codec",
                                  "--", "Show remote cursor", "Follow remote cursor", "Follow remote window focus",
                                  "Zoom cursor"}));
  open(std::move(entries));
  ASSERT_NE(menu, nullptr);
  // Row 5 is "Image Quality": three styles, the thickness widget and a divider come before it, and
  // dividers count as items.
  QTest::mouseClick(menu->items()[5], Qt::LeftButton);
  ASSERT_NE(menu->openSubMenu(), nullptr);
  const auto& rows = menu->openSubMenu()->items();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rowText(rows[0]), "Good image quality");
  EXPECT_TRUE(rows[0]->findChild<QAbstractButton*>()->isChecked());
  save("display-menu-quality-sections");
  // A choice in the submenu closes the whole menu.
  QTest::mouseClick(rows[2], Qt::LeftButton);
  settle();
  EXPECT_EQ(menu, nullptr);
  EXPECT_EQ(core::journalOf("session_set_image_quality").back().args["value"], "low");
}

TEST_F(DisplayQuality, ASectionWhoseDataFailsShowsNothingAndSaysWhy) {
  // Peer, view style and overflow are chosen so that all four sections have something to show;
  // otherwise an empty result after the failure would prove nothing.
  peer("Windows", "1.4.0", 2);
  viewStyle("original");
  ffi->canvasModel->imageExceedsView.set(true);
  using Section = ui::DisplayMenuSection (*)(std::shared_ptr<ui::DisplayMenuContext>);
  struct Case {
    const char* call;
    Section section;
    std::string answer;  // the call's good answer after the failure
  };
  const Case cases[] = {
      {"session_get_scroll_style", &ui::scrollStyleSection, "scrollbar"},
      {"session_get_image_quality", &ui::imageQualitySection, "best"},
      {"session_alternative_codecs", &ui::codecSection, R"({"av1":true})"},
      {"session_get_view_style", &ui::cursorSection, "original"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_FALSE(await(c.section(ctx)).empty());
    logs.clear();
    core::scriptAsync(c.call, {core::replyError("failed", "the core is busy")});
    EXPECT_TRUE(await(c.section(ctx)).empty());
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.find("the core is busy") != std::string::npos; }));
    // The good answer replaces the error, which shows that a section recovers on its next build
    // and keeps the failure from reaching the cases after it.
    core::scriptAsync(c.call, {core::replyOk(core::str(c.answer))});
    EXPECT_FALSE(await(c.section(ctx)).empty());
  }
}

// ---- cursor ----

TEST_F(DisplayQuality, CursorEntriesByKindOfPeer) {
  using V = std::vector<std::pair<QString, bool>>;  // label, enabled
  struct Case {
    const char* name;
    std::function<void(DisplayQuality&)> arrange;
    V want;
  };
  const std::vector<Case> cases = {
      {"two displays, one shown", [](DisplayQuality&) {},
       {{"Show remote cursor", true}, {"Follow remote cursor", true}, {"Follow remote window focus", true},
        {"Zoom cursor", true}}},
      {"view-only: the remote cursor cannot be changed",
       [](DisplayQuality& t) { t.ffi->ffiModel->viewOnly = true; },
       {{"Show remote cursor", false}, {"Follow remote cursor", true}, {"Follow remote window focus", true},
        {"Zoom cursor", true}}},
      {"one display: nothing to follow", [](DisplayQuality& t) { t.peer("Windows", "1.4.0", 1); },
       {{"Show remote cursor", true}, {"Zoom cursor", true}}},
      {"a peer older than 1.2.4", [](DisplayQuality& t) { t.peer("Windows", "1.2.3", 2); },
       {{"Show remote cursor", true}, {"Zoom cursor", true}}},
      {"scale original: no zoom", [](DisplayQuality& t) { t.viewStyle("original"); },
       {{"Show remote cursor", true}, {"Follow remote cursor", true}, {"Follow remote window focus", true}}},
      {"the cursor is in the video", [](DisplayQuality& t) { t.ffi->ffiModel->pi.displays[0].cursorEmbedded = true; },
       {{"Zoom cursor", true}}},
      {"Wayland", [](DisplayQuality& t) { t.ffi->ffiModel->pi.platformAdditions["is_wayland"] = true; },
       {{"Zoom cursor", true}}},
      {"Android", [](DisplayQuality& t) { t.peer("Android", "1.4.0", 2); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases share one session, so whatever a former one may have changed is put back first: the
    // displays through peer(), then view-only, the platform additions and the view style.
    peer("Windows", "1.4.0", 2);
    ffi->ffiModel->viewOnly = false;
    ffi->ffiModel->pi.platformAdditions = Json::object();
    viewStyle("adaptive");
    c.arrange(*this);
    V shown;
    for (const auto& item : await(ui::toolbarCursor("123", ffi)))
      shown.emplace_back(item.child, static_cast<bool>(item.onChanged));
    EXPECT_EQ(shown, c.want);
    const auto section = await(ui::cursorSection(ctx));
    // A section with entries starts with a divider, hence one more than the items. With no items
    // the divider is left out too, so Android gives 0 and not 1.
    EXPECT_EQ(section.size(), c.want.empty() ? 0u : c.want.size() + 1);
    if (!section.empty()) { EXPECT_EQ(section[0].kind, ui::MenuEntry::Kind::divider); }
  }
  // Not a remote desktop: no cursor entries in the menu.
  peer("Windows", "1.4.0", 2);
  ffi->connType = ui::ConnType::viewCamera;
  EXPECT_TRUE(await(ui::cursorSection(ctx)).empty());
  // The connection type is put back for the teardown and whatever runs after this check.
  ffi->connType = ui::ConnType::defaultConn;
}

TEST_F(DisplayQuality, FollowingTheCursorShowsAndLocksItAndAllDisplaysUnlock) {
  peer("Mac OS", "1.4.0", 2);
  viewStyle("adaptive");
  auto items = await(ui::toolbarCursor("123", ffi));
  // The order is show, follow cursor, follow window focus, zoom; the indexes below rely on it.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_FALSE(items[0].value);
  EXPECT_FALSE(items[1].value);
  // Follow on while show is off: both on, show locked.
  items[1].onChanged(true);
  settle();
  EXPECT_EQ(toggles("follow-remote-cursor"), 1u);
  EXPECT_EQ(toggles("show-remote-cursor"), 1u);
  EXPECT_TRUE(stateOf(ui::common::ShowRemoteCursorState{}));
  EXPECT_TRUE(stateOf(ui::common::ShowRemoteCursorLockState{}));
  items = await(ui::toolbarCursor("123", ffi));
  EXPECT_TRUE(items[0].value);
  EXPECT_FALSE(items[0].onChanged);  // locked, and so is its shortcut
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_show_remote_cursor"));
  EXPECT_TRUE(items[1].value);
  EXPECT_EQ(toggles("show-remote-cursor"), 1u);  // already on: not flipped again

  // A session that follows but lost its remote cursor gets it back when the entries are built.
  bind().sessionToggleOption(ffi->sessionId, "show-remote-cursor");
  settle();
  // The bridge call above flipped the option in the core alone. The peer's shared state is set to
  // match by hand, so both agree that the cursor is off while follow is still on.
  ui::common::ShowRemoteCursorState::trySet(engine->registry(), "123", false);
  items = await(ui::toolbarCursor("123", ffi));
  // Three flips: on with follow, off by the call above, and on again by the build.
  EXPECT_EQ(toggles("show-remote-cursor"), 3u);
  EXPECT_TRUE(bind().sessionGetToggleOptionSync(ffi->sessionId, "show-remote-cursor"));
  EXPECT_TRUE(items[0].value);

  // All displays: show unlocked, no follow entries and no follow shortcuts.
  ffi->ffiModel->pi.currentDisplay = -1;
  items = await(ui::toolbarCursor("123", ffi));
  EXPECT_EQ(childrenOf(items), (std::vector<QString>{"Show remote cursor", "Zoom cursor"}));
  EXPECT_FALSE(stateOf(ui::common::ShowRemoteCursorLockState{}));
  // The handler is back because the lock is released, so the entry can be switched off next even
  // though the follow option was never turned off.
  EXPECT_TRUE(items[0].onChanged);
  EXPECT_TRUE(ffi->shortcutModel->hasAction("toggle_show_remote_cursor"));
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_follow_remote_cursor"));
  EXPECT_FALSE(ffi->shortcutModel->hasAction("toggle_follow_remote_window"));
  items[0].onChanged(false);
  settle();
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(ffi->sessionId, "show-remote-cursor"));
  EXPECT_FALSE(stateOf(ui::common::ShowRemoteCursorState{}));

  // The zoom entry flips the option and the peer's state with it; so does its shortcut.
  items[1].onChanged(true);
  settle();
  EXPECT_TRUE(bind().sessionGetToggleOptionSync(ffi->sessionId, "zoom-cursor"));
  EXPECT_TRUE(stateOf(ui::common::PeerBoolOption{}));
  // The items are built again so that the shortcut is bound with the zoom value now in force. A
  // check item flips the value it was built with, so one from before the change would switch zoom
  // on again instead of off.
  await(ui::toolbarCursor("123", ffi));
  bridge_test::run(ffi->shortcutModel->onTriggered("toggle_zoom_cursor"));
  settle();
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(ffi->sessionId, "zoom-cursor"));
  EXPECT_FALSE(stateOf(ui::common::PeerBoolOption{}));
}

}  // namespace
