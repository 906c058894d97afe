/*
 * Gives shortcut tests a window with the stored option reset, and the text expected for the
 * default bindings. store and stored use the same option key through the window's bind, so a test
 * can plant raw text and compare what the code under test saved.
 */
#pragma once
// A window whose core holds no stored shortcuts when a test starts, for the shortcuts' tests.

#include "input/shortcuts/shortcut_config.h"
#include "testing/dialog_fixture.h"
#include "testing/flows.h"

#include <gtest/gtest.h>

#include <string>

namespace zr::testing {

// The default bindings as the store writes them.
inline constexpr const char* kDefaultBindingsText =
    R"([{"action":"send_ctrl_alt_del","mods":["primary","alt","shift"],"key":"delete"},)"
    R"({"action":"toggle_fullscreen","mods":["primary","alt","shift"],"key":"enter"},)"
    R"({"action":"switch_display_next","mods":["primary","alt","shift"],"key":"arrow_right"},)"
    R"({"action":"switch_display_prev","mods":["primary","alt","shift"],"key":"arrow_left"},)"
    R"({"action":"screenshot","mods":["primary","alt","shift"],"key":"p"},)"
    R"({"action":"toggle_show_remote_cursor","mods":["primary","alt","shift"],"key":"m"},)"
    R"({"action":"toggle_mute","mods":["primary","alt","shift"],"key":"s"},)"
    R"({"action":"toggle_block_input","mods":["primary","alt","shift"],"key":"i"},)"
    R"({"action":"toggle_chat","mods":["primary","alt","shift"],"key":"c"}])";

class StoredShortcuts : public ::testing::Test {
protected:
  // gtest builds a new fixture object for each test, so tests do not share a window.
  DialogWindow w;
  void SetUp() override { store(""); }
  // Waits for the write to finish, so that a read straight after it sees the new text.
  void store(const std::string& text) { testing::await(w.bind().mainSetLocalOption(kKeyboardShortcutsOption, text)); }
  std::string stored() { return w.bind().mainGetLocalOption(kKeyboardShortcutsOption); }
};

}  // namespace zr::testing
