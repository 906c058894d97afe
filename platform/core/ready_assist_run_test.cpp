/*
 * Writes host.json files into a temporary run folder and checks what readyAssistRun makes of them.
 * One test follows a usable file through to its route key, the other goes through files with one
 * defect each.
 */
#include "ready_assist_run.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace cvx::core {
namespace {

// The folder reaches the code through the process environment, so each test sets the variable
// before it runs and clears it afterwards.
class ReadyAssistRunFolder : public ::testing::Test {
protected:
  void SetUp() override { ::setenv("ZANTORREMOTE_READYASSIST_DIR", dir.path().toStdString().c_str(), 1); }
  void TearDown() override { ::unsetenv("ZANTORREMOTE_READYASSIST_DIR"); }
  void write(const std::string& text) { std::ofstream(dir.path().toStdString() + "/host.json") << text; }
  QTemporaryDir dir;
};

// 44 characters, the only length readyAssistRun accepts for a server key.
const std::string kKey = std::string(43, 'K') + "=";

TEST_F(ReadyAssistRunFolder, AUsableHostFileGivesTheTargetAndARouteKeyThatIsNotTheToken) {
  write(R"({"hostToken":"zrhost1_secret","serverKey":")" + kKey + R"(","target":"1234567890123456"})");
  const auto run = readyAssistRun();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->target, "1234567890123456");
  EXPECT_EQ(run->routeKey.substr(0, kKey.size() + 6), kKey + "~zrr1_");
  // Six characters for "~zrr1_" and 43 for the unpadded Base64 of a 32-byte MAC.
  EXPECT_EQ(run->routeKey.size(), kKey.size() + 6 + 43);
  EXPECT_EQ(run->routeKey.find("secret"), std::string::npos);
  // Another token or target gives another key.
  EXPECT_NE(readyAssistRouteKey(kKey, "zrhost1_other", run->target), run->routeKey);
  EXPECT_NE(readyAssistRouteKey(kKey, "zrhost1_secret", "1234567890123457"), run->routeKey);
}

TEST_F(ReadyAssistRunFolder, AnUnusableHostFileGivesNoRun) {
  for (const std::string& text : std::vector<std::string>{
           std::string("not json"),
           R"({"hostToken":"t","serverKey":")" + kKey + R"(","target":"12345"})",
           std::string(R"({"hostToken":"t","serverKey":"short","target":"1234567890123456"})"),
           R"({"hostToken":"","serverKey":")" + kKey + R"(","target":"1234567890123456"})",
           R"({"hostToken":"t","serverKey":")" + kKey + R"(","target":"12345678901234x6"})",
       }) {
    // Opening the stream truncates the file, so nothing of the previous text remains.
    write(text);
    EXPECT_FALSE(readyAssistRun()) << text;
  }
  ::unsetenv("ZANTORREMOTE_READYASSIST_DIR");
  // The folder still exists here; without the variable it must not be found.
  EXPECT_FALSE(readyAssistRun());
}

}  // namespace
}  // namespace cvx::core
