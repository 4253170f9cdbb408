// The toolbar's Display menu against the stand-in core: the shortcut
// registration of its radio and check items.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "bridge_test_support.h"
#include "common/shared_state.h"
#include "common/widgets/toolbar.h"
#include "desktop/widgets/toolbar_display_menu.h"
#include "engine.h"
#include "models/model.h"
#include "models/shortcut_model.h"
#include "stand_in_core.h"

namespace core = stand_in::core;

namespace {

class DisplayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    core::reset();
    core::scriptPeer([](const std::string&, const std::vector<int32_t>&) { return std::vector<core::Msg>{}; });
    engine = std::make_unique<ui::Engine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                          [this](const std::string& line) { logs.push_back(line); });
    auto owned = std::make_unique<ui::VirtualScheduler>();
    clock = owned.get();
    engine->setScheduler(std::move(owned));
    ASSERT_TRUE(bridge_test::run(engine->start()));
    ffi = ui::FFI::create(*engine);
    ui::common::initSharedStates(engine->registry(), "123");
    ui::FfiStartArgs args;
    args.id = "123";
    ffi->start(std::move(args));
    settle();
  }
  void TearDown() override {
    core::flush();
    QTest::qWait(20);
    bridge_test::run(ffi->close());
    ffi.reset();
    engine.reset();
    core::reset();
  }
  void settle() {
    for (int i = 0; i < 6; ++i) {
      core::flush();
      QTest::qWait(5);
      clock->advance(0);
    }
  }
  void trigger(const char* key) {
    bridge_test::run(ffi->shortcutModel->onTriggered(key));
    settle();
  }
  bool bound(const char* key) const { return ffi->shortcutModel->hasAction(key); }

  bridge_test::FakeHost host;
  std::unique_ptr<ui::Engine> engine;
  ui::VirtualScheduler* clock = nullptr;
  std::shared_ptr<ui::FFI> ffi;
  std::vector<std::string> logs;
};

// ---- shortcut registration ----

TEST_F(DisplayMenu, RadioItemsBindTheirValueAndUnboundKeysGo) {
  std::vector<QString> chosen;
  auto choose = [&chosen](std::optional<QString> v) { chosen.push_back(v.value_or("none")); };
  ffi->shortcutModel->setAction("codec_vp8", [] {});  // an earlier build's: VP8 is gone now
  const std::vector<QString> all = {"codec_auto", "codec_vp8", "codec_vp9", "codec_h264"};
  const std::vector<ui::TRadioMenu<QString>> items = {
      {.child = "Auto", .value = "auto", .groupValue = "vp9", .onChanged = choose, .actionId = QString("codec_auto")},
      {.child = "VP9", .value = "vp9", .groupValue = "vp9", .onChanged = choose, .actionId = QString("codec_vp9")},
      {.child = "H264", .value = "h264", .groupValue = "vp9", .onChanged = nullptr,
       .actionId = QString("codec_h264")},
      {.child = "Keyless", .value = "x", .groupValue = "vp9", .onChanged = choose},
  };
  ffi->shortcutModel->setAction("codec_h264", [] {});
  const auto back = ui::registerRadioMenuShortcuts(*ffi, items, all);
  ASSERT_EQ(back.size(), items.size());
  EXPECT_TRUE(bound("codec_auto"));
  EXPECT_TRUE(bound("codec_vp9"));
  EXPECT_FALSE(bound("codec_vp8"));
  EXPECT_FALSE(bound("codec_h264"));  // no handler: no shortcut
  // A radio shortcut selects its own value, however often it is pressed.
  trigger("codec_vp9");
  trigger("codec_vp9");
  trigger("codec_auto");
  EXPECT_EQ(chosen, (std::vector<QString>{"vp9", "vp9", "auto"}));
}

TEST_F(DisplayMenu, CheckItemsFlipTheValueTheyWereBuiltWith) {
  std::vector<bool> changes;
  auto change = [&changes](std::optional<bool> v) { changes.push_back(v.value_or(false)); };
  const std::vector<QString> all = {"toggle_mute", "toggle_true_color", "toggle_quality_monitor"};
  ffi->shortcutModel->setAction("toggle_quality_monitor", [] {});
  const std::vector<ui::TToggleMenu> items = {
      {.child = "Mute", .value = false, .onChanged = change, .actionId = QString("toggle_mute")},
      {.child = "True color", .value = true, .onChanged = change, .actionId = QString("toggle_true_color")},
  };
  ui::registerToggleMenuShortcuts(*ffi, items, all);
  EXPECT_FALSE(bound("toggle_quality_monitor"));
  trigger("toggle_mute");
  trigger("toggle_true_color");
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  // A closed session keeps no shortcut.
  ffi->closed = true;
  ffi->shortcutModel->clear();
  ui::registerToggleMenuShortcuts(*ffi, items, all);
  EXPECT_EQ(ffi->shortcutModel->size(), 0u);
  ffi->closed = false;
}

}  // namespace
