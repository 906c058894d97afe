#include "foundation/theme/my_theme.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(Theme, InterpolatingHalfwayMixesEachField) {
  const auto light = ColorThemeExtension::light();
  const auto dark = ColorThemeExtension::dark();
  const auto half = light.lerp(&dark, 0.5);
  // 0xFFFDEEEB halfway to 0xFF470F2D
  const QColor mid = *half.errorBannerBg;
  EXPECT_NEAR(mid.redF() * 255, (0xFD + 0x47) / 2.0, 0.01);
  EXPECT_NEAR(mid.greenF() * 255, (0xEE + 0x0F) / 2.0, 0.01);
  EXPECT_NEAR(mid.blueF() * 255, (0xEB + 0x2D) / 2.0, 0.01);
  EXPECT_EQ(light.lerp(&dark, 0).toastBg->rgba(), light.toastBg->rgba());
  EXPECT_EQ(light.lerp(&dark, 1).border->rgba(), dark.border->rgba());
  EXPECT_EQ(light.lerp(nullptr, 0.5), light) << "not a colour extension: itself";
}

TEST(Theme, CopyWithReplacesOnlyGivenFields) {
  ColorThemeExtension given;
  given.me = QColor(1, 2, 3);
  const auto c = ColorThemeExtension::light().copyWith(given);
  EXPECT_EQ(*c.me, QColor(1, 2, 3));
  EXPECT_EQ(c.border, ColorThemeExtension::light().border);
}

TEST(Theme, ModesFromTextAndDisabledColour) {
  EXPECT_EQ(MyTheme::themeModeFromString("light"), ThemeMode::light);
  EXPECT_EQ(MyTheme::themeModeFromString("dark"), ThemeMode::dark);
  EXPECT_EQ(MyTheme::themeModeFromString("system"), ThemeMode::system);
  EXPECT_EQ(MyTheme::themeModeFromString(""), ThemeMode::system);
  EXPECT_EQ(disabledTextColor(MyTheme::lightTheme(), true), std::nullopt);
  ASSERT_TRUE(disabledTextColor(MyTheme::lightTheme(), false));
  EXPECT_TRUE(MyTheme::darkTheme().darkBrightness);
  EXPECT_EQ(MyTheme::dialogContentPadding(false), QMargins(24, 24, 24, 24));
  EXPECT_EQ(TabbarTheme::dark().unSelectedTabIconColor, QColor::fromRgba(0xFF1E4162));
}

}  // namespace
}  // namespace zr
