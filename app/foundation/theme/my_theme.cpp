/*
 * Builds the light and the dark ThemeData once each and puts a chosen one on a window. Helpers
 * turn colour constants into a palette and a matching style sheet, and build() bundles both with
 * the extension and tab colours. applyTheme sets the application palette, the root's style sheet
 * and the root's palette in that order, then refreshes other widgets whose sheets read the
 * palette. Choosing the theme is left to the caller, which can parse a stored mode and ask for the
 * platform's setting.
 */
#include "foundation/theme/my_theme.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QWidget>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zr {

namespace {
// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
QColor argb(QRgb v) { return QColor::fromRgba(v); }
// Replaces the alpha instead of scaling it: a colour at 0.87 passed with 0.38 comes out at 0.38.
QColor withOpacity(QColor c, double o) {
  c.setAlphaF(static_cast<float>(o));
  return c;
}
const QColor kBlack(0, 0, 0), kWhite(255, 255, 255);
constexpr QRgb kGrey100 = 0xFFF5F5F5, kGrey300 = 0xFFE0E0E0, kGrey500 = 0xFF9E9E9E, kGrey700 = 0xFF616161,
               kGrey800 = 0xFF424242, kGrey900 = 0xFF212121, kGreen = 0xFF4CAF50, kGreenAccent = 0xFF69F0AE,
               kBlue = 0xFF2196F3;

// Mixes each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b, and alpha
// 0 to 0.6 at t = 0.5 gives 0.3. t is not clamped here.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
  auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
  return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                          mix(a.alphaF(), b.alphaF()));
}

std::optional<QColor> lerpOpt(const std::optional<QColor>& a, const std::optional<QColor>& b, double t) {
  if (!a && !b) return std::nullopt;
  // A missing end fades from or to transparent.
  const QColor from = a.value_or(b ? withOpacity(*b, 0) : QColor());
  // The missing end borrows the other end's colour with alpha 0, so only the opacity moves and no
  // foreign tint shows on the way. Even at t = 0 the result is then a transparent colour, not an
  // empty optional.
  const QColor to = b.value_or(a ? withOpacity(*a, 0) : QColor());
  return lerpColor(from, to, t);
}

// Writes alpha as a whole number from 0 to 255, a form Qt style sheets accept. The accent colour
// at 0.38 becomes rgba(0, 113, 255, 97).
QString css(const QColor& c) {
  return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString styleSheetFor(bool dark) {
  const QColor bg = dark ? argb(0xFF18191E) : kWhite;
  const QColor field = dark ? argb(0xFF24252B) : argb(MyTheme::grayBg);
  const QColor text = dark ? kWhite : withOpacity(kBlack, 0.87);
  const QColor outlinedBg = dark ? argb(0xFF24252B) : argb(MyTheme::grayBg);
  const QColor outlinedText = dark ? withOpacity(kWhite, 0.7) : withOpacity(kBlack, 0.87);
  // The handle moves away from the background as it is used: grey 500, 300, 100 on dark and 500,
  // 700, 900 on light.
  const QColor thumb = argb(kGrey500), thumbHover = dark ? argb(kGrey300) : argb(kGrey700),
               thumbDrag = dark ? argb(kGrey100) : argb(kGrey900);
  const QColor menuBorder = dark ? withOpacity(kWhite, 0.24) : argb(0xFFECECEC);
  const QColor menuBg = dark ? argb(0xFF121212) : kWhite;
  // The first arg() call has nine values and fills %1 to %9; the second fills the lowest markers
  // left, %10 to %14. A new colour must therefore take a number that matches its place in these
  // lists. A marker used twice, such as %13, gets the same value in both places.
  return QString(R"(
QWidget#zrRoot { background-color: %1; }
QLineEdit, QTextEdit, QPlainTextEdit { background-color: %2; border: 1px solid transparent; border-radius: 8px; padding: 4px 8px; color: %3; }
QLineEdit[outlined="true"] { border: 1px solid palette(mid); } QLineEdit[outlined="true"]:focus { border-color: palette(highlight); }
QPushButton { border-radius: 8px; padding: 6px 14px; background-color: %4; color: white; border: none; }
QPushButton:disabled { background-color: %5; color: %6; }
QPushButton[outlined="true"] { background-color: %7; color: %8; border: %9; }
QScrollBar:vertical { width: 14px; margin: 0 4px; background: transparent; }
QScrollBar:horizontal { height: 14px; margin: 4px 0; background: transparent; }
QScrollBar::handle { background: %10; border-radius: 3px; min-height: 20px; min-width: 20px; }
QScrollBar::handle:hover { background: %11; }
QScrollBar::handle:pressed { background: %12; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QMenu { background-color: %13; border: 1px solid %14; border-radius: 8px; }
QMenuBar { background-color: %13; }
QToolTip { color: %3; background-color: %2; }
)")
      .arg(css(bg), css(field), css(text), css(argb(MyTheme::accent)),
           css(dark ? withOpacity(kWhite, 0.1) : withOpacity(argb(MyTheme::accent), 0.38)),
           css(dark ? withOpacity(kWhite, 0.7) : withOpacity(kWhite, 0.7)), css(outlinedBg), css(outlinedText),
           dark ? QString("0.5px solid ") + css(withOpacity(kWhite, 0.12)) : QString("none"))
      .arg(css(thumb), css(thumbHover), css(thumbDrag), css(menuBg), css(menuBorder));
}

// Several colours here, such as the window background and the field grey, are also written in
// styleSheetFor. Change both places together, or styled and unstyled widgets will differ.
ThemeData build(bool dark) {
  ThemeData t;
  t.darkBrightness = dark;
  QPalette p;
  const QColor bg = dark ? argb(0xFF18191E) : kWhite;
  const QColor text = dark ? kWhite : withOpacity(kBlack, 0.87);
  const QColor card = dark ? argb(0xFF24252B) : argb(MyTheme::grayBg);
  p.setColor(QPalette::Window, bg);
  p.setColor(QPalette::Base, dark ? argb(0xFF24252B) : argb(MyTheme::grayBg));
  p.setColor(QPalette::AlternateBase, card);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::ButtonText, dark ? withOpacity(kWhite, 0.7) : withOpacity(kBlack, 0.87));
  p.setColor(QPalette::Button, card);
  // Also the border of a focused outlined line edit, whose style sheet rule names
  // palette(highlight).
  p.setColor(QPalette::Highlight, dark ? argb(0xFF2D2E35) : argb(0xFFE0E0E0));
  p.setColor(QPalette::HighlightedText, text);
  p.setColor(QPalette::PlaceholderText, dark ? withOpacity(kWhite, 0.6) : argb(0xFFAAAAAA));
  p.setColor(QPalette::Link, argb(kBlue));
  p.setColor(QPalette::ToolTipBase, card);
  p.setColor(QPalette::ToolTipText, text);
  // setColor without a group writes the active, inactive and disabled groups alike, so these
  // disabled overrides have to come after the general ones above.
  p.setColor(QPalette::Disabled, QPalette::Text, withOpacity(text, 0.38));
  p.setColor(QPalette::Disabled, QPalette::WindowText, withOpacity(text, 0.38));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, dark ? withOpacity(kWhite, 0.7) : withOpacity(kBlack, 0.38));
  t.palette = p;
  t.styleSheet = styleSheetFor(dark);
  t.colors = dark ? ColorThemeExtension::dark() : ColorThemeExtension::light();
  t.tabbar = dark ? TabbarTheme::dark() : TabbarTheme::light();
  return t;
}
}  // namespace

// The values are matched to fields by position, in the order the struct declares them. The fields
// share one type, so reordering them would compile and silently swap colours; dark() depends on
// the same order.
ColorThemeExtension ColorThemeExtension::light() {
  return {argb(0xFFCCCCCC),         argb(0xFFBBBBBB), withOpacity(kBlack, 0.26), argb(0xFFE5E5E5),
          argb(kGrey800),           kBlack,           argb(0xFFFDEEEB),          argb(kGreen),
          withOpacity(kBlack, 0.6), kWhite,           withOpacity(kBlack, 0.38)};
}

ColorThemeExtension ColorThemeExtension::dark() {
  return {argb(0xFF555555),         argb(0xFFE5E5E5), withOpacity(kWhite, 0.24), argb(0xFF3F3F3F),
          argb(kGrey500),           argb(kGrey500),   argb(0xFF470F2D),          argb(kGreenAccent),
          withOpacity(kWhite, 0.6), kBlack,           withOpacity(kWhite, 0.38)};
}

// A field set in g wins and an empty one falls back to this object's own. A copy can therefore
// replace a colour but not clear it.
ColorThemeExtension ColorThemeExtension::copyWith(const ColorThemeExtension& g) const {
  auto pick = [](const std::optional<QColor>& given, const std::optional<QColor>& own) { return given ? given : own; };
  return {pick(g.border, border),
          pick(g.border2, border2),
          pick(g.border3, border3),
          pick(g.highlight, highlight),
          pick(g.drag_indicator, drag_indicator),
          pick(g.shadow, shadow),
          pick(g.errorBannerBg, errorBannerBg),
          pick(g.me, me),
          pick(g.toastBg, toastBg),
          pick(g.toastText, toastText),
          pick(g.divider, divider)};
}

// With no other theme to move towards, the result is an unchanged copy, whatever t is.
ColorThemeExtension ColorThemeExtension::lerp(const ColorThemeExtension* o, double t) const {
  if (!o) return *this;
  return {lerpOpt(border, o->border, t),
          lerpOpt(border2, o->border2, t),
          lerpOpt(border3, o->border3, t),
          lerpOpt(highlight, o->highlight, t),
          lerpOpt(drag_indicator, o->drag_indicator, t),
          lerpOpt(shadow, o->shadow, t),
          lerpOpt(errorBannerBg, o->errorBannerBg, t),
          lerpOpt(me, o->me, t),
          lerpOpt(toastBg, o->toastBg, t),
          lerpOpt(toastText, o->toastText, t),
          lerpOpt(divider, o->divider, t)};
}

// Positional like the extension colours: ten values in the order of TabbarTheme's fields, which
// dark() must follow too.
TabbarTheme TabbarTheme::light() {
  return {argb(0xFF0071FF), argb(0xFFA2CBF1),         kBlack,           argb(0xFF707070),
          argb(0xFF1A1A1A), argb(0xFF606060),         argb(0xFFEEEEEE), withOpacity(kWhite, 0.54),
          kWhite,           withOpacity(kWhite, 0.54)};
}

TabbarTheme TabbarTheme::dark() {
  return {argb(0xFF0071FF), argb(0xFF1E4162),          kWhite, argb(0xFFC0C0C0),         argb(0xFFC0C0C0), kWhite,
          argb(0xFF404040), withOpacity(kBlack, 0.26), kBlack, withOpacity(kBlack, 0.26)};
}

// Built on first use and constant afterwards: a function-local constant, not state.
const ThemeData& MyTheme::lightTheme() {
  static const ThemeData t = build(false);
  return t;
}

// The reference stays valid until the process ends its statics, so callers may hold it without
// copying the theme.
const ThemeData& MyTheme::darkTheme() {
  static const ThemeData t = build(true);
  return t;
}

// Any text other than the two exact names, an empty one included, means following the system. The
// match is case-sensitive.
ThemeMode MyTheme::themeModeFromString(const std::string& text) {
  if (text == "light") return ThemeMode::light;
  if (text == "dark") return ThemeMode::dark;
  return ThemeMode::system;
}

// Scales the alpha that the normal text colour already has: light text at 0.87 drops to about
// 0.52, and dark text at 1.0 drops to 0.6. An empty result tells the caller to keep its usual
// colour.
std::optional<QColor> disabledTextColor(const ThemeData& theme, bool enabled) {
  if (enabled) return std::nullopt;
  QColor c = theme.palette.color(QPalette::WindowText);
  c.setAlphaF(c.alphaF() * 0.6f);
  return c;
}

void applyTheme(QWidget* root, const ThemeData& theme) {
  if (!root) return;
  // A style sheet's palette(...) reads the application's palette, never the window's, and the
  // sheet's polish resolves what a widget inherits from it: so it is the theme's first (every
  // window of the process follows the one stored preference).
  const bool appChanged = QApplication::palette() != theme.palette;
  // This reaches the whole process, so it is skipped when the palette already matches, as when a
  // second window applies the same theme.
  if (appChanged) QApplication::setPalette(theme.palette);
  // Then the style sheet: re-polishing puts back the palette the window had when it was
  // polished before, so the theme's palette goes on after it.
  root->setStyleSheet(theme.styleSheet);
  root->setPalette(theme.palette);
  // Makes the root paint its background itself, from the palette just set.
  root->setAutoFillBackground(true);
  if (!appChanged) return;
  // The sheets that named palette(...) resolved their colours once: they read them again.
  for (QWidget* w : QApplication::allWidgets()) {
    // The root received its sheet above, after the application palette changed, so it needs no
    // second pass.
    if (w == root) continue;
    const QString sheet = w->styleSheet();
    // Setting the same text again makes Qt polish the widget anew, and that is when palette(...)
    // is looked up. Sheets without it are left alone, which saves needless work.
    if (!sheet.isEmpty() && sheet.contains(QLatin1String("palette("))) w->setStyleSheet(sheet);
  }
}

// The setting is read on each call and not cached, so a change shows up at the next call.
bool systemPrefersDark() {
#ifdef _WIN32
  // size goes in as the buffer's capacity and comes back as the number of bytes read, so it must
  // be set before the call.
  DWORD value = 1, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS)
    return value == 0;
  // A missing or unreadable value counts as light.
  return false;
#else
  // The development machine has no such setting; it can be given for runs and tests.
  return qEnvironmentVariable("ZANTORREMOTE_SYSTEM_THEME") == "dark";
#endif
}

}  // namespace zr
