/*
 * Holds the bounded parse against the JSON library's own on the same texts: values, dumped text,
 * refusals and the byte named in an error must agree. Separate tests cover what the bounded parse
 * adds, namely its depth and size limits and errors that do not repeat the input. The rest
 * converts parsed numbers through integerArgument and reads names from parsed core events.
 */
#include "bridge/outside_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;

// Depth 2 gives "[[]]", so depth is the number of arrays open at once.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(OutsideJson, ReadsLikeTheOrderedParse) {
  for (const char* text : {R"({"b":1,"a":[1.0,1,-2,null,true,"x\u00e9"],"c":{"z":{},"y":[]}})",
                           R"({"k":1,"j":2,"k":3})", R"("plain")", "7", "[]", R"({"":0})"}) {
    const Json expected = Json::parse(text);
    const Json got = parseOutsideJson(text);
    EXPECT_EQ(got, expected) << text;
    EXPECT_EQ(got.dump(), expected.dump()) << text;  // key order, 1.0 apart from 1
  }
}

TEST(OutsideJson, TakesAndRefusesWhatTheLibrarysOwnParseDoes) {
  // The parse reads strings a run at a time: each text here is read as the library reads it, or
  // refused as the library refuses it.
  const std::string texts[] = {
      // strings: escapes, surrogate pairs, UTF-8 at the edges of its ranges
      R"("a\"b\\c\/d\be\ff\ng\rh\ti")", R"("\u0000\u001f\u00e9\u20AC\ud83d\ude00")", "\"\xc2\x80\xdf\xbf\"",
      "\"\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\"", "\"\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"",
      "\"" + std::string(70000, 'x') + "\\n" + std::string(3, 'y') + "\"", "\"\x7f\"",
      R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")", R"("\x")", R"("\u12g4")", R"("\u12")", "\"a\nb\"",
      "\"\x01\"", "\"\xc0\x80\"", "\"\xc1\xbf\"", "\"\xe0\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xf0\x8f\xbf\xbf\"",
      "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xc3\"", "\"\xc3x\"", "\"\x80\"", "\"\xff\"", "\"open",
      // numbers
      "0", "-0", "-0.0", "12", "-12", "1.5", "1e3", "1E+3", "2.5e-3", "18446744073709551615",
      "18446744073709551616", "9223372036854775807", "-9223372036854775808", "-9223372036854775809", "1e-400",
      "1e400", "-1e400", "01", "-", "+1", ".5", "1.", "1e", "1e+", "--1", "0x10", "1.5.5",
      // literals, structure, space, the byte-order mark
      "true", "false", "null", "tru", "nul", "truex", "True", "NaN", " \t\r\n[ 1 , {\"a\" : [ ] } ]\n ",
      "[1,]", "[,1]", "{\"a\":1,}", "{\"a\"}", "{\"a\":}", "{1:2}", "{\"a\" 1}", "[1 2]", "{\"a\":1 \"b\":2}",
      "[1]]", "[[1]", "{}}", "", " ", "\xef\xbb\xbf{\"a\":1}", "\xef\xbb{}", " \xef\xbb\xbf{}", "[]x", std::string("[]\0x", 4), std::string("[\0]", 3),
      std::string("\0", 1), std::string("\"a\0\"", 4),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 60));
    // With exceptions off the library returns a discarded value for refused text, the same form
    // parseOutsideJsonOrDiscard gives, so both outcomes compare directly.
    const Json expected = Json::parse(text, nullptr, false);
    const Json got = parseOutsideJsonOrDiscard(text, kLargeJsonBytes);
    // Stops the test on a disagreement, because both paths below rely on the two parses having had
    // the same outcome.
    ASSERT_EQ(got.is_discarded(), expected.is_discarded());
    if (!expected.is_discarded()) {
      EXPECT_EQ(got, expected);
      EXPECT_EQ(got.dump(), expected.dump());
      continue;
    }
    // A refusal names the byte the library names: users and logs read it.
    try {
      // Read again with exceptions on to learn the byte. A real that overflows, such as 1e400,
      // raises out_of_range instead of parse_error, so for it only the refusal is checked.
      [[maybe_unused]] const Json library = Json::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
    } catch (const nlohmann::json::parse_error& library) {
      try {
        parseOutsideJson(text);
        ADD_FAILURE();
      } catch (const OutsideJsonError& e) {
        // The position comes from a second reading: parseOutsideJson hands refused text to the
        // library's SAX parse, and Builder::parse_error puts the position it receives into the
        // message.
        EXPECT_EQ(std::string(e.what()), "JSON parse error at byte " + std::to_string(library.byte));
      }
    }
  }
}

TEST(OutsideJson, DuplicateKeysOfWideAndNestedObjectsReadLikeTheOrderedParse) {
  // Wide objects find their duplicates through a table, narrow ones by comparison: both keep the
  // first place and the last value, at every level.
  for (int width : {3, 16, 17, 200}) {
    std::string text = "{";
    // Width 3 gives k0, k1, k0 and then "last": four members, compared in turn. Width 16 cycles
    // through k0 to k8 and with "last" has 17 members, one more than are compared in turn, so it
    // takes the table. The inner objects, with two members each, are always compared.
    for (int i = 0; i < width; ++i)
      text += "\"k" + std::to_string(i % (width / 2 + 1)) + "\":{\"a\":" + std::to_string(i) + ",\"b\":[" +
              std::to_string(i) + ",{\"a\":1,\"a\":2}]},";
    // Takes up the comma the loop leaves behind, and repeats x with a value of another type, so
    // the number must give way to the object.
    text += R"("last":{"x":1,"x":{"y":[]}}})";
    const Json expected = Json::parse(text);
    const Json got = parseOutsideJson(text);
    EXPECT_EQ(got.dump(), expected.dump()) << width;
  }
}

TEST(OutsideJson, RefusesDepthPastItsLimitWithoutRecursing) {
  // The builder refuses a value when 256 are already open: 256 nested arrays pass and the 257th
  // bracket throws.
  EXPECT_NO_THROW(parseOutsideJson(nested(kOutsideJsonDepth)));
  EXPECT_THROW(parseOutsideJson(nested(kOutsideJsonDepth + 1)), OutsideJsonError);
  // About 100,000 levels in 200 KB: refused before anything deep is built.
  EXPECT_THROW(parseOutsideJson(nested(100000)), OutsideJsonError);
  // Refused as malformed, not as too deep: a key must follow the first brace, so the second one
  // already fails.
  EXPECT_THROW(parseOutsideJson(std::string(100000, '{')), OutsideJsonError);
  EXPECT_TRUE(parseOutsideJsonOrDiscard(nested(100000)).is_discarded());
}

TEST(OutsideJson, RefusesTextsLargerThanTheirFormatAndMalformedOnesWithoutQuotingThem) {
  const std::string big = "\"" + std::string(100, 'x') + "\"";
  EXPECT_THROW(parseOutsideJson(big, 50), OutsideJsonError);
  // The text is 102 bytes with its quotes. A limit equal to the size still passes, since only a
  // larger text is refused.
  EXPECT_NO_THROW(parseOutsideJson(big, big.size()));
  try {
    // The string never closes, so the library's own message would quote what it had read of it.
    parseOutsideJson(R"({"password":"hunter2)");
    FAIL();
  } catch (const OutsideJsonError& e) {
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(parseOutsideJsonOrDiscard("{,}").is_discarded());
  EXPECT_TRUE(parseOutsideJsonOrDiscard("").is_discarded());
}

TEST(OutsideJson, ManyKeysKeepTheirOrder) {
  std::string text = "{";
  // Keys run down from 39999 to 0 while values run up from 0, so sorting by key would show: the
  // first key must stay "39999", and "0" must hold 39999.
  for (int i = 0; i < 40000; ++i) text += (i ? ",\"" : "\"") + std::to_string(39999 - i) + "\":" + std::to_string(i);
  text += "}";
  const Json got = parseOutsideJson(text, kLargeJsonBytes);
  ASSERT_EQ(got.size(), 40000u);
  EXPECT_EQ(got.begin().key(), "39999");
  EXPECT_EQ(got["0"], 39999);
}

// One JSON text and whether integerArgument must accept it for each integer width.
struct IntegerCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  std::string label;
  std::string text;
  bool fitsInt32;
  bool fitsInt64;
};

class IntegerArgumentTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerArgumentTest, OutOfRangeIsABadArgument) {
  // The library picks the kind of number, and with it the branch taken in integerArgument:
  // 39999999999999999999 exceeds 64 bits, becomes a real and is refused by the bounds on doubles.
  const Json v = Json::parse(GetParam().text);
  if (GetParam().fitsInt32)
    EXPECT_NO_THROW(integerArgument<int>(v, "x"));
  else
    EXPECT_THROW(integerArgument<int>(v, "x"), BadArgument);
  // Compared as doubles, so near 2^63 the match is only as fine as a double: 9223372036854775807
  // rounds to 2^63 on both sides. Text and null never reach get<double>(), which would throw for
  // them.
  if (GetParam().fitsInt64)
    EXPECT_EQ(static_cast<double>(integerArgument<std::int64_t>(v, "x")), std::trunc(v.get<double>()));
  else
    EXPECT_THROW(integerArgument<std::int64_t>(v, "x"), BadArgument);
}

// The limits are tried one step past: 2147483648 is 2^31, too large for int, and
// 9223372036854775808 is 2^63, which still parses as an unsigned integer but exceeds int64.
INSTANTIATE_TEST_SUITE_P(
    Numbers, IntegerArgumentTest,
    ::testing::Values(IntegerCase{"Small", "7", true, true}, IntegerCase{"Negative", "-7", true, true},
                      IntegerCase{"IntegralReal", "3.0", true, true}, IntegerCase{"Fraction", "3.5", false, false},
                      IntegerCase{"PastInt32", "2147483648", false, true},
                      IntegerCase{"Int64Max", "9223372036854775807", false, true},
                      IntegerCase{"PastInt64", "9223372036854775808", false, false},
                      IntegerCase{"HugeWindowId", "39999999999999999999", false, false},
                      IntegerCase{"HugeNegative", "-39999999999999999999", false, false},
                      IntegerCase{"Text", "\"7\"", false, false}, IntegerCase{"Null", "null", false, false}),
    [](const auto& info) { return info.param.label; });

TEST(CoreEvents, AreObjectsWithinTheOutsideLimits) {
  EXPECT_EQ(coreEventName(parseCoreEvent(R"({"name":"msgbox","text":"x"})")), "msgbox");
  // A name that is not a string reads as empty, just like a missing one, and does not throw.
  EXPECT_EQ(coreEventName(parseCoreEvent(R"({"name":7})")), "");
  EXPECT_EQ(coreEventName(parseCoreEvent(R"({})")), "");
  // The first two are valid JSON and fail only because they are not objects. The next two are
  // malformed, and the last is an object whose value goes past the depth limit.
  for (const std::string& text : {std::string("[1]"), std::string("\"msgbox\""), std::string("{"), std::string(""),
                                 R"({"name":"e","v":)" + nested(100000) + "}"})
    EXPECT_THROW(parseCoreEvent(text), OutsideJsonError) << text.substr(0, 40);
}

}  // namespace
}  // namespace zr
