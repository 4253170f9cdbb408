// The common helpers bound to a real window engine over the stand-in core.
#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "common/engine_bindings.h"
#include "stand_in_core.h"
#include "engine.h"

namespace core = stand_in::core;

namespace {

TEST(EngineTranslate, SplitsThroughTheCoreWithTheWindowLocale) {
  core::reset();
  bridge_test::FakeHost host;
  auto engine = std::make_unique<ui::Engine>(host, QStringList{}, ui::bridge::processSymbolLookup(),
                                             [](const std::string&) {});
  ASSERT_TRUE(bridge_test::run(engine->start()));
  const auto before = core::journalOf("translate").size();
  auto tr = ui::common::engineTranslate(*engine);
  EXPECT_EQ(ui::common::translate(tr, "Failed to connect: timeout"), "Failed to connect: timeout");
  const auto calls = core::journalOf("translate");
  ASSERT_EQ(calls.size() - before, 2u);
  EXPECT_EQ(calls[before].args["name"], "Failed to connect");
  EXPECT_EQ(calls[before + 1].args["name"], "timeout");
  EXPECT_EQ(calls[before].args["locale"], engine->localeName().toStdString());
  engine.reset();
  core::reset();
}

}  // namespace
