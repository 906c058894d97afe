// The stand-in serves exactly the operations of the catalogue (it refuses to load otherwise).
#include "testing/core_control.h"
#include "testing/core_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cvx::core {
namespace {

using ::testing::IsEmpty;

TEST(Catalogue, TheLoadedStandInServesEveryOperationInItsManner) {
  zr::testing::CoreLibrary library;
  EXPECT_THAT(zr::testing::coreControl(library, "catalogue_faults"), IsEmpty());
}

}  // namespace
}  // namespace cvx::core
