#pragma once
// One window's theme mode: the preference, switching, and rebuilding windows.

#include "foundation/theme/my_theme.h"

#include <QObject>

#include <qcoro/qcorotask.h>

namespace zr {

class WindowScope;
class Corvidex;
class ClientInfo;

class ThemeController : public QObject {
  Q_OBJECT
public:
  ThemeController(WindowScope& scope, Corvidex& bind, ClientInfo& info);

  ThemeMode getThemeModePreference();
  // Light or dark at this moment: the preference, or the platform's for system.
  ThemeMode currentThemeMode();
  // The mode the window runs in (system follows the platform).
  ThemeMode runningMode() const { return mode_; }
  const ThemeData& currentTheme();

  // Switches this window; the main window also stores the preference and tells the core.
  QCoro::Task<> changeDarkMode(ThemeMode mode);
  void setRunningMode(ThemeMode mode);
  // The platform's brightness changed: followed only while the preference is system.
  void onPlatformBrightnessChanged();
  void applyToWindow();

  void reloadCurrentWindow();
  QCoro::Task<> reloadAllWindows();

signals:
  void themeChanged();

private:
  WindowScope& scope_;
  Corvidex& bind_;
  ClientInfo& info_;
  ThemeMode mode_ = ThemeMode::system;
};

}  // namespace zr
