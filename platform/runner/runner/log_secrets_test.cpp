// The product's main process end to end on the core stand-in, every log category on: a deep link
// with a password opens a session window that connects, and no output of the process carries the
// password; a later start hands its link to the running one.
#include "test_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace {

using cvx::testing::TestProcess;

std::string randomWord() {
  std::random_device rd;
  return "pw" + std::to_string(rd()) + "x" + std::to_string(rd());
}

TEST(MainProcess, ALinkWithAPasswordConnectsAndNoOutputCarriesThePassword) {
  const auto home = std::filesystem::temp_directory_path() / ("zr-log-secrets-" + randomWord());
  std::filesystem::create_directories(home / "config");
  // The peer of the stand-in that asks for this password; the link brings it.
  const std::string password = "open-sesame";
  const std::string marker = randomWord();
  TestProcess runner({ZR_TEST_RUNNER, "zantorremote://connect/444444444?password=" + password + "&tag=" + marker},
                     {"QT_QPA_PLATFORM=offscreen", "QT_LOGGING_RULES=*=true", "HOME=" + home.string(),
                      "ZANTORREMOTE_CONFIG_DIR=" + (home / "config").string()});
  // The peer's permissions come only once the password got the session through its gate.
  const bool connected = runner.waitFor("updatePermission:", std::chrono::seconds(60));
  const std::string output = runner.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  ASSERT_TRUE(connected) << output.substr(0, 20000);
  EXPECT_NE(output.find("zr.links"), std::string::npos) << "every category logs";
  EXPECT_EQ(output.find(password), std::string::npos);
  EXPECT_EQ(output.find(marker), std::string::npos) << "the link itself is not logged";
}

TEST(MainProcess, ALaterStartHandsItsLinkOverWithoutAnyWindowSystem) {
  const auto home = std::filesystem::temp_directory_path() / ("zr-hand-off-" + randomWord());
  const auto runtime = home / "runtime";
  std::filesystem::create_directories(home / "config");
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::vector<std::string> env{"HOME=" + home.string(), "ZANTORREMOTE_CONFIG_DIR=" + (home / "config").string(),
                                     "XDG_RUNTIME_DIR=" + runtime.string(), "QT_LOGGING_RULES=*=true"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.end(), env.begin(), env.end());
    return more;
  };
  TestProcess main({ZR_TEST_RUNNER}, with({"QT_QPA_PLATFORM=offscreen"}));
  // The runner claims the links before it starts the module, whose first line says so.
  ASSERT_TRUE(main.waitFor("zr.startup", std::chrono::seconds(60))) << main.stop().substr(0, 20000);
  // No display to connect to: a start that built a GUI first would fail before it handed anything over.
  TestProcess later({ZR_TEST_RUNNER, "zantorremote://111111111"}, with({"QT_QPA_PLATFORM=xcb", "DISPLAY=:none"}));
  const int status = later.waitExit();
  const std::string laterOutput = later.stop();
  EXPECT_EQ(status, 0) << laterOutput.substr(0, 20000);
  // The running one opens the link's session.
  const bool connected = main.waitFor("updatePermission:", std::chrono::seconds(60));
  const std::string output = main.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  EXPECT_TRUE(connected) << output.substr(0, 20000);
}

}  // namespace
