// Result decoders on module values, without a core.
#include "bridge/wire_decoders.h"

#include <gtest/gtest.h>

namespace zr::wire {
namespace {

using cvx::ByteList;
using cvx::Value;
using cvx::ValueList;

// Gives the text of the exception that f throws, or an empty string if it returns normally, so a
// comparison with an expected message also fails when nothing is thrown.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Pairs refusals with accepted values, so a decoder that threw on everything would fail here too.
TEST(Decoders, RefuseValuesOfTheWrongKind) {
  EXPECT_EQ(wire2api_String(Value("x")), "x");
  EXPECT_THROW(wire2api_String(Value(1)), DecodeError);
  EXPECT_THROW(wire2api_bool(Value("true")), DecodeError);
  EXPECT_THROW(wire2api_f64(Value(1)), DecodeError) << "an integer is not a real number";
  EXPECT_DOUBLE_EQ(wire2api_f64(Value(1.5)), 1.5);
  EXPECT_THROW(wire2api_opt_int_32_list(Value(ValueList{Value(1)})), DecodeError) << "a plain list is not packed";
  EXPECT_EQ(wire2api_opt_int_32_list(Value(std::vector<int32_t>{1, -2})), (std::vector<int32_t>{1, -2}));
}

// Also checks that a value which is present still goes through the plain decoder: 7 arrives as 7,
// and false is refused as a text.
TEST(Decoders, OptionalsPassNoneThrough) {
  EXPECT_EQ(wire2api_opt_String(Value()), std::nullopt);
  EXPECT_EQ(wire2api_opt_box_autoadd_bool(Value()), std::nullopt);
  EXPECT_EQ(wire2api_opt_box_autoadd_i32(Value(7)), 7);
  EXPECT_EQ(wire2api_opt_int_32_list(Value()), std::nullopt);
  EXPECT_EQ(wire2api_opt_box_autoadd_cursor_shape(Value()), nullptr);
  EXPECT_THROW(wire2api_opt_String(Value(false)), DecodeError);
}

// Making the view and reading item 0 succeed although item 1 is an integer. toVector reads every
// item and so meets the bad one.
TEST(Decoders, TextListFailsOnlyWhenABadItemIsRead) {
  auto view = wire2api_StringList(Value(ValueList{Value("a"), Value(3)}));
  EXPECT_EQ(view.size(), 2u);
  EXPECT_EQ(view.at(0), "a");
  EXPECT_THROW(view.at(1), DecodeError);
  EXPECT_THROW(view.toVector(), DecodeError);
}

// The numbers 1 to 4 differ so that a swapped field would show: hotx must get the first and height
// the fourth.
TEST(Decoders, CursorShapeNeedsExactlyFiveItems) {
  const ValueList four{Value(1), Value(2), Value(3), Value(4)};
  EXPECT_EQ(failureOf([&] { wire2api_opt_box_autoadd_cursor_shape(Value(four)); }),
            "unexpected arr length: expect 5 but see 4");
  auto five = four;
  five.push_back(Value(ByteList({1, 2, 3, 4})));
  auto shape = wire2api_opt_box_autoadd_cursor_shape(Value(five));
  // Stops the test here on null, before the pointer is followed.
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->hotx, 1);
  EXPECT_EQ(shape->height, 4);
  EXPECT_EQ(shape->colors.size(), 4u);
  // The length is still five, so only the kind of the last item can cause this failure.
  five[4] = Value(ValueList{Value(1)});
  EXPECT_THROW(wire2api_cursor_shape(Value(five)), DecodeError) << "colours must be a packed byte list";
}

// Decodes one message per tag, then a tag without a case and a list that ends before its last
// field.
TEST(Decoders, SessionEventsByTag) {
  EXPECT_EQ(wire2api_event_to_ui(Value(ValueList{Value(0), Value("close")})), EventToUI(EventToUI_Event{"close"}));
  EXPECT_EQ(wire2api_event_to_ui(Value(ValueList{Value(1), Value(2)})), EventToUI(EventToUI_Rgba{2}));
  EXPECT_EQ(wire2api_event_to_ui(Value(ValueList{Value(2), Value(0), Value(false)})),
            EventToUI(EventToUI_Texture{0, false}));
  EventToUI cursor = wire2api_event_to_ui(
      Value(ValueList{Value(3), Value("c1"), Value(1), Value(2), Value(3), Value(4), Value(ByteList({9, 9}))}));
  // The pointer form of as gives null for another alternative, so this checks which one was
  // decoded before its fields are read.
  ASSERT_NE(cursor.as<EventToUI_Cursor>(), nullptr);
  EXPECT_EQ(cursor.as<EventToUI_Cursor>()->id, "c1");
  EXPECT_EQ(failureOf([] { wire2api_event_to_ui(Value(ValueList{Value(4)})); }), "unreachable");
  // Tag 2 also reads index 2, which a list of two items lacks.
  EXPECT_THROW(wire2api_event_to_ui(Value(ValueList{Value(2), Value(0)})), DecodeError) << "too short for its tag";
}

}  // namespace
}  // namespace zr::wire
