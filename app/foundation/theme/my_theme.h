#pragma once
// The light and dark themes of every window, mapped onto per-window palettes
// and style sheets (windows may show different modes).

#include <QColor>
#include <QMargins>
#include <QPalette>
#include <QString>

#include <optional>
#include <string>

class QWidget;

namespace zr {

enum class ThemeMode { light, dark, system };

inline std::string toShortString(ThemeMode m) {
  return m == ThemeMode::light ? "light" : m == ThemeMode::dark ? "dark" : "system";
}

struct ColorThemeExtension {
  std::optional<QColor> border, border2, border3, highlight, drag_indicator, shadow, errorBannerBg, me, toastBg,
      toastText, divider;

  static ColorThemeExtension light();
  static ColorThemeExtension dark();
  ColorThemeExtension copyWith(const ColorThemeExtension& given) const;
  // Each field between this and `other` at fraction `t`.
  ColorThemeExtension lerp(const ColorThemeExtension* other, double t) const;
  bool operator==(const ColorThemeExtension&) const = default;
};

// The tab frame's colours; both themes carry them after ColorThemeExtension.
struct TabbarTheme {
  QColor selectedTabIconColor, unSelectedTabIconColor, selectedTextColor, unSelectedTextColor, selectedIconColor,
      unSelectedIconColor, dividerColor, hoverColor, closeHoverColor, selectedTabBackgroundColor;
  static TabbarTheme light();
  static TabbarTheme dark();
};

struct ThemeData {
  bool darkBrightness = false;
  QPalette palette;
  QString styleSheet;
  ColorThemeExtension colors;
  TabbarTheme tabbar;
};

struct MyTheme {
  static constexpr QRgb grayBg = 0xFFEFEFF2;
  static constexpr QRgb accent = 0xFF0071FF;
  static constexpr QRgb accent80 = 0xAA0071FF;
  static constexpr QRgb canvasColor = 0xFF212121;
  static constexpr QRgb border = 0xFFCCCCCC;
  static constexpr QRgb darkGray = 0xFF949494;
  static constexpr QRgb button = 0xFF2C8CFF;
  static constexpr QRgb hoverBorder = 0xFF999999;
  static constexpr int dialogPadding = 24;

  static const ThemeData& lightTheme();
  static const ThemeData& darkTheme();
  static ThemeMode themeModeFromString(const std::string& text);

  static QMargins dialogTitlePadding() { return {24, 24, 24, 0}; }
  static QMargins dialogContentPadding(bool actions = true) { return {24, 24, 24, actions ? 20 : 24}; }
  static QMargins dialogActionsPadding() { return {24, 0, 24, 20}; }
  static QMargins dialogButtonPadding() { return {24, 0, 0, 0}; }
};

// No colour for an enabled control; the large-title colour at 60 % otherwise.
std::optional<QColor> disabledTextColor(const ThemeData& theme, bool enabled);

// Applies a theme to one window's widget tree.
void applyTheme(QWidget* root, const ThemeData& theme);

// The platform's light or dark setting (the system preference).
bool systemPrefersDark();

}  // namespace zr
