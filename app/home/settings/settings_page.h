#pragma once
// The settings tab of the main window: the list of offered tabs on the left, the
// page of the selected one on the right, and the block that keeps a controller
// of this computer (or anyone, while a controller watches under a policy that
// bars remote changes) away from it.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "home/home_pages.h"

#include <QObject>
#include <QWidget>

#include <memory>
#include <vector>

class QColor;
class QLabel;
class QPainter;
class QPointF;
class QStackedWidget;

namespace zr {

class ShortcutsSettingsRoute;
class Scope;
class WindowScope;

// The tabs this build offers, in key order; worked out at the first use in a window
// and kept for the window's life.
const std::vector<SettingsTabKey>& settingsTabKeys(WindowScope& scope);
// The translation key of a tab's label.
const char* settingsTabLabel(SettingsTabKey key);
// A tab's icon, 20 by 20 at `at`, tinted `color`: outlined, or filled while the tab is
// selected (`background` draws the holes of a filled one).
void drawSettingsTabIcon(QPainter& p, SettingsTabKey key, QPointF at, const QColor& color, const QColor& background,
                         bool filled);

// The right-hand page view's position: the index of a key in the offered tabs.
class SettingsPageController : public QObject {
  Q_OBJECT
public:
  explicit SettingsPageController(int initialPage) : page_(initialPage) {}
  int page() const { return page_; }
  // Without animation; reports the page even when it is the shown one.
  void jumpToPage(int page);

signals:
  void pageChanged(int page);

private:
  int page_;
};

inline constexpr const char* kSettingPageControllerTag = "settingPageController";
inline constexpr const char* kSettingPageTabKeyTag = "settingPageTabKey";

class DesktopSettingPage : public QWidget {
  Q_OBJECT
public:
  DesktopSettingPage(WindowScope& scope, SettingsTabKey initialTabkey, QWidget* parent = nullptr);
  ~DesktopSettingPage() override;

  // Opens the settings at `page`; a tab this build does not offer changes nothing.
  static void switch2page(WindowScope& scope, SettingsTabKey page);

  SettingsTabKey selectedTab() const { return selectedTab_->value(); }
  SettingsPageController& controller() const { return *controller_; }
  // The shown tab's page (General is made anew on each visit).
  QWidget* currentTabPage() const;
  // The list entry of a tab, none when not offered.
  QWidget* tabEntry(SettingsTabKey key) const;
  bool remoteControlFlag() const { return canBeBlocked_->value(); }
  bool pointerBlocked() const { return pointerBlock_->value(); }
  // Inert and dimmed: a watched video connection under a policy that bars remote changes.
  bool videoBlocked() const;
  QWidget* mask() const { return mask_; }
  QWidget* blockRegion() const { return region_; }

  // The entry's click: shows `key`'s page.
  void onEntryClicked(SettingsTabKey key);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  void showPage(int index);
  void applyVideoBlock();
  void retranslate();

  WindowScope& scope_;
  // The page's own flows: they end when the page goes.
  std::unique_ptr<Scope> flows_;
  std::vector<SettingsTabKey> keys_;
  std::shared_ptr<Observable<SettingsTabKey>> selectedTab_;
  std::shared_ptr<SettingsPageController> controller_;
  std::shared_ptr<Observable<bool>> pointerBlock_ = std::make_shared<Observable<bool>>(false);
  std::shared_ptr<Observable<bool>> canBeBlocked_ = std::make_shared<Observable<bool>>(false);
  TimerHandle videoConnTimer_;
  QStackedWidget* pages_ = nullptr;
  std::vector<QWidget*> holders_;
  std::vector<QWidget*> entries_;
  ShortcutsSettingsRoute* routeBuilder_ = nullptr;
  QWidget* rowHolder_ = nullptr;  // the row, inert while the video block holds
  QWidget* region_ = nullptr;     // the remote-block region around it
  QWidget* mask_ = nullptr;
  QLabel* header_ = nullptr;
  std::vector<Subscription> subs_;
};

// Puts the settings page behind the home page's hooks of `scope`.
void installSettingsPages(HomePages& pages);

}  // namespace zr
