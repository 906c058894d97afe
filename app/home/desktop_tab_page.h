#pragma once
// The main window's root: the tab frame with the fixed "Home" tab, and a "Settings"
// button at the end of the tab bar that opens the settings tab.

#include "foundation/core/observable.h"
#include "home/home_pages.h"

#include <QSize>
#include <QWidget>

#include <memory>
#include <vector>

namespace zr {

class ActionIcon;
class DesktopTab;
class DesktopTabController;
class WindowScope;

// The main window's size while the settings tab shows in an incoming-only build.
inline QSize getIncomingOnlySettingsSize() { return {768, 600}; }

class DesktopTabPage : public QWidget {
  Q_OBJECT
public:
  explicit DesktopTabPage(WindowScope& scope, QWidget* parent = nullptr);
  ~DesktopTabPage() override;

  // Adds the settings tab on `initialPage`, or selects it when it is open.
  static void onAddSetting(WindowScope& scope, SettingsTabKey initialPage = SettingsTabKey::general);

  DesktopTabController& controller() const { return *controller_; }
  DesktopTab* frame() const { return frame_; }
  ActionIcon* settingsButton() const { return settings_; }

private:
  WindowScope& scope_;
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* frame_ = nullptr;
  ActionIcon* settings_ = nullptr;
};

// The main window's page, as the composition root builds it.
QWidget* buildMainPage(WindowScope& scope);

}  // namespace zr
