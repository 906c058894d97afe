#include "transfer/terminal/terminal_emulator.h"

#include <gtest/gtest.h>

#include <functional>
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

TEST(TerminalEmulator, AScrollRegionThatNoLongerFitsAShorterScreenIsLetGo) {
  // A region whose top lay below the new last row made the library move rows by a negative count.
  TerminalEmulator t;
  t.write("\x1b[21r");
  t.resize(40, 10, 8, 16);
  for (int i = 1; i <= 12; ++i) t.write("row " + std::to_string(i) + "\r\n");
  EXPECT_EQ(t.lineText(t.lineCount() - 2), "row 12");
}

TEST(TerminalEmulator, LettingAScrollRegionGoOnAShorterScreenKeepsTheProgramsSavedCursor) {
  for (const bool origin : {false, true}) {
    SCOPED_TRACE(origin);
    TerminalEmulator t;
    // Saved in red at row 3, column 5; then a region, origin mode maybe, a green pen elsewhere.
    t.write("\x1b[31m\x1b[3;5H\x1b" "7\x1b[32m\x1b[4;20r");
    if (origin) t.write("\x1b[?6h");
    t.write("\x1b[3;30Hhere");
    const CellPos before = t.cursor();
    t.resize(80, 12, 8, 16);
    EXPECT_EQ(t.cursor(), before) << "the cursor stays where it was";
    t.write("\x1b" "8x");
    EXPECT_EQ(t.cursor(), (CellPos{5, 2})) << "the program's saved cursor comes back";
    const TermLine line = t.line(2);
    EXPECT_EQ(line[4].chars, U"x");
    EXPECT_EQ(line[4].fg, 0xFFCD3131u) << "in the saved pen";
  }
}

TEST(TerminalEmulator, ACommandWithAByteFrom0x80IsDroppedAndTheCursorStaysOnTheRow) {
  // A stray continuation and a C1 control written as UTF-8 inside a command, then insert mode;
  // the library then moved rows by a negative count (found by the fuzz harness, whose steps this is).
  const std::string text = "\x1b[\x8a\xc2\x85h\x1b[4h";
  TerminalEmulator t(200);
  t.write(text);
  t.resize(40, 10, 8, 16);
  t.write(text);
  t.resize(73, 19, 8, 16);
  t.write(text);
  t.write("ab\rX");
  EXPECT_EQ(t.lineText(t.cursor().row), "Xab") << "the command is dropped, insert mode is on";
  EXPECT_EQ(t.cursor().col, 1);
}

TEST(TerminalEmulator, ACharacterBegunBeforeACommandKeepsTheCursorOnTheRow) {
  // A character begun, insert mode, a carriage return, its last byte; then another begun at the
  // end. The library read the second round's last byte as a C1 control of width -1 and put its
  // cursor at column -1 (found by the fuzz harness, whose steps this is).
  const std::string text = "5\xda\x1b[4h\r\x8a\xc2";
  TerminalEmulator t(200);
  for (char c : text) t.write(std::string(1, c));
  t.resize(40, 10, 8, 16);
  t.write(text);
  EXPECT_EQ(t.cursor().col, 1);
  EXPECT_EQ(t.line(t.cursor().row)[0].chars, U"\u068a") << "the character is taken whole";
  t.resize(2, 1, 8, 16);
  t.write(text);
  EXPECT_GE(t.cursor().col, 0);
  EXPECT_LT(t.cursor().col, 2);
}

TEST(TerminalEmulator, ACharacterBegunBeforeAControlInsideAnEscapeKeepsTheCursorOnTheRow) {
  // The control went on after the begun byte, so the byte reached the library in one write and its
  // rest in another: the library took the rest for a C1 control of width -1, and the insert that
  // followed moved rows by a negative count (found by the fuzz harness, whose steps this is).
  const std::string text = std::string("5\xf1\x1b\x01[4h\r\x8a\xc2") + '\0';
  TerminalEmulator t(200);
  for (char c : text) t.write(std::string(1, c));
  t.resize(40, 10, 8, 16);
  t.write(text);
  t.resize(1, 1, 8, 16);
  t.write(text);
  EXPECT_GE(t.cursor().col, 0);
  EXPECT_LT(t.cursor().col, 2);
  // Escapes and pen changes between a character's bytes act first; the character comes out whole.
  TerminalEmulator u;
  for (char c : std::string("a\xc3\x1b[1m\x1b" "7\x07\xa9" "b")) u.write(std::string(1, c));
  EXPECT_EQ(u.lineText(0), "a\xc3\xa9" "b");
  EXPECT_TRUE(u.line(0)[1].bold);
}

TEST(TerminalEmulator, AScrollRegionBelowTheScreenIsIgnored) {
  TerminalEmulator t;
  t.resize(40, 10, 8, 16);
  t.write("\x1b[21r");
  for (int i = 1; i <= 12; ++i) t.write("row " + std::to_string(i) + "\r\n");
  EXPECT_EQ(t.lineText(t.lineCount() - 2), "row 12");
}

struct ResizeCrashCase {
  const char* what;
  std::string before;
  int cols, rows;
  std::string after;
  std::string cursorLine;  // the text of the cursor's line at the end
};

TEST(TerminalEmulator, AScreenResizedUnderAnyOutputKeepsTheCursorOnItAndGoesOn) {
  // Each of these made the library read or write its rows out of bounds after the window's size
  // changed: the cursor scrolled above the top row, a region kept below the last row, a cursor
  // restored below it, the second half of a wide character outside a one-column row or outside
  // a narrower row that a saved line came back into, a C1 control taken as a character of width -1
  // (left-over first bytes show as replacement characters, and so does the repeat of a broken one).
  const std::vector<ResizeCrashCase> cases = {
      {"text further below the cursor than the new height", "\x1b[24;1Hlast\x1b[Hfirst", 40, 10, "\rtop",
       "topst"},
      {"a screen filled by the alignment test", "\x1b#8\x1b[H", 40, 10, "\x1b#5x", "x" + std::string(39, 'E')},
      {"a region let go by a soft reset", "\x1b[22r\n\x1b[!p", 40, 10, "\x1b[10;1H\n\n\nend", "end"},
      {"a cursor saved on the taller screen and restored", "\x1b[20;70H\x1b" "7", 40, 10, "\x1b" "8x",
       std::string(39, ' ') + "x"},
      {"a wide character on a one-column screen", "", 1, 1, "\xe4\xbe\xa2", "\xe4\xbe\xa2"},
      {"a C1 control written as a character, in insert mode", "", 19, 19,
       "\x1b[4h\r\xc2\x8a\xc2\x1b[m\x9f\x1b[3bb",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"},
      {"a saved wide character taken back where only its first half fits", "a\xe4\xbe\x96" + std::string(48, '\n'),
       2, 30, "\rb", "b"},
  };
  for (const ResizeCrashCase& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalEmulator t(100);
    t.write(c.before);
    t.resize(c.cols, c.rows, 8, 16);
    t.write(c.after);
    const int screenRow = t.cursor().row - t.scrollbackLines();
    EXPECT_GE(screenRow, 0);
    EXPECT_LT(screenRow, t.rows());
    EXPECT_EQ(t.lineText(t.cursor().row), c.cursorLine);
  }
}

TEST(TerminalEmulator, ASoftResetResetsTheMarginsAndModesAndKeepsTheCursor) {
  // The library passes over the soft reset; a program relies on it.
  TerminalEmulator t;
  std::string answer;
  t.onOutput = [&answer](std::string_view out) { answer += out; };
  t.write("\x1b[5;10r\x1b[?6h\x1b[4h\x1b[1;31m\x1b[3;7H\x1b[!p");
  t.write("\x1b[6n");
  EXPECT_EQ(answer, "\x1b[7;7R") << "the cursor stays, counted from the top again";
  t.write("ab\rX");
  EXPECT_EQ(t.lineText(6), "X     ab") << "insert mode is off";
  const TermLine line = t.line(6);
  EXPECT_TRUE(line[0].defaultFg);
  EXPECT_FALSE(line[0].bold);
  for (int i = 0; i < 30; ++i) t.write("\r\n");
  EXPECT_EQ(t.scrollbackLines(), 13) << "the whole screen scrolls, not the old region";
}

TEST(TerminalEmulator, CommandsTheLibraryMisreadsAreTakenAsTheProgramMeantThem) {
  // Each of these crashed the library: a region set with a control or DEL inside its command,
  // and a double-height line on a screen filled by the alignment test.
  TerminalEmulator t;
  t.resize(40, 10, 8, 16);
  t.write("\x1b[22\x03r\x1b[21\n\x7fr");
  for (int i = 1; i <= 12; ++i) t.write("row " + std::to_string(i) + "\r\n");
  EXPECT_EQ(t.lineText(t.lineCount() - 2), "row 12");
  t.write("t\x1b#8\x1b#4");
  t.write("\r\nend");
  EXPECT_EQ(t.lineText(t.lineCount() - 1).substr(0, 3), "end");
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

// A full scroll-back that has wrapped round many times keeps each line's text, colours,
// wide and combined characters, and stays within its memory bound.
TEST(TerminalEmulator, AFullScrollBackKeepsItsLinesWholeWithinItsMemory) {
  TerminalEmulator t(10000);
  for (int i = 1; i <= 25000; ++i)
    t.write("\x1b[31mred\x1b[0m \x1b[1;44m" + std::to_string(i) + "\x1b[0m \xe4\xb8\xad e\xcc\x81 " +
            std::string(60, 'x') + "\r\n");
  ASSERT_EQ(t.scrollbackLines(), 10000 - 24);
  EXPECT_LT(t.scrollbackBytes(), size_t{10} * 1024 * 1024);
  const int first = 25000 - t.lineCount() + 2;
  EXPECT_EQ(t.lineText(0), "red " + std::to_string(first) + " \xe4\xb8\xad e\xcc\x81 " + std::string(60, 'x'));
  EXPECT_EQ(t.lineText(9975), "red " + std::to_string(first + 9975) + " \xe4\xb8\xad e\xcc\x81 " + std::string(60, 'x'));
  const TermLine l = t.line(100);
  EXPECT_EQ(l[0].fg, TermPalette{}.ansi[1]);
  EXPECT_FALSE(l[0].defaultFg);
  EXPECT_TRUE(l[4].bold);
  EXPECT_EQ(l[4].bg, TermPalette{}.ansi[4]);
  EXPECT_TRUE(l[3].defaultBg);
  EXPECT_EQ(l[10].width, 2);
  EXPECT_EQ(l[11].width, 0);
  EXPECT_EQ(l[13].chars, U"e\u0301");
  // Lines come back from the wrapped ring when the screen grows.
  t.resize(80, 40, 8, 16);
  EXPECT_EQ(t.rows(), 40);
  EXPECT_EQ(t.scrollbackLines(), 10000 - 40);
  EXPECT_EQ(t.lineText(t.lineCount() - 2), "red 25000 \xe4\xb8\xad e\xcc\x81 " + std::string(60, 'x'));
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


// The answers and the restore that a terminal test program checks.
TEST(TerminalEmulator, RestoringTheCursorRestoresItsCharacterSets) {
  TerminalEmulator t;
  // Line drawing in G0 is saved with the cursor, then replaced; the restore brings both back.
  t.write("ab\x1b(0\x1b" "7\x1b(Bcd\x1b" "8q");
  EXPECT_EQ(t.lineText(0), "ab\xe2\x94\x80" "d");
  // G1 shifted in survives a restore as well.
  t.write("\r\n\x1b(B\x1b)0\x0e\x1b" "7\x0f\x1b)Bxy\x1b" "8x\x0f");
  EXPECT_EQ(t.lineText(1), "\xe2\x94\x82" "y");
  // A full reset forgets the saved sets.
  t.write("\x1b(0\x1b" "7\x1b" "c\x1b" "8q");
  EXPECT_EQ(t.lineText(t.cursor().row).find("\xe2\x94\x80"), std::string::npos);
  EXPECT_NE(t.lineText(t.cursor().row).find('q'), std::string::npos);
}

TEST(TerminalEmulator, TheCursorReportFollowsOriginModeAndTheParametersRequestIsAnswered) {
  TerminalEmulator t;
  std::string out;
  t.onOutput = [&](std::string_view s) { out += s; };
  t.write("\x1b[5;20r\x1b[?6h\x1b[3;4H\x1b[6n");
  EXPECT_EQ(out, "\x1b[3;4R");
  out.clear();
  t.write("\x1b[?6l\x1b[7;4H\x1b[6n\x1b[?6n");
  EXPECT_EQ(out, "\x1b[7;4R\x1b[?7;4R");
  out.clear();
  t.write("\x1b[x\x1b[1x");
  EXPECT_EQ(out, "\x1b[2;1;1;128;128;1;0x\x1b[3;1;1;128;128;1;0x");
}


// A long run of plain lines jumps into the scroll-back: the buffer ends up as it does when
// the same bytes come a few at a time, through every scroll.
TEST(TerminalEmulator, AJumpScrolledRunLeavesTheBufferAsLineByLineOutputDoes) {
  std::string bytes = "$ \x1b[1;32mprompt\x1b[0m before\r\nold row that is long " + std::string(50, 'o') + "\r\nhalf";
  for (int i = 0; i < 700; ++i) {
    const int len = (i * 37) % 200;
    std::string line;
    for (int c = 0; c < len; ++c) line += char('a' + (i + c) % 26);
    if (i % 50 == 7) line = "with  spaces  ";
    if (i == 300) line = "\x1b[33m" + line;  // a long run in colour, then in the default pen again
    if (i == 400) line = "\x1b[0m" + line;
    bytes += line + "\r\n";
  }
  bytes += "\x1b[31mred after\x1b[0m\r\ntail";
  // From the top of a clear screen, and with the cursor on the last row of a full one.
  std::string full;
  for (int i = 0; i < 40; ++i) full += "earlier " + std::to_string(i) + std::string(size_t(i * 3), '=') + "\r\n";
  for (const int maxLines : {10000, 300, 24}) {
    SCOPED_TRACE(maxLines);
    TerminalEmulator jumped(maxLines), stepped(maxLines);
    const std::string prefix = maxLines == 300 ? full : "";
    for (size_t at = 0; at < prefix.size(); at += 7) {
      jumped.write(prefix.substr(at, 7));
      stepped.write(prefix.substr(at, 7));
    }
    jumped.write(bytes);
    for (size_t at = 0; at < bytes.size(); at += 7) stepped.write(bytes.substr(at, 7));
    ASSERT_EQ(jumped.lineCount(), stepped.lineCount()) << maxLines;
    EXPECT_EQ(jumped.cursor(), stepped.cursor());
    for (int row = 0; row < stepped.lineCount(); ++row) {
      ASSERT_EQ(jumped.lineText(row), stepped.lineText(row)) << maxLines << " row " << row;
      const TermLine a = jumped.line(row), b = stepped.line(row);
      for (size_t c = 0; c < b.size(); ++c) {
        ASSERT_EQ(a[c].chars, b[c].chars) << row << ":" << c;
        ASSERT_EQ(a[c].fg, b[c].fg) << row << ":" << c;
        ASSERT_EQ(a[c].bg, b[c].bg) << row << ":" << c;
        ASSERT_EQ(a[c].bold, b[c].bold) << row << ":" << c;
      }
    }
  }
}

// Every field of every cell, the line count and the cursor of two emulators.
void expectSameBuffer(const TerminalEmulator& a, const TerminalEmulator& b) {
  ASSERT_EQ(a.lineCount(), b.lineCount());
  EXPECT_EQ(a.cursor(), b.cursor());
  for (int row = 0; row < b.lineCount(); ++row) {
    const TermLine x = a.line(row), y = b.line(row);
    ASSERT_EQ(x.size(), y.size()) << "row " << row;
    for (size_t c = 0; c < y.size(); ++c) {
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << c << ": " << a.lineText(row));
      ASSERT_EQ(x[c].chars, y[c].chars);
      ASSERT_EQ(x[c].width, y[c].width);
      ASSERT_EQ(x[c].fg, y[c].fg);
      ASSERT_EQ(x[c].bg, y[c].bg);
      ASSERT_EQ(x[c].defaultFg, y[c].defaultFg);
      ASSERT_EQ(x[c].defaultBg, y[c].defaultBg);
      ASSERT_EQ(x[c].bold, y[c].bold);
      ASSERT_EQ(x[c].italic, y[c].italic);
      ASSERT_EQ(x[c].underline, y[c].underline);
      ASSERT_EQ(x[c].reverse, y[c].reverse);
      ASSERT_EQ(x[c].strike, y[c].strike);
    }
  }
}

TEST(TerminalEmulator, AJumpScrolledRunInColourAndUtf8LeavesTheBufferAsLineByLineOutputDoes) {
  // Each run is long enough to jump, and is compared with its lines written one by one; "after" then checks that the pen, the last character (the
  // repeat) and the cursor carry on as they would.
  auto lines = [](int count, const std::function<std::string(int)>& line) {
    std::string out;
    for (int i = 0; i < count; ++i) out += line(i) + "\r\n";
    return out;
  };
  const std::string wide = "\xe6\x97\xa5";      // a wide character
  const std::string mark = "\xcc\x81";          // a combining mark
  const std::string emoji = "\xf0\x9f\x98\x80";  // four bytes, wide
  struct Case {
    const char* name;
    std::string before;  // written first, on its own
    std::string run;
  };
  const std::vector<Case> cases = {
      {"coloured listing", "",
       lines(400, [](int i) {
         std::string l;
         for (int k = 0; k < i % 13; ++k) l += "\x1b[1;34mdir\x1b[0m caf\xc3\xa9 ";
         return l;
       })},
      {"background left set across line ends", "\x1b[44m",
       lines(300, [](int i) {
         return std::string(size_t(i % 97), 'x') + (i % 5 == 0 ? "\x1b[48;5;200m" : "") +
                (i % 7 == 0 ? "\x1b[48;2;10;20;30m\x1b[38;2;200;100;50m" : "") + " end";
       })},
      {"wide characters at the row's end and combining marks", "",
       lines(300,
             [&](int i) {
               std::string l(size_t(i % 81), 'a');
               l += wide + "e" + mark + emoji + "\xc2\xa0" + wide;
               if (i % 11 == 0) l = mark + l;  // a mark first on its row
               return l;
             })},
      {"every attribute, set before the run", "\x1b[1;3;4;5;7;9;12;31;42m",
       lines(300, [](int i) {
         const char* pens[] = {"", "\x1b[21m", "\x1b[4:3m", "\x1b[24;23m", "\x1b[22;27;29m", "\x1b[m", "\x1b[7;91;104m"};
         return std::string(pens[i % 7]) + "text " + std::to_string(i) + std::string(size_t(i % 150), '-');
       })},
      {"a screen's worth, whose last line's end is the first to scroll", "",
       lines(24, [](int i) { return "\x1b[3" + std::to_string(i % 8) + "mline " + std::to_string(i); })},
      {"plain lines and coloured ones in one run", "",
       lines(300, [](int i) {
         return i % 40 < 30 ? "plain " + std::to_string(i) : "\x1b[32mgreen\x1b[39m " + std::to_string(i);
       })},
  };
  std::string full;
  for (int i = 0; i < 40; ++i) full += "earlier \x1b[35m" + std::to_string(i) + std::string(size_t(i * 3), '=') + "\r\n";
  const std::string after = "\x1b[5bafter " + wide + "\x1b[3b\r\ntail";
  for (const Case& c : cases) {
    for (const int maxLines : {10000, 300, 24}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << maxLines << " lines");
      TerminalEmulator jumped(maxLines), stepped(maxLines);
      const std::string prefix = (maxLines == 300 ? full : std::string()) + c.before;
      for (size_t at = 0; at < prefix.size(); at += 7) {
        jumped.write(prefix.substr(at, 7));
        stepped.write(prefix.substr(at, 7));
      }
      jumped.write(c.run);
      for (size_t at = 0; at < c.run.size();) {  // each line on its own, too short to jump
        const size_t end = c.run.find("\r\n", at) + 2;
        stepped.write(c.run.substr(at, end - at));
        at = end;
      }
      expectSameBuffer(jumped, stepped);
      jumped.write(after);
      stepped.write(after);
      expectSameBuffer(jumped, stepped);
    }
  }
}

TEST(TerminalEmulator, ACharacterSplitBetweenTwoWritesComesOutWhole) {
  // libvterm loses such a character when other text came before it in the first write.
  const std::string text = "\x1b[1;34mdir\x1b[0m caf\xc3\xa9 \xe6\x97\xa5x\xf0\x9f\x98\x80\x1b[31m\xc3\xa9\r\nnext";
  TerminalEmulator whole;
  whole.write(text);
  ASSERT_EQ(whole.lineText(0), "dir caf\xc3\xa9 \xe6\x97\xa5x\xf0\x9f\x98\x80\xc3\xa9");
  for (size_t split = 1; split < text.size(); ++split) {
    SCOPED_TRACE(split);
    TerminalEmulator t;
    t.write(text.substr(0, split));
    t.write(text.substr(split));
    expectSameBuffer(t, whole);
  }
}

TEST(TerminalEmulator, ARepeatRepeatsTheLastWholeCharacterAndLeavesOneBegunBeforeItToEndAfter) {
  // The repeat takes the last character shown; one begun before it ends with the bytes after it,
  // whichever writes the bytes come in.
  struct Case {
    std::string text;
    std::string shown;
    bool split = true;  // a broken character split off from the next loses its replacement in the library
  };
  const Case cases[] = {
      {"x\xc3\x1b[3b\xa9", "xxxx\xc3\xa9"},
      {"\xe6\x97\xa5\xf0\x9f\x1b[b\x98\x80", "\xe6\x97\xa5\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {"ab\xc3\xc3\xa9\x1b[2b", "ab\xef\xbf\xbd\xc3\xa9\xc3\xa9\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TerminalEmulator whole;
    whole.write(c.text);
    EXPECT_EQ(whole.lineText(0), c.shown);
    for (size_t split = 1; c.split && split < c.text.size(); ++split) {
      SCOPED_TRACE(split);
      TerminalEmulator t;
      t.write(c.text.substr(0, split));
      t.write(c.text.substr(split));
      EXPECT_EQ(t.lineText(0), c.shown);
      EXPECT_EQ(t.cursor().col, whole.cursor().col);
    }
  }
}

}  // namespace
}  // namespace zr
