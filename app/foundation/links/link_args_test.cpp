/*
 * Checks the path from link text to flags and from flags to a request with tables of input and
 * expected result. The first part goes through parseLinkUri and urlLinkToCmdArgs together, the
 * second looks at parsing alone, and the third feeds flag lists to readCmdArgs. No window, core or
 * event loop is involved, so a row can be added without any setup.
 */
#include "foundation/core/redact.h"
#include "foundation/links/link_args.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

using Args = std::vector<std::string>;

// An empty result can mean that the text did not parse or that the link asks for nothing. Where
// the difference matters, a test calls parseLinkUri itself.
std::optional<Args> linkArgs(const std::string& link) {
  auto uri = parseLinkUri(link);
  if (!uri) return std::nullopt;
  return urlLinkToCmdArgs(*uri);
}

TEST(LinkToFlags, EveryFormGivesItsFlags) {
  // Not the same as Args{}: this one means the link is refused, while the empty list brings the
  // main window to the front.
  const std::optional<Args> none;
  struct Case {
    const char* link;
    std::optional<Args> flags;
  } cases[] = {
      // The main window to the front.
      {"corvidex://", Args{}},
      {"corvidex:", Args{}},
      {"corvidex:///", Args{}},
      {"corvidex:////", Args{}},
      {"corvidex://?password=x", Args{}},
      {"corvidex://connection/new/123456789", Args{"--connect", "123456789"}},
      {"corvidex://connection/new/", none},
      {"corvidex://config/abc", none},
      {"corvidex://password/abc", none},
      {"corvidex://connect/123456789", Args{"--connect", "123456789"}},
      {"corvidex://play/123", Args{"--play", "123"}},
      {"corvidex://file-transfer/123", Args{"--file-transfer", "123"}},
      {"corvidex://view-camera/123", Args{"--view-camera", "123"}},
      {"corvidex://port-forward/123", Args{"--port-forward", "123"}},
      {"corvidex://rdp/123", Args{"--rdp", "123"}},
      {"corvidex://terminal/123", Args{"--terminal", "123"}},
      {"corvidex://terminal-admin/123", Args{"--terminal-admin", "123"}},
      {"corvidex://Connect/123", Args{"--connect", "123"}},
      {"corvidex://rdp", none},
      {"corvidex://rdp/", none},
      {"corvidex://connect/", none},
      // A 9-digit id stays a text id, not an address.
      {"corvidex://123456789", Args{"--connect", "123456789"}},
      {"corvidex://123456789/", Args{"--connect", "123456789"}},
      {"corvidex://123456789/r", Args{"--connect", "123456789/r"}},
      {"corvidex://123456789/r@relay.example.com:21216", Args{"--connect", "123456789/r@relay.example.com:21216"}},
      {"corvidex://Abc", Args{"--connect", "Abc"}},
      {"corvidex://abc/other", none},
      {"corvidex://ab", none},
      {"corvidex://ab/r@x", none},
      // Query names in any case; values decoded.
      {"corvidex://connect/123?PASSWORD=p%2B1+2&RELAY", Args{"--connect", "123", "--password", "p+1 2", "--relay"}},
      {"corvidex://connect/123?relay=0", Args{"--connect", "123", "--relay"}},
      {"corvidex://connect/123?relay=", Args{"--connect", "123", "--relay"}},
      {"corvidex://connect/123?password=", Args{"--connect", "123", "--password", ""}},
      {"corvidex://connect/123?Switch_UUID=u-1&password=a&password=b",
       Args{"--connect", "123", "--password", "b", "--switch_uuid", "u-1"}},
      {"corvidex://connect/123?password=50%&x=%zz", Args{"--connect", "123", "--password", "50%"}},
      {"corvidex://connect/123?password=%C3%A9t%C3%A9", Args{"--connect", "123", "--password", "\xc3\xa9t\xc3\xa9"}},
      {"corvidex://connect/123?=v&password", Args{"--connect", "123", "--password", ""}},
      {"corvidex://connect/123#password=x", Args{"--connect", "123"}},
      {"corvidex://rdp?password=x", none},
      // The technician scheme's launch addresses.
      {"zantorremote://123456789/r@relay.example.com:21216?key=Rk%2B1&password=otp%3D9",
       Args{"--connect", "123456789/r@relay.example.com:21216?key=Rk+1", "--password", "otp=9"}},
      {"zantorremote://file-transfer/123456789/r@relay.example.com:21216?key=k1",
       Args{"--file-transfer", "123456789/r@relay.example.com:21216?key=k1"}},
      {"zantorremote://connection/new/123456789?key=k", Args{"--connect", "123456789?key=k"}},
  };
  // The link is printed on failure, since every row shares this one line.
  for (const auto& c : cases) EXPECT_EQ(linkArgs(c.link), c.flags) << c.link;
}

TEST(LinkToFlags, WhatIsNoLinkDoesNotParse) {
  // In turn: a scheme that starts with a digit, an empty scheme, a port of letters, an unclosed
  // bracket, a second colon after the host, and a blank in the scheme.
  for (const char* text : {"1corvidex://connect/1", ":x", "corvidex://connect:abc/1", "corvidex://[::1/x",
                           "corvidex://a:1:2/", "co rvidex://x"})
    EXPECT_EQ(parseLinkUri(text), std::nullopt) << text;
  // These parse although some lead to no connection. A numeric port, a bracketed host with a port
  // and a user part are all accepted, and text without a colon, even empty text, is simply a path.
  for (const char* text : {"corvidex://connect:21216/1", "corvidex://[::1]:5/x", "corvidex://u:p@host/", "plain text",
                           "", "corvidex:connect/1"})
    EXPECT_NE(parseLinkUri(text), std::nullopt) << text;
  // Without "//" nothing is an authority.
  EXPECT_EQ(linkArgs("corvidex:connect/1"), std::nullopt);
  // Every part is present in this link, so a part lost or misplaced in splitting or joining would
  // show.
  EXPECT_EQ(parseLinkUri("corvidex://123456789/r@x:1?key=k#f")->toString(), "corvidex://123456789/r@x:1?key=k#f");
}

TEST(FlagList, ReadsIntoOneRequest) {
  // An empty `type` means that no request is expected, and the other fields of such a row are not
  // looked at.
  struct Case {
    Args args;
    std::optional<UriLinkType> type;
    std::string id;
    std::optional<std::string> password;
    std::optional<std::string> switchUuid;
    std::optional<bool> relay;
    bool admin;
  } cases[] = {
      {{"--password", "pw", "--connect", "1"}, UriLinkType::remoteDesktop, "1", "pw", {}, {}, false},
      {{"--connect", "1", "--file-transfer", "2"}, UriLinkType::fileTransfer, "2", {}, {}, {}, false},
      {{"--play", "1", "--relay", "--switch_uuid", "s", "--switch_uuid", "t"},
       UriLinkType::remoteDesktop,
       "1",
       {},
       "t",
       true,
       false},
      {{"--view-camera", "1", "--password", "a", "--password", "b"}, UriLinkType::viewCamera, "1", "b", {}, {}, false},
      {{"--port-forward", "1"}, UriLinkType::portForward, "1", {}, {}, {}, false},
      {{"--rdp", "1"}, UriLinkType::rdp, "1", {}, {}, {}, false},
      {{"--terminal", "1"}, UriLinkType::terminal, "1", {}, {}, {}, false},
      {{"--terminal-admin", "1"}, UriLinkType::terminal, "1", {}, {}, {}, true},
      // A later kind flag takes the administrator request away with it.
      {{"--terminal-admin", "1", "--terminal", "1"}, UriLinkType::terminal, "1", {}, {}, {}, false},
      {{"--terminal", "1", "--terminal-admin", "2"}, UriLinkType::terminal, "2", {}, {}, {}, true},
      {{"x", "--connect", "1", "y"}, UriLinkType::remoteDesktop, "1", {}, {}, {}, false},
      // A value flag standing last is ignored.
      {{"--connect", "1", "--password"}, UriLinkType::remoteDesktop, "1", {}, {}, {}, false},
      {{"--connect", "1", "--file-transfer"}, UriLinkType::remoteDesktop, "1", {}, {}, {}, false},
      {{"--connect", "1", "--terminal-admin"}, UriLinkType::remoteDesktop, "1", {}, {}, {}, false},
      // A value is taken whatever it looks like.
      {{"--password", "--connect", "1"}, std::nullopt, "", {}, {}, {}, false},
      {{"--relay"}, std::nullopt, "", {}, {}, {}, false},
      {{"--connect"}, std::nullopt, "", {}, {}, {}, false},
      {{"--connect", ""}, std::nullopt, "", {}, {}, {}, false},
      {{}, std::nullopt, "", {}, {}, {}, false},
  };
  for (const auto& c : cases) {
    const auto r = readCmdArgs(c.args);
    // The lists hold passwords, so the failure label goes through redactArgs instead of printing
    // them raw.
    const std::string label = redactArgs(c.args);
    // An ASSERT, because the lines below read both the request and the expected type, which must
    // either both be there or both be missing.
    ASSERT_EQ(r.has_value(), c.type.has_value()) << label;
    if (!r) continue;
    EXPECT_EQ(r->type, *c.type) << label;
    EXPECT_EQ(r->id, c.id) << label;
    // Compares optionals, so a missing password and an empty one count as different.
    EXPECT_EQ(r->password, c.password) << label;
    EXPECT_EQ(r->switchUuid, c.switchUuid) << label;
    // Without "--relay" the expected value is none, not false: the list made no choice.
    EXPECT_EQ(r->forceRelay, c.relay) << label;
    // Checked in every row that gives a request, so the flag must also be false for kinds other
    // than a terminal.
    EXPECT_EQ(r->isTerminalAdmin, c.admin) << label;
  }
  // Two neighbours from the middle of the enum: if the table of names slipped out of step with it
  // there, these texts would change.
  EXPECT_EQ(uriLinkTypeText(UriLinkType::portForward), "UriLinkType.portForward");
  EXPECT_EQ(uriLinkTypeText(UriLinkType::rdp), "UriLinkType.rdp");
}

}  // namespace
}  // namespace zr
