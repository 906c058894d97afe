#include "options/options.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(BooleanOptions, ReadingFollowsTheKeysRule) {
  struct Case {
    const char* key;
    const char* value;
    bool expected;
  } cases[] = {
      {"enable-file-transfer", "", true},   {"enable-file-transfer", "N", false}, {"enable-file-transfer", "n", true},
      {"allow-auto-disconnect", "", false}, {"allow-auto-disconnect", "Y", true}, {"allow-auto-disconnect", "y", false},
      {"stop-service", "", false},          {"stop-service", "Y", true},          {"direct-server", "N", false},
      {"force-always-relay", "", false},    {"view-only", "", true},              {"view-only", "no", true},
      {"view-only", "N", false},
  };
  for (const auto& c : cases) EXPECT_EQ(option2bool(c.key, c.value), c.expected) << c.key << "=" << c.value;
}

TEST(BooleanOptions, WritingDependsOnTheClientAndReadsBack) {
  struct Case {
    const char* key;
    bool value;
    const char* standard;
    const char* custom;
  } cases[] = {
      {"enable-audio", true, "", "Y"},          {"enable-audio", false, "N", "N"},
      {"enable-webrtc", true, "Y", "Y"},        {"enable-udp-punch", false, "N", "N"},
      {"enable-ipv6-punch", true, "Y", "Y"},    {"allow-auto-disconnect", true, "Y", "Y"},
      {"allow-auto-disconnect", false, "", "N"}, {"stop-service", false, "", "N"},
      {"direct-server", true, "Y", "Y"},        {"view-only", true, "Y", "Y"},
      {"view-only", false, "N", "N"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bool2option(c.key, c.value, false), c.standard) << c.key;
    EXPECT_EQ(bool2option(c.key, c.value, true), c.custom) << c.key;
    EXPECT_EQ(option2bool(c.key, bool2option(c.key, c.value, false)), c.value) << c.key;
    EXPECT_EQ(option2bool(c.key, bool2option(c.key, c.value, true)), c.value) << c.key;
  }
}

TEST(Locales, FortyThreeInTheirOrderWithTheOwnCodes) {
  EXPECT_EQ(std::size(kSupportedLocales), 43u);
  EXPECT_EQ(kSupportedLocales[0], "en_US");
  EXPECT_EQ(kSupportedLocales[19], "kz");
  EXPECT_EQ(kSupportedLocales[27], "vn");
  EXPECT_EQ(kSupportedLocales[42], "hr");
}

}  // namespace
}  // namespace zr
