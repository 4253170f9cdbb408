// The session view as the user meets it in a real remote-desktop tab of the
// stand-in host: the quality monitor drawn over the image, the textures of
// every display in view painted, the keyboard menu's rows, the layout chooser and the scroll bars
// that show only while the image scrolls. With QEXA_SCREENSHOT_DIR set, the
// tab is written there at each step.
#include <cmath>

#include <QApplication>
#include <QFrame>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/native_model.h"
#include "base/window_state.h"
#include "common/widgets/dialog.h"
#include "common/widgets/kb_layout_type_chooser.h"
#include "common/widgets/quality_monitor.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_display_menu_button.h"
#include "desktop/widgets/toolbar_keyboard_menu.h"
#include "desktop/widgets/toolbar_monitor_menu.h"
#include "frames.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/canvas_model.h"
#include "models/cursor_model.h"
#include "models/display_switch.h"
#include "models/quality_monitor_model.h"
#include "models/shortcut_model.h"
#include "session_window_fixture.h"
#include "sessions.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;
using Json = nlohmann::ordered_json;

namespace {

// The default peer's two displays, side by side.
constexpr int kW0 = 1920, kH0 = 1080, kW1 = 1280, kH1 = 1024;

class SessionView : public session_fixture::HostedSessionView {
 protected:
  void SetUp() override {
    HostedSessionView::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return page()->peerInfo().isValid() && page()->imageView()->isVisible(); }));
  }
  ui::IconSubmenuButton* submenu(ui::ToolbarButton which) {
    QWidget* w = toolbar() ? toolbar()->buttonWidget(which) : nullptr;
    if (!w) return nullptr;
    if (auto* b = dynamic_cast<ui::IconSubmenuButton*>(w)) return b;
    return w->findChild<ui::IconSubmenuButton*>();
  }
  // Opens a toolbar menu with a click on its button.
  ui::PopupMenu* open(ui::ToolbarButton which) {
    ui::IconSubmenuButton* b = nullptr;
    if (!waitUntil([&] { return (b = submenu(which)) != nullptr && b->isVisible(); })) return nullptr;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    if (!waitUntil([&] { return b->openMenu() != nullptr && !b->openMenu()->items().empty(); })) return nullptr;
    return b->openMenu();
  }
  // The toolbar, once it shows with its opaque pixels known; null if it does not.
  ui::RemoteToolbar* shownToolbar() {
    auto* bar = toolbar();
    return bar && waitUntil([&] { return bar->isVisible() && !bar->opaqueRegion().isEmpty(); }) ? bar : nullptr;
  }
  // The session window's backing store as it is now, not painted again for the grab.
  QImage heldWindow() {
    QWidget* window = tabs()->window();
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Every widget of the window painted again, as a repaint of the whole
  // window would (the window's own repaint takes what its opaque children
  // hold as still valid, the image under the toolbar among them).
  static void repaintEveryWidget(QWidget* window) {
    for (QWidget* w : window->findChildren<QWidget*>()) w->update();
    window->repaint();
  }
  // How many pixels of two images of one size differ; the first of them.
  static int differingPixels(const QImage& a, const QImage& b, QPoint& first) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.pixel(x, y) != b.pixel(x, y) && n++ == 0) first = QPoint(x, y);
    return n;
  }
  // A white square as the peer's cursor image, and "Show remote cursor" chosen in the Display menu.
  bool showWhiteRemoteCursor(const char* id) {
    constexpr int kSide = 16;
    core::postCursorImage(sid(), id, 0, 0, kSide, kSide, std::vector<uint8_t>(kSide * kSide * 4, 255));
    auto* menu = openDisplayMenu();
    QWidget* row = menu ? entry(menu, "Show remote cursor") : nullptr;
    if (!row) return false;
    QTest::mouseClick(row, Qt::LeftButton);
    if (auto* open = QApplication::activePopupWidget()) open->close();
    return waitUntil([&] { return !menu->isVisible(); });
  }
  ui::PopupMenu* openDisplayMenu() {
    ui::DisplayMenu* b = nullptr;
    if (!waitUntil([&] {
          b = toolbar() ? dynamic_cast<ui::DisplayMenu*>(toolbar()->buttonWidget(ui::ToolbarButton::display)) : nullptr;
          return b && b->isVisible();
        }))
      return nullptr;
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    if (!waitUntil([&] { return b->openMenu() != nullptr && !b->openMenu()->items().empty(); })) return nullptr;
    return b->openMenu();
  }
  // The share of pixels that are not black along row y, from x0 to x1.
  static double litShare(const QImage& image, int y, int x0, int x1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, image.width());
    if (x1 <= x0 || y < 0 || y >= image.height()) return 0;
    int lit = 0;
    for (int x = x0; x < x1; ++x) lit += (image.pixel(x, y) & 0xffffff) != 0;
    return static_cast<double>(lit) / (x1 - x0);
  }
  // The peer's pattern lit across the whole width its displays take at the canvas scale.
  bool patternAcross(double imageWidth, double imageHeight) {
    const auto& c = *ffi()->canvasModel;
    const QImage image = painted();
    // A row through the part of the image in view.
    const double top = std::max(c.y, 0.0), bottom = std::min(c.y + imageHeight * c.scale, double(image.height()));
    const int y = static_cast<int>((top + bottom) / 2);
    return litShare(image, y, static_cast<int>(c.x) + 2, static_cast<int>(c.x + imageWidth * c.scale) - 2) > 0.95;
  }
};

// ---- the quality monitor ----

TEST_F(SessionView, TheQualityMonitorIsDrawnOverTheImage) {
  auto* menu = openDisplayMenu();
  ASSERT_NE(menu, nullptr);
  QWidget* row = entry(menu, "Show quality monitor");
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return ffi()->qualityMonitorModel->show(); }));
  core::postSessionItem(sid(), core::eventItem(R"({"name":"update_quality_status","speed":"1.5 MB/s","fps":"{\"0\":30}",)"
                                               R"("delay":"12","target_bitrate":"2000","codec_format":"VP9"})"));
  auto* quality = page()->qualityMonitor();
  ASSERT_TRUE(waitUntil([&] { return quality->isVisible() && quality->width() > 0; }));
  // Drawn in the body's top-right corner, and not black: its rows are there to read.
  QWidget* window = tabs()->window();
  const QRect place(quality->mapTo(window, QPoint()), quality->size());
  EXPECT_TRUE(window->rect().contains(place))
      << place.x() << "," << place.y() << " " << place.width() << "x" << place.height() << " region "
      << quality->parentWidget()->geometry().x() << "," << quality->parentWidget()->geometry().y() << " "
      << quality->parentWidget()->width() << "x" << quality->parentWidget()->height();
  EXPECT_GT(place.center().x(), window->width() / 2);
  save("quality-monitor");
  const QImage shot = window->grab(place).toImage().convertToFormat(QImage::Format_RGB32);
  int lit = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) lit += qGray(shot.pixel(x, y)) > 96;
  EXPECT_GT(lit, 50) << "the monitor's text is not painted";
}

// ---- textures ----

class TextureView : public SessionView {
 protected:
  void scriptCore() override { core::setStoredOption(core::Store::Local, "use-texture-render", "Y"); }
  void SetUp() override {
    SessionView::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(ffi()->imageModel->useTextureRender());
    core::startPacedPattern({{sid(), 0, kW0, kH0}, {sid(), 1, kW1, kH1}}, 30);
  }
};

// Every display the tab switches to, and all of them at once, show their
// textures' pixels, not black.
TEST_F(TextureView, EveryDisplayInViewIsPainted) {
  ASSERT_TRUE(waitUntil([&] { return patternAcross(kW0, kH0); }))
      << "canvas " << ffi()->canvasModel->x << "," << ffi()->canvasModel->y << " x" << ffi()->canvasModel->scale
      << " ids " << page()->imageView()->surface()->property("qexaTextureIds").toList().size() << " current "
      << ffi()->ffiModel->pi.currentDisplay << " control " << ffi()->textureModel->ensureControl(0).textureId.get();
  save("texture-display-1");
  ASSERT_TRUE(pickDisplay(1));
  ASSERT_TRUE(waitUntil([&] { return ffi()->ffiModel->pi.currentDisplay == 1; }));
  ASSERT_TRUE(waitUntil([&] { return patternAcross(kW1, kH1); })) << "the second display stays black";
  save("texture-display-2");
  // This peer offers no "All monitors" button; its press runs this.
  if (!pickDisplay(-1)) ui::openMonitorInTheSameTab(-1, *ffi());
  ASSERT_TRUE(waitUntil([&] { return ffi()->ffiModel->pi.currentDisplay == -1; }));
  ASSERT_TRUE(waitUntil([&] { return patternAcross(kW0 + kW1, kH1); })) << "not every display of all is painted";
  save("texture-all-displays");
}

class FramedView : public SessionView {
 protected:
  void scriptCore() override { core::setAutoPattern(30); }
};

// ---- the view state ----

// Closing the tab, the last of its window, stores where the view was for the
// next connection: the core gets the session's "canvas" option. A core that
// does not answer leaves the save waiting; it ends with the window all the
// same, nothing of it left behind (the sanitizer's leak check).
class ViewStateSave : public FramedView, public testing::WithParamInterface<bool> {};

TEST_P(ViewStateSave, ClosingTheTabStoresTheViewState) {
  ASSERT_TRUE(waitUntil([&] { return ffi()->imageModel->hasImage(); }));
  if (!GetParam()) core::scriptAsync("session_set_ui_option", {});
  const std::string id = sid();
  auto canvasWrites = [&] {
    std::vector<Json> out;
    for (const auto& e : core::journalOf("session_set_ui_option"))
      if (e.args["k"] == "canvas" && e.args["sessionId"] == id) out.push_back(Json::parse(e.args["v"].get<std::string>()));
    return out;
  };
  ASSERT_TRUE(canvasWrites().empty());
  engine(1)->ui().tabs().closeBy("123");
  ASSERT_TRUE(waitUntil([&] {
    core::flush();
    return canvasWrites().size() == 1;
  }));
  const Json saved = canvasWrites().front();
  for (const char* key : {"xCursor", "yCursor", "xCanvas", "yCanvas", "scale", "currentDisplay"})
    EXPECT_TRUE(saved.contains(key)) << key << " in " << saved.dump();
  EXPECT_GT(saved["scale"].get<double>(), 0) << saved.dump();
}

INSTANTIATE_TEST_SUITE_P(Core, ViewStateSave, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Answers" : "NeverAnswers");
                         });

// ---- the scroll bars ----

// The "Scrollbar" style keeps its bars shown beside the image at rest (the
// pointer takes them before anything scrolled); the edge style shows them
// only while the image scrolls.
TEST_F(FramedView, ScrollBarsShowAsTheScrollStyleSays) {
  ASSERT_TRUE(waitUntil([&] { return ffi()->imageModel->hasImage(); }));
  auto& bind = engine(1)->platformFFI().ffiBind();
  auto styled = bind.sessionSetViewStyle(ffi()->sessionId, "original");
  ASSERT_TRUE(waitUntil([&] { return styled.isDone(); }));
  auto* view = page()->imageView();
  auto shownBars = [&] {
    int n = 0;
    for (auto* bar : view->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly)) n += bar->isVisible();
    return n;
  };
  for (const char* style : {"scrollbar", "scrolledge"}) {
    SCOPED_TRACE(style);
    auto scrolled = bind.sessionSetScrollStyle(ffi()->sessionId, style);
    ASSERT_TRUE(waitUntil([&] { return scrolled.isDone(); }));
    ffi()->canvasModel->updateViewStyle();
    ffi()->canvasModel->updateScrollStyle();
    ASSERT_TRUE(waitUntil([&] { return view->scrolling() && ffi()->canvasModel->scrollStyle == ui::scrollStyleFromString(style); }));
    auto* inner = view->scrollArea()->verticalScrollBar();
    ASSERT_TRUE(waitUntil([&] { return inner->maximum() > 0; }));
    if (std::string(style) == "scrollbar") {
      ASSERT_TRUE(waitUntil([&] { return shownBars() >= 1; })) << "no bar to take before a scroll";
      // Beside the image: the viewport leaves the bar's room free.
      EXPECT_LE(view->scrollArea()->geometry().right(), view->width() - 12);
      save("scrollbar-at-rest");
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return shownBars() == 0; })) << "the bars stay over an image at rest";
    inner->setValue(inner->maximum() / 2);
    EXPECT_GE(shownBars(), 1) << "no bar while the image scrolls";
    save("scrolling");
    ASSERT_TRUE(waitUntil([&] { return shownBars() == 0; }));
  }
}

// ---- the keyboard menu ----

class KeyboardMenuView : public SessionView {
 protected:
  void scriptCore() override {
    core::scriptSync("session_is_keyboard_mode_supported", core::boolean(false));
    core::scriptSync("main_supported_input_source", core::str(""));
  }
};

TEST_F(KeyboardMenuView, NoDividerOpensOrClosesTheMenu) {
  auto* menu = open(ui::ToolbarButton::keyboard);
  ASSERT_NE(menu, nullptr);
  const auto& rows = menu->items();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(rows.front()->property("menuRow").toBool()) << "the menu starts with a divider";
  EXPECT_TRUE(rows.back()->property("menuRow").toBool()) << "the menu ends with a divider";
  for (size_t i = 1; i < rows.size(); ++i)
    EXPECT_FALSE(!rows[i]->property("menuRow").toBool() && !rows[i - 1]->property("menuRow").toBool())
        << "two dividers in a row at " << i;
  save("keyboard-menu");
}

// ---- the keyboard layout type ----

// The chooser stores the type picked and selects it once the core reads it
// back; a Mac host never asks at a session's start.
TEST_F(SessionView, TheLayoutChooserStoresThePickedType) {
  auto& dialogs = ffi()->dialogManager();
  const size_t open = dialogs.tags().size();
  bridge_test::run(ui::showKBLayoutTypeChooserIfNeeded("Mac OS", ffi()));
  EXPECT_EQ(dialogs.tags().size(), open);
  ui::showKBLayoutTypeChooser(*engine(1), "Windows", dialogs);
  ASSERT_EQ(dialogs.tags().size(), open + 1);
  QWidget* dialog = dialogs.dialogWidget(dialogs.tags().back());
  auto* chooser = dialog->findChild<ui::KBLayoutTypeChooser*>();
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(waitUntil([&] { return chooser->isVisible(); }));
  auto* title = dialog->findChild<QLabel*>("kb-layout-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), "Select local keyboard type (Windows)");
  auto* iso = chooser->findChild<QRadioButton*>("kb-radio-ISO");
  auto* notIso = chooser->findChild<QRadioButton*>("kb-radio-Not ISO");
  ASSERT_TRUE(iso && notIso);
  EXPECT_FALSE(iso->isChecked() || notIso->isChecked());
  save("kb-layout-chooser");
  // A core that does not keep the type leaves the choice as it was.
  QTest::mouseClick(chooser->findChild<QPushButton*>("kb-image-ISO"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    core::flush();
    return !core::journalOf("set_local_kb_layout_type").empty();
  }));
  EXPECT_EQ(core::journalOf("set_local_kb_layout_type").back().args["kbLayoutType"], "ISO");
  core::scriptSync("get_local_kb_layout_type", core::str("Not ISO"));
  QTest::mouseClick(chooser->findChild<QPushButton*>("kb-image-Not ISO"), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] {
    core::flush();
    return notIso->isChecked();
  }));
  EXPECT_FALSE(iso->isChecked());
  EXPECT_EQ(core::journalOf("set_local_kb_layout_type").back().args["kbLayoutType"], "Not ISO");
  EXPECT_EQ(ui::kbLayoutType(*engine(1))->get(), "Not ISO");
}

// ---- the peer's cursor ----

// The region every widget of a window repaints, in the window's pixels.
class PaintedRegion : public QObject {
 public:
  explicit PaintedRegion(QWidget* window) : _window(window) { qApp->installEventFilter(this); }
  ~PaintedRegion() override { qApp->removeEventFilter(this); }
  QRegion region;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (w->window() == _window)
        region += static_cast<QPaintEvent*>(e)->region().translated(w->mapTo(_window, QPoint()));
    }
    return false;
  }

 private:
  QWidget* _window;
};

// With the remote cursor shown, a move of the peer's cursor repaints where
// the cursor was and where it is, not the view: the image under it stays.
// So does the peer's first move after the local pointer moved over the
// image (the cursor is not drawn meanwhile).
// Frames under the toolbar: what the window holds after each frame's own
// repaint is what a repaint of the whole window paints, so no pixel around
// the bar, its shadow or its rounded corners keeps an older frame.
TEST_F(SessionView, FramesUnderTheToolbarLeaveNoOlderPixelsAroundIt) {
  auto* bar = shownToolbar();
  ASSERT_NE(bar, nullptr);
  QWidget* window = tabs()->window();
  auto* view = page()->imageView();
  const QRect placed(bar->placedView()->mapTo(window, QPoint()), bar->placedView()->size());
  const QRect image(view->mapTo(window, QPoint()), view->size());
  ASSERT_TRUE(image.intersects(placed));
  // Beside the bar, just outside its shadow: the image only.
  const QPoint beside = placed.bottomRight() + QPoint(6, 6);
  ASSERT_TRUE(image.contains(beside));
  core::startPacedPattern({{sid(), 0, kW0, kH0}}, 30);
  ASSERT_TRUE(waitUntil([&] { return core::pacedCounters().made >= 12; }));
  core::stopPacedPattern();
  // The last frame taken, painted where nothing covers it.
  QImage frameByFrame;
  ASSERT_TRUE(waitUntil([&] {
    frameByFrame = heldWindow();
    const QImage& last = ffi()->imageModel->image();
    return !last.isNull() && qBlue(last.pixel(0, 0)) >= 3 && qBlue(frameByFrame.pixel(beside)) == qBlue(last.pixel(0, 0));
  }));
  repaintEveryWidget(window);
  const QImage whole = heldWindow();
  ASSERT_EQ(frameByFrame.size(), whole.size());
  QPoint first;
  const int stale = differingPixels(frameByFrame, whole, first);
  EXPECT_EQ(stale, 0) << "first at " << first.x() << "," << first.y() << " (bar at " << placed.x() << ","
                      << placed.y() << " " << placed.width() << "x" << placed.height() << ")";
  save("frames-under-the-toolbar");
}

// At 1:1 each frame is copied around the toolbar's opaque pixels, in bands:
// after the frame's own repaint the window holds, everywhere outside the
// bar and its shadow, that frame's pixels at their place. An older frame's
// rows, a shifted copy or black shows here as it would to the user.
TEST_F(SessionView, AFrameAtOriginalSizeIsCopiedWholeAroundTheToolbar) {
  auto* bar = shownToolbar();
  ASSERT_NE(bar, nullptr);
  auto* menu = openDisplayMenu();
  ASSERT_NE(menu, nullptr);
  QWidget* row = entry(menu, "Scale original");
  ASSERT_NE(row, nullptr);
  QTest::mouseClick(row, Qt::LeftButton);
  if (auto* open = QApplication::activePopupWidget()) open->close();
  const auto& canvas = *ffi()->canvasModel;
  ASSERT_TRUE(waitUntil([&] { return canvas.viewStyle.style == "original" && std::abs(canvas.scale - 1) < 1e-9; }));
  QWidget* window = tabs()->window();
  auto* view = page()->imageView();
  const QRect placed(bar->placedView()->mapTo(window, QPoint()), bar->placedView()->size());
  const QRect shown(view->mapTo(window, QPoint()), view->size());
  ASSERT_TRUE(shown.intersects(placed));
  const QPoint beside = placed.bottomRight() + QPoint(6, 6);
  core::startPacedPattern({{sid(), 0, kW0, kH0}}, 30);
  ASSERT_TRUE(waitUntil([&] { return core::pacedCounters().made >= 12; }));
  core::stopPacedPattern();
  QImage frameByFrame;
  ASSERT_TRUE(waitUntil([&] {
    frameByFrame = heldWindow();
    const QImage& last = ffi()->imageModel->image();
    return !last.isNull() && qBlue(last.pixel(0, 0)) >= 3 && qBlue(frameByFrame.pixel(beside)) == qBlue(last.pixel(0, 0));
  }));
  const QImage& last = ffi()->imageModel->image();
  // Where a window pixel takes its image pixel from: the surface's place, less the canvas offset.
  QWidget* surface = view->surface();
  const QPoint offset = view->scrolling() ? QPoint() : QPoint(static_cast<int>(std::trunc(canvas.x)), static_cast<int>(std::trunc(canvas.y)));
  const QRect footprint = placed.adjusted(-4, -4, 4, 4);
  auto* cursor = page()->cursorView();
  const QRect cursorAt = cursor && cursor->isVisible() && cursor->drawn()
                             ? QRect(cursor->mapTo(window, cursor->cursorRect().topLeft()), cursor->cursorRect().size())
                             : QRect();
  int checked = 0, wrong = 0;
  QPoint first;
  QRgb got = 0, wanted = 0;
  for (int y = shown.top(); y <= shown.bottom(); ++y)
    for (int x = shown.left(); x <= shown.right(); ++x) {
      const QPoint w(x, y);
      if (footprint.contains(w) || cursorAt.contains(w)) continue;
      const QPoint at = surface->mapFrom(window, w) - offset;
      if (!last.rect().contains(at)) continue;
      ++checked;
      if ((frameByFrame.pixel(w) & 0xffffff) != (last.pixel(at) & 0xffffff) && wrong++ == 0) {
        first = w;
        got = frameByFrame.pixel(w);
        wanted = last.pixel(at);
      }
    }
  EXPECT_GT(checked, shown.width() * shown.height() / 2);
  EXPECT_EQ(wrong, 0) << "first at " << first.x() << "," << first.y() << ": " << std::hex << got << " for " << wanted;
  save("frame-at-original-size");
}

// Frames are copied into the window's backing store by the view itself,
// not through a repaint of the window's widgets; what lies over the image
// keeps its pixels there: after each frame the window holds what a repaint
// of the whole window paints, with a widget of the page over the image and
// with the peer's cursor drawn over it; a widget that paints itself keeps
// its pixels whatever its class declares (one without a meta-object of its
// own, as most of the floating items have).
TEST_F(SessionView, FramesCopiedStraightToTheWindowLeaveWhatLiesOverTheImage) {
  struct SelfPainted : QWidget {
    using QWidget::QWidget;
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(200, 30, 150)); }
  };
  auto* bar = shownToolbar();
  ASSERT_NE(bar, nullptr);
  QWidget* window = tabs()->window();
  auto* view = page()->imageView();
  // The first frames take the connecting box (and the dimming under it) away.
  core::startPacedPattern({{sid(), 0, kW0, kH0}}, 30);
  ASSERT_TRUE(waitUntil([&] { return core::pacedCounters().made >= 3 && ffi()->imageModel->hasImage(); }));
  core::stopPacedPattern();
  ASSERT_TRUE(waitUntil([&] { return !ffi()->ffiModel->waitForFirstImage.get() && !ffi()->dialogManager().anyOpen(); }));
  enum class Above { widget, selfPainted, cursor };
  for (const Above above : {Above::widget, Above::selfPainted, Above::cursor}) {
    SCOPED_TRACE(above == Above::widget        ? "a widget over the image"
                 : above == Above::selfPainted ? "a widget that paints itself over the image"
                                               : "the peer's cursor over the image");
    // Frames flow meanwhile (the peer shows its own cursor with its first one).
    const auto madeAtStart = core::pacedCounters().made;
    core::startPacedPattern({{sid(), 0, kW0, kH0}}, 30);
    ASSERT_TRUE(waitUntil([&] { return core::pacedCounters().made >= madeAtStart + 2; }));
    std::unique_ptr<QWidget> label;
    QRect over;  // in the window's pixels
    if (above != Above::cursor) {
      if (above == Above::widget) {
        label = std::make_unique<QFrame>(view->parentWidget());
        label->setStyleSheet("background: rgb(200, 30, 150);");
      } else {
        label = std::make_unique<SelfPainted>(view->parentWidget());
      }
      label->setGeometry(QRect(view->geometry().topLeft() + QPoint(200, 500), QSize(120, 60)));
      label->show();
      label->raise();
      over = QRect(label->mapTo(window, QPoint()), label->size());
    } else {
      ASSERT_TRUE(showWhiteRemoteCursor("9"));
      core::postCursorPosition(sid(), 700, 500);
      auto* cursor = page()->cursorView();
      ASSERT_TRUE(waitUntil([&] { return cursor->isVisible() && cursor->drawn() && !cursor->cursorRect().isEmpty(); }));
      over = QRect(cursor->mapTo(window, cursor->cursorRect().topLeft()), cursor->cursorRect().size());
    }
    ASSERT_TRUE(QRect(view->mapTo(window, QPoint()), view->size()).contains(over));
    // At each frame, as it is copied: what lies over the image shows already (no frame over it first).
    const QPoint inside = over.center();
    const QRgb shown = above != Above::cursor ? qRgb(200, 30, 150) : qRgb(255, 255, 255);
    ASSERT_TRUE(waitUntil([&] { return heldWindow().pixel(inside) == shown; })) << std::hex << heldWindow().pixel(inside);
    int checkedAsCopied = 0, hidden = 0;
    QObject watching;
    QObject::connect(view, &ui::ImagePaint::framePresented, &watching, [&] {
      ++checkedAsCopied;
      if (heldWindow().pixel(inside) != shown) ++hidden;
    });
    const uint64_t presentedBefore = view->framesPresented();
    const auto madeBefore = core::pacedCounters().made;
    ASSERT_TRUE(waitUntil([&] { return core::pacedCounters().made >= madeBefore + 12; }));
    core::stopPacedPattern();
    ASSERT_TRUE(waitUntil([&] {
      const QImage& last = ffi()->imageModel->image();
      return !last.isNull() && view->framesPresented() > presentedBefore &&
             qBlue(heldWindow().pixel(over.topLeft() - QPoint(3, 3))) == qBlue(last.pixel(0, 0));
    }));
    // What the widgets' own repaint takes of the last frame comes with the next pass of the loop.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const QImage frameByFrame = heldWindow();
    EXPECT_GE(view->framesPresented() - presentedBefore, 6u) << "frames went through the widgets' repaint";
    EXPECT_GE(checkedAsCopied, 6);
    EXPECT_EQ(hidden, 0) << "frames copied over it";
    repaintEveryWidget(window);
    const QImage whole = heldWindow();
    QPoint first;
    const int stale = differingPixels(frameByFrame, whole, first);
    EXPECT_EQ(stale, 0) << "first at " << first.x() << "," << first.y() << " (over the image at " << over.x() << ","
                        << over.y() << ")";
  }
}

TEST_F(SessionView, APeerCursorMoveRepaintsOnlyWhereTheCursorWasAndIs) {
  core::startPacedPattern({{sid(), 0, kW0, kH0}}, 30, 1);
  ASSERT_TRUE(waitUntil([&] { return ffi()->imageModel->hasImage(); }));
  // The first image put the cursor at the display's corner.
  ASSERT_TRUE(waitUntil([&] { return ffi()->cursorModel->x == 1 && ffi()->cursorModel->y == 1; }));
  ASSERT_TRUE(showWhiteRemoteCursor("7"));
  // The peer moves its cursor after the local pointer's last move.
  core::postCursorPosition(sid(), 300, 200);
  ASSERT_TRUE(waitUntil([&] { return ffi()->cursorModel->x == 300; }));
  auto* cursor = page()->cursorView();
  QWidget* window = tabs()->window();
  auto placed = [&] { return QRect(cursor->mapTo(window, cursor->cursorRect().topLeft()), cursor->cursorRect().size()); };
  auto white = [&](const QRect& r) {
    const QImage shot = window->grab(r).toImage().convertToFormat(QImage::Format_RGB32);
    return !shot.isNull() && (shot.pixel(shot.width() / 2, shot.height() / 2) & 0xffffff) == 0xffffff;
  };
  ASSERT_TRUE(waitUntil([&] { return cursor->isVisible() && !cursor->cursorRect().isEmpty() && white(placed()); }));
  // The peer moves its cursor to (x, y): what the window repaints beyond
  // where the cursor was and is.
  auto move = [&](int x, int y) {
    QCoreApplication::sendPostedEvents();  // nothing left to paint from before
    window->repaint();
    const QRect before = placed();
    PaintedRegion painted(window);
    core::postCursorPosition(sid(), x, y);
    EXPECT_TRUE(waitUntil([&] {
      const QRect now = placed();
      return now != before && painted.region.contains(now) && white(now);
    }));
    QApplication::processEvents();
    const QRect after = placed();
    EXPECT_FALSE(white(before)) << "the cursor is still drawn where it was";
    return painted.region.subtracted(QRegion(before) + QRegion(after)).boundingRect();
  };
  auto text = [](const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  };
  const QRect extra = move(700, 500);
  EXPECT_TRUE(extra.isEmpty()) << "repainted beyond the cursor: " << text(extra);
  save("remote-cursor-moved");
  // The local pointer moves over the image: the peer's cursor is no longer drawn.
  const QRect drawn = placed();
  QTest::mouseMove(window->windowHandle(), cursor->mapTo(window, QPoint(100, 400)));
  ASSERT_TRUE(waitUntil([&] { return !white(drawn); }));
  const QRect handedBack = move(400, 300);
  EXPECT_TRUE(handedBack.isEmpty()) << "repainted beyond the cursor after a local move: " << text(handedBack);
}

}  // namespace
