#include "transfer/terminal/terminal_emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr {
namespace {

TEST(TerminalEmulator, RecordedShellSessionRendersCellsAndColours) {
  TerminalEmulator t;
  // A prompt, a coloured listing, a green background, bold text, and a new prompt.
  t.write("$ ls --color\r\n\x1b[0m\x1b[01;34mdocs\x1b[0m  \x1b[31mred.txt\x1b[0m\r\n");
  t.write("\x1b[42mok\x1b[0m \x1b[1mbold\x1b[0m \x1b[7mrev\x1b[0m\r\n$ ");
  EXPECT_EQ(t.lineText(0), "$ ls --color");
  EXPECT_EQ(t.lineText(1), "docs  red.txt");
  EXPECT_EQ(t.lineText(2), "ok bold rev");
  EXPECT_EQ(t.lineText(3), "$");
  const TermLine listing = t.line(1);
  EXPECT_EQ(listing[0].chars, U"d");
  EXPECT_TRUE(listing[0].bold);
  EXPECT_EQ(listing[0].fg, 0xFF2472C8u);  // blue
  EXPECT_EQ(listing[6].chars, U"r");
  EXPECT_EQ(listing[6].fg, 0xFFCD3131u);  // red
  EXPECT_FALSE(listing[6].bold);
  EXPECT_TRUE(listing[4].defaultFg);
  const TermLine flags = t.line(2);
  EXPECT_EQ(flags[0].bg, 0xFF0DBC79u);  // green background
  EXPECT_FALSE(flags[0].defaultBg);
  EXPECT_TRUE(flags[2].defaultBg);
  EXPECT_TRUE(flags[3].bold);
  EXPECT_TRUE(flags[8].reverse);
  EXPECT_EQ(flags[3].fg, 0xFFCCCCCCu);  // the default foreground
  EXPECT_EQ(t.cursor(), (CellPos{2, 3}));
}

TEST(TerminalEmulator, WideAndCombinedCharactersKeepTheirCells) {
  TerminalEmulator t;
  t.write("a\xe4\xb8\xad" "b e\xcc\x81");
  const TermLine l = t.line(0);
  EXPECT_EQ(l[1].chars, U"\u4e2d");
  EXPECT_EQ(l[1].width, 2);
  EXPECT_EQ(l[3].chars, U"b");
  EXPECT_EQ(l[5].chars, U"e\u0301");
  EXPECT_EQ(t.lineText(0), "a\xe4\xb8\xad" "b e\xcc\x81");
}

TEST(TerminalEmulator, ARepeatRepeatsTheLastCharacterAndWithoutOneDoesNothing) {
  // A repeat before any character held the window forever inside the library.
  TerminalEmulator t(100, 4, 10);
  // Every way into a repeat: plain, with controls inside, after intermediates, controls or
  // other bytes in the escape, cut short by another escape, after a combining mark alone.
  t.write(
      "\x1b[3b\x1b[b\x1b[3\x13"
      "b\x1b([3b\x1b\x01[3b\x1b\xb3[3b\x1b[\x1b[3b");
  EXPECT_EQ(t.lineText(0), "");
  t.write("\x1b[H\xcc\x81\x1b[3b\x1b[2J\x1b[H");
  t.write("ab\x1b[3b\r\n\xc3\xa9\x1b[2b\r\nx\x1b[999999999b");
  EXPECT_EQ(t.lineText(0), "abbbb");
  EXPECT_EQ(t.lineText(1), "\xc3\xa9\xc3\xa9\xc3\xa9");
  EXPECT_EQ(t.lineText(2), std::string(10, 'x')) << "a line's worth at most";
  t.write("\x1b" "c\x1b[5b");
  EXPECT_EQ(t.lineText(0), "") << "a full reset forgets the character";
}

TEST(TerminalEmulator, ACommandWithMoreArgumentsThanTheLibraryHoldsIsDropped) {
  // Seventeen arguments made the library write past its own and crash.
  TerminalEmulator t(100, 4, 20);
  t.write("a\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mb\x1b[?1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16:17hc");
  EXPECT_EQ(t.lineText(0), "abc");
  t.write("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16md");
  EXPECT_EQ(t.lineText(0), "abcd") << "sixteen still reach the library";
}

TEST(TerminalEmulator, LinesLeavingTheScreenGoToTheScrollBack) {
  TerminalEmulator t;
  for (int i = 1; i <= 30; ++i) t.write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(t.scrollbackLines(), 7);
  EXPECT_EQ(t.lineCount(), 31);
  EXPECT_EQ(t.lineText(0), "line 1");
  EXPECT_EQ(t.lineText(29), "line 30");
  EXPECT_EQ(t.cursor().row, 30);
}

TEST(TerminalEmulator, TheBufferHoldsAtMostItsMaximumLines) {
  TerminalEmulator t(100);
  for (int i = 1; i <= 500; ++i) t.write("line " + std::to_string(i) + "\r\n");
  EXPECT_EQ(t.lineCount(), 100);
  EXPECT_EQ(t.lineText(98), "line 500");
  EXPECT_EQ(t.lineText(0), "line 402");
}

TEST(TerminalEmulator, GrowingTheScreenTakesLinesBackFromTheScrollBack) {
  TerminalEmulator t;
  for (int i = 1; i <= 30; ++i) t.write("line " + std::to_string(i) + "\r\n");
  t.resize(80, 30, 8, 16);
  EXPECT_EQ(t.rows(), 30);
  EXPECT_EQ(t.lineCount(), 31);
  EXPECT_EQ(t.lineText(0), "line 1");
  EXPECT_EQ(t.lineText(29), "line 30");
}

TEST(TerminalEmulator, EraseOfSavedLinesLeavesTheScreenAndKeepsAnchorsOnTheirText) {
  TerminalEmulator t(10000);
  for (int i = 1; i <= 323; ++i) t.write("line " + std::to_string(i) + "\r\n");
  ASSERT_EQ(t.scrollbackLines(), 300);
  auto onScreen = t.createAnchor(CellPos{0, 310});
  auto inScrollBack = t.createAnchor(CellPos{0, 5});
  t.write("\x1b[3J");
  EXPECT_EQ(t.lineCount(), 24);
  EXPECT_EQ(t.lineText(0), "line 301");
  EXPECT_TRUE(onScreen->attached());
  EXPECT_EQ(t.lineText(onScreen->cell().row), "line 311");
  EXPECT_FALSE(inScrollBack->attached());
  t.write("\x1b[3J");  // nothing saved any more: nothing changes
  EXPECT_EQ(t.lineText(0), "line 301");
}

TEST(TerminalEmulator, TheAlternateScreenHasNoScrollBack) {
  TerminalEmulator t;
  for (int i = 1; i <= 30; ++i) t.write("line " + std::to_string(i) + "\r\n");
  t.write("\x1b[?1049h");
  EXPECT_TRUE(t.isAltBuffer());
  EXPECT_EQ(t.lineCount(), 24);
  for (int i = 1; i <= 30; ++i) t.write("alt " + std::to_string(i) + "\r\n");
  t.write("\x1b[3J");
  t.write("\x1b[?1049l");
  EXPECT_FALSE(t.isAltBuffer());
  EXPECT_EQ(t.scrollbackLines(), 7);
  EXPECT_EQ(t.lineText(0), "line 1");
}

struct ModeCase {
  std::vector<std::string> writes;
  MouseMode mode;
  MouseEncoding encoding;
  bool bracketed;
};

TEST(TerminalEmulator, ThePreParserFollowsMouseAndPasteModes) {
  const std::vector<ModeCase> cases = {
      {{"\x1b[?1000h"}, MouseMode::pressAndRelease, MouseEncoding::normal, false},
      {{"\x1b[?9h"}, MouseMode::clickOnly, MouseEncoding::normal, false},
      {{"\x1b[?1002h\x1b[?1006h"}, MouseMode::drag, MouseEncoding::sgr, false},
      {{"\x1b[?1003;1015h"}, MouseMode::anyMotion, MouseEncoding::urxvt, false},
      {{"\x1b[?1002h", "\x1b[?1002l"}, MouseMode::none, MouseEncoding::normal, false},
      {{"\x1b[?1005h", "\x1b[?1006h", "\x1b[?1006l"}, MouseMode::none, MouseEncoding::normal, false},
      {{"\x1b[?1005h"}, MouseMode::none, MouseEncoding::utf8, false},
      {{"\x1b[?20", "04h"}, MouseMode::none, MouseEncoding::normal, true},  // split across writes
      {{"\x1b[?2004h\x1b[?1000h", "\x1b" "c"}, MouseMode::none, MouseEncoding::normal, false},
  };
  for (const auto& c : cases) {
    TerminalEmulator t;
    for (const auto& w : c.writes) t.write(w);
    EXPECT_EQ(t.mouseMode(), c.mode) << c.writes[0];
    EXPECT_EQ(t.mouseEncoding(), c.encoding) << c.writes[0];
    EXPECT_EQ(t.bracketedPasteMode(), c.bracketed) << c.writes[0];
  }
}

TEST(TerminalEmulator, AnswersTerminalQueriesThroughItsOutput) {
  TerminalEmulator t;
  std::string out;
  t.onOutput = [&](std::string_view s) { out += s; };
  t.write("ab\x1b[6n");
  EXPECT_EQ(out, "\x1b[1;3R");
}

TEST(TerminalEmulator, PasteIsWrappedOnlyInBracketedPasteMode) {
  TerminalEmulator t;
  std::string out;
  t.onOutput = [&](std::string_view s) { out += s; };
  t.paste("ls");
  EXPECT_EQ(out, "ls");
  out.clear();
  t.write("\x1b[?2004h");
  t.paste("ls");
  EXPECT_EQ(out, "\x1b[200~ls\x1b[201~");
}

TEST(TerminalEmulator, OtherCommandsReachThePrivateHookAndTitlesStayWithTheEmulator) {
  TerminalEmulator t;
  std::vector<std::pair<std::string, std::vector<std::string>>> seen;
  t.onPrivateOsc = [&](const std::string& code, const std::vector<std::string>& args) { seen.push_back({code, args}); };
  t.write("\x1b]0;my title\x07");
  t.write("\x1b]52;c;YWJj\x1b\\after");
  t.write("\x1b]52;c;Y");  // split across writes
  t.write("WJj\x07");
  EXPECT_EQ(t.title(), "my title");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "52");
  EXPECT_EQ(seen[0].second, (std::vector<std::string>{"c", "YWJj"}));
  EXPECT_EQ(seen[1].second, (std::vector<std::string>{"c", "YWJj"}));
  EXPECT_EQ(t.lineText(0), "after");
}

TEST(TerminalEmulator, AnEndlessCommandIsCutAndTheStreamGoesOnAfterIt) {
  TerminalEmulator t;
  std::vector<std::string> seen;
  t.onPrivateOsc = [&](const std::string& code, const std::vector<std::string>& args) { seen.push_back(args.at(0)); };
  t.write("\x1b]7;" + std::string(100000, 'x') + "\x07" "after");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].size(), TerminalEmulator::kOtherOscCap - 2);
  EXPECT_EQ(t.lineText(0), "after");
}

TEST(TerminalEmulator, SelectedTextJoinsLinesAndDropsTrailingBlanks) {
  TerminalEmulator t;
  t.write("hello world\r\nsecond line\r\n");
  EXPECT_EQ(t.textBetween(CellPos{6, 0}, CellPos{5, 1}), "world\nsecond");
  EXPECT_EQ(t.textBetween(CellPos{5, 1}, CellPos{6, 0}), "world\nsecond");
}

}  // namespace
}  // namespace zr
