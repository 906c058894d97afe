/*
 * Checks that equality, hash and text form follow the alternative held and its fields, down to the
 * single bytes of a cursor's colors.
 */
#include "bridge/event_to_ui.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zr {
namespace {

TEST(EventToUI, EqualityAndHashFollowTheFields) {
  EventToUI a = EventToUI_Cursor{"id", 1, 2, 3, 4, cvx::ByteList({1, 2, 3})};
  EventToUI b = EventToUI_Cursor{"id", 1, 2, 3, 4, cvx::ByteList({1, 2, 3})};
  EventToUI c = EventToUI_Cursor{"id", 1, 2, 3, 4, cvx::ByteList({1, 2, 4})};
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a, c);
  // Both hold 1 in field0; the variant compares which alternative is held before any field.
  EXPECT_NE(EventToUI(EventToUI_Rgba{1}), EventToUI(EventToUI_Texture{1, false}));
  // a and b collapse into one element, and c stays apart by its last byte.
  std::unordered_set<EventToUI> set{a, b, c};
  EXPECT_EQ(set.size(), 2u);
}

TEST(EventToUI, TextForms) {
  EXPECT_EQ(EventToUI(EventToUI_Event{"close"}).toString(), "EventToUI.event(field0: close)");
  EXPECT_EQ(EventToUI(EventToUI_Rgba{2}).toString(), "EventToUI.rgba(field0: 2)");
  EXPECT_EQ(EventToUI(EventToUI_Texture{0, true}).toString(), "EventToUI.texture(field0: 0, field1: true)");
  EXPECT_EQ(EventToUI(EventToUI_Cursor{"k", 1, 2, 3, 4, cvx::ByteList({5, 6})}).toString(),
            "EventToUI.cursor(id: k, hotx: 1, hoty: 2, width: 3, height: 4, colors: [5, 6])");
}

}  // namespace
}  // namespace zr
