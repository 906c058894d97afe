// The connection manager's own process ends by itself once it has nothing to show, even
// when its window was hidden before it closed.
#include "test_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

using cvx::testing::TestProcess;

TEST(CmProcess, WithoutAnyConnectionItHidesClosesAndEnds) {
  std::random_device rd;
  const auto home = std::filesystem::temp_directory_path() / ("zr-cm-alone-" + std::to_string(rd()));
  std::filesystem::create_directories(home / "config");
  TestProcess cm({ZR_TEST_RUNNER, "--cm"}, {"QT_QPA_PLATFORM=offscreen", "HOME=" + home.string(),
                                            "ZANTORREMOTE_CONFIG_DIR=" + (home / "config").string(),
                                            "ZANTORREMOTE_RENDEZVOUS_DIR=" + (home / "rendezvous").string()});
  // Thirteen empty ticks of half a second, then the hidden window closes and the process ends.
  const int status = cm.waitExit();
  const std::string output = cm.stop();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  EXPECT_EQ(status, 0) << output.substr(0, 20000);
}

}  // namespace
