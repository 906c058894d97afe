/*
 * Checks the text helpers with small tables and single values, mostly at the edges: empty input,
 * separators at both ends, and JSON members that are null, missing or of another type.
 */
#include "foundation/util/text.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;

// The last case is built with explicit lengths so that its zero byte survives; a zero byte is not
// a blank and stops the trimming.
TEST(Text, TrimTakesBlanksFromBothEndsOnly) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},           {" \t\r\n\f\v", ""}, {"a", "a"},
      {"  a b  ", "a b"}, {"\n\ta\v", "a"},    {std::string("a\0 ", 3), std::string("a\0", 2)},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.text), c.expected) << c.text;
  // Another set of blanks leaves the others in place.
  EXPECT_EQ(trim("\f x \f", " \t\r\n"), "\f x \f");
  EXPECT_EQ(trim(" \t", " \t"), "");
}

TEST(Text, SplitLeavesOutEmptyPieces) {
  using Pieces = std::vector<std::string>;
  EXPECT_EQ(splitNonEmpty("", ','), Pieces{});
  EXPECT_EQ(splitNonEmpty(",,", ','), Pieces{});
  EXPECT_EQ(splitNonEmpty("a", ','), Pieces{"a"});
  EXPECT_EQ(splitNonEmpty(",a,,b c,", ','), (Pieces{"a", "b c"}));
}

TEST(Text, ToLowerFoldsAsciiLettersAndKeepsTheRest) {
  EXPECT_EQ(toLower(""), "");
  // The four signs are the ASCII neighbours of A, Z, a and z, so a letter range off by one would
  // show.
  EXPECT_EQ(toLower("NuLL @[`{ Z"), "null @[`{ z");
}

TEST(Text, JsonValuesAsTexts) {
  EXPECT_EQ(jsonText(Json("a \"b\"")), "a \"b\"");
  EXPECT_EQ(jsonText(Json(1280.0)), "1280.0");
  EXPECT_EQ(jsonText(Json(nullptr)), "null");
  // ordered_json keeps the order of insertion, so b stays before a.
  EXPECT_EQ(jsonText(Json{{"b", 1}, {"a", true}}), R"({"b":1,"a":true})");

  const Json o{{"s", "x"}, {"n", 3}, {"z", nullptr}, {"e", ""}};
  EXPECT_EQ(textOf(o, "s"), "x");
  EXPECT_EQ(textOf(o, "n"), "3");
  EXPECT_EQ(textOf(o, "z"), "");
  EXPECT_EQ(textOf(o, "missing"), "");
  EXPECT_EQ(textOf(Json::array({1}), "s"), "");

  EXPECT_EQ(optText(o, "s"), "x");
  EXPECT_EQ(optText(o, "e"), "");
  EXPECT_EQ(optText(o, "n"), std::nullopt);
  EXPECT_EQ(optText(o, "z"), std::nullopt);
  EXPECT_EQ(optText(o, "missing"), std::nullopt);
}

}  // namespace
}  // namespace zr
