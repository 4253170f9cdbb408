// Fitting the session window to the remote display and the "Resolution"
// submenu, on real windows of the stand-in host over two offscreen screens
// (a primary one at scale 1 and a second one at scale 2, where the window
// lives): the frame maths as a table, "Adjust Window" and its gates, the
// 700 ms wait after leaving full screen and the 3 s refit after a change
// in virtual time, the host's work-area answer, and the submenu's entries,
// group value, size fields and what reaches the stand-in core's journal.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "base/window_state.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/screen_adjustor.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "host.h"
#include "models/model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;

namespace {

// Screen A (primary): 0,0 1280x800 at scale 1; screen B: 1280,0 1920x1080 at scale 2.
constexpr const char* kScreens =
    R"({"screens":[{"name":"A","x":0,"y":0,"width":1280,"height":800,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1},)"
    R"({"name":"B","x":1280,"y":0,"width":1920,"height":1080,"logicalDpi":96,"logicalBaseDpi":96,"dpr":2}]})";

// The frame wanted is the display at its scale plus the margins plus the window's own chrome
// (frame minus view), centred on the old frame. In the first case 1280x720 at 0.5 is 640x360, the
// margins make it 642x390, and centring in 1000x700 at 400,200 puts it at 579,355. In the second
// the chrome adds 4 and 28, giving 646x418.
TEST(FrameMaths, NeededFrameFitsTheDisplayAtItsScale) {
  struct Case {
    const char* name;
    QRectF frame;
    QSizeF view;
    QSizeF display;
    double scale;
    std::optional<QRectF> want;
  };
  // The area starts at y 25 and is 1055 high, so a frame pushed back to the area's top differs
  // from one pushed back to zero. It also bounds the size: 1920x1080 at scale 1 would need
  // 1922x1110 and gets no frame.
  const QRectF area(0, 25, 1920, 1055);
  const QSizeF margins(2, 30);
  // The two moved frames show the order: centre first, then push back. 802 wide centred on the
  // window at 1500 starts at 1299 and would end at 2101, so it is moved left to 1118. 630 high
  // centred on the window at y 0 starts at -265 and is moved down to 25. A view wider than its
  // window (1000.2 against 1000) would make the chrome negative and gives no frame.
  const std::vector<Case> cases = {
      {"kept on the old centre", QRectF(400, 200, 1000, 700), QSizeF(1000, 700), QSizeF(1280, 720), 0.5,
       QRectF(QPointF(400 + (1000 - 642) / 2.0, 200 + (700 - 390) / 2.0), QSizeF(642, 390))},
      {"window chrome is added", QRectF(400, 200, 1004, 728), QSizeF(1000, 700), QSizeF(1280, 720), 0.5,
       QRectF(QPointF(400 + (1004 - 646) / 2.0, 200 + (728 - 418) / 2.0), QSizeF(646, 418))},
      {"too small: 200 wide at scale 1", QRectF(400, 200, 1000, 700), QSizeF(1000, 700), QSizeF(200, 720), 1,
       std::nullopt},
      {"too large for the area", QRectF(0, 25, 1000, 700), QSizeF(1000, 700), QSizeF(1920, 1080), 1, std::nullopt},
      {"crossing the right edge: moved left onto it", QRectF(1500, 300, 400, 300), QSizeF(400, 300),
       QSizeF(800, 600), 1, QRectF(QPointF(1920 - 802, 300 + (300 - 630) / 2.0), QSizeF(802, 630))},
      {"above the area: moved down onto its top", QRectF(600, 0, 400, 100), QSizeF(400, 100), QSizeF(800, 600), 1,
       QRectF(QPointF(600 + (400 - 802) / 2.0, 25), QSizeF(802, 630))},
      {"a view larger than its window", QRectF(400, 200, 1000, 700), QSizeF(1000.2, 700), QSizeF(1280, 720), 0.5,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = ui::adjustedWindowFrame({.windowFrame = c.frame,
                                              .viewSize = c.view,
                                              .margins = margins,
                                              .area = area,
                                              .displaySize = c.display,
                                              .scale = c.scale});
    // Once this holds, testing got is enough to dereference both optionals. A mismatch ends the
    // whole test, so later rows do not run.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) { EXPECT_EQ(*got, *c.want); }
  }
}

// The answer arrives as an untyped variant. Exactly two entries that convert to numbers make a
// size; one, three, no list at all or a text entry give no size.
TEST(FrameMaths, WorkAreaAnswerIsTwoNumbers) {
  EXPECT_EQ(ui::workAreaSizeOf(QVariantList{1440.0, 875.0}), QSizeF(1440, 875));
  EXPECT_EQ(ui::workAreaSizeOf(QVariantList{1440}), std::nullopt);
  EXPECT_EQ(ui::workAreaSizeOf(QVariantList{1.0, 2.0, 3.0}), std::nullopt);
  EXPECT_EQ(ui::workAreaSizeOf(QVariant()), std::nullopt);
  EXPECT_EQ(ui::workAreaSizeOf(QVariantList{"wide", 2.0}), std::nullopt);
}

// A session of peer "123" in the main window of a real host, on screen B.
class DisplayFit : public ::testing::Test {
 public:
  void SetUp() override {
    core::reset();
    // The scripted peer sends no messages of its own, so the display data the tests rely on is
    // what the fixture writes into the model by hand.
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    host = std::make_unique<stand_in::Host>(stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine});
    host->createMain({});
    // The scheduler is handed over before the engine starts, so what the start schedules already
    // runs on virtual time. The raw pointer is taken before the move, which leaves the owner here
    // empty.
    auto owned = std::make_unique<ui::VirtualScheduler>();
    clock = owned.get();
    engine().setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(host->start(0)));
    ffi = ui::FFI::create(engine());
    // The peer ID here must be the one given to the session and the menu context below, because
    // the shared states are registered under it.
    ui::common::initSharedStates(engine().registry(), "123");
    ui::common::RemoteCountState::init(engine().registry());
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
    // Screen B begins at x 1280, so x 1500 puts the window there. The check below matters because
    // the expected sizes are worked out for that screen's scale of 2.
    window()->setGeometry(1500, 200, 1000, 700);
    tick(0);
    ASSERT_EQ(window()->screen()->name(), "B");
    // The peer's 1920x1080 display, shown one to one: half size on this screen.
    ui::Display d;
    // At scale 2 the display takes 960x540 of the window's units. The display entry and the rect
    // are set to the same size, as a real peer's report would leave them.
    d.width = 1920;
    d.height = 1080;
    ffi->ffiModel->pi.displays = {d};
    ffi->ffiModel->pi.currentDisplay = 0;
    ffi->ffiModel->rect = QRectF(0, 0, 1920, 1080);
    viewStyle("original");
    // The callback reaches the state through the host's engine, so the adjustor must not call it
    // once the host is gone.
    adjustor = ui::makeScreenAdjustor(ffi, [this] { state().setFullscreen(false); });
  }
  // Taken down from user to owner: the adjustor, then the session, then the host that owns the
  // engine. The flush and the short wait deliver answers still on their way while their receivers
  // exist. The session may be null here, since the test framework runs this even when the set-up
  // stopped at a failed check.
  void TearDown() override {
    adjustor.reset();
    core::flush();
    QTest::qWait(20);
    if (ffi) bridge_test::run(ffi->close());
    ffi.reset();
    host.reset();
    core::reset();
  }
  ui::AppEngine& engine() { return *dynamic_cast<ui::AppEngine*>(host->engine(0)); }
  QWidget* window() { return engine().window(); }
  ui::StateGlobal& state() { return engine().ui().state(); }
  ui::bridge::KelvoranImpl& bind() { return engine().platformFFI().ffiBind(); }
  // Virtual time forward, with the core's and the host's answers delivered in between.
  void tick(int64_t ms) {
    // The clock moves once, by ms. The six rounds after it advance by 0, so they let queued work
    // finish without adding time and successive ticks add up exactly: 2999 and then 1 is 3000.
    clock->advance(ms);
    for (int i = 0; i < 6; ++i) {
      core::flush();
      QTest::qWait(5);
      clock->advance(0);
    }
  }
  void viewStyle(const char* style) {
    // The new style goes to the core first and is settled by a tick, then the canvas is told to
    // take it up. Without the tick in between the canvas could still read the old style.
    bind().sessionSetViewStyle(ffi->sessionId, style);
    tick(0);
    ffi->canvasModel->updateViewStyle(false);
    tick(0);
  }
  // Waits for a task without moving virtual time, so a task that sleeps on the scheduler cannot
  // finish here; such a task is held and ticked instead. If the wait runs out the test is marked
  // failed and a default T is returned, so T needs a default constructor.
  template <class T>
  T await(QCoro::Task<T> task) {
    std::optional<T> out;
    // The task and the result are passed as parameters, not captured: parameters live in the
    // coroutine's frame, while captures would go with the temporary lambda at the end of this
    // line.
    auto waiting = [](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<> { o = co_await t; }(std::move(task), out);
    EXPECT_TRUE(bridge_test::waitUntil([&] {
      core::flush();
      clock->advance(0);
      return out.has_value();
    }));
    return out.value_or(T{});
  }
  // Built anew for each call, sharing the fixture's session and adjustor. Its full screen callback
  // refers to the fixture, so a context must not be used after the test.
  std::shared_ptr<ui::DisplayMenuContext> context() {
    auto ctx = std::make_shared<ui::DisplayMenuContext>();
    ctx->engine = &engine();
    ctx->peerId = "123";
    ctx->ffi = ffi;
    ctx->screenAdjustor = adjustor;
    ctx->setFullscreen = [this](bool on) { state().setFullscreen(on); };
    return ctx;
  }
  // Dividers and widgets become fixed marks, so that a menu's order and content can be compared as
  // one list of strings.
  std::vector<QString> texts(const std::vector<ui::MenuEntry>& entries) {
    std::vector<QString> out;
    for (const auto& e : entries)
      out.push_back(e.kind == ui::MenuEntry::Kind::divider  ? QString("--")
                    : e.kind == ui::MenuEntry::Kind::widget ? QString("[widget]")
                                                            : e.text);
    return out;
  }
  // The size the window's client area gets for the display: at half
  // scale, with the border and the tab bar around it.
  static QSize fitted() { return QSize(1920 / 2 + 2, 1080 / 2 + 30); }

  // Owns the engine, and through it the window and the scheduler.
  std::unique_ptr<stand_in::Host> host;
  // Borrowed from the engine: valid until the host is reset.
  ui::VirtualScheduler* clock = nullptr;
  std::shared_ptr<ui::FFI> ffi;
  std::shared_ptr<ui::ScreenAdjustor> adjustor;
};

TEST_F(DisplayFit, HostAnswersTheWorkAreaOfTheWindowsOwnScreen) {
  auto ask = [this] {
    std::optional<QVariant> got;
    engine().invokeHost(ui::kHostChannel, "getMacOSWorkAreaSize", {}, [&got](ui::MethodResult r) {
      // A failed call becomes the text "error", so it shows up as an unequal value in the
      // comparison instead of leaving the wait to run out.
      got = r ? *r : QVariant("error");
    });
    EXPECT_TRUE(bridge_test::waitUntil([&] { return got.has_value(); }));
    return got.value_or(QVariant());
  };
  // The size is in the screen's own units, not multiplied by its scale of 2. Moving the window to
  // 100,100 puts it on screen A, and the next answer follows it.
  EXPECT_EQ(ask(), (QVariantList{1920.0, 1080.0}));
  window()->move(100, 100);
  tick(0);
  EXPECT_EQ(ask(), (QVariantList{1280.0, 800.0}));
}

TEST_F(DisplayFit, AdjustWindowEntryFollowsStyleTabsAndSize) {
  struct Case {
    const char* name;
    const char* style;
    int remotes;
    int displayWidth;
    std::vector<QString> want;
  };
  // Each row sets the style, the tab count and the width, so nothing carries over from the row
  // before. In the last one 4000 at half size is 2000, and with the 2 of margin it exceeds the
  // 1920 of the screen.
  const std::vector<Case> cases = {
      {"original, one tab", "original", 1, 1920, {"Adjust Window", "--"}},
      {"adaptive", "adaptive", 1, 1920, {}},
      {"two remote tabs", "original", 2, 1920, {}},
      {"a display too wide for the screen even at half size", "original", 1, 4000, {}},
  };
  // The same observable the fixture registered, found by its tag; setting it stands for opening or
  // closing remote tabs.
  auto count = engine().registry().find<ui::Observable<int>>(ui::common::RemoteCountState::tag());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    count->set(c.remotes);
    ffi->ffiModel->rect = QRectF(0, 0, c.displayWidth, 1080);
    viewStyle(c.style);
    EXPECT_EQ(texts(await(ui::adjustWindowSection(context()))), c.want);
  }
}

TEST_F(DisplayFit, AdjustWindowSizesTheWindowAroundTheDisplay) {
  const QRect before = window()->geometry();
  auto entries = await(ui::adjustWindowSection(context()));
  ASSERT_EQ(texts(entries), (std::vector<QString>{"Adjust Window", "--"}));
  // The list was checked just above, so the first entry exists and is the button. Running it
  // resizes the window to 962x570.
  entries[0].proc();
  tick(0);
  const QRect after = window()->geometry();
  EXPECT_EQ(after.size(), fitted());
  // One unit of slack, because halving the size difference and taking a rectangle's centre both
  // round to whole numbers.
  EXPECT_NEAR(after.center().x(), before.center().x(), 1);
  EXPECT_NEAR(after.center().y(), before.center().y(), 1);
  EXPECT_FALSE(state().isMaximized.get());
}

TEST_F(DisplayFit, FromFullScreenItLeavesWaitsAndMeasuresAgain) {
  state().setFullscreen(true);
  tick(0);
  ASSERT_TRUE(window()->isFullScreen());
  // The menu's check sizes the window it will get once out of full screen.
  EXPECT_TRUE(await(adjustor->isWindowCanBeAdjusted()));
  // The task is kept rather than awaited: it sleeps on virtual time, which the test moves itself
  // to look at the window before and after the wait ends.
  auto adjusting = adjustor->doAdjustWindow();
  tick(0);
  EXPECT_FALSE(state().fullscreen.get());
  EXPECT_FALSE(window()->isFullScreen());
  // Taken after full screen is left and before the wait is over, as the geometry that must hold
  // until the last millisecond.
  const QRect left = window()->geometry();
  tick(ui::ScreenAdjustor::kFullscreenExitWaitMs - 1);
  EXPECT_EQ(window()->geometry(), left);
  EXPECT_FALSE(adjusting.isReady());
  tick(1);
  EXPECT_TRUE(adjusting.isReady());
  EXPECT_EQ(window()->geometry().size(), fitted());
}

// ---- the "Resolution" submenu ----

class Resolutions : public DisplayFit {
 public:
  // Puts one display in place with its list, original size, scale and shown size. The defaults
  // describe a physical display at its original size; an original size of 0x0 makes it count as
  // virtual. The current display goes back to 0, since a case may have set it to -1.
  void peer(std::vector<ui::Resolution> resolutions, int originalWidth = 1920, int originalHeight = 1080,
            double scale = 1, QSizeF shown = QSizeF(1920, 1080)) {
    auto& pi = ffi->ffiModel->pi;
    pi.resolutions = std::move(resolutions);
    pi.displays[0].originalWidth = originalWidth;
    pi.displays[0].originalHeight = originalHeight;
    pi.displays[0].scale = scale;
    pi.displays[0].width = int(shown.width());
    pi.displays[0].height = int(shown.height());
    pi.currentDisplay = 0;
    ffi->ffiModel->rect = QRectF(QPointF(0, 0), shown);
  }
  // The submenu's children; none when the section shows nothing.
  std::vector<ui::MenuEntry> submenu() {
    // An empty section is a valid answer and gives an empty list. Otherwise the section must be a
    // single entry holding the children.
    auto ctx = context();
    auto out = await(ui::resolutionsSection(ctx));
    if (out.empty()) return {};
    EXPECT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, ui::MenuEntry::Kind::subMenu);
    EXPECT_EQ(out[0].text, "Resolution");
    return out[0].entries;
  }
  // Points into the given list, so the list must outlive the pointer. The text must match exactly;
  // null when no entry has it.
  const ui::MenuEntry* entry(const std::vector<ui::MenuEntry>& entries, const QString& text) {
    for (const auto& e : entries)
      if (e.text == text) return &e;
    return nullptr;
  }
  // Acts as a click would: a button runs its action, a radio entry is set to true. The closing
  // tick delivers the call to the core, so the journal can be read right after. A missing entry
  // fails the test but returns from this helper alone.
  void choose(const std::vector<ui::MenuEntry>& entries, const QString& text) {
    const auto* e = entry(entries, text);
    ASSERT_NE(e, nullptr) << text.toStdString();
    if (e->kind == ui::MenuEntry::Kind::button) {
      e->proc();
    } else {
      e->setter(true);
    }
    tick(0);
  }
  // The custom row made for real, and its two fields.
  QWidget* customRow(const std::vector<ui::MenuEntry>& entries, QWidget* parent) {
    for (const auto& e : entries)
      if (e.kind == ui::MenuEntry::Kind::widget) return e.makeWidget(parent);
    return nullptr;
  }
  // The journal grows through a test, so repeated cases compare its length with the one before.
  std::vector<core::JournalEntry> changes() const { return core::journalOf("session_change_resolution"); }
};

TEST_F(Resolutions, SubmenuFollowsTheDisplayAndThePeer) {
  const std::vector<ui::Resolution> two = {{1920, 1080}, {1280, 720}};
  struct Case {
    const char* name;
    std::function<void(Resolutions&)> arrange;
    std::vector<QString> want;
  };
  const std::vector<Case> cases = {
      {"the peer's list", [&](Resolutions& t) { t.peer(two); }, {"1920x1080", "1280x720"}},
      {"a size listed twice shows once", [&](Resolutions& t) {
         // Shown at 1280x720 while its original size is 1920x1080, hence the entry for going back
         // to the original above the divider.
         t.peer({{1280, 720}, {1280, 720}, {1600, 900}, {1920, 1080}}, 1920, 1080, 1, QSizeF(1280, 720));
       }, {"resolution_original_tip 1920x1080", "--", "1280x720", "1600x900", "1920x1080"}},
      {"all displays in view", [&](Resolutions& t) {
         // The display is set after peer(), which would put it back to 0.
         t.peer(two);
         t.ffi->ffiModel->pi.currentDisplay = -1;
       }, {}},
      {"no keyboard permission", [&](Resolutions& t) {
         t.peer(two);
         (*t.ffi->ffiModel->permissions)["keyboard"] = false;
       }, {}},
      {"one resolution on a physical display", [](Resolutions& t) { t.peer({{1920, 1080}}); }, {}},
      {"one resolution on a virtual display: the custom size", [](Resolutions& t) { t.peer({{1920, 1080}}, 0, 0); },
       {"[widget]", "--", "1920x1080"}},
      {"changed from its original size", [&](Resolutions& t) { t.peer(two, 1920, 1080, 1, QSizeF(1280, 720)); },
       {"resolution_original_tip 1920x1080", "--", "1920x1080", "1280x720"}},
      {"the local display is announced", [&](Resolutions& t) {
         // 1280x720 is in the peer's list and differs from the size shown, so the fit entry
         // appears.
         core::scriptSync("main_get_main_display", core::str(R"({"w":1280,"h":720})"));
         t.peer(two);
       }, {"resolution_fit_local_tip 1280x720", "--", "1920x1080", "1280x720"}},
      {"the local display is not announced", [&](Resolutions& t) {
         // 2560x1440 is not in the peer's list, and without a custom size to send there is nothing
         // to offer.
         core::scriptSync("main_get_main_display", core::str(R"({"w":2560,"h":1440})"));
         t.peer(two);
       }, {"1920x1080", "1280x720"}},
      {"on Wayland the local size is the window's own screen", [&](Resolutions& t) {
         // The two sources give different sizes on purpose: the window's screen B is 1920x1080,
         // the core would say 1280x720. The entry naming 1920x1080 proves which one was used.
         core::scriptSync("main_current_is_wayland", core::boolean(true));
         core::scriptSync("main_get_main_display", core::str(R"({"w":1280,"h":720})"));  // not asked
         t.peer({{1920, 1080}, {1280, 720}}, 1920, 1080, 1, QSizeF(1280, 720));
       }, {"resolution_original_tip 1920x1080", "resolution_fit_local_tip 1920x1080", "--", "1920x1080", "1280x720"}},
      {"the local display unreadable", [&](Resolutions& t) {
         // Broken JSON counts as no local size: the fit entry is left out and the list stays.
         core::scriptSync("main_get_main_display", core::str("{w:"));
         t.peer(two);
       }, {"1920x1080", "1280x720"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The defaults are put back before each case, so a script or a refused permission from an
    // earlier row does not leak into the next. With the permissions cleared, a missing keyboard
    // entry counts as allowed.
    core::scriptSync("main_get_main_display", core::str(""));
    core::scriptSync("main_current_is_wayland", core::boolean(false));
    ffi->ffiModel->permissions->clear();
    c.arrange(*this);
    EXPECT_EQ(texts(submenu()), c.want);
  }
}

TEST_F(Resolutions, GroupValueIsTheSizeAtTheDisplaysScale) {
  // The display is 3840x2160 at scale 2, so the selected size is 3840 / 2 by 2160 / 2, which is
  // 1920x1080, and not the raw size.
  peer({{3840, 2160}, {1920, 1080}}, 3840, 2160, 2, QSizeF(3840, 2160));
  const auto entries = submenu();
  ASSERT_NE(entry(entries, "1920x1080"), nullptr);
  EXPECT_TRUE(*entry(entries, "1920x1080")->value);
  EXPECT_FALSE(*entry(entries, "3840x2160")->value);
}

TEST_F(Resolutions, ChoosingASizeSendsItUnlessItIsInEffect) {
  peer({{1920, 1080}, {1280, 720}});
  auto entries = submenu();
  // This size is already shown, so nothing is sent, yet it is remembered as the last choice.
  choose(entries, "1920x1080");
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(state().getLastResolutionGroupValue("123", 0), QString("1920x1080"));
  choose(entries, "1280x720");
  // Kept as a copy, because the arguments are read by reference from it below.
  const auto journal = changes();
  ASSERT_EQ(journal.size(), 1u);
  const auto& sent = journal[0].args;
  EXPECT_EQ(sent["sessionId"], ffi->sessionId.toString(QUuid::WithoutBraces).toStdString());
  EXPECT_EQ(sent["display"], 0);
  EXPECT_EQ(sent["width"], 1280);
  EXPECT_EQ(sent["height"], 720);
  EXPECT_EQ(state().getLastResolutionGroupValue("123", 0), QString("1280x720"));
}

TEST_F(Resolutions, FitLocalChangesToTheBestFit) {
  core::scriptSync("main_get_main_display", core::str(R"({"w":1280,"h":720})"));
  peer({{1920, 1080}, {1280, 720}});
  choose(submenu(), "resolution_fit_local_tip 1280x720");
  ASSERT_EQ(changes().size(), 1u);
  EXPECT_EQ(changes()[0].args["width"], 1280);
  EXPECT_EQ(changes()[0].args["height"], 720);
}

TEST_F(Resolutions, CustomSizeFieldsAndChoice) {
  // The original size of 0x0 is what brings in the custom row, even with a single listed size.
  peer({{1920, 1080}}, 0, 0);
  QWidget parent;
  auto entries = submenu();
  QWidget* row = customRow(entries, &parent);
  ASSERT_NE(row, nullptr);
  // Width comes first and height second; both start with the size now shown.
  auto fields = row->findChildren<QLineEdit*>();
  ASSERT_EQ(fields.size(), 2);
  EXPECT_EQ(fields[0]->text(), "1920");
  EXPECT_EQ(fields[1]->text(), "1080");
  EXPECT_EQ(fields[0]->width(), 42);
  // Digits only, four at most.
  fields[0]->clear();
  // The letter, the minus and the dot are refused, leaving 123456, of which the first four digits
  // fit.
  QTest::keyClicks(fields[0], "12a-3.456");
  EXPECT_EQ(fields[0]->text(), "1234");
  // What was typed stays while the menu is rebuilt.
  QWidget rebuilt;
  EXPECT_EQ(customRow(submenu(), &rebuilt)->findChildren<QLineEdit*>()[0]->text(), "1234");
  struct Case {
    const char* width;
    const char* height;
    std::optional<std::pair<int, int>> sent;
  };
  const std::vector<Case> cases = {
      {"0", "1080", std::nullopt}, {"", "1080", std::nullopt}, {"1920", "1080", std::nullopt},  // in effect
      {"1600", "900", std::pair{1600, 900}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.width) + "x" + c.height);
    // The remembered choice is cleared so that the check for "custom" below proves this row's
    // click and not an earlier one.
    state().setLastResolutionGroupValue("123", 0, std::nullopt);
    const size_t before = changes().size();
    QWidget host;
    QWidget* r = customRow(submenu(), &host);
    auto f = r->findChildren<QLineEdit*>();
    // The new row comes back with the text typed in the row before, so both fields are emptied
    // first.
    f[0]->clear();
    f[1]->clear();
    QTest::keyClicks(f[0], c.width);
    QTest::keyClicks(f[1], c.height);
    r->findChild<QRadioButton*>()->click();
    tick(0);
    // Remembered even when nothing is sent: a zero, an empty field and the size in effect select
    // the custom entry but leave the peer alone.
    EXPECT_EQ(state().getLastResolutionGroupValue("123", 0), QString("custom"));
    ASSERT_EQ(changes().size(), before + (c.sent ? 1 : 0));
    if (c.sent) {
      EXPECT_EQ(changes().back().args["width"], c.sent->first);
      EXPECT_EQ(changes().back().args["height"], c.sent->second);
    }
  }
  // Return in a field chooses the typed size too.
  QWidget typed;
  auto f = customRow(submenu(), &typed)->findChildren<QLineEdit*>();
  // Selected so that typing replaces the text. The field still holds the four digits 1600 and
  // would take no more.
  f[0]->selectAll();
  QTest::keyClicks(f[0], "1280");
  f[1]->selectAll();
  QTest::keyClicks(f[1], "720");
  QTest::keyClick(f[1], Qt::Key_Return);
  tick(0);
  EXPECT_EQ(changes().back().args["width"], 1280);
  EXPECT_EQ(changes().back().args["height"], 720);
  // The remembered choice selects the custom entry when the menu comes back.
  QWidget again;
  EXPECT_TRUE(customRow(submenu(), &again)->findChild<QRadioButton*>()->isChecked());
}

// The conditions are those of "Adjust Window", plus a window that is neither full screen nor
// maximised. Each row breaks at most one of them.
TEST_F(Resolutions, RefitsThreeSecondsAfterAChangeOnlyWhenItMay) {
  struct Case {
    const char* name;
    bool fullscreen;
    bool maximized;
    const char* style;
    int remotes;
    bool refits;
  };
  const std::vector<Case> cases = {
      {"a plain window", false, false, "original", 1, true},
      {"full screen", true, false, "original", 1, false},
      {"maximised", false, true, "original", 1, false},
      {"adaptive", false, false, "adaptive", 1, false},
      {"two remote tabs", false, false, "original", 2, false},
  };
  auto count = engine().registry().find<ui::Observable<int>>(ui::common::RemoteCountState::tag());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at 3840x2160, so that choosing 1280x720 is a real change and gets sent.
    peer({{3840, 2160}, {1920, 1080}, {1280, 720}}, 1920, 1080, 1, QSizeF(3840, 2160));
    // A row before may have left the window maximised; it must be normal again before its geometry
    // is set.
    window()->showNormal();
    window()->setGeometry(1500, 200, 1000, 700);
    tick(0);
    count->set(c.remotes);
    viewStyle(c.style);
    if (c.fullscreen) state().setFullscreen(true);
    if (c.maximized) window()->showMaximized();
    tick(0);
    // Read after full screen or maximising has taken effect, so it is the geometry that must stay
    // put.
    const QRect before = window()->geometry();
    // The tick inside choose() adds no time, so the 3 s count from here.
    choose(submenu(), "1280x720");
    // The peer reports the new size.
    ffi->ffiModel->rect = QRectF(0, 0, 1280, 720);
    tick(2999);
    EXPECT_EQ(window()->geometry(), before);
    tick(1);
    if (c.refits) {
      // The refit may wait on the core's answers: wait for it, bounded.
      const QSize fitted(1280 / 2 + 2, 720 / 2 + 30);
      // The clock stays at 3000 ms while waiting. The size awaited is 640 + 2 by 360 + 30, so
      // 642x390.
      EXPECT_TRUE(bridge_test::waitUntil([&] {
        core::flush();
        clock->advance(0);
        return window()->geometry().size() == fitted;
      })) << window()->geometry().width() << "x" << window()->geometry().height();
    } else {
      // The same settling tick has run here, and the window must not have moved.
      EXPECT_EQ(window()->geometry(), before);
    }
    state().setFullscreen(false);
    tick(0);
  }
}

TEST_F(Resolutions, OpenSubmenuScreenshot) {
  core::scriptSync("main_get_main_display", core::str(R"({"w":1280,"h":720})"));
  // An original size of 0x0 gives the custom row and no entry for the original size.
  peer({{1920, 1080}, {1600, 900}, {1280, 720}}, 0, 0);
  window()->move(100, 100);  // screen A, so the picture is at scale 1
  tick(0);
  auto section = await(ui::resolutionsSection(context()));
  ASSERT_EQ(section.size(), 1u);
  ui::PopupMenu* menu = ui::showMenu(window(), engine().scheduler(), section, QPoint(20, 20));
  // The section's one entry is row 0, and clicking it opens the submenu.
  menu->rowClicked(0);
  tick(0);
  ASSERT_NE(menu->openSubMenu(), nullptr);
  ui::PopupMenu* sub = menu->openSubMenu();
  EXPECT_EQ(sub->items().size(), 6u);  // fit local, custom, divider, three sizes
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  // Without the variable the test checks the menu and saves no picture.
  if (!dir.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(dir));
    // Both menus in one rectangle with 10 units around it, which grab() takes in the window's
    // coordinates.
    const QRect shot = menu->geometry().united(sub->geometry()).adjusted(-10, -10, 10, 10);
    window()->grab(shot).save(QDir(QString::fromLocal8Bit(dir)).filePath("display_menu_resolutions.png"), "PNG");
  }
  // Closed while the window still exists, before TearDown removes the host.
  menu->dismissAll();
  tick(0);
}

}  // namespace

// The two screens above on the offscreen platform, unless the run names another one.
int main(int argc, char** argv) {
  // Lives until main returns, so the screen file outlasts the application that reads it.
  QTemporaryDir dir;
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  // The variable must be set before QApplication is made, since its constructor loads the
  // platform. On another platform SetUp stops each session test unless the window lands on a
  // screen named B.
  if (platform.isEmpty() || platform == "offscreen") {
    QFile config(dir.filePath("screens.json"));
    if (config.open(QIODevice::WriteOnly)) config.write(kScreens);
    // Closing writes the buffered text out before the platform reads the file.
    config.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.fileName()).toLocal8Bit());
  }
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", QEXA_TEST_RUNTIME_DIR);
  // Made before the tests run and destroyed after them, because widgets need a living application.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
