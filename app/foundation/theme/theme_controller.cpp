/*
 * Chooses the theme for a window, applies it and carries a change on to the core and the process's
 * other windows. The stored preference and the running mode_ are separate: changeDarkMode updates
 * both in the main window, and other windows catch up in reloadCurrentWindow. Applying goes
 * through applyToWindow, which resolves mode_ to a concrete theme.
 */
#include "foundation/theme/theme_controller.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "bridge/corvidex.h"
#include "foundation/options/options.h"
#include "foundation/services/window_services.h"
#include "foundation/theme/refresh_wrapper.h"

#include <QDebug>
#include <QLoggingCategory>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcTheme, "zr.theme")
}  // namespace

ThemeController::ThemeController(WindowScope& scope, Corvidex& bind, ClientInfo& info)
    : scope_(scope), bind_(bind), info_(info) {}

ThemeMode ThemeController::getThemeModePreference() {
  return MyTheme::themeModeFromString(bind_.mainGetLocalOption("theme"));
}

// Resolves the stored preference, whereas currentTheme resolves the running mode_. The result is
// light or dark, never system.
ThemeMode ThemeController::currentThemeMode() {
  const ThemeMode pref = getThemeModePreference();
  if (pref != ThemeMode::system) return pref;
  return systemPrefersDark() ? ThemeMode::dark : ThemeMode::light;
}

const ThemeData& ThemeController::currentTheme() {
  const bool dark = mode_ == ThemeMode::dark || (mode_ == ThemeMode::system && systemPrefersDark());
  return dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
}

// The window is themed before the signal goes out, so listeners already see the new palette.
void ThemeController::setRunningMode(ThemeMode mode) {
  mode_ = mode;
  applyToWindow();
  emit themeChanged();
}

void ThemeController::applyToWindow() { applyTheme(scope_.rootWidget(), currentTheme()); }

QCoro::Task<> ThemeController::changeDarkMode(ThemeMode mode) {
  setRunningMode(mode);
  if (scope_.desktopType == DesktopType::main) {
    const std::string text = mode == ThemeMode::system ? info_.defaultOptionTheme() : toShortString(mode);
    // Awaited before the reload below, because the other windows read this option to find their
    // new mode.
    co_await bind_.mainSetLocalOption("theme", text);
    co_await bind_.mainChangeTheme(toShortString(mode));
    // The window frame follows by itself on this platform; the process's other windows
    // read the stored preference again.
    scope_.spawn(reloadAllWindows(), "reloadAllWindows");
  }
}

void ThemeController::onPlatformBrightnessChanged() {
  // A fixed light or dark preference outranks the platform, so its change is ignored.
  if (getThemeModePreference() != ThemeMode::system) return;
  const ThemeMode mode = systemPrefersDark() ? ThemeMode::dark : ThemeMode::light;
  setRunningMode(mode);
  if (scope_.desktopType == DesktopType::main)
    spawnCall(scope_, bind_.mainChangeTheme(toShortString(mode)), "mainChangeTheme");
}

void ThemeController::reloadCurrentWindow() {
  QWidget* root = scope_.rootWidget();
  if (!root) {
    qCDebug(lcTheme) << "reload current window failed, global BuildContext does not exist";
    return;
  }
  // Another window may have changed the stored preference: this one follows it.
  const ThemeMode stored = getThemeModePreference();
  // The main window is left out because changeDarkMode has already set its mode_.
  if (scope_.desktopType != DesktopType::main && stored != mode_) {
    mode_ = stored;
    emit themeChanged();
  }
  auto* wrapper = root->findChild<RefreshWrapper*>();
  if (wrapper) wrapper->rebuild();
  // Runs even without a wrapper, so the window still gets its theme.
  applyToWindow();
}

QCoro::Task<> ThemeController::reloadAllWindows() {
  reloadCurrentWindow();
  // Without window services only this window is reloaded.
  auto services = scope_.locator().tryFind<WindowServices>();
  if (!services) co_return;
  const auto ids = co_await services->getAllSubWindowIds(scope_);
  for (int64_t id : ids) services->invokeWindow(scope_, id, "rebuild", "");
}

}  // namespace zr
