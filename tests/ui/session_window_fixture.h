// Fixtures for the session window's widgets: a session of peer "123" on the
// stand-in core with a shown page to put widgets on (the window's timers on
// a virtual clock when asked), and the stand-in host's real session window
// holding one remote-desktop tab of "123".
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include "app_engine.h"
#include "bridge_test_support.h"
#include "common/session_page_state.h"
#include "desktop/pages/remote_image_view.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/session_tab_page.h"
#include "desktop/widgets/popup_menu.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/tabbar_widget.h"
#include "desktop/widgets/toolbar_monitor_menu.h"
#include "frames.h"
#include "host.h"
#include "main.h"
#include "models/model.h"
#include "stand_in_core.h"
#include "utils/multi_window_manager.h"

namespace session_fixture {

// Writes a grab of w as name.png into QEXA_SCREENSHOT_DIR, when it is set.
inline void saveScreenshot(QWidget* w, const QString& name) {
  const QByteArray dir = qgetenv("QEXA_SCREENSHOT_DIR");
  if (dir.isEmpty() || w == nullptr) return;
  QDir().mkpath(QString::fromLocal8Bit(dir));
  QApplication::processEvents();
  w->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(name + ".png"), "PNG");
}

// The row of an open menu whose first text reads text, or null.
inline QWidget* menuRow(ui::PopupMenu* menu, const QString& text) {
  if (menu == nullptr) return nullptr;
  for (auto* row : menu->items())
    if (auto* l = row->findChild<QLabel*>(); l && l->text() == text) return row;
  return nullptr;
}

// A started session of peer "123" on the stand-in core (whose peer answers
// nothing), and a shown 1000 x 600 page.
class StandInSession : public ::testing::Test {
 public:  // the cases' own tables reach the session too
  explicit StandInSession(bool virtualClock) : _virtualClock(virtualClock) {}

  void SetUp() override {
    stand_in::core::reset();
    stand_in::core::scriptPeer(
        [](const std::string&, const std::vector<int32_t>&) { return std::vector<stand_in::core::Msg>{}; });
    scriptCore();
    engine = std::make_unique<ui::AppEngine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    if (_virtualClock) {
      auto owned = std::make_unique<ui::VirtualScheduler>();
      clock = owned.get();
      engine->setScheduler(std::move(owned));
    }
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
    page = std::make_unique<QWidget>();
    page->resize(1000, 600);
    page->show();
  }
  void TearDown() override {
    page.reset();
    stand_in::core::flush();
    QTest::qWait(20);
    if (ffi) bridge_test::run(ffi->close());  // none when the set-up failed
    ffi.reset();
    beforeEngineGoes();
    engine.reset();
    stand_in::core::reset();
  }
  // Answers the core gives from the start (after its reset, before the engine starts).
  virtual void scriptCore() {}
  // Drops what holds on to the engine, once the session is closed.
  virtual void beforeEngineGoes() {}

  // Runs the core's replies and the zero-delay steps until nothing moves.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      stand_in::core::flush();
      QTest::qWait(5);
      if (clock) clock->advance(0);
    }
  }
  std::string sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
  void save(const QString& name) { saveScreenshot(page.get(), name); }

  bridge_test::FakeHost host;
  std::unique_ptr<ui::AppEngine> engine;
  ui::VirtualScheduler* clock = nullptr;  // set with a virtual clock
  std::shared_ptr<ui::FFI> ffi;
  std::unique_ptr<QWidget> page;
  std::vector<std::string> logs;

 private:
  bool _virtualClock;
};

// The stand-in host with its main window and, in window 1, a remote-desktop
// tab of peer "123" whose page has its toolbar.
class HostedSessionTab : public ::testing::Test {
 protected:
  void SetUp() override {
    stand_in::core::reset();
    stand_in::core::scriptSync("main_get_displays", stand_in::core::str(R"([{"x":0,"y":0,"w":1920,"h":1080}])"));
    scriptCore();
    host.createMain({});
    ASSERT_TRUE(bridge_test::run(host.start(0)));
    stand_in::core::setStoredOption(stand_in::core::Store::Local, "enable-open-new-connections-in-tabs", "");
    auto opened = engine(0)->shell().manager().newRemoteDesktop("123", std::nullopt, "", std::nullopt);
    ASSERT_TRUE(bridge_test::waitUntil([&] { return opened.isReady(); }));
    ASSERT_TRUE(bridge_test::waitUntil(
        [&] { return tabs() && tabs()->window()->isVisible() && page() && page()->toolbar(); }));
  }
  void TearDown() override { stand_in::core::reset(); }
  // Answers and options the core has before the tab opens.
  virtual void scriptCore() {}

  ui::AppEngine* engine(int64_t id) { return dynamic_cast<ui::AppEngine*>(host.engine(id)); }
  ui::SessionTabWindow* tabs() {
    auto* e = engine(1);
    return e && e->started() ? e->shell().sessionWindow() : nullptr;
  }
  ui::RemotePage* page() { return tabs() ? qobject_cast<ui::RemotePage*>(tabs()->pageAt(0)) : nullptr; }
  // The tab's context menu, opened by a right press on the tab.
  ui::PopupMenu* tabMenu() {
    QApplication::processEvents();
    QTest::mousePress(tabs()->tabView()->tabWidgets().at(0), Qt::RightButton, {}, QPoint(5, 5));
    return dynamic_cast<ui::PopupMenu*>(tabs()->tabView()->rightMenu());
  }
  static QWidget* entry(ui::PopupMenu* m, const QString& text) { return menuRow(m, text); }
  // A click on the toolbar's button of a display (-1: all of them), if it offers one.
  bool pickDisplay(int index) {
    ui::MonitorMenu* menu = nullptr;
    if (!bridge_test::waitUntil([&] {
          auto* toolbar = page() ? dynamic_cast<ui::RemoteToolbar*>(page()->toolbar()) : nullptr;
          menu = toolbar ? dynamic_cast<ui::MonitorMenu*>(toolbar->buttonWidget(ui::ToolbarButton::monitor)) : nullptr;
          return menu != nullptr;
        }))
      return false;
    std::vector<ui::IconMenuButton*> buttons;
    if (menu->rowMode()) {
      buttons = menu->buttons();
    } else {
      auto* b = menu->submenuButton();
      QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
      if (!bridge_test::waitUntil([&] { return b->openMenu() != nullptr; })) return false;
      auto found = b->openMenu()->findChildren<ui::IconMenuButton*>();
      buttons.assign(found.begin(), found.end());
      std::sort(buttons.begin(), buttons.end(), [](auto* l, auto* r) {
        const QPoint a = l->mapToGlobal(QPoint()), c = r->mapToGlobal(QPoint());
        return a.x() + a.y() < c.x() + c.y();
      });
    }
    const auto indexes = ui::monitorButtonIndexes(*page()->ffi());
    for (size_t i = 0; i < indexes.size() && i < buttons.size(); ++i)
      if (indexes[i] == index) {
        QTest::mouseClick(buttons[i], Qt::LeftButton, {}, buttons[i]->rect().center());
        return true;
      }
    return false;
  }
  void save(const QString& name) { saveScreenshot(tabs()->window(), name); }

  stand_in::Host host{stand_in::AppLibrary{&qexa_app_create_engine, &qexa_app_destroy_engine}};
};

// The session tab of a larger window (1280 x 800) whose peer may stream
// (its pattern stops with the test), with the page's session, its toolbar
// and the image as painted at hand.
class HostedSessionView : public HostedSessionTab {
 protected:
  void SetUp() override {
    HostedSessionTab::SetUp();
    if (HasFatalFailure()) return;
    tabs()->window()->resize(1280, 800);
  }
  void TearDown() override {
    stand_in::core::stopPacedPattern();
    HostedSessionTab::TearDown();
  }
  std::shared_ptr<ui::FFI> ffi() { return page()->ffi(); }
  std::string sid() { return ffi()->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
  ui::RemoteToolbar* toolbar() { return dynamic_cast<ui::RemoteToolbar*>(page()->toolbar()); }
  // The image as the view paints it now.
  QImage painted() {
    QApplication::processEvents();
    return page()->imageView()->surface()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
};

}  // namespace session_fixture
