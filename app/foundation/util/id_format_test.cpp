/*
 * Checks the grouping on plain texts, then the caret rule on values alone, and last both through a
 * real QLineEdit fed with key events.
 */
#include "foundation/util/id_format.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

// Texts that are not a whole number must come back untouched, blanks included, while a trailing
// suffix stays attached to the grouped digits.
TEST(FormatID, GroupsDigitsByThreeFromTheRight) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"12", "12"},
      {"1234", "1 234"},
      {"123 456 789", "123 456 789"},
      {"123456789", "123 456 789"},
      {"1234567890", "1 234 567 890"},
      {"1234567890/r", "1 234 567 890/r"},
      {"123456\\r", "123 456\\r"},
      {"my pc", "my pc"},
      {" ab 12", " ab 12"},
      {"", ""},
      {"99999999999999999999", "99999999999999999999"},  // beyond 64 bits: not a number
  };
  for (const auto& c : cases) EXPECT_EQ(formatID(c.in), QString(c.out)) << c.in;
  EXPECT_EQ(trimID("1 234 567"), "1234567");
}

TEST(IDTextInputFormatter, KeepsTheCaretAtItsDistanceFromTheEnd) {
  // "123 456" with "9" typed after "12": the caret sits 5 characters from the end.
  TextEditingValue oldValue{"123 456", 2, 2};
  TextEditingValue typed{"1293 456", 3, 3};
  auto v = IDTextInputFormatter::formatEditUpdate(oldValue, typed);
  EXPECT_EQ(v.text, "1 293 456");
  // Both sides are 5: the typed text has 8 characters with the caret at 3, the result 9 with the
  // caret at 4.
  EXPECT_EQ(v.text.size() - v.selectionExtent, typed.text.size() - typed.selectionExtent);
  EXPECT_EQ(v.selectionBase, v.selectionExtent);

  TextEditingValue empty{"", 0, 0};
  EXPECT_EQ(IDTextInputFormatter::formatEditUpdate(oldValue, empty).text, "");
  EXPECT_EQ(IDTextInputFormatter::formatEditUpdate(oldValue, oldValue), oldValue);
}

TEST(IDTextEditingController, FormatsWhileTypingAndAnswersTheBareId) {
  QLineEdit edit;
  IDTextEditingController controller(&edit);
  edit.setFocus();
  // Each key is an edit of its own, so the text is regrouped along the way: 1234 turns into 1 234
  // before the 5 arrives.
  QTest::keyClicks(&edit, "1234567");
  EXPECT_EQ(edit.text(), "1 234 567");
  EXPECT_EQ(controller.id(), "1234567");
  controller.setId("987654321");
  EXPECT_EQ(edit.text(), "987 654 321");
}

}  // namespace
}  // namespace zr
