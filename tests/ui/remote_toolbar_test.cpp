// The remote toolbar: its placement and drag rules as tables, its docking
// read from and stored to the stand-in core's options (stale and deferred
// syncs included), the drag of its handle, the 5 s auto-collapse on a
// virtual clock, the pin state, the button gates and the menu-button
// family, all as real widgets on the offscreen platform.
#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "common/widgets/chat_page.h"
#include "common/widgets/toolbar.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tabbar_widget.h"
#include "desktop/widgets/toolbar_display_menu_button.h"
#include "host.h"
#include "main.h"
#include "models/input_model.h"
#include "models/model.h"
#include "models/toolbar_state.h"
#include "painted_colours.h"
#include "session_window_fixture.h"
#include "stand_in_core.h"
#include "utils/multi_window_manager.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using ui::ToolbarEdge;

namespace {

// ---- rules ----

TEST(ToolbarRules, NearestEdgeKeepsThePreviewedEdgeWithin50Pixels) {
  // Each distance is measured to one border of this 1000 x 600 view: the point (120, 100) is 120
  // from the left, 100 from the top, 880 from the right and 500 from the bottom.
  const QSizeF view(1000, 600);
  struct Case {
    QPointF p;
    ToolbarEdge previewed;
    bool multi;
    ToolbarEdge want;
  };
  // Another edge must beat the previewed one by about 50 pixels, so the preview does not flicker
  // between two edges near a corner. The rows at y 151 and 149 bracket that threshold: with the
  // left 200 away, the top gains 49 and then 51. In the first row the previewed bottom is 500
  // away, so both nearer edges pass and the tie between them goes to the top.
  const Case cases[] = {
      {{100, 100}, ToolbarEdge::bottom, true, ToolbarEdge::top},   // as far from the top as from the left: top first
      {{120, 100}, ToolbarEdge::left, true, ToolbarEdge::left},    // the top is 20 nearer: not enough
      {{200, 151}, ToolbarEdge::left, true, ToolbarEdge::left},    // 49 nearer: still the left
      {{200, 149}, ToolbarEdge::left, true, ToolbarEdge::top},     // 51 nearer: the top
      {{990, 300}, ToolbarEdge::top, true, ToolbarEdge::right},
      {{500, 590}, ToolbarEdge::top, true, ToolbarEdge::bottom},
      {{990, 590}, ToolbarEdge::top, false, ToolbarEdge::top},     // single edge: always the docked one
  };
  // The fourth argument is the docked edge. It decides only when multi is false: the last row is
  // 10 pixels from both the right and the bottom border and still gives the top.
  for (const auto& c : cases) {
    EXPECT_EQ(ui::nearestToolbarEdge(c.p, view, c.previewed, ToolbarEdge::top, c.multi), c.want)
        << c.p.x() << "," << c.p.y();
  }
}

TEST(ToolbarRules, DragFractionsAreBoundedAndTheUpperBoundWins) {
  // All lengths run along the docked edge: a is the pointer, grab the distance from the toolbar's
  // start to the pointer, length the view's and toolbar the toolbar's own. lo and hi bound the
  // resulting fraction, not the pixels.
  struct Case {
    double a, grab, lo, length, hi, toolbar, want;
  };
  // The travel is length minus toolbar, here 1000 - 400 = 600. So (50 - 100) / 600 is negative and
  // becomes 0, and 990 / 600 = 1.65 becomes 1. With length 300 the travel is negative and no
  // division makes sense, so the middle, 0.5, is taken and then bounded like any other result.
  const Case cases[] = {
      {600, 100, 0, 1000, 1, 400, 500.0 / 600},  // (a - g) / (L - t)
      {50, 100, 0, 1000, 1, 400, 0},             // below the start
      {990, 0, 0, 1000, 1, 400, 1},              // past the end
      {600, 100, 0, 300, 1, 400, 0.5},           // the toolbar does not fit
      {600, 100, 0.7, 300, 1, 400, 0.7},         // ... unless the lower bound is larger
      {600, 100, 0.7, 300, 0.6, 400, 0.6},       // ... capped by the upper one
      {500, 0, 0.2, 1000, 0.1, 400, 0.1},        // lo > hi: always hi
      {0, 0, 0.2, 1000, 0.1, 400, 0.1},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ui::fractionForAlignedDrag(c.a, c.grab, c.lo, c.length, c.hi, c.toolbar), c.want) << c.a;
  // The lower bound is applied first and the upper one last, which settles crossed bounds: 0.5
  // stays 0.5 against the lower 0.2 and then drops to the upper 0.1. std::clamp would not do for
  // this, as its behaviour is undefined when the upper bound is below the lower.
  EXPECT_DOUBLE_EQ(ui::boundFraction(1.7, 0.1, 0.9), 0.9);
  EXPECT_DOUBLE_EQ(ui::boundFraction(0.5, 0.2, 0.1), 0.1);
}

TEST(ToolbarRules, PlacementSizesAndStoredTexts) {
  // Along the edge a fraction f maps to 2f - 1, so 0.25 gives -0.5 and 0.5 gives 0. Across it the
  // value is fixed: -1 for the top and left edges, 1 for the right and bottom ones.
  EXPECT_EQ(ui::alignmentForEdge(ToolbarEdge::top, 0.25), QPointF(-0.5, -1));
  EXPECT_EQ(ui::alignmentForEdge(ToolbarEdge::right, 1), QPointF(1, 1));
  EXPECT_EQ(ui::alignmentForEdge(ToolbarEdge::bottom, 0.5), QPointF(0, 1));
  EXPECT_EQ(ui::alignmentForEdge(ToolbarEdge::left, 0), QPointF(-1, -1));
  // Without a measured size a 360 x 40 toolbar is assumed. A measured one may come in either
  // orientation, since it can date from another edge: the longer side is laid along the edge, so
  // 500 x 64 becomes 64 x 500 on the right.
  EXPECT_EQ(ui::toolbarSizeForEdge(ToolbarEdge::top, std::nullopt), QSizeF(360, 40));
  EXPECT_EQ(ui::toolbarSizeForEdge(ToolbarEdge::left, std::nullopt), QSizeF(40, 360));
  EXPECT_EQ(ui::toolbarSizeForEdge(ToolbarEdge::right, QSizeF(500, 64)), QSizeF(64, 500));
  EXPECT_EQ(ui::toolbarSizeForEdge(ToolbarEdge::bottom, QSizeF(64, 500)), QSizeF(500, 64));
  const QSizeF view(1000, 600), bar(400, 60);
  // The offset along the edge is the fraction of the free travel, 0.5 x (1000 - 400) = 300 here.
  // Across it the far edges subtract the toolbar's thickness: 600 - 60 = 540 at the bottom and
  // 1000 - 60 = 940 on the right.
  EXPECT_EQ(ui::toolbarOffsetForEdge(ToolbarEdge::top, view, bar, 0.5), QPointF(300, 0));
  EXPECT_EQ(ui::toolbarOffsetForEdge(ToolbarEdge::bottom, view, bar, 1), QPointF(600, 540));
  EXPECT_EQ(ui::toolbarOffsetForEdge(ToolbarEdge::right, view, QSizeF(60, 400), 0), QPointF(940, 0));
  EXPECT_EQ(ui::toolbarOffsetForEdge(ToolbarEdge::left, view, QSizeF(60, 400), 1), QPointF(0, 200));
  // The user's left and right drag limits hold on a horizontal edge only. On a side edge they have
  // no meaning, so the whole range from 0 to 1 is open.
  EXPECT_EQ(ui::fractionBoundsForEdge(ToolbarEdge::bottom, 0.2, 0.8), std::pair(0.2, 0.8));
  EXPECT_EQ(ui::fractionBoundsForEdge(ToolbarEdge::left, 0.2, 0.8), std::pair(0.0, 1.0));
  // The grab offset is held within the toolbar's length along the edge: 420 on a 300 long toolbar
  // becomes 300, and -5 becomes 0. Without a known pointer position it is 0, as if the toolbar
  // were held by its start.
  EXPECT_DOUBLE_EQ(ui::dragGrabOffsetForEdge(ToolbarEdge::top, QSizeF(300, 40), 420), 300);
  EXPECT_DOUBLE_EQ(ui::dragGrabOffsetForEdge(ToolbarEdge::left, QSizeF(40, 300), -5), 0);
  EXPECT_DOUBLE_EQ(ui::dragGrabOffsetForEdge(ToolbarEdge::left, QSizeF(40, 300), std::nullopt), 0);
  // The text must read back as the same double, so 0.1 + 0.2 keeps its 17 digits, and whole
  // numbers keep their ".0". Later tests compare stored values with this exact text.
  for (auto [v, text] : {std::pair{0.5, "0.5"}, {0.0, "0.0"}, {1.0, "1.0"}, {0.1 + 0.2, "0.30000000000000004"}})
    EXPECT_EQ(ui::decimalText(v), text);
  // Names match by exact case. Anything unknown, "Left" with a capital included, means the top
  // edge instead of an error, so a bad stored value still gives a usable place.
  for (auto [name, edge] : {std::pair{"top", ToolbarEdge::top}, {"right", ToolbarEdge::right},
                            {"bottom", ToolbarEdge::bottom}, {"left", ToolbarEdge::left},
                            {"middle", ToolbarEdge::top}, {"Left", ToolbarEdge::top}, {"", ToolbarEdge::top}})
    EXPECT_EQ(ui::toolbarEdgeFromName(name), edge) << name;
  // The second argument is what an unusable text falls back to. "0x1p-1" is 0.5 in C's hexadecimal
  // notation; its fallback is 0.25 so that the result shows the text was refused and not parsed.
  EXPECT_EQ(ui::storedFraction("nan", 0.5), 0.5);
  EXPECT_EQ(ui::storedFraction("inf", 0.5), 0.5);
  EXPECT_EQ(ui::storedFraction("0x1p-1", 0.25), 0.25);
  EXPECT_EQ(ui::storedFraction("0.75", 0.5), 0.75);
}

TEST(ToolbarRules, ButtonsFollowTheirGates) {
  using B = ui::ToolbarButton;
  // Only the facts that matter to a case are set and the rest keep their defaults, so this
  // expectation also pins those defaults: the display and keyboard buttons appear without being
  // asked for. The comparison covers the order of the buttons as well.
  ui::ToolbarButtonFacts two;
  two.displaysCount = 2;
  two.monitorSwitchOnMainToolbar = true;
  EXPECT_EQ(ui::toolbarButtons(two), (std::vector<B>{B::pin, B::mainMonitorSwitch, B::mobileActions, B::monitor,
                                                     B::control, B::display, B::keyboard, B::chat, B::voiceCall,
                                                     B::record, B::close}));
  ui::ToolbarButtonFacts one;  // one display, a camera view, the build hides the display settings
  one.displaysCount = 1;
  one.monitorSwitchOnMainToolbar = true;
  one.remoteDesktop = false;
  one.hideDisplaySettings = true;
  EXPECT_EQ(ui::toolbarButtons(one),
            (std::vector<B>{B::pin, B::mobileActions, B::control, B::chat, B::voiceCall, B::record, B::close}));
  // Copied from two so that the facts set below are the only differences. The display button
  // stays, because privacy mode takes away the two switchers and not the display settings; the
  // keyboard button goes through its own hide flag this time.
  auto privacy = two;  // privacy mode that forbids switching hides both display switchers
  privacy.privacyModeAllowsDisplaySwitch = false;
  privacy.hideKeyboardSettings = true;
  EXPECT_EQ(ui::toolbarButtons(privacy), (std::vector<B>{B::pin, B::mobileActions, B::control, B::display, B::chat,
                                                         B::voiceCall, B::record, B::close}));
}

TEST(ToolbarRules, DisplaySwitchingInPrivacyMode) {
  struct Case {
    const char* platform;
    const char* key;
    bool recent;
    bool allowed;
  };
  // On Windows both the implementation and the recent flag count: the mag key is allowed with the
  // flag and refused without it, and the virtual display key is refused even with it. The last row
  // shows that a key Windows accepts does not help on Linux, while the Mac row passes without the
  // flag.
  const Case cases[] = {{"Mac OS", "privacy_mode_impl_macos", false, true},
                        {"Windows", "privacy_mode_impl_mag", true, true},
                        {"Windows", "privacy_mode_impl_exclude_from_capture", true, true},
                        {"Windows", "privacy_mode_impl_mag", false, false},
                        {"Windows", "privacy_mode_impl_virtual_display", true, false},
                        {"Linux", "privacy_mode_impl_mag", true, false}};
  for (const auto& c : cases)
    EXPECT_EQ(ui::allowDisplaySwitchInPrivacyMode(c.platform, c.key, c.recent), c.allowed) << c.platform << " " << c.key;
}

// ---- the toolbar against the stand-in core ----

class Toolbar : public session_fixture::StandInSession {
 protected:
  Toolbar() : StandInSession(true) {}
  // The toolbar is a child widget of the page, and a Qt parent deletes its children, so the
  // pointer is only cleared here. A test may still delete the toolbar itself, since Qt then takes
  // it off the page's list.
  void TearDown() override {
    toolbar = nullptr;
    StandInSession::TearDown();
  }
  // The state is built on bind(), which is reached through the engine, so it has to go before the
  // engine does.
  void beforeEngineGoes() override { state.reset(); }
  ui::bridge::KelvoranImpl& bind() { return engine->platformFFI().ffiBind(); }
  // This goes through the same bridge call the toolbar stores with, so what a test sets up here
  // lands in the journal too. Expectations on stored() have to count these writes or compare with
  // a size taken beforehand.
  void peerOption(const char* key, const char* value) { bind().sessionPeerOption(ffi->sessionId, key, value); }
  // Options must be stored before this call, because the toolbar reads them during the settle() at
  // the end. With peerInfo false the peer's details stay unset, and the toolbar is built but has
  // nothing to place itself by.
  void make(bool peerInfo = true) {
    settle();
    if (peerInfo) {
      ffi->ffiModel->rect = QRectF(0, 0, 1920, 1080);  // the peer's screen, for the pointer it is sent
      ffi->ffiModel->pi.isSet.set(true);
    }
    state = std::make_unique<ui::ToolbarState>(bind(), [this](const QString& l) { logs.push_back(l.toStdString()); });
    ui::RemoteToolbarHost h{.peerId = "123", .ffi = ffi, .toolbarState = state.get()};
    // The fixture keeps the one registered handler, so a test plays the pointer by calling
    // enterLeave(true) or enterLeave(false) without any real mouse event.
    h.registerEnterLeave = [this](quintptr key, std::function<void(bool)> fn) {
      enterLeaveKey = key;
      enterLeave = std::move(fn);
    };
    // The key is compared so that a toolbar going away clears only its own handler and not one
    // that a newer toolbar has registered since.
    h.removeEnterLeave = [this](quintptr key) {
      if (key == enterLeaveKey) enterLeave = nullptr;
    };
    toolbar = new ui::RemoteToolbar(*engine, std::move(h), page.get());
    settle();
  }
  // The values the core stored under a peer option, in order.
  std::vector<std::string> stored(const std::string& key) const {
    std::vector<std::string> out;
    for (const auto& e : core::journalOf("session_peer_option"))
      if (e.args["name"] == key) out.push_back(e.args["value"].get<std::string>());
    return out;
  }
  // Both checks are needed: during a drag the toolbar widget is still there to show the preview,
  // but placedView() is null. In Qt isVisible() also needs every ancestor to be visible, so the
  // page counts as well.
  bool shown() const { return toolbar->isVisible() && toolbar->placedView() && toolbar->placedView()->isVisible(); }

  std::unique_ptr<ui::ToolbarState> state;
  ui::RemoteToolbar* toolbar = nullptr;
  quintptr enterLeaveKey = 0;
  std::function<void(bool)> enterLeave;
};

TEST_F(Toolbar, DockingComesFromTheStoredOptions) {
  struct Case {
    const char* name;
    bool multi;
    std::vector<std::pair<const char*, const char*>> peer;
    std::vector<std::pair<const char*, const char*>> local;
    ToolbarEdge edge;
    double fraction;
    // True in exactly the rows with single-edge docking, which writes the place it settled on back
    // to the peer options. With multi-edge docking a sync only reads.
    bool writes;  // stores edge and fraction back
  };
  const Case cases[] = {
      {"nothing stored", false, {}, {}, ToolbarEdge::top, 0.5, true},
      {"drag-x on the top edge", false, {{"remote-menubar-drag-x", "0.3"}}, {}, ToolbarEdge::top, 0.3, true},
      {"a side edge ignores drag-x", true, {{"remote-menubar-edge", "left"}, {"remote-menubar-drag-x", "0.2"}}, {},
       ToolbarEdge::left, 0.5, false},
      {"a fraction past its bounds", true, {{"remote-menubar-edge", "bottom"}, {"remote-menubar-frac", "1.7"}},
       {{"remote-menubar-drag-left", "0.1"}, {"remote-menubar-drag-right", "0.9"}}, ToolbarEdge::bottom, 0.9, false},
      {"an unknown edge", true, {{"remote-menubar-edge", "middle"}, {"remote-menubar-frac", "0.25"}}, {},
       ToolbarEdge::top, 0.25, false},
      {"nan is not a fraction", true, {{"remote-menubar-edge", "right"}, {"remote-menubar-frac", "nan"}}, {},
       ToolbarEdge::right, 0.5, false},
      {"crossed bounds: the upper wins", false, {{"remote-menubar-drag-x", "0.5"}},
       {{"remote-menubar-drag-left", "0.2"}, {"remote-menubar-drag-right", "0.1"}}, ToolbarEdge::top, 0.1, true},
      {"multi-edge on the top edge falls back to drag-x", true, {{"remote-menubar-drag-x", "0.7"}}, {},
       ToolbarEdge::top, 0.7, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets a new engine, page and journal, so no stored option or write leaks into the
    // next one. The first TearDown() ends the SetUp() that the test framework ran, and the
    // framework's own TearDown() at the end matches the last SetUp() here.
    TearDown();
    SetUp();
    core::setStoredOption(core::Store::Local, "allow-multi-edge-toolbar-dock", c.multi ? "Y" : "");
    for (auto [k, v] : c.local) core::setStoredOption(core::Store::Local, k, v);
    for (auto [k, v] : c.peer) peerOption(k, v);
    make();
    ASSERT_TRUE(toolbar->dockingReady.get());
    EXPECT_EQ(toolbar->dockEdge.get(), c.edge);
    EXPECT_DOUBLE_EQ(toolbar->dockFraction.get(), c.fraction);
    EXPECT_TRUE(shown());
    const auto edges = stored("remote-menubar-edge");
    if (c.writes) {
      // Calling back() on an empty vector is undefined, so a missing write must stop the test here
      // instead of reaching the next lines.
      ASSERT_FALSE(edges.empty());
      EXPECT_EQ(edges.back(), ui::toolbarEdgeName(c.edge).toStdString());
      EXPECT_EQ(stored("remote-menubar-frac").back(), ui::decimalText(c.fraction).toStdString());
    } else {
      // Without a write of its own, the journal holds only the edges this row put there through
      // peerOption(): one for "left", "bottom", "middle" and "right", none for the last row, which
      // sets drag-x alone.
      EXPECT_EQ(edges.size(), c.peer.empty() ? 0u : size_t(std::count_if(c.peer.begin(), c.peer.end(), [](auto p) {
        return std::string(p.first) == "remote-menubar-edge";
      })));
    }
    // The place is cached for the session: a toolbar made again starts there at once.
    auto cached = ui::cachedToolbarDockingOptions(engine->registry(), QString::fromStdString(sid()));
    // The cached entry also remembers whether multi-edge docking was on. A toolbar made later
    // needs that to tell whether the cached place still applies.
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->edge, c.edge);
    EXPECT_EQ(cached->multiEdge, c.multi);
  }
}

TEST_F(Toolbar, WithoutPeerInformationNothingShowsUntilALaterSync) {
  // The toolbar is created all the same and then waits. Setting isSet below is all that wakes it:
  // the test never calls syncDockingOptions() itself.
  make(false);
  EXPECT_FALSE(toolbar->dockingReady.get());
  EXPECT_FALSE(toolbar->isVisible());
  EXPECT_EQ(toolbar->placedView(), nullptr);
  ffi->ffiModel->pi.isSet.set(true);  // the peer information arrives
  settle();
  EXPECT_TRUE(toolbar->dockingReady.get());
  EXPECT_TRUE(shown());
}

TEST_F(Toolbar, AToolbarMadeAgainStartsAtItsCachedPlaceAtOnce) {
  core::setStoredOption(core::Store::Local, "allow-multi-edge-toolbar-dock", "Y");
  peerOption("remote-menubar-edge", "right");
  peerOption("remote-menubar-frac", "0.25");
  make();
  ASSERT_EQ(toolbar->dockEdge.get(), ToolbarEdge::right);
  delete toolbar;
  // There is deliberately no settle() after this, so the values checked next can only come from
  // the cache filled by the first toolbar. This host also leaves the enter and leave callbacks
  // empty, which the toolbar has to accept.
  toolbar = new ui::RemoteToolbar(*engine, {.peerId = "123", .ffi = ffi, .toolbarState = state.get()}, page.get());
  // Before any sync ran.
  EXPECT_TRUE(toolbar->dockingReady.get());
  EXPECT_EQ(toolbar->dockEdge.get(), ToolbarEdge::right);
  EXPECT_DOUBLE_EQ(toolbar->dockFraction.get(), 0.25);
  // Multi-edge docking switched off since: that place is stale, the top edge it is.
  delete toolbar;
  // The cache still says right with multi-edge docking on, and the option now says off. That
  // mismatch makes the toolbar wait for a sync instead of starting from the cache, so dockingReady
  // is false until settle(). The sync then ends at the top although "right" was the stored edge.
  core::setStoredOption(core::Store::Local, "allow-multi-edge-toolbar-dock", "N");
  toolbar = new ui::RemoteToolbar(*engine, {.peerId = "123", .ffi = ffi, .toolbarState = state.get()}, page.get());
  EXPECT_FALSE(toolbar->dockingReady.get());
  settle();
  EXPECT_EQ(toolbar->dockEdge.get(), ToolbarEdge::top);
}

TEST_F(Toolbar, TheExpandedToolbarHasItsButtonsAndTheStripFacesThePage) {
  // Two displays are needed for the monitor button. The main monitor switch is missing from the
  // list below because its separate option is not turned on here.
  ffi->ffiModel->pi.displaysCount.set(2);
  make();
  using B = ui::ToolbarButton;
  EXPECT_EQ(toolbar->shownButtons(), (std::vector<B>{B::pin, B::mobileActions, B::monitor, B::control, B::display,
                                                     B::keyboard, B::chat, B::voiceCall, B::record, B::close}));
  // The pin, the Display menu and the close button work.
  EXPECT_TRUE(toolbar->buttonWidget(B::pin)->isEnabled());
  EXPECT_TRUE(toolbar->buttonWidget(B::display)->isEnabled());
  EXPECT_TRUE(toolbar->buttonWidget(B::close)->isEnabled());  // the close button works
  // Top edge: a row, the strip below it; centred at 0.5.
  auto* bar = toolbar->toolbarBar();
  auto* strip = toolbar->strip();
  ASSERT_TRUE(bar && strip);
  // The bar and the strip may have different parents, so both positions are mapped into the
  // toolbar before they are compared.
  EXPECT_GT(strip->mapTo(toolbar, QPoint(0, 0)).y(), bar->mapTo(toolbar, QPoint(0, 0)).y());
  const QRect placed = toolbar->placedView()->geometry();
  EXPECT_EQ(placed.top(), 0);
  // The page is 1000 wide. QRect::center() rounds to whole pixels, hence the tolerance of one.
  EXPECT_NEAR(placed.center().x(), 500, 1);
  EXPECT_EQ(strip->height(), 20);
  // The measured size is the placed view's.
  ASSERT_TRUE(toolbar->toolbarSize.get());
  EXPECT_EQ(*toolbar->toolbarSize.get(), QSizeF(placed.size()));
  // The page keeps the pointer beside the toolbar.
  EXPECT_TRUE(toolbar->mask().contains(placed.center()));
  EXPECT_FALSE(toolbar->mask().contains(QPoint(10, 500)));
  // Privacy mode on a Linux peer hides the monitor menu; off again, it is back.
  ffi->ffiModel->pi.platform = "Linux";
  // The platform is assigned first, because it is the change of this state that makes the buttons
  // be worked out again. That happens at once, without a settle(). buttonWidget() is asked afresh
  // each time, as a button fetched before the change may be gone.
  ui::common::PrivacyModeState::find(engine->registry(), "123")->set("privacy_mode_impl_mag");
  EXPECT_EQ(toolbar->buttonWidget(B::monitor), nullptr);
  ui::common::PrivacyModeState::find(engine->registry(), "123")->set("");
  EXPECT_NE(toolbar->buttonWidget(B::monitor), nullptr);
  // A camera view has no keyboard menu.
  delete toolbar;
  // The connection type is changed while no toolbar exists, so the next one is built with it from
  // the start.
  ffi->connType = ui::ConnType::viewCamera;
  toolbar = new ui::RemoteToolbar(*engine, {.peerId = "123", .ffi = ffi, .toolbarState = state.get()}, page.get());
  settle();
  EXPECT_EQ(toolbar->buttonWidget(B::keyboard), nullptr);
}

TEST_F(Toolbar, ABarLongerThanThePageScrollsAlongItsAxis) {
  make();
  ASSERT_FALSE(toolbar->barScrolls());
  const auto buttons = toolbar->shownButtons();
  // Measured while the bar is not yet in a scroller. A page 100 pixels narrower than this cannot
  // hold the bar whatever the fonts of the machine are, which a fixed width could not guarantee.
  const int full = toolbar->toolbarBar()->sizeHint().width();
  page->resize(full - 100, 600);
  QApplication::processEvents();
  ASSERT_TRUE(toolbar->barScrolls());
  auto* scroller = toolbar->findChild<QScrollArea*>("toolbarScroller");
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(scroller->width(), full - 100);
  EXPECT_LE(toolbar->placedView()->width(), page->width());
  // Every button is still there, reached by scrolling.
  EXPECT_EQ(toolbar->shownButtons(), buttons);
  page->resize(1000, 600);
  QApplication::processEvents();
  EXPECT_FALSE(toolbar->barScrolls());
}

TEST_F(Toolbar, PinIsStoredAndShownInTheActiveColours) {
  make();
  auto* pin = dynamic_cast<ui::IconMenuButton*>(toolbar->buttonWidget(ui::ToolbarButton::pin));
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->shownColor(), ui::toolbar_theme::kInactive);
  EXPECT_EQ(pin->tooltipText(), "Pin Toolbar");
  pin->click();
  // The pin is stored asynchronously, so both the state and the stored text are read only after
  // this.
  settle();
  EXPECT_TRUE(state->pin.get());
  EXPECT_EQ(bind().getLocalUiOption("remoteMenubarState"), R"({"pin":true})");
  // The button is fetched again instead of reusing the first pointer, as a change of the toolbar's
  // state can build its buttons anew.
  pin = dynamic_cast<ui::IconMenuButton*>(toolbar->buttonWidget(ui::ToolbarButton::pin));
  EXPECT_EQ(pin->shownColor(), ui::toolbar_theme::kActive);
  EXPECT_EQ(pin->tooltipText(), "Unpin Toolbar");
  EXPECT_EQ(pin->options().svg, "assets/pinned.svg");
  // Hovering changes only that button's background.
  auto* chat = dynamic_cast<ui::ChatMenu*>(toolbar->buttonWidget(ui::ToolbarButton::chat))->button();
  // The event is built and sent by hand to this one button. The chat button is not sent one and
  // must keep the plain active colour, which shows that the hover belongs to a single button.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(pin, &enter);
  EXPECT_EQ(pin->shownColor(), ui::toolbar_theme::kActiveHover);
  EXPECT_EQ(chat->shownColor(), ui::toolbar_theme::kActive);
}

TEST_F(Toolbar, StoredPinStatesReadAsTheyShould) {
  struct Case {
    const char* text;
    bool pin;
    bool logged;
  };
  // Valid JSON that merely lacks the pin, such as null or {}, means unpinned and is no error. Text
  // that is not JSON, is not an object or has a pin that is not a boolean is logged as well, and
  // still leaves the toolbar unpinned.
  const Case cases[] = {{"", false, false},           {R"({"pin":true})", true, false}, {"null", false, false},
                        {R"({})", false, false},      {"not json", false, true},      {"[true]", false, true},
                        {R"({"pin":"yes"})", false, true}};
  for (const auto& c : cases) {
    logs.clear();
    // Stored before the state is built, because the constructor reads it. The check follows
    // without a settle(), so that read has to be done by the time the constructor returns.
    core::setStoredOption(core::Store::LocalUi, "remoteMenubarState", c.text);
    ui::ToolbarState s(bind(), [this](const QString& l) { logs.push_back(l.toStdString()); });
    EXPECT_EQ(s.pin.get(), c.pin) << c.text;
    const bool logged = std::any_of(logs.begin(), logs.end(),
                                    [](const std::string& l) { return l.starts_with("Failed to decode toolbar state "); });
    EXPECT_EQ(logged, c.logged) << c.text;
  }
}

TEST_F(Toolbar, InitReadsCollapseAndHideOnce) {
  // This call flips the option, from off to on. It has to be settled before make(), which reads it
  // when it initialises the state.
  bind().sessionToggleOption(ffi->sessionId, "collapse_toolbar");
  settle();
  make();
  EXPECT_TRUE(state->initialized.get());
  EXPECT_TRUE(state->collapse.get());
  EXPECT_FALSE(state->hide.get());
  // Collapsed: the strip alone.
  EXPECT_EQ(toolbar->toolbarBar(), nullptr);
  ASSERT_NE(toolbar->strip(), nullptr);
  // The state is initialised already, so this second call must not read anything. The journal then
  // still holds two reads; a repeated init would make it four.
  state->init(ffi->sessionId);
  settle();
  EXPECT_EQ(core::journalOf("session_get_toggle_option").size(), 2u);  // collapse and hide, once
  // The strip's collapse button expands it and stores the toggle.
  toolbar->strip()->collapseButton()->click();
  settle();
  EXPECT_FALSE(state->collapse.get());
  EXPECT_NE(toolbar->toolbarBar(), nullptr);
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(ffi->sessionId, "collapse_toolbar"));
  // Hide shows nothing at all.
  ASSERT_TRUE(bridge_test::run(state->switchHide(ffi->sessionId)));
  EXPECT_FALSE(toolbar->isVisible());
  EXPECT_TRUE(bind().sessionGetToggleOptionSync(ffi->sessionId, "hide-toolbar"));
}

TEST_F(Toolbar, TheExpandedToolbarCollapsesFiveSecondsAfterThePointerEntered) {
  make();
  // Calling an empty std::function throws, so a toolbar that registered no handler must stop the
  // test here.
  ASSERT_TRUE(enterLeave);
  ASSERT_FALSE(state->collapse.get());
  enterLeave(true);
  clock->advance(4999);
  EXPECT_FALSE(state->collapse.get());
  // Entered at 0 ms and again at 4999 ms. At 9998 ms, long past five seconds after the first
  // entry, the toolbar must still be open; the single millisecond added below completes 5000 ms
  // after the second entry.
  enterLeave(true);  // entering again restarts the delay
  clock->advance(4999);
  EXPECT_FALSE(state->collapse.get());
  clock->advance(1);
  EXPECT_TRUE(state->collapse.get());
  // Not stored: the session's toggle stays as it was.
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(ffi->sessionId, "collapse_toolbar"));
  // The user expands it again and pins it: the next session opens expanded,
  // and collapsing it by hand is stored.
  ASSERT_NE(toolbar->strip(), nullptr);
  toolbar->strip()->collapseButton()->click();
  settle();
  ASSERT_NE(toolbar->toolbarBar(), nullptr);
  ASSERT_TRUE(bridge_test::run(state->switchPin()));
  // The automatic collapse was never stored, so the stored value was already false when the button
  // expanded the toolbar. Simply flipping the option on that click would have turned it to true,
  // and the next session would open collapsed.
  EXPECT_FALSE(bind().sessionGetToggleOptionSync(ffi->sessionId, "collapse_toolbar"));
  // A second state over the same bridge plays the next session: it shares nothing with the first
  // one except what the core has stored.
  ui::ToolbarState next(bind());
  next.init(ffi->sessionId);
  settle();
  ASSERT_TRUE(next.initialized.get());
  EXPECT_FALSE(next.collapse.get());
  toolbar->strip()->collapseButton()->click();
  settle();
  EXPECT_EQ(toolbar->toolbarBar(), nullptr);
  EXPECT_TRUE(bind().sessionGetToggleOptionSync(ffi->sessionId, "collapse_toolbar"));
}

TEST_F(Toolbar, PinnedOrWithThePointerOutsideItNeverCollapsesByItself) {
  make();
  enterLeave(true);
  enterLeave(false);  // the pointer left the image
  // Twelve times the delay, so a timer that was merely restarted by the leave instead of cancelled
  // would show.
  clock->advance(60000);
  EXPECT_FALSE(state->collapse.get());
  ASSERT_TRUE(bridge_test::run(state->switchPin()));
  enterLeave(true);
  clock->advance(60000);
  EXPECT_FALSE(state->collapse.get());
  // Going away forgets its handler.
  delete toolbar;
  toolbar = nullptr;
  // The toolbar's destructor has to call removeEnterLeave with the key it registered. A handler
  // left behind would call into a deleted widget at the next pointer move.
  EXPECT_FALSE(enterLeave);
}

TEST_F(Toolbar, ADragAlongTheTopEdgeStoresItsPlaceAndDragX) {
  make();
  // Single-edge docking has already written its place once during make(), so the drag's writes are
  // counted from here.
  const auto before = stored("remote-menubar-frac").size();
  auto* handle = toolbar->strip()->dragHandle();
  const QPoint start = handle->mapTo(page.get(), handle->rect().center());
  QTest::mousePress(handle, Qt::LeftButton, {}, handle->rect().center());
  // A move of five pixels is enough to turn the press into a drag. From then on the placed view
  // and its handle are out of use, so the following moves and the release are sent to the toolbar
  // itself.
  QTest::mouseMove(handle, handle->rect().center() + QPoint(5, 0));
  ASSERT_TRUE(toolbar->isDragging.get());
  // While dragging: no toolbar, a preview where it will go.
  EXPECT_EQ(toolbar->placedView(), nullptr);
  ASSERT_NE(toolbar->preview(), nullptr);
  EXPECT_TRUE(toolbar->preview()->isVisible());
  // Down and far right: still the top edge, at the end of it.
  QTest::mouseMove(toolbar, QPoint(990, 500));
  EXPECT_EQ(toolbar->previewEdge.get(), ToolbarEdge::top);
  // The pointer at 990, less the grab offset, lies beyond the toolbar's free travel, so the
  // fraction is cut to exactly 1. The height of 500 is ignored, as only the top edge is allowed.
  EXPECT_DOUBLE_EQ(*toolbar->previewFraction.get(), 1.0);
  // 100 pixels left of where the drag began at the centred place, so the fraction must fall below
  // 0.5.
  QTest::mouseMove(toolbar, start + QPoint(-100, 300));
  const double f = *toolbar->previewFraction.get();
  EXPECT_LT(f, 0.5);
  QTest::mouseRelease(toolbar, Qt::LeftButton, {}, start + QPoint(-100, 300));
  settle();
  EXPECT_FALSE(toolbar->isDragging.get());
  EXPECT_EQ(toolbar->dockEdge.get(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(toolbar->dockFraction.get(), f);
  EXPECT_TRUE(shown());
  // One write for the whole drag: the moves only change the preview, and the place is stored on
  // release.
  ASSERT_EQ(stored("remote-menubar-frac").size(), before + 1);
  EXPECT_EQ(stored("remote-menubar-frac").back(), ui::decimalText(f).toStdString());
  // On the top edge the place is also kept under the older drag-x key, which is what a toolbar
  // without a stored fraction falls back to. A dock on a side edge leaves that key alone.
  EXPECT_EQ(stored("remote-menubar-drag-x").back(), ui::decimalText(f).toStdString());
  EXPECT_EQ(stored("remote-menubar-edge").back(), "top");
  EXPECT_FALSE(toolbar->preview()->isVisible());
}

TEST_F(Toolbar, WithMultiEdgeDockingAReleaseNearTheRightBorderDocksThereAsAColumn) {
  core::setStoredOption(core::Store::Local, "allow-multi-edge-toolbar-dock", "Y");
  make();
  // The four drag calls are made directly, in the order the handle makes them: pointer down,
  // started, update, ended. The point (990, 300) is 10 from the right border and 300 from the top,
  // far more than the 50 pixels needed to switch.
  toolbar->dragPointerDown(QPointF(500, 50));
  toolbar->dragStarted();
  toolbar->dragUpdate(QPointF(990, 300));
  EXPECT_EQ(toolbar->previewEdge.get(), ToolbarEdge::right);
  EXPECT_GT(toolbar->preview()->height(), toolbar->preview()->width());  // turned for the side edge
  toolbar->dragEnded();
  settle();
  EXPECT_EQ(toolbar->dockEdge.get(), ToolbarEdge::right);
  EXPECT_EQ(stored("remote-menubar-edge").back(), "right");
  EXPECT_TRUE(stored("remote-menubar-drag-x").empty());
  ASSERT_NE(toolbar->toolbarBar(), nullptr);
  EXPECT_GT(toolbar->toolbarBar()->height(), toolbar->toolbarBar()->width());
  // The strip sits left of the column, facing the page.
  EXPECT_LT(toolbar->strip()->mapTo(toolbar, QPoint(0, 0)).x(), toolbar->toolbarBar()->mapTo(toolbar, QPoint(0, 0)).x());
  // QRect::right() is the last column inside the rectangle, left + width - 1, so flush with the
  // page means width - 1.
  EXPECT_EQ(toolbar->placedView()->geometry().right(), page->width() - 1);
}

TEST_F(Toolbar, AReleaseWithoutUpdatesStoresTheStartingPlaceAgain) {
  peerOption("remote-menubar-drag-x", "0.3");
  make();
  const auto before = stored("remote-menubar-frac").size();
  // The preview starts from the docked place and only dragUpdate() moves it. The pointer at 400
  // therefore has no effect, and dragEnded() stores 0.3 once more under both keys.
  toolbar->dragPointerDown(QPointF(400, 10));
  toolbar->dragStarted();
  toolbar->dragEnded();
  settle();
  EXPECT_EQ(toolbar->dockEdge.get(), ToolbarEdge::top);
  EXPECT_DOUBLE_EQ(toolbar->dockFraction.get(), 0.3);
  ASSERT_EQ(stored("remote-menubar-frac").size(), before + 1);
  EXPECT_EQ(stored("remote-menubar-frac").back(), "0.3");
  EXPECT_EQ(stored("remote-menubar-drag-x").back(), "0.3");
}

TEST_F(Toolbar, UnreadableDragBoundsAreStoredAgainAsTheirDefaults) {
  core::setStoredOption(core::Store::Local, "remote-menubar-drag-left", "nan");
  core::setStoredOption(core::Store::Local, "remote-menubar-drag-right", "0.8");
  make();
  // "nan" cannot serve as a bound, so the lower limit goes back to 0 and its text is replaced in
  // the store. The readable 0.8 is kept as it is: one bad bound does not reset the other.
  EXPECT_EQ(toolbar->dragBounds(), std::pair(0.0, 0.8));
  EXPECT_EQ(bind().mainGetLocalOption("remote-menubar-drag-left"), "0.0");
  EXPECT_EQ(bind().mainGetLocalOption("remote-menubar-drag-right"), "0.8");
}

TEST_F(Toolbar, AStaleSyncDropsItsResultAndASyncDuringADragWaitsForItsEnd) {
  core::setStoredOption(core::Store::Local, "allow-multi-edge-toolbar-dock", "Y");
  peerOption("remote-menubar-edge", "bottom");
  peerOption("remote-menubar-frac", "0.2");
  make();
  ASSERT_EQ(toolbar->dockEdge.get(), ToolbarEdge::bottom);
  // The core answers the next reads only when told.
  core::scriptAsync("session_get_option", {});
  // The reads are found by their place after this count. The first sync asks for asked and asked +
  // 1, the second for asked + 2 and asked + 3. A sync asks for the edge only when its first two
  // answers are in, which is the read at asked + 4.
  const auto asked = core::journalOf("session_get_option").size();
  bool firstDone = false, secondDone = false;
  toolbar->syncDockingOptions(true, [&] { firstDone = true; });
  settle();
  ASSERT_EQ(core::journalOf("session_get_option").size(), asked + 2);
  // A newer sync starts meanwhile; the first one's answers then come.
  toolbar->syncDockingOptions(true, [&] { secondDone = true; });
  settle();
  auto reads = core::journalOf("session_get_option");
  ASSERT_EQ(reads.size(), asked + 4);
  core::post(reads[asked].port, core::replyOk(core::str("0.9")));
  core::post(reads[asked + 1].port, core::replyOk(core::str("")));
  settle();
  // The callback runs even though the result was dropped, so whoever waits for a sync is never
  // left hanging.
  EXPECT_TRUE(firstDone);
  EXPECT_DOUBLE_EQ(toolbar->dockFraction.get(), 0.2);  // dropped
  // The newer sync reads on; a drag starts and ends while it waits.
  core::post(reads[asked + 2].port, core::replyOk(core::str("0.6")));
  core::post(reads[asked + 3].port, core::replyOk(core::str("")));
  settle();
  // reads is a copy of the journal and has to be taken again to see the new entry. Exactly one
  // more read also proves that the first sync stopped after its answers: had it gone on, there
  // would be two edge reads.
  reads = core::journalOf("session_get_option");
  ASSERT_EQ(reads.size(), asked + 5);  // its edge read
  toolbar->dragPointerDown(QPointF(500, 590));
  toolbar->dragStarted();
  toolbar->dragUpdate(QPointF(10, 300));
  toolbar->dragEnded();
  // Docked as soon as the drag ends, with no settle(): (10, 300) is 10 from the left border and
  // 300 from the bottom one.
  EXPECT_EQ(toolbar->dockEdge.get(), ToolbarEdge::left);
  const double dragged = toolbar->dockFraction.get();
  // The waiting sync now has everything for the bottom edge at 0.6. Applying it would throw the
  // toolbar back from where the user has just dropped it.
  core::post(reads[asked + 4].port, core::replyOk(core::str("bottom")));
  settle();
  EXPECT_TRUE(secondDone);
  // Deferred, and the deferred sync keeps the dragged place.
  EXPECT_EQ(toolbar->dockEdge.get(), ToolbarEdge::left);
  EXPECT_DOUBLE_EQ(toolbar->dockFraction.get(), dragged);
  EXPECT_FALSE(toolbar->syncPending());
  EXPECT_EQ(stored("remote-menubar-edge").back(), "left");
}

TEST_F(Toolbar, ASyncStartedWhileDraggingRunsAfterTheDrag) {
  make();
  toolbar->dragPointerDown(QPointF(500, 10));
  toolbar->dragStarted();
  // Counted after the drag has begun, so a read made by starting the drag itself would not hide
  // one made by the sync.
  const auto asked = core::journalOf("session_get_option").size();
  toolbar->syncDockingOptions(true);
  EXPECT_TRUE(toolbar->syncPending());
  settle();
  EXPECT_EQ(core::journalOf("session_get_option").size(), asked);  // nothing read while dragging
  toolbar->dragEnded();
  settle();
  EXPECT_FALSE(toolbar->syncPending());
}

TEST_F(Toolbar, ClosingWhileASyncWaitsLeavesTheStoredPlaceAlone) {
  make();
  core::scriptAsync("session_get_option", {});
  const auto asked = core::journalOf("session_get_option").size();
  const auto writes = core::journalOf("session_peer_option").size();
  bool done = false;
  toolbar->syncDockingOptions(true, [&] { done = true; });
  settle();
  auto reads = core::journalOf("session_get_option");
  // The toolbar goes while its two reads are still unanswered, so the replies below reach a sync
  // whose widget no longer exists. It may finish its callback but must not touch the widget, the
  // peer options or the cache.
  delete toolbar;
  toolbar = nullptr;
  for (size_t i = asked; i < reads.size(); ++i) core::post(reads[i].port, core::replyOk(core::str("0.9")));
  settle();
  EXPECT_TRUE(done);
  EXPECT_EQ(core::journalOf("session_peer_option").size(), writes);
  // The replies say 0.9, so a cache still at 0.5 shows that none of them was taken over.
  EXPECT_DOUBLE_EQ(ui::cachedToolbarDockingOptions(engine->registry(), QString::fromStdString(sid()))->fraction, 0.5);
}

// ---- the chat menu and the menu-button family ----

TEST_F(Toolbar, TheChatMenuOffersTextChatAndVoiceCall) {
  make();
  auto* chat = dynamic_cast<ui::ChatMenu*>(toolbar->buttonWidget(ui::ToolbarButton::chat));
  ASSERT_NE(chat, nullptr);
  // The chat button is a submenu button only while there is more than one entry to choose from;
  // the next test covers the plain one.
  auto* button = dynamic_cast<ui::IconSubmenuButton*>(chat->button());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->tooltipText(), "Chat");
  button->click();
  ASSERT_NE(button->openMenu(), nullptr);
  EXPECT_EQ(button->shownColor(), ui::toolbar_theme::kActiveHover);  // highlighted while open
  // The toolbar's menu look: padding 6 and 14, entries 32 high.
  EXPECT_EQ(button->openMenu()->layout()->contentsMargins(), QMargins(6, 14, 6, 14));
  const auto rows = button->openMenu()->items();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]->height(), 32);
  EXPECT_EQ(rows[0]->findChild<QLabel*>()->text(), "Text chat");
  EXPECT_EQ(rows[1]->findChild<QLabel*>()->text(), "Voice call");
  // Hovering an entry records the pointer for the session, in the page's coordinates.
  QMouseEvent hover(QEvent::MouseMove, QPointF(20, 10), QPointF(rows[1]->mapToGlobal(QPoint(20, 10))), Qt::NoButton,
                    Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(rows[1], &hover);
  EXPECT_EQ(ffi->inputModel->lastPointerPos, QPointF(rows[1]->mapTo(page.get(), QPoint(20, 10))));
  // Counted after the hover, which may send moves of its own, so that only what the click and the
  // closing menu send is compared below.
  const auto moves = core::journalOf("session_send_mouse").size();
  QTest::mouseClick(rows[1], Qt::LeftButton);
  settle();
  EXPECT_EQ(core::journalOf("session_request_voice_call").size(), 1u);
  EXPECT_EQ(core::journalOf("session_request_voice_call")[0].args["sessionId"], sid());
  EXPECT_EQ(button->openMenu(), nullptr);
  // Closing the menu re-sent the pointer.
  EXPECT_GT(core::journalOf("session_send_mouse").size(), moves);
}

TEST_F(Toolbar, WithoutVoiceCallsTheChatIsOneTextChatButton) {
  // The choice between menu and plain button is made when the toolbar is built, so the option is
  // stored before make().
  core::setStoredOption(core::Store::Builtin, "hide-toolbar-voice-call", "Y");
  make();
  auto* chat = dynamic_cast<ui::ChatMenu*>(toolbar->buttonWidget(ui::ToolbarButton::chat));
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(dynamic_cast<ui::IconSubmenuButton*>(chat->button()), nullptr);
  EXPECT_EQ(chat->button()->tooltipText(), "Text chat");
  EXPECT_EQ(chat->button()->options().svg, "assets/message_24dp_5F6368.svg");
  // A plain icon button: 32 x 32 with margins 2 and 6.
  EXPECT_EQ(chat->button()->size(), QSize(36, 44));
  int opened = 0;
  QPointF openedAt;
  // Both callbacks capture locals of this test by reference. They are cleared at the end, because
  // the chat model outlives the test body.
  ffi->chatModel->openChatWindow = [&](QPointF at) {
    ++opened;
    openedAt = at;
  };
  bool open = false;
  ffi->chatModel->chatWindowOpen = [&] { return open; };
  chat->button()->click();
  EXPECT_EQ(opened, 1);
  // The window opens at the button's left, below the row of toolbar
  // buttons: none of them (chat and close among them) is under it.
  QWidget* row = chat->parentWidget();
  ASSERT_NE(row, nullptr);
  const QPoint corner = chat->button()->mapTo(page.get(), QPoint(0, 0));
  EXPECT_EQ(openedAt.x(), corner.x());
  EXPECT_GT(openedAt.y(), row->mapTo(page.get(), QPoint(0, row->height())).y());
  EXPECT_TRUE(core::journalOf("session_request_voice_call").empty());
  ffi->chatModel->openChatWindow = nullptr;
  ffi->chatModel->chatWindowOpen = nullptr;
}

TEST(MenuButtons, TheFamilyDismissesAndHandsOnAsItShould) {
  int pressed = 0;
  std::optional<bool> changed;
  std::optional<QString> picked;
  // An empty session reference: the entries must still run their callbacks when the session they
  // belong to has gone.
  const std::weak_ptr<ui::FFI> none;
  auto button = ui::MenuButton{[&] { ++pressed; }, "Ctrl+R", "Refresh", none}.entry();
  EXPECT_TRUE(button.enabled);
  EXPECT_TRUE(button.dismissOnClicked);
  EXPECT_TRUE(button.dismissCallback);
  EXPECT_EQ(button.trailing, "Ctrl+R");
  button.proc();
  EXPECT_EQ(pressed, 1);
  // An entry without a callback is shown disabled instead of being a click that does nothing.
  EXPECT_FALSE((ui::MenuButton{{}, {}, "Nothing", none}.entry().enabled));
  auto check = ui::CkbMenuButton{true, [&](std::optional<bool> v) { changed = v; }, "Mute", none}.entry();
  EXPECT_TRUE(check.dismissOnClicked);
  EXPECT_TRUE(*check.value);
  EXPECT_FALSE((ui::CkbMenuButton{true, {}, "Mute", none}.entry().enabled));
  // The first value is the entry's own, the second the group's current one. They differ, so the
  // mark is off. The final false keeps the menu open after a choice.
  auto radio = ui::RdoMenuButton<QString>{"best", "balanced", [&](std::optional<QString> v) { picked = v; }, "Best",
                                          none, false}
                   .entry();
  EXPECT_TRUE(radio.radio);
  EXPECT_FALSE(*radio.value);
  EXPECT_FALSE(radio.dismissOnClicked);  // stays open, and no dismiss step
  EXPECT_FALSE(radio.dismissCallback);
  // The flag passed in does not matter: activating a radio entry always reports the entry's own
  // value, never "none".
  radio.setter(false);
  EXPECT_EQ(picked, QString("best"));
  auto closing = ui::RdoMenuButton<QString>{"a", "a", [](std::optional<QString>) {}, "A", none, true}.entry();
  EXPECT_TRUE(closing.dismissOnClicked);
  EXPECT_TRUE(closing.dismissCallback);
  EXPECT_TRUE(ui::menuEntryOf(ui::TTextMenu{"", {}, {}, true}, none).kind == ui::MenuEntry::Kind::divider);
  auto toggle = ui::menuEntryOf(ui::TToggleMenu{"Show", false, [&](std::optional<bool> v) { changed = v; }}, none);
  toggle.setter(true);
  EXPECT_EQ(changed, true);
}

// The radio and check entries in a real open menu: a radio that stays open
// moves its mark, a check entry closes the menu and sends the pointer again.
TEST_F(Toolbar, RadioAndCheckEntriesInAnOpenMenu) {
  settle();
  ffi->ffiModel->rect = QRectF(0, 0, 1920, 1080);
  // The position the session is sent again when the menu closes. No toolbar is made in this test,
  // so the peer's rectangle and this point are set by hand.
  ffi->inputModel->lastPointerPos = QPointF(30, 40);
  // The entries' callbacks write to this and to muted by reference, so both must live as long as
  // the menu can be clicked.
  QString quality = "balanced";
  std::vector<ui::MenuEntry> entries;
  for (const char* q : {"best", "balanced", "low"})
    entries.push_back(ui::RdoMenuButton<QString>{q, quality, [&](std::optional<QString> v) { quality = *v; }, q, ffi,
                                                 false}
                          .entry());
  bool muted = false;
  entries.push_back(ui::CkbMenuButton{false, [&](std::optional<bool> v) { muted = *v; }, "Mute", ffi}.entry());
  auto* menu = ui::showMenu(page.get(), engine->scheduler(), entries, QPoint(10, 10));
  // Looks the row up anew on each call and reads the real radio button, so it shows what is on
  // screen and not what the entry was built with.
  auto dot = [&](int i) { return menu->items()[i]->findChild<QRadioButton*>()->isChecked(); };
  EXPECT_TRUE(dot(1));
  QTest::mouseClick(menu->items()[2], Qt::LeftButton);
  EXPECT_EQ(quality, "low");
  // The entries were made once, while the quality was "balanced". As the menu stays open, it has
  // to move the mark itself; nothing builds the list again.
  EXPECT_TRUE(dot(2));
  EXPECT_FALSE(dot(1));
  EXPECT_TRUE(menu->isVisible());
  const auto moves = core::journalOf("session_send_mouse").size();
  QTest::mouseClick(menu->items()[3], Qt::LeftButton);
  EXPECT_TRUE(muted);
  settle();
  EXPECT_GT(core::journalOf("session_send_mouse").size(), moves);
}

// ---- over a real session tab of the stand-in host ----

class HostedToolbar : public session_fixture::HostedSessionTab {
 protected:
  void SetUp() override {
    HostedSessionTab::SetUp();
    // A failed ASSERT in the base SetUp() only returns from that function. Without this check the
    // code would go on with a session tab that may not exist.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return toolbar()->placedView() && toolbar()->isVisible(); }));
  }
  ui::RemoteToolbar* toolbar() { return dynamic_cast<ui::RemoteToolbar*>(page()->toolbar()); }
};

TEST_F(HostedToolbar, TheTabMenuHidesAndShowsTheToolbar) {
  ASSERT_TRUE(waitUntil([&] { return entry(tabMenu(), "Hide Toolbar") != nullptr; }));
  QTest::mouseClick(entry(tabMenu(), "Hide Toolbar"), Qt::LeftButton);
  EXPECT_TRUE(page()->toolbarState()->hide.get());
  EXPECT_FALSE(toolbar()->isVisible());
  EXPECT_TRUE(page()->property("toolbarHidden").toBool());
  const auto sid = QUuid(page()->property("sessionId").toString());
  // The state changes at once on the click, but the toggle reaches the core asynchronously and has
  // to be waited for.
  ASSERT_TRUE(waitUntil([&] {
    return engine(1)->platformFFI().ffiBind().sessionGetToggleOptionSync(sid, "hide-toolbar");
  }));
  save("toolbar-hidden");
  ASSERT_NE(entry(tabMenu(), "Show Toolbar"), nullptr);
  QTest::mouseClick(entry(tabMenu(), "Show Toolbar"), Qt::LeftButton);
  EXPECT_FALSE(page()->toolbarState()->hide.get());
  EXPECT_TRUE(toolbar()->isVisible());
  EXPECT_FALSE(page()->property("toolbarHidden").toBool());
}

TEST_F(HostedToolbar, TheStripsFullScreenButtonTogglesTheWindow) {
  auto& state = engine(1)->ui().state();
  ASSERT_FALSE(state.fullscreen.get());
  toolbar()->strip()->fullscreenButton()->click();
  ASSERT_TRUE(waitUntil([&] { return state.fullscreen.get(); }));
  // The strip is built again for the new state; its button now leaves full screen.
  ASSERT_TRUE(waitUntil([&] { return toolbar()->strip() != nullptr; }));
  toolbar()->strip()->fullscreenButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !state.fullscreen.get(); }));
}

// The strip's full-screen icon reads at 3:1 against the strip in both
// themes: the painted strip, its icon's pixel farthest from the background.
class ThemedToolbar : public HostedToolbar, public ::testing::WithParamInterface<const char*> {
 protected:
  void scriptCore() override { core::setStoredOption(core::Store::Local, "theme", GetParam()); }
  // Relative luminance as WCAG defines it: each sRGB channel is made linear and then weighted,
  // green the most. Black gives 0 and white 1.
  static double luminance(QColor c) {
    auto channel = [](int v) {
      const double x = v / 255.0;
      return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
  }
  // The WCAG contrast ratio, the lighter colour over the darker whichever comes first. Equal
  // colours give 1 and black on white gives 1.05 / 0.05 = 21.
  static double contrast(QColor a, QColor b) {
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
  }
};

TEST_P(ThemedToolbar, TheFullScreenIconReadsOnTheStrip) {
  ui::DraggableShowHide* strip = toolbar()->strip();
  ASSERT_NE(strip, nullptr);
  QAbstractButton* button = strip->fullscreenButton();
  ASSERT_TRUE(waitUntil([&] { return button->isVisible() && button->width() > 0; }));
  const QImage shot = strip->grab().toImage();
  const QRect at(button->mapTo(strip, QPoint(0, 0)), button->size());
  // One pixel inside the button's corner, which the icon does not reach, so this is the strip's
  // background. Widget positions are used directly as image positions, which needs a device pixel
  // ratio of 1.
  const QColor back = shot.pixelColor(at.left() + 1, at.top() + 1);
  // Starts at 1, the lowest ratio there is. The best pixel counts and not the average, because
  // smoothed edges blend the icon with the background and would pull an average down.
  double best = 1;
  for (int y = at.top(); y <= at.bottom(); ++y)
    for (int x = at.left(); x <= at.right(); ++x) best = std::max(best, contrast(shot.pixelColor(x, y), back));
  EXPECT_GE(best, 3.0) << "on " << back.name().toStdString();
  save(QString("toolbar-strip-%1").arg(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ThemedToolbar, ::testing::Values("light", "dark"));

TEST_F(HostedToolbar, TextChatTogglesTheFloatingChatWindowOverThePage) {
  auto* chat = dynamic_cast<ui::ChatMenu*>(toolbar()->buttonWidget(ui::ToolbarButton::chat));
  ASSERT_NE(chat, nullptr);
  auto* button = dynamic_cast<ui::IconSubmenuButton*>(chat->button());
  ASSERT_NE(button, nullptr);
  // The ASSERT in here leaves only the lambda, not the test, so the checks after each call have to
  // catch a choice that did not happen.
  auto pick = [&](const QString& text) {
    button->click();
    ASSERT_NE(button->openMenu(), nullptr);
    QTest::mouseClick(entry(button->openMenu(), text), Qt::LeftButton);
  };
  pick("Text chat");
  // Searched by name on every call, so a closed window is seen as null instead of through a stale
  // pointer.
  auto chatWindow = [&] { return dynamic_cast<ui::DraggableChatWindow*>(page()->findChild<QWidget*>("chatWindow")); };
  auto* window = chatWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  // It opens just below the button's corner, inside the page.
  const QPoint corner = button->mapTo(page(), QPoint(0, 0));
  // A window of this width opened near the right border has to move left to stay inside the page,
  // so the distance from the button is only held to one window width.
  EXPECT_NEAR(window->x(), corner.x(), ui::DraggableChatWindow::kWidth);
  EXPECT_GE(window->y(), corner.y());
  EXPECT_EQ(page()->ffi()->chatModel->currentKey.peerId, "123");
  save("toolbar-chat-window");
  pick("Text chat");
  ASSERT_TRUE(waitUntil([&] { return chatWindow() == nullptr; }));
}

TEST_F(HostedToolbar, ScreenshotsAtEachEdgeExpandedAndCollapsed) {
  auto* t = toolbar();
  auto* state = page()->toolbarState();
  // The place is set on the toolbar's own values, past the stored options, so each edge can be
  // visited without a sync in between.
  t->multiEdgeDocking.set(true);
  for (ToolbarEdge e : ui::kToolbarEdges) {
    t->dockEdge.set(e);
    t->dockFraction.set(0.5);
    for (bool collapsed : {false, true}) {
      state->collapse.set(collapsed);
      QApplication::processEvents();
      ASSERT_NE(t->strip(), nullptr);
      // The strip is there in both states and the bar only when expanded; collapsing removes the
      // bar instead of hiding it.
      EXPECT_EQ(t->toolbarBar() == nullptr, collapsed);
      // Flush with its edge, centred along it.
      const QRect placed = t->placedView()->geometry();
      const QRect area = t->rect();
      switch (e) {
        case ToolbarEdge::top: EXPECT_EQ(placed.top(), 0); break;
        case ToolbarEdge::bottom: EXPECT_EQ(placed.bottom(), area.bottom()); break;
        case ToolbarEdge::left: EXPECT_EQ(placed.left(), 0); break;
        case ToolbarEdge::right: EXPECT_EQ(placed.right(), area.right()); break;
      }
      if (ui::isHorizontalEdge(e))
        EXPECT_NEAR(placed.center().x(), area.center().x(), 1);
      else
        EXPECT_NEAR(placed.center().y(), area.center().y(), 1);
      save(QString("toolbar-%1-%2").arg(ui::toolbarEdgeName(e), collapsed ? "collapsed" : "expanded"));
    }
  }
  // The drag preview, half way through a drag to the right edge.
  state->collapse.set(false);
  // Back to the top first: the loop ends on whichever edge comes last, and a drag to the right
  // from the right edge would prove nothing.
  t->dockEdge.set(ToolbarEdge::top);
  QApplication::processEvents();
  t->dragPointerDown(QPointF(t->width() / 2.0, 30));
  t->dragStarted();
  t->dragUpdate(QPointF(t->width() - 20, t->height() / 2.0));
  // Taken before dragEnded(), which hides the preview.
  save("toolbar-drag-preview");
  t->dragEnded();
  EXPECT_EQ(t->dockEdge.get(), ToolbarEdge::right);
}

// The pixels of a menu row's text that show in the window, against those
// the text has on its own: 1 when the row shows whole, about 0.5 when the
// window's edge or the menu's cuts it in half.
double shownShareOfText(QWidget* row) {
  auto* label = row->findChild<QLabel*>();
  if (!label) return 0;
  QWidget* window = row->window();
  // Grabbed by itself, the label is drawn in full whatever its parents clip. The window's picture
  // has the clipping, so the two differ exactly where the text is cut off.
  const QImage alone = label->grab().toImage();
  const QImage shown = window->grab().toImage();
  const QPoint at = label->mapTo(window, QPoint(0, 0));
  const QColor ground = alone.pixelColor(0, 0);
  int ink = 0, inkShown = 0;
  for (int y = 0; y < alone.height(); ++y)
    for (int x = 0; x < alone.width(); ++x) {
      // Only pixels that stand out from the label's corner colour count as text; faint smoothed
      // edges would differ between the two pictures.
      if (painted::contrast(alone.pixelColor(x, y), ground) < 2.0) continue;
      ++ink;
      const QPoint p = at + QPoint(x, y);
      // The position is tested first because a row below the window's edge maps outside the
      // picture. Something else drawn at the same place can match by chance, so callers compare
      // with limits such as 0.9 and not with 0 or 1.
      if (shown.rect().contains(p) && painted::contrast(shown.pixelColor(p), ground) >= 2.0) ++inkShown;
    }
  // A label without any text pixels gives 0 instead of a division by zero.
  return ink ? double(inkShown) / ink : 0;
}

// "Scale custom" grows the Display menu by its controls past the height of
// a low window: the menu stays inside the window and scrolls, and both the
// wheel and the arrow keys bring its last row into view whole, then its
// first again.
TEST_F(HostedToolbar, TheDisplayMenuTallerThanTheWindowScrollsToEveryRow) {
  QWidget* window = tabs()->window();
  window->resize(1300, 560);
  QApplication::processEvents();
  auto* button = dynamic_cast<ui::DisplayMenu*>(toolbar()->buttonWidget(ui::ToolbarButton::display));
  ASSERT_NE(button, nullptr);
  button->click();
  ASSERT_TRUE(waitUntil([&] { return button->openMenu() && entry(button->openMenu(), "Scale custom"); }));
  QTest::mouseClick(entry(button->openMenu(), "Scale custom"), Qt::LeftButton);
  QWidget* controls = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    controls = button->openMenu() ? button->openMenu()->findChild<QWidget*>("customScaleControls") : nullptr;
    // The controls open under a maximum height. Once that is back at Qt's "no limit" value they
    // have reached their full size, and the menu's height can be judged.
    return controls && controls->maximumHeight() == QWIDGETSIZE_MAX;
  }));
  QApplication::processEvents();
  ui::PopupMenu* menu = button->openMenu();
  const auto& rows = menu->items();
  const QRect inWindow(menu->mapTo(window, QPoint(0, 0)), menu->size());
  ASSERT_TRUE(window->rect().contains(inWindow))
      << inWindow.y() << "+" << inWindow.height() << " in " << window->height();
  QWidget* first = rows.front();
  // The last row that has a label. Rows without one would measure 0 in shownShareOfText() and
  // could never count as shown.
  QWidget* last = nullptr;
  for (QWidget* row : rows)
    if (row->findChild<QLabel*>()) last = row;
  ASSERT_NE(last, nullptr);
  const std::string lastText = last->findChild<QLabel*>()->text().toStdString();
  // If the menu fitted, every check below would pass without any scrolling, so that has to end the
  // test.
  ASSERT_LT(shownShareOfText(last), 0.9) << lastText << ": the menu fits, nothing to scroll";
  EXPECT_GT(shownShareOfText(first), 0.95);
  save("display-menu-custom-scale-scrolls");

  // The wheel over the middle of the menu, a notch at a time.
  auto wheel = [&](int notches) {
    // under is picked once, but it moves as the menu scrolls. Its local position is therefore
    // worked out again for each notch, which keeps the pointer at the same place on the screen.
    const QPoint local = menu->rect().center();
    QWidget* under = menu->childAt(local);
    ASSERT_NE(under, nullptr);
    for (int i = 0; i < std::abs(notches); ++i) {
      const QPoint p = under->mapFrom(menu, local);
      // Qt counts 120 for one notch and makes it negative when the wheel turns towards the user,
      // so a positive number of notches scrolls down.
      QWheelEvent e(p, under->mapToGlobal(p), QPoint(), QPoint(0, notches > 0 ? -120 : 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
      // As the window system delivers it: a turn no widget takes goes on to its parent.
      QSpontaneKeyEvent::setSpontaneous(&e);
      // Called directly because QCoreApplication::sendEvent() would clear the spontaneous mark set
      // just above.
      qApp->notify(under, &e);
      QApplication::processEvents();
    }
  };
  ASSERT_NO_FATAL_FAILURE(wheel(30));
  EXPECT_GT(shownShareOfText(last), 0.95) << lastText << " after the wheel turned down";
  ASSERT_NO_FATAL_FAILURE(wheel(-30));
  EXPECT_GT(shownShareOfText(first), 0.95) << "after the wheel turned up";
  // The last row must be out of view again, or the Up key below would have nothing to scroll to.
  EXPECT_LT(shownShareOfText(last), 0.9);

  // Up from no current entry goes to the last one, Down from there to the first.
  QTest::keyClick(window, Qt::Key_Up);
  QApplication::processEvents();
  // The index counts all rows, those without a label included, so it is looked up by position in
  // the list.
  EXPECT_EQ(menu->currentIndex(), int(std::find(rows.begin(), rows.end(), last) - rows.begin()));
  EXPECT_GT(shownShareOfText(last), 0.95) << lastText << " after Up";
  QTest::keyClick(window, Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_EQ(menu->currentIndex(), 0);
  EXPECT_GT(shownShareOfText(first), 0.95) << "after Down";
  // The keys were sent to the window, not to the menu. The same pointer shows that the menu took
  // them without closing or opening anew.
  EXPECT_EQ(button->openMenu(), menu) << "the keys stay in the menu";
}

}  // namespace
