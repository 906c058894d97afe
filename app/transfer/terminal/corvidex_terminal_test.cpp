/*
 * Checks the OSC 52 path from raw escape sequence to clipboard, then the payload limits, the
 * permission rule and the notice coordinator on their own. The fixture feeds a real terminal and
 * records what its writer and callbacks receive, so a test sets the permission or the writer's
 * outcome, sends a command and compares the lists and the captured log. The fake writer answers at
 * once, which lets the results be read right after the command.
 */
#include "transfer/terminal/corvidex_terminal.h"

#include "testing/log_capture.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <string>
#include <tuple>
#include <vector>

namespace zr {
namespace {

class Osc52 : public ::testing::Test {
protected:
  // The terminal's callbacks read and fill these fields through the fixture, so they are declared
  // before it and destroyed after it. The permission is read per command, which lets a test change
  // it after construction.
  TerminalClipboardWritePermission permission = TerminalClipboardWritePermission::allowed;
  bool writerSucceeds = true;
  std::vector<std::string> written, blocked, succeeded;
  CorvidexTerminal terminal{10000, [this] { return permission; },
                            [this](const std::string& text, bool, std::function<void(bool)> done) {
                              if (writerSucceeds) written.push_back(text);
                              done(writerSucceeds);
                            },
                            [this](const std::string& t) { blocked.push_back(t); },
                            [this](const std::string& t) { succeeded.push_back(t); }};
  testing::LogCapture log;

  // Wraps the body as ESC ] 52 ; body BEL. "c;YWJj" thus arrives as code 52 with the arguments "c"
  // and "YWJj", the Base64 of "abc".
  void osc(const std::string& body) { terminal.write("\x1b]52;" + body + "\x07"); }
  // Matches by substring, so an expected text ending in "selection" is also found in a line that
  // says "selections".
  bool logged(const std::string& line) const {
    for (const auto& l : testing::LogCapture::lines())
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
};

TEST_F(Osc52, AnAllowedWriteReachesTheClipboard) {
  osc("c;YWJj");
  EXPECT_EQ(written, std::vector<std::string>{"abc"});
  EXPECT_EQ(succeeded, std::vector<std::string>{"abc"});
  EXPECT_TRUE(blocked.empty());
}

TEST_F(Osc52, AWriteWithoutConsentIsHeldForTheUser) {
  permission = TerminalClipboardWritePermission::unconfigured;
  osc("c;YWJj");
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(blocked, std::vector<std::string>{"abc"});
  EXPECT_TRUE(logged("[CorvidexTerminal] Blocked OSC 52 write pending consent"));
}

TEST_F(Osc52, AWriterThatFailsTurnsTheWriteIntoABlockedOne) {
  writerSucceeds = false;
  osc("c;YWJj");
  EXPECT_EQ(blocked, std::vector<std::string>{"abc"});
  EXPECT_TRUE(succeeded.empty());
  EXPECT_TRUE(logged("[CorvidexTerminal] OSC 52 clipboard write requires interaction"));
}

// Each case gives the command body, whether the writer must be reached and a log text, left empty
// when no line is checked. The bytes ff fe are valid Base64 once encoded but not UTF-8, so they
// fail at the later check. "c;" counts as a write because an empty text is still handed to the
// writer.
TEST_F(Osc52, SelectionsQueriesAndMalformedCommandsFollowTheRules) {
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {";YWJj", true, ""},
      {"p;YWJj", false, "[CorvidexTerminal] Ignored unsupported OSC 52 selection"},
      {"s;YWJj", false, "[CorvidexTerminal] Ignored unsupported OSC 52 selection"},
      {"pc;YWJj", true, "[CorvidexTerminal] Ignored unsupported OSC 52 selections"},
      {"x;YWJj", false, "[CorvidexTerminal] Rejected malformed OSC 52 command"},
      {"c;YWJj;extra", false, "[CorvidexTerminal] Rejected malformed OSC 52 command"},
      {"c", false, "[CorvidexTerminal] Rejected malformed OSC 52 command"},
      {"c;?", false, "[CorvidexTerminal] Rejected OSC 52 clipboard query"},
      {"c;not base64!", false, "[CorvidexTerminal] Rejected malformed OSC 52 payload"},
      {"c;" + QByteArray("\xff\xfe").toBase64().toStdString(), false,
       "[CorvidexTerminal] Rejected malformed OSC 52 payload"},
      {"c;", true, ""},
  };
  for (const auto& [body, writes, line] : cases) {
    // Both records are emptied per case; otherwise an earlier write or log line could satisfy a
    // later one.
    written.clear();
    testing::LogCapture::lines().clear();
    osc(body);
    EXPECT_EQ(!written.empty(), writes) << body;
    if (!line.empty()) {
      EXPECT_TRUE(logged(line)) << body;
    }
  }
}

TEST_F(Osc52, ADeniedWriteIsRefusedBeforeAnythingElse) {
  // The command is well formed, so the permission alone stops it; unlike the unconfigured case,
  // the blocked callback stays silent too.
  permission = TerminalClipboardWritePermission::denied;
  osc("c;YWJj");
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(blocked.empty());
  EXPECT_TRUE(logged("[CorvidexTerminal] Rejected unauthorized OSC 52 write"));
}

TEST(Osc52Payload, SizeLimitsHoldBeforeAndAfterDecoding) {
  testing::LogCapture log;
  // 22369624 characters are decoded; one more is refused before decoding.
  const std::string atLimit(CorvidexTerminal::kMaxEncodedChars - 4, 'A');
  EXPECT_TRUE(CorvidexTerminal::decodeClipboardPayload(atLimit + "AA==").has_value());
  EXPECT_FALSE(CorvidexTerminal::decodeClipboardPayload(std::string(CorvidexTerminal::kMaxEncodedChars + 1, 'A')));
  // 16777217 bytes, within the character limit: refused after decoding.
  const std::string tooMany = QByteArray(CorvidexTerminal::kMaxDecodedBytes + 1, 'a').toBase64().toStdString();
  // 16777217 bytes also encode to exactly 22369624 characters, because the last group is padded.
  // This guard proves that the refusal below comes from the byte check and not from the length
  // check.
  ASSERT_LE(tooMany.size(), CorvidexTerminal::kMaxEncodedChars);
  EXPECT_FALSE(CorvidexTerminal::decodeClipboardPayload(tooMany));
}

TEST(ClipboardPermission, TheOptionAndTheSessionsPermissionDecide) {
  using P = TerminalClipboardWritePermission;
  // The session's permission comes first: without it even "Y" is denied. With it, "Y" allows, "N"
  // denies and an empty option leaves the question open, unless the third argument is false.
  EXPECT_EQ(terminalClipboardWritePermission("Y", false), P::denied);
  EXPECT_EQ(terminalClipboardWritePermission("Y", true), P::allowed);
  EXPECT_EQ(terminalClipboardWritePermission("", true), P::unconfigured);
  EXPECT_EQ(terminalClipboardWritePermission("", true, false), P::denied);
  EXPECT_EQ(terminalClipboardWritePermission("N", true), P::denied);
}

TEST(ClipboardNotice, TheBannerStandsForTheNewestTextAndDropsTextsWhileBusy) {
  TerminalClipboardNoticeCoordinator<std::string> c;
  int notified = 0;
  c.onChanged = [&] { ++notified; };
  auto yes = [](const std::string&) { return true; };
  EXPECT_FALSE(c.recordBlocked("tab1", "a", "N", yes));
  auto shown = c.recordBlocked("tab1", "a", "", yes);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->actionKey(), "Enable");
  EXPECT_EQ(shown->negativeActionKey(), "Decline");
  // Another tab while shown: replaces the text, keeps the buttons, shows nothing new.
  EXPECT_FALSE(c.recordBlocked("tab2", "b", "Y", yes));
  // The text and source now come from tab2, yet the persist choice stays as the first notice set
  // it, although this call passed "Y".
  EXPECT_EQ(c.current()->text, "b");
  EXPECT_TRUE(c.current()->persistAllowed);
  EXPECT_TRUE(c.currentForSource("tab2"));
  EXPECT_FALSE(c.currentForSource("tab1"));
  EXPECT_EQ(notified, 0);
  auto claimed = c.claimCurrentAction();
  ASSERT_TRUE(claimed);
  // A claim is exclusive: until it is released, a second one fails and newly blocked texts are
  // dropped.
  EXPECT_FALSE(c.claimCurrentAction());
  EXPECT_FALSE(c.recordBlocked("tab1", "c", "", yes));
  EXPECT_EQ(c.current()->text, "b");  // dropped while busy
  c.releaseAction();
  EXPECT_TRUE(c.canClaimAction());
  // Closing takes two steps: beginClose already refuses claims, and noticeClosed then clears the
  // current text so that the next blocked write can show a new notice.
  EXPECT_TRUE(c.beginClose());
  EXPECT_FALSE(c.canClaimAction());
  c.noticeClosed();
  EXPECT_FALSE(c.noticeVisible());
  EXPECT_FALSE(c.current());
  auto again = c.recordBlocked("tab1", "d", "Y", yes);
  ASSERT_TRUE(again);
  // With the option at "Y" there is no consent left to ask for, so the buttons offer a one-time
  // copy instead of Enable and Decline.
  EXPECT_EQ(again->actionKey(), "Copy to clipboard");
  EXPECT_EQ(again->negativeActionKey(), "Dismiss");
  EXPECT_EQ(notified, 3);  // claim, release, begin close
}

}  // namespace
}  // namespace zr
