#pragma once
// A window whose core holds no stored shortcuts when a test starts, for the shortcuts' tests.

#include "input/shortcuts/shortcut_config.h"
#include "testing/dialog_fixture.h"
#include "testing/flows.h"

#include <gtest/gtest.h>

#include <string>

namespace zr::testing {

class StoredShortcuts : public ::testing::Test {
protected:
  DialogWindow w;
  void SetUp() override { store(""); }
  void store(const std::string& text) { testing::await(w.bind().mainSetLocalOption(kKeyboardShortcutsOption, text)); }
  std::string stored() { return w.bind().mainGetLocalOption(kKeyboardShortcutsOption); }
};

}  // namespace zr::testing
