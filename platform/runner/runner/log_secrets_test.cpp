// The product's main process end to end on the core stand-in, every log category on: a deep link
// with a password opens a session window that connects, and no output of the process carries the
// password.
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

}  // namespace
