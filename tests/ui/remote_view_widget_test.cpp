// The remote image view on the offscreen platform: the stand-in peer's
// test pattern painted where the canvas says (pixels read back from the
// grabbed view), the scroll views of an overflowing image, and the cursor
// chosen over the image.
#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "base/native_model.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "custom_cursors.h"
#include "desktop/pages/remote_image_view.h"
#include "frames.h"
#include "models/frame_workers.h"
#include "models/model.h"
#include "sessions.h"
#include "stand_in_core.h"

namespace core = stand_in::core;
using bridge_test::waitUntil;

namespace {

// Records the custom-cursor calls the view makes.
class CursorHost : public bridge_test::FakeHost {
 public:
  std::vector<QVariantMap> made;
  std::vector<QString> shown, deleted;
  void invokeHost(int64_t id, const QString& channel, const QString& method, const QVariant& argument,
                  ui::MethodReply reply) override {
    if (channel == "ui_custom_cursor") {
      const QVariantMap args = argument.toMap();
      if (method == "createCustomCursor") made.push_back(args);
      if (method == "setCustomCursor") shown.push_back(args.value("name").toString());
      if (method == "deleteCustomCursor") deleted.push_back(args.value("name").toString());
    }
    bridge_test::FakeHost::invokeHost(id, channel, method, argument, std::move(reply));
  }
};

class ImageView : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(), [](const std::string&) {});
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
  }
  void TearDown() override {
    core::stopTestPattern();
    view.reset();
    bridge_test::run(ffi->close());
    QTest::qWait(100);  // the core's last answers arrive before the window goes
    ffi.reset();
    engine.reset();
    core::reset();
  }
  std::string sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
  void set(const char* call, const std::string& value) {
    auto& bind = engine->platformFFI().ffiBind();
    auto done = std::string(call) == "view" ? bind.sessionSetViewStyle(ffi->sessionId, value)
                                            : bind.sessionSetScrollStyle(ffi->sessionId, value);
    ASSERT_TRUE(waitUntil([&] { return done.isDone(); }));
  }
  void display(int w, int h) {
    ffi->ffiModel->pi.displays = {ui::Display{0, 0, w, h}};
    ffi->ffiModel->pi.currentDisplay = 0;
    ffi->ffiModel->updateCurDisplay(ffi->sessionId);
  }
  void show(int w, int h) {
    view = std::make_unique<ui::ImagePaint>(ffi);
    view->resize(w, h);
    view->show();
    ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
  }
  // Waits for the view style of the view's size to be applied.
  bool applied(double scale) {
    return waitUntil([&] { return ffi->canvasModel->scale == scale && ffi->canvasModel->size == QSizeF(view->size()); });
  }

  CursorHost host;
  std::unique_ptr<ui::AppEngine> engine;
  std::shared_ptr<ui::FFI> ffi;
  std::unique_ptr<ui::ImagePaint> view;
};

// Frame n of the pattern has B = n, G = x, R = y.
TEST_F(ImageView, PaintsThePeersPatternWhereTheCanvasPlacesIt) {
  set("view", "original");
  display(200, 100);
  show(240, 160);
  ASSERT_TRUE(applied(1));
  core::startTestPattern(sid(), 0, 200, 100, 4);
  ASSERT_TRUE(waitUntil([] { return core::counters().framesReleased == 4; }));
  ASSERT_TRUE(waitUntil([&] { return ffi->imageModel->image().pixel(0, 0) == qRgb(0, 0, core::patternByte(3)); }));
  // The image is centred: (240 - 200) / 2, (160 - 100) / 2.
  EXPECT_EQ(ffi->canvasModel->x, 20);
  EXPECT_EQ(ffi->canvasModel->y, 30);
  const QImage shot = view->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(240, 160));
  struct Probe {
    int x, y;
    QRgb colour;
  };
  const Probe probes[] = {{20, 30, qRgb(0, 0, 3)},       {20 + 199, 30 + 99, qRgb(99, 199, 3)},
                          {20 + 77, 30 + 41, qRgb(41, 77, 3)}, {19, 30, qRgb(0, 0, 0)},
                          {20, 29, qRgb(0, 0, 0)},       {220, 130, qRgb(0, 0, 0)}};
  for (const auto& p : probes) EXPECT_EQ(shot.pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  QDir().mkpath(REMOTE_VIEW_SCREENSHOT_DIR);
  EXPECT_TRUE(shot.save(QString(REMOTE_VIEW_SCREENSHOT_DIR) + "/remote-image-view.png"));
}

// The view paints frames from the core's held buffers while the peer keeps
// sending: every grab shows one whole frame, never rows of two.
TEST_F(ImageView, FramesAreNeverTornWhileThePeerKeepsSending) {
  set("view", "original");
  display(640, 400);
  show(640, 400);
  ASSERT_TRUE(applied(1));
  core::startPacedPattern({{sid(), 0, 640, 400}}, 200);
  ASSERT_TRUE(waitUntil([&] { return ffi->imageModel->hasImage(); }));
  std::set<int> frames;
  for (int i = 0; i < 40 && !HasFailure(); ++i) {
    QTest::qWait(7);
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(640, 400));
    const int blue = qBlue(shot.pixel(0, 0));
    frames.insert(blue);
    for (int y = 0; y < shot.height() && !HasFailure(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(shot.constScanLine(y));
      for (int x = 0; x < shot.width(); ++x)
        if (row[x] != qRgb(y & 0xff, x & 0xff, blue)) {
          ADD_FAILURE() << "grab " << i << " at " << x << "," << y << ": " << std::hex << row[x];
          break;
        }
    }
  }
  core::stopPacedPattern();
  EXPECT_GT(frames.size(), 1u);  // the grabs saw the frames change
}

TEST_F(ImageView, AnOverflowingImageScrollsOnlyWhenTheStyleSaysSo) {
  struct Case {
    const char* view;
    const char* scroll;
    int displayW, displayH;
    bool scrolling;
  };
  const Case cases[] = {{"original", "scrollbar", 2560, 1440, true},
                        {"original", "scrollauto", 2560, 1440, false},
                        {"adaptive", "scrollbar", 2560, 1440, false},
                        {"original", "scrolledge", 1269, 1440, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.view) + " " + c.scroll);
    set("view", c.view);
    set("scroll", c.scroll);
    display(c.displayW, c.displayH);
    show(1280, 700);
    // The canvas measures the view, less the 12 pixels each bar of the
    // "Scrollbar" style keeps beside the image once it scrolls (by the
    // style it holds until it reads the new one).
    const QSizeF withBars(1268, 688), whole(1280, 700);
    const QSizeF measured = c.scrolling && std::string(c.scroll) == "scrollbar" ? withBars : whole;
    ASSERT_TRUE(waitUntil([&] { return ffi->canvasModel->size == whole || ffi->canvasModel->size == withBars; }));
    bool read = false;
    ffi->canvasModel->updateScrollStyle([&read] { read = true; });
    ASSERT_TRUE(waitUntil([&read] { return read; }));
    ASSERT_TRUE(waitUntil([&] { return view->scrolling() == c.scrolling; }));
    ASSERT_TRUE(waitUntil([&] { return ffi->canvasModel->size == measured; }))
        << ffi->canvasModel->size.width() << "x" << ffi->canvasModel->size.height();
    if (c.scrolling) {
      auto* bars = view->scrollArea();
      ASSERT_TRUE(waitUntil([&] { return bars->verticalScrollBar()->maximum() > 0; }));
      EXPECT_TRUE(ffi->canvasModel->vertical.hasClients());
      EXPECT_EQ(ffi->canvasModel->horizontal.hasClients(), c.displayW > 1280);
      if (c.displayW < 1280) {
        EXPECT_EQ(view->surface()->mapTo(view.get(), QPoint(0, 0)).x(), 5);  // 11 pixels narrower: indented by 5
      }
      // The wheel over the image is the peer's: the scroll views stay.
      view->setCursorOverImage(true);
      const int before = bars->verticalScrollBar()->value();
      QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(view->surface(), &wheel);
      EXPECT_EQ(bars->verticalScrollBar()->value(), before);
      bars->verticalScrollBar()->setValue(100);  // the model follows the scroll views
      EXPECT_GT(ffi->canvasModel->scrollY, 0);
    }
    view.reset();
  }
}

TEST_F(ImageView, TheCursorOverTheImageFollowsControlAndTheRemoteCursor) {
  using C = ui::ImagePaint::CursorChoice;
  display(200, 100);
  show(240, 160);
  EXPECT_EQ(view->cursorChoice(), C::defer);
  EXPECT_EQ(view->surface()->cursor().shape(), Qt::ArrowCursor);
  view->setCursorOverImage(true);
  EXPECT_EQ(view->cursorChoice(), C::custom);
  // The default cursor until the peer's comes: registered once, then shown.
  ASSERT_TRUE(waitUntil([&] { return host.made.size() == 1u && !host.shown.empty(); }));
  const QString defaultKey = host.made[0].value("name").toString();
  EXPECT_TRUE(defaultKey.endsWith("__-1_320000000_320000000_32_32")) << defaultKey.toStdString();
  EXPECT_EQ(host.made[0].value("width"), 32);
  EXPECT_EQ(host.made[0].value("hotX"), 16.0);
  EXPECT_EQ(host.shown.back(), defaultKey);
  EXPECT_EQ(view->surface()->property("qexaCustomCursorKey").toString(), defaultKey);
  view->setRemoteCursorMoved(true);
  EXPECT_EQ(view->cursorChoice(), C::none);
  EXPECT_EQ(view->surface()->cursor().shape(), Qt::BlankCursor);
  EXPECT_TRUE(view->surface()->property("qexaCustomCursorKey").toString().isEmpty());
  view->setKeyboardEnabled(false);
  EXPECT_EQ(view->cursorChoice(), C::forbidden);
  ASSERT_TRUE(waitUntil([&] { return host.made.size() == 2u; }));
  EXPECT_TRUE(host.made[1].value("name").toString().contains("__-2_"));
  ffi->inputModel->relativeMouseMode.set(true);
  view->setKeyboardEnabled(true);
  EXPECT_EQ(view->cursorChoice(), C::none);
  ffi->inputModel->relativeMouseMode.set(false);
  view->setRemoteCursorMoved(false);
  std::vector<uint8_t> red;
  for (int i = 0; i < 6 * 5; ++i) red.insert(red.end(), {255, 0, 0, 255});
  ffi->cursorModel->setId("9");
  ASSERT_TRUE(bridge_test::run(ffi->cursorModel->updateCursorData("9", 2, 3, 6, 5, red)));
  ASSERT_TRUE(waitUntil([&] { return host.made.size() == 3u; }));
  const QVariantMap peer = host.made[2];
  EXPECT_TRUE(peer.value("name").toString().endsWith("_123_9_60000000_50000000_6_5"));
  EXPECT_EQ(peer.value("hotX"), 2.0);
  EXPECT_EQ(peer.value("hotY"), 3.0);
  EXPECT_EQ(QImage::fromData(peer.value("buffer").toByteArray(), "PNG").pixel(1, 1), qRgb(255, 0, 0));
  ASSERT_TRUE(waitUntil([&] { return host.shown.back() == peer.value("name").toString(); }));
  // Registered once: showing it again does not register it again.
  view->setCursorOverImage(false);
  EXPECT_EQ(view->cursorChoice(), C::defer);
  view->setCursorOverImage(true);
  QTest::qWait(20);
  EXPECT_EQ(host.made.size(), 3u);
  // The model's keys are deleted from the host when it clears.
  ffi->cursorModel->clear();
  ASSERT_TRUE(waitUntil([&] { return host.deleted.size() == 3u; }));
}

// A Linux peer showing all its displays: the cursor takes the scale of the
// display under the pointer and keeps it between displays.
TEST_F(ImageView, TheCursorScaleFollowsTheLinuxDisplayUnderThePointer) {
  set("view", "original");
  auto& pi = ffi->ffiModel->pi;
  pi.platform = "Linux";
  pi.displays = {ui::Display{0, 0, 200, 100}, ui::Display{200, 0, 400, 200}};
  pi.displays[1].scale = 2;
  pi.currentDisplay = -1;
  ffi->ffiModel->updateCurDisplay(ffi->sessionId);
  show(600, 300);
  ASSERT_TRUE(applied(1));
  view->setCursorOverImage(true);
  const double x = ffi->canvasModel->x, y = ffi->canvasModel->y;
  auto moveTo = [&](double px, double py) {
    QMouseEvent move(QEvent::MouseMove, QPointF(x + px, y + py), view->surface()->mapToGlobal(QPointF(x + px, y + py)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(view->surface(), &move);
  };
  EXPECT_EQ(view->cursorDisplayScale(), 1);
  moveTo(250, 50);  // the second display, 200 x 100 on the view at its scale
  EXPECT_EQ(view->cursorDisplayScale(), 2);
  EXPECT_DOUBLE_EQ(view->desktopCursorScale(), 0.5);
  moveTo(450, 50);  // beyond every display: the last scale stays
  EXPECT_EQ(view->cursorDisplayScale(), 2);
  moveTo(50, 50);
  EXPECT_EQ(view->cursorDisplayScale(), 1);
  EXPECT_DOUBLE_EQ(view->desktopCursorScale(), 1);
  // Another platform, or a single display, is not followed.
  pi.platform = "Windows";
  moveTo(250, 50);
  EXPECT_EQ(view->cursorDisplayScale(), 1);
}

// Where the peer's cursor is drawn over the image: with the image's scale
// when zoomed or in "original" style, else at its own size at the scaled
// position; the scroll views' fractions stand in for a negative offset.
TEST_F(ImageView, CursorPaintPlacesThePeersCursorOverTheImage) {
  display(200, 100);
  auto& cursor = *ffi->cursorModel;
  cursor.updateDisplayOrigin(100, 50, false);
  cursor.x = 300, cursor.y = 250;
  auto& canvas = *ffi->canvasModel;
  canvas.x = 20, canvas.y = -40, canvas.scale = 0.5, canvas.scrollY = 0.25;
  canvas.viewStyle.style = "adaptive";
  ui::CursorPaint paint(ffi);
  // Before the peer's image: the default cursor's, around its centre.
  const QImage* image = nullptr;
  const auto fallback = paint.painter(image);
  ASSERT_TRUE(fallback);
  ASSERT_FALSE(image->isNull());
  EXPECT_DOUBLE_EQ(fallback->x, (200 - image->width() / 2.0) * 0.5 + 20);
  EXPECT_DOUBLE_EQ(fallback->y, (200 - image->height() / 2.0) * 0.5 - 40);
  std::vector<uint8_t> red;
  for (int i = 0; i < 6 * 5; ++i) red.insert(red.end(), {255, 0, 0, 255});
  cursor.setId("9");
  ASSERT_TRUE(bridge_test::run(cursor.updateCursorData("9", 2, 3, 6, 5, red)));
  ASSERT_EQ(cursor.hotx, 2);  // 198, 197 from the display's corner and the hot spot
  struct Case {
    const char* style;
    ui::ScrollStyle scroll;
    bool zoom;
    double x, y, scale;
  };
  const Case cases[] = {{"adaptive", ui::ScrollStyle::scrollbar, false, 198 * 0.5 + 20, 197 * 0.5 - 40, 1},
                        {"adaptive", ui::ScrollStyle::scrollbar, true, 198 + 40, 197 - 80, 0.5},
                        {"original", ui::ScrollStyle::scrollauto, false, 198 + 40, 197 - 80, 0.5},
                        // -(100 x 0.5) x 0.25 in place of -40
                        {"original", ui::ScrollStyle::scrollbar, false, 198 + 40, 197 - 25, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.style) + (c.zoom ? " zoomed" : ""));
    canvas.viewStyle.style = c.style;
    canvas.scrollStyle = c.scroll;
    paint.setZoomCursor(c.zoom);
    const auto p = paint.painter(image);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->image, image);
    EXPECT_EQ(image->size(), QSize(6, 5));
    EXPECT_DOUBLE_EQ(p->x, c.x);
    EXPECT_DOUBLE_EQ(p->y, c.y);
    EXPECT_DOUBLE_EQ(p->scale, c.scale);
  }
  // What the overlay shows: the 6 x 5 cursor at (119, 58), the offset truncated.
  canvas.viewStyle.style = "adaptive";
  paint.setZoomCursor(false);
  paint.resize(240, 160);
  const QImage shot = paint.grab().toImage();
  EXPECT_EQ(shot.pixel(119, 58), qRgb(255, 0, 0));
  EXPECT_EQ(shot.pixel(124, 62), qRgb(255, 0, 0));
  EXPECT_NE(shot.pixel(118, 58), qRgb(255, 0, 0));
  EXPECT_NE(shot.pixel(125, 58), qRgb(255, 0, 0));
  // Without a displays rectangle the scroll-bar case draws nothing.
  canvas.viewStyle.style = "original";
  ffi->ffiModel->rect.reset();
  EXPECT_FALSE(paint.painter(image));
}

// The host's custom-cursor channel: a PNG becomes a cursor at the asked size
// and hot spot, shown on the widgets that ask for its key, until deleted.
TEST(CustomCursorChannel, CursorsAreMadeShownOnTheirWidgetsAndForgotten) {
  stand_in::CustomCursors cursors;
  QWidget window;
  auto* asking = new QWidget(&window);
  asking->setProperty("qexaCustomCursorKey", "k");
  auto* other = new QWidget(&window);
  other->setProperty("qexaCustomCursorKey", "other");
  QImage pixels(4, 4, QImage::Format_ARGB32);
  pixels.fill(qRgb(255, 0, 0));
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(pixels.save(&buffer, "PNG"));
  const QVariantMap made{{"name", "k"}, {"buffer", png}, {"width", 8}, {"height", 8}, {"hotX", 1.5}, {"hotY", 2.4}};
  const auto key = cursors.handle(&window, "createCustomCursor", made);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->toString(), "k");
  const auto cursor = cursors.cursorOf("k");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->pixmap().size(), QSize(8, 8));
  EXPECT_EQ(cursor->hotSpot(), QPoint(2, 2));
  ASSERT_TRUE(cursors.handle(&window, "setCustomCursor", QVariantMap{{"name", "k"}}));
  EXPECT_EQ(asking->cursor().shape(), Qt::BitmapCursor);
  EXPECT_EQ(asking->cursor().hotSpot(), QPoint(2, 2));
  EXPECT_EQ(other->cursor().shape(), Qt::ArrowCursor);
  QVariantMap notPng = made;
  notPng["buffer"] = QByteArray("not a picture");
  EXPECT_FALSE(cursors.handle(&window, "createCustomCursor", notPng));
  EXPECT_FALSE(cursors.handle(&window, "setCustomCursor", QVariantMap{{"name", "missing"}}));
  EXPECT_FALSE(cursors.handle(&window, "resetCustomCursor", QVariantMap{}));
  ASSERT_TRUE(cursors.handle(&window, "deleteCustomCursor", QVariantMap{{"name", "k"}}));
  EXPECT_EQ(cursors.count(), 0u);
  EXPECT_FALSE(cursors.handle(&window, "setCustomCursor", QVariantMap{{"name", "k"}}));
}

// A frame shown smaller is scaled once by the view's own scaler: its pixels
// are the painter's smooth transform's, within a few levels, for every
// ratio a session meets (fit 1080p and 4K to 720p, and an odd one).
TEST(SmoothScaler, MatchesThePaintersSmoothTransform) {
  struct Case {
    QSize from, to;
  };
  const Case cases[] = {{{192, 108}, {128, 72}}, {{384, 216}, {128, 72}}, {{200, 100}, {77, 39}}, {{64, 64}, {63, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from.width()) + "x" + std::to_string(c.from.height()) + " to " +
                 std::to_string(c.to.width()) + "x" + std::to_string(c.to.height()));
    // Smooth gradients with a hard edge down the middle.
    QImage from(c.from, QImage::Format_RGB32);
    for (int y = 0; y < from.height(); ++y)
      for (int x = 0; x < from.width(); ++x)
        from.setPixel(x, y, x < from.width() / 2 ? qRgb(x % 256, y % 256, 40) : qRgb(250, 255 - y % 256, 200));
    QImage painted(c.to, QImage::Format_RGB32);
    painted.fill(Qt::black);
    {
      QPainter p(&painted);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(QPointF(), QSizeF(c.to)), from);
    }
    QImage scaled(c.to, QImage::Format_RGB32);
    ui::SmoothScaler scaler;
    scaler.scale(from, scaled);
    scaler.scale(from, scaled);  // the same again with its kept rows
    int worst = 0;
    for (int y = 0; y < c.to.height(); ++y)
      for (int x = 0; x < c.to.width(); ++x) {
        const QRgb a = painted.pixel(x, y), b = scaled.pixel(x, y);
        worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                          std::abs(qBlue(a) - qBlue(b))});
      }
    // The hard edge may fall a sixteenth apart (the painter weighs in sixteenths).
    EXPECT_LE(worst, 16);
    int close = 0;
    for (int y = 0; y < c.to.height(); ++y)
      for (int x = 0; x < c.to.width(); ++x) {
        const QRgb a = painted.pixel(x, y), b = scaled.pixel(x, y);
        close += std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
      }
    EXPECT_GE(close, c.to.width() * c.to.height() * 95 / 100);
    EXPECT_EQ(qAlpha(scaled.pixel(0, 0)), 255);
  }
}

// A large frame's rows and its copy are shared with a session's workers:
// the pixels are those of the scaler alone, every byte copied once, for
// sizes that do not split evenly.
TEST(SmoothScaler, SharedWithWorkersGivesTheSamePixels) {
  ui::FrameWorkers workers(3);
  QImage from(1921, 1081, QImage::Format_RGB32);
  for (int y = 0; y < from.height(); ++y)
    for (int x = 0; x < from.width(); ++x) from.setPixel(x, y, qRgb((x * 7 + y) % 256, (y * 3) % 256, (x ^ y) % 256));
  QImage alone(1281, 721, QImage::Format_RGB32), shared(1281, 721, QImage::Format_RGB32);
  ui::SmoothScaler().scale(from, alone);
  ui::SmoothScaler scaler;
  for (int i = 0; i < 3; ++i) {
    shared.fill(Qt::black);
    scaler.scale(from, shared, &workers);
    EXPECT_EQ(shared, alone) << "pass " << i;
  }
  for (size_t bytes : {size_t{1}, size_t{255}, size_t{(1 << 20) + 13}}) {
    std::vector<uint8_t> source(bytes), copied(bytes + 1, 0xee);
    for (size_t i = 0; i < bytes; ++i) source[i] = static_cast<uint8_t>(i * 31 + 7);
    ui::copyInShares(&workers, copied.data(), source.data(), bytes);
    EXPECT_TRUE(std::equal(source.begin(), source.end(), copied.begin())) << bytes;
    EXPECT_EQ(copied[bytes], 0xee) << bytes;
  }
}

// Jobs back to back, each with its own function and context (on the
// caller's stack) and share count: every share of every job runs once, with
// that job's function and context, also for a worker that woke for an
// earlier job; the workers stop with no job and right after one.
TEST(FrameWorkers, EveryShareOfEveryJobRunsOnceWithItsOwnJob) {
  constexpr int kJobs = 4000;
  struct Ran {
    int job;
    std::atomic<int>* counts;  // per share
    std::atomic<int>* wrong;
  };
  std::atomic<int> wrong{0};
  std::vector<std::unique_ptr<std::atomic<int>[]>> counts;
  {
    ui::FrameWorkers idle(3);
  }
  {
    ui::FrameWorkers workers(3);
    for (int job = 0; job < kJobs; ++job) {
      // 1 to 40 shares: fewer than the threads, and many per thread.
      const int shares = 1 + job * 7 % 40;
      counts.push_back(std::make_unique<std::atomic<int>[]>(static_cast<size_t>(shares)));
      Ran ran{job, counts.back().get(), &wrong};
      auto even = [](void* c, int share) {
        auto* r = static_cast<Ran*>(c);
        if (r->job % 2 != 0) r->wrong->fetch_add(1);
        r->counts[share].fetch_add(1);
      };
      auto odd = [](void* c, int share) {
        auto* r = static_cast<Ran*>(c);
        if (r->job % 2 != 1) r->wrong->fetch_add(1);
        r->counts[share].fetch_add(1);
      };
      workers.run(shares, job % 2 == 0 ? +even : +odd, &ran);
      for (int s = 0; s < shares; ++s) ASSERT_EQ(ran.counts[s].load(), 1) << "job " << job << " share " << s;
      ran.job = -1;  // a late share of this job would count as wrong
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  for (int job = 0; job < kJobs; ++job)
    for (int s = 0; s < 1 + job * 7 % 40; ++s) ASSERT_EQ(counts[static_cast<size_t>(job)][s].load(), 1) << job;
}

}  // namespace
