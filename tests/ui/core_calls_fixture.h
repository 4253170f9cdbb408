// A test that calls the stand-in core through KelvoranImpl, as the pages
// do: the core forgotten before and after, and a wait for an async call's
// answer.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "generated_bridge/kelvoran_impl.h"
#include "stand_in_core.h"

class CoreCalls : public ::testing::Test {
 public:
  template <class T>
  T await(const ui::bridge::BridgeFuture<T>& f) {
    EXPECT_TRUE(bridge_test::waitUntil([&] { return f.isDone(); }));
    return f.value();
  }
  // Sync calls answer at once.
  std::string await(std::string value) { return value; }

 protected:
  void SetUp() override {
    stand_in::core::reset();
    context.hub = &hub;
    impl = std::make_unique<ui::bridge::KelvoranImpl>(context, ui::bridge::processSymbolLookup());
  }
  void TearDown() override {
    impl.reset();
    stand_in::core::reset();
  }

  ui::bridge::PortHub hub;
  ui::bridge::BridgeEngineContext context;
  std::unique_ptr<ui::bridge::KelvoranImpl> impl;
};
