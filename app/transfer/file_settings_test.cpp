// The technician's folder settings turned into paths.
#include "transfer/file_settings.h"

#include "testing/flows.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zr {
namespace {

TEST(FileSettings, InitialFoldersInBothStyles) {
  const std::string home = "C:\\Users\\user";
  EXPECT_EQ(zantorRemoteInitialFolder(home, "", true), "C:\\Users\\user\\Downloads");
  EXPECT_EQ(zantorRemoteInitialFolder(home, "Documents\\Work", true), "C:\\Users\\user\\Documents\\Work");
  EXPECT_EQ(zantorRemoteInitialFolder(home, "D:\\Transfers", true), "D:\\Transfers");
  EXPECT_EQ(zantorRemoteInitialFolder(home, "  Desktop  ", true), "C:\\Users\\user\\Desktop");
  EXPECT_EQ(zantorRemoteInitialFolder("/home/bob", "Documents/../Desktop", false), "/home/bob/Desktop");
  EXPECT_EQ(zantorRemoteRemoteFolder("documents"), "Downloads");
  EXPECT_EQ(zantorRemoteRemoteFolder("Pictures"), "Downloads");
  EXPECT_EQ(zantorRemoteRemoteFolder(" Desktop "), "Desktop");
}

class Downloads : public ::testing::Test, public testing::CoreScope {};

TEST_F(Downloads, FallsBackToTheProfileFolder) {
  const char* old = std::getenv("USERPROFILE");
  std::string saved = old ? old : "";
  unsetenv("USERPROFILE");
  EXPECT_EQ(testing::runFlow(*scope, zantorRemoteLocalDownloads(*scope)), "Downloads");
  setenv("USERPROFILE", "C:\\Users\\ann", 1);
  EXPECT_EQ(testing::runFlow(*scope, zantorRemoteLocalDownloads(*scope)), "C:\\Users\\ann\\Downloads");
  scope->locator().put(std::make_shared<DownloadsFolder>(DownloadsFolder{[] { return std::optional<std::string>("E:\\Dl"); }}));
  EXPECT_EQ(testing::runFlow(*scope, zantorRemoteLocalDownloads(*scope)), "E:\\Dl");
  if (old)
    setenv("USERPROFILE", saved.c_str(), 1);
  else
    unsetenv("USERPROFILE");
}

}  // namespace
}  // namespace zr
