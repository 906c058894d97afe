#pragma once
// The "Keyboard shortcuts" card of the general settings: the two master switches
// and the row that opens the shortcuts page. `ShortcutsSettingsRoute` shows a
// settings view and pushes the shortcuts page over it as a full page with a back
// button, for the settings pages that host the card.

#include "foundation/core/scope.h"

#include <qcoro/qcorotask.h>

#include <QStackedWidget>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace zr {

class OverlayDialogManager;
class WindowScope;

class KeyboardShortcutsCard : public QWidget {
  Q_OBJECT
public:
  KeyboardShortcutsCard(WindowScope& scope, std::function<void()> openPage, QWidget* parent = nullptr);
  // Built from the stored configuration again.
  void rebuild();

private:
  QCoro::Task<> storeSwitch(bool passThrough, bool value);
  WindowScope& scope_;
  std::function<void()> openPage_;
  QVBoxLayout* rows_ = nullptr;
  OwnedScope flows_;  // last: the card's flows end before its rows go
};

class ShortcutsSettingsRoute : public QStackedWidget {
  Q_OBJECT
public:
  // `settings` is the view under the page; the card in it calls `openShortcutsPage`.
  ShortcutsSettingsRoute(WindowScope& scope, OverlayDialogManager& dialogs, QWidget* parent = nullptr);
  void setSettingsView(QWidget* settings);
  void openShortcutsPage();
  void back();

private:
  WindowScope& scope_;
  OverlayDialogManager& dialogs_;
  QWidget* pushed_ = nullptr;  // a page of this route's own
};

// The least general settings page: the shortcuts card in a route.
QWidget* buildShortcutsSettingsPage(WindowScope& scope, OverlayDialogManager& dialogs);

}  // namespace zr
