// A window's objects while the window goes.
#include "foundation/core/window_scope.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

struct Other {};

// Looks the window's registry up while it is destroyed, as session models do.
struct LooksUpWhenGone {
  WindowScope* scope;
  bool* sawOther;
  ~LooksUpWhenGone() {
    *sawOther = scope->locator().tryFind<Other>() != nullptr || scope->locator().remove<Other>();
  }
};

TEST(WindowScope, WhatGoesWithTheWindowFindsNothingInsteadOfAHalfClearedRegistry) {
  bool sawOther = true;
  auto scope = std::make_unique<WindowScope>(7);
  scope->locator().put(std::make_shared<Other>());
  scope->locator().put(std::make_shared<LooksUpWhenGone>(LooksUpWhenGone{scope.get(), &sawOther}), "a");
  scope->locator().put(std::make_shared<Other>(), "z");
  scope.reset();
  EXPECT_FALSE(sawOther);
}

}  // namespace
}  // namespace zr
