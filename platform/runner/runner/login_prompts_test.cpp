// The main process as a user starts it, on an X display of its own: a link to a simulated
// peer that asks for a password (and to one that asks for a code after it) shows the
// prompts; a wrong answer is asked again, the right one connects. A peer sends no frame
// before its login, and the log holds only what was asked for.
#include "test_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cvx::testing::TestProcess;
using namespace std::chrono_literals;

constexpr auto kLimit = 60s;

class LoginPrompts : public cvx::testing::ProductOnDisplay {
protected:
  LoginPrompts() : ProductOnDisplay("zr-login-") {}

  // The product started with a link, as `scripts/run LINK` starts it; the session's lines
  // and the frame path's are on, each with its category in front.
  void start(const std::string& link) {
    runner = std::make_unique<TestProcess>(
        std::vector<std::string>{ZR_TEST_RUNNER, link},
        std::vector<std::string>{"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb",
                                 "QT_LOGGING_RULES=zr.session.debug=true;zr.session.render.debug=true",
                                 "QT_MESSAGE_PATTERN=%{category}|%{message}", "HOME=" + home.string(),
                                 "ZANTORREMOTE_CONFIG_DIR=" + (home / "config").string()});
  }
  bool saw(const std::string& line, int times = 1) { return runner->waitFor(line, kLimit, times); }

  // Types into the session window, whose prompt holds the keyboard focus, and presses Enter
  // (with no text: only Enter).
  void answer(const std::string& text) {
    // The session window may be mapped after its first message box arrived. A search fails at
    // once when a window it reads goes meanwhile (a tooltip, a popup): it is asked again.
    std::string window, last;
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (last.empty() && std::chrono::steady_clock::now() < until) {
      std::istringstream windows(display.xdotool({"search", "--sync", "--onlyvisible", "--name", "Remote Desktop"}));
      while (windows >> window) last = window;
    }
    ASSERT_FALSE(last.empty()) << display.xdotool({"search", "--onlyvisible", "--name", "."});
    display.xdotool({"windowfocus", last});
    if (!text.empty()) display.xdotool({"type", "--delay", "20", text});
    display.xdotool({"key", "Return"});
  }
  std::string output() { return runner->output().substr(0, 20000); }
};

// Every zr line of the output is of the categories turned on: the others are off by default.
void expectOnlyTheAskedCategories(const std::string& output) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("zr.", 0) == 0) {
      EXPECT_TRUE(line.rfind("zr.session|", 0) == 0 || line.rfind("zr.session.render|", 0) == 0) << line;
    }
}

TEST_F(LoginPrompts, APasswordPeerAsksAgainAfterAWrongPasswordAndConnectsWithTheRightOne) {
  start("zantorremote://444444444");
  ASSERT_TRUE(saw("zr.session|msgbox input-password")) << output();
  answer("not-the-one");
  ASSERT_TRUE(saw("zr.session|msgbox re-input-password")) << output();
  // Enter is the wrong-password box's Retry: the password prompt again.
  answer("");
  answer("open-sesame");
  ASSERT_TRUE(saw("zr.session|updatePermission:")) << output();
  // The first frame is taken, once the peer's displays are known.
  ASSERT_TRUE(saw("zr.session|msgbox success")) << output();
  const std::string out = runner->stop();
  EXPECT_LE(runner->count("refused"), 1) << out.substr(0, 20000);
  EXPECT_EQ(out.find("open-sesame"), std::string::npos);
  EXPECT_EQ(out.find("not-the-one"), std::string::npos);
  expectOnlyTheAskedCategories(out);
}

TEST_F(LoginPrompts, ATwoFactorPeerAsksForItsCodeAfterThePasswordAndAgainAfterAWrongOne) {
  start("zantorremote://555555555");
  ASSERT_TRUE(saw("zr.session|msgbox input-password")) << output();
  answer("open-sesame");
  ASSERT_TRUE(saw("zr.session|msgbox input-2fa")) << output();
  answer("135791");
  ASSERT_TRUE(saw("zr.session|msgbox input-2fa", 2)) << output();
  answer("246810");
  ASSERT_TRUE(saw("zr.session|updatePermission:")) << output();
  const std::string out = runner->stop();
  EXPECT_LE(runner->count("refused"), 1) << out.substr(0, 20000);
  EXPECT_EQ(out.find("246810"), std::string::npos);
}

TEST_F(LoginPrompts, AnIdThatNoPeerHasIsAnErrorBoxAndNoFrames) {
  start("zantorremote://222");
  ASSERT_TRUE(saw("zr.session|msgbox connecting")) << output();
  ASSERT_TRUE(saw("zr.session|msgbox error")) << output();
  const std::string out = runner->stop();
  EXPECT_EQ(runner->count("refused"), 0) << out.substr(0, 20000);
  EXPECT_EQ(runner->count("updatePermission:"), 0);
}

}  // namespace
