// The one table from permission to setting, switch and connection type.
#include "loopback_permissions.h"

#include <gtest/gtest.h>

#include <map>

namespace cvx::core::loopback {
namespace {

using Json = nlohmann::ordered_json;

// The lambda keeps its own copy of the map, so it outlives the braces it was built from. A key
// that is not in the map reads as an empty string, which stands for an unset option.
OptionReader reader(std::map<std::string, std::string> options) {
  return [options](const std::string& key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
}

Json allSwitchesOn() {
  Json record;
  for (const auto& row : kPermissionRows)
    if (row.record) record[row.record] = true;
  return record;
}

// Gives the lowest connection type in the row's mask, so files yields kDesktop although file
// transfer carries it too. A row with no known type gives -1.
int carrier(const PermissionRow& row) {
  for (int type : {kDesktop, kFileTransfer, kPortForward, kViewCamera, kTerminal})
    if (row.connTypes & (1u << unsigned(type))) return type;
  return -1;
}

TEST(LoopbackPermissions, EveryRowFollowsItsSettingTheAccessModeAndItsSwitch) {
  for (const auto& row : kPermissionRows) {
    SCOPED_TRACE(row.option);
    const int type = carrier(row);
    // Stops the test here, because with -1 every permission below would be refused for the wrong
    // reason.
    ASSERT_GE(type, 0);
    const Json on = allSwitchesOn();
    EXPECT_TRUE(permitted(row.data, type, reader({}), on)) << "on unless switched off";
    EXPECT_FALSE(permitted(row.data, type, reader({{row.option, "N"}}), on));
    EXPECT_TRUE(permitted(row.data, type, reader({{row.option, "Y"}}), on));
    EXPECT_FALSE(permitted(row.data, type, reader({{"access-mode", "view"}}), on)) << "screen share gives nothing";
    // "full" is decided before the row's option is read, so "N" has no effect here, whereas under
    // "custom" in the next check it refuses.
    EXPECT_TRUE(permitted(row.data, type, reader({{"access-mode", "full"}, {row.option, "N"}}), on));
    EXPECT_FALSE(permitted(row.data, type, reader({{"access-mode", "custom"}, {row.option, "N"}}), on));
    if (row.record) {
      Json off = on;
      off[row.record] = false;
      EXPECT_FALSE(permitted(row.data, type, reader({}), off)) << "the connection manager's switch";
      // The text "true" must not pass for the boolean; only a real JSON true turns a switch on.
      off[row.record] = "true";
      EXPECT_FALSE(permitted(row.data, type, reader({}), off)) << "a switch that is no boolean";
    }
  }
}

TEST(LoopbackPermissions, TheConnectionTypeLimitsWhatItCarries) {
  struct Case {
    Data data;
    int type;
    bool carried;
  };
  // The last two rows use types outside 0 to 31, which must be refused before the mask is shifted.
  const Case cases[] = {
      {Data::input, kDesktop, true},
      {Data::input, kFileTransfer, false},
      {Data::input, kTerminal, false},
      {Data::input, kViewCamera, false},
      {Data::files, kDesktop, true},
      {Data::files, kFileTransfer, true},
      {Data::files, kTerminal, false},
      {Data::terminal, kTerminal, true},
      {Data::terminal, kFileTransfer, false},
      {Data::terminal, kDesktop, false},
      {Data::tunnel, kPortForward, true},
      {Data::tunnel, kDesktop, false},
      {Data::camera, kViewCamera, true},
      {Data::camera, kDesktop, false},
      {Data::clipboard, kFileTransfer, false},
      {Data::restart, kPortForward, false},
      {Data::input, -1, false},
      {Data::input, 99, false},
  };
  // With full access and all switches on, the connection type is the only thing left that can
  // refuse.
  for (const auto& c : cases)
    EXPECT_EQ(permitted(c.data, c.type, reader({{"access-mode", "full"}}), allSwitchesOn()), c.carried)
        << int(c.data) << " over " << c.type;
}

TEST(LoopbackPermissions, TheWhitelistLetsInItsAddressesAndRanges) {
  struct Case {
    const char* list;
    const char* address;
    bool in;
  };
  const Case cases[] = {
      {"", "127.0.0.1", true},
      {",", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"10.0.0.1", "127.0.0.1", false},
      {"10.0.0.1,127.0.0.1", "127.0.0.1", true},
      {"10.0.0.1; 127.0.0.2\n127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.0.0.0/8", "128.0.0.1", false},
      {"0.0.0.0/0", "192.168.1.7", true},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"127.0.0.1/x", "127.0.0.1", false},
      {"127.0.0.1", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(whitelisted(c.list, c.address), c.in) << c.list << " / " << c.address;
}

}  // namespace
}  // namespace cvx::core::loopback
