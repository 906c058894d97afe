/*
 * Checks the theme's colour arithmetic and lookups as plain values, then what a switch of theme
 * really paints, by grabbing widgets into images and comparing pixels with the theme's own
 * palette. The painting tests build small widget trees, call applyTheme on one root and read
 * single background pixels after each switch. The palette is state of the whole application, so
 * both of them save it first and put it back at the end.
 */
#include "foundation/theme/my_theme.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace zr {
namespace {

TEST(Theme, InterpolatingHalfwayMixesEachField) {
  const auto light = ColorThemeExtension::light();
  const auto dark = ColorThemeExtension::dark();
  const auto half = light.lerp(&dark, 0.5);
  // 0xFFFDEEEB halfway to 0xFF470F2D
  const QColor mid = *half.errorBannerBg;
  // The channels are compared as fractions because green's middle, (238 + 15) / 2 = 126.5, is no
  // whole number. The 0.01 leaves room for QColor's 16-bit storage.
  EXPECT_NEAR(mid.redF() * 255, (0xFD + 0x47) / 2.0, 0.01);
  EXPECT_NEAR(mid.greenF() * 255, (0xEE + 0x0F) / 2.0, 0.01);
  EXPECT_NEAR(mid.blueF() * 255, (0xEB + 0x2D) / 2.0, 0.01);
  EXPECT_EQ(light.lerp(&dark, 0).toastBg->rgba(), light.toastBg->rgba());
  EXPECT_EQ(light.lerp(&dark, 1).border->rgba(), dark.border->rgba());
  EXPECT_EQ(light.lerp(nullptr, 0.5), light) << "not a colour extension: itself";
}

TEST(Theme, CopyWithReplacesOnlyGivenFields) {
  // One field is given and the others stay as default-built, which copyWith has to read as "keep":
  // border must still be the light one.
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

// What a switch draws, read from the pixels: the window's background, a pane whose own style
// sheet names palette colours (as the ID and password pane does) and one of another window.
TEST(Theme, SwitchingRepaintsTheWindowAndPanesWithTheirOwnStyleSheets) {
  const QPalette before = QApplication::palette();
  QWidget root, other;
  root.resize(200, 100);
  auto* l = new QVBoxLayout(&root);
  l->setContentsMargins(20, 20, 20, 20);
  // The sheet names palette roles, not fixed colours, so its text is the same in both themes and
  // the pane changes only when those roles are resolved again.
  const auto pane = [](QWidget* parent) {
    auto* p = new QLabel("ID", parent);
    p->setStyleSheet("QLabel { background: palette(base); color: palette(text); }");
    p->setMinimumSize(100, 50);
    return p;
  };
  QLabel* own = pane(&root);
  l->addWidget(own);
  QLabel* elsewhere = pane(&other);
  // grab() renders the widget on the spot, so no paint event has to be awaited. The point (2, 2)
  // lies above a pane's centred text and inside the root's 20-pixel margin, so it meets background
  // alone.
  const auto pixel = [](QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at).rgb(); };
  const auto base = [](const ThemeData& t) { return t.palette.color(QPalette::Base).rgb(); };
  const auto window = [](const ThemeData& t) { return t.palette.color(QPalette::Window).rgb(); };
  // Started in dark: readable from the first paint.
  applyTheme(&root, MyTheme::darkTheme());
  root.show();
  other.show();
  EXPECT_EQ(pixel(own, {2, 2}), base(MyTheme::darkTheme()));
  EXPECT_EQ(pixel(&root, {2, 2}), window(MyTheme::darkTheme()));
  applyTheme(&root, MyTheme::lightTheme());
  EXPECT_EQ(pixel(own, {2, 2}), base(MyTheme::lightTheme()));
  EXPECT_EQ(pixel(&root, {2, 2}), window(MyTheme::lightTheme()));
  // This pane's window was never handed to applyTheme, yet it has to follow the switch.
  EXPECT_EQ(pixel(elsewhere, {2, 2}), base(MyTheme::lightTheme()));
  applyTheme(&root, MyTheme::darkTheme());
  EXPECT_EQ(pixel(own, {2, 2}), base(MyTheme::darkTheme()));
  EXPECT_EQ(pixel(elsewhere, {2, 2}), base(MyTheme::darkTheme()));
  // EXPECT checks carry on after a failure, so the palette is restored even then.
  QApplication::setPalette(before);
}

// A plain widget below the content's root (named as the window's content root is, which
// the theme's sheet gives its own background) takes each switch, not the one before it.
TEST(Theme, APlainWidgetBelowTheContentRootFollowsEverySwitch) {
  const QPalette before = QApplication::palette();
  QWidget window;
  window.resize(200, 100);
  auto* l = new QVBoxLayout(&window);
  l->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  content->setObjectName("zrRoot");
  l->addWidget(content);
  auto* cl = new QVBoxLayout(content);
  cl->setContentsMargins(0, 0, 0, 0);
  auto* plain = new QWidget;
  // A plain child widget paints no background by default; this makes it fill itself with the
  // palette's Window colour, which is the pixel read below.
  plain->setAutoFillBackground(true);
  cl->addWidget(plain);
  applyTheme(&window, MyTheme::lightTheme());
  window.show();
  const auto drawn = [&] { return plain->grab().toImage().pixelColor(2, 2).rgb(); };
  // Light is already applied, so starting with dark makes each pass a real change, and a widget
  // one switch behind would fail on the first.
  for (const ThemeData* t : {&MyTheme::darkTheme(), &MyTheme::lightTheme(), &MyTheme::darkTheme()}) {
    applyTheme(&window, *t);
    EXPECT_EQ(QColor(drawn()).name().toStdString(), t->palette.color(QPalette::Window).name().toStdString())
        << (t->darkBrightness ? "dark" : "light");
  }
  QApplication::setPalette(before);
}

}  // namespace
}  // namespace zr
