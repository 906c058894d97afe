/*
 * Checks the evdev and Windows lookups against tables of expected usages, printing the failing
 * code in decimal.
 */
#include "corvidex/key_codes.h"

#include <gtest/gtest.h>

namespace cvx::keyinput {
namespace {

// `extended` has no effect in the evdev test, which passes just the code.
struct Case {
  uint32_t code;
  bool extended;
  uint32_t usage;
};

TEST(KeyCodes, EvdevCodesGiveKeyboardUsages) {
  // The last row covers three ways to get 0: the unset entry 0, the gap at 84, and 500, which is
  // past the F13 to F24 run.
  const Case cases[] = {{30, false, 0x70004},  {44, false, 0x7001D},  {2, false, 0x7001E},   {11, false, 0x70027},
                        {42, false, 0x700E1},  {54, false, 0x700E5},  {29, false, 0x700E0},  {97, false, 0x700E4},
                        {56, false, 0x700E2},  {100, false, 0x700E6}, {125, false, 0x700E3}, {126, false, 0x700E7},
                        {58, false, 0x70039},  {69, false, 0x70053},  {70, false, 0x70047},  {105, false, 0x70050},
                        {115, false, 0x70080}, {114, false, 0x70081}, {116, false, 0x70066}, {183, false, 0x70068},
                        {0, false, 0},         {84, false, 0},        {500, false, 0}};
  for (const auto& c : cases) EXPECT_EQ(usageFromEvdev(c.code), c.usage) << c.code;
}

TEST(KeyCodes, WindowsScanCodesTellExtendedKeysApart) {
  // Rows that share a code show that the prefix counts: 0x48 is keypad 8 (0x60) without it and the
  // up arrow (0x52) with it.
  const Case cases[] = {{0x1E, false, 0x70004}, {0x1D, false, 0x700E0}, {0x1D, true, 0x700E4}, {0x38, false, 0x700E2},
                        {0x38, true, 0x700E6},  {0x1C, false, 0x70028}, {0x1C, true, 0x70058}, {0x5B, true, 0x700E3},
                        {0x5C, true, 0x700E7},  {0x48, false, 0x70060}, {0x48, true, 0x70052}, {0x53, true, 0x7004C},
                        {0x45, true, 0x70053},  {0x64, false, 0x70068}, {0x5B, false, 0},      {0x99, true, 0}};
  for (const auto& c : cases) EXPECT_EQ(usageFromWindowsScanCode(c.code, c.extended), c.usage) << c.code;
}

}  // namespace
}  // namespace cvx::keyinput
