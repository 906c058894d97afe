#pragma once
// A shown window on a manual clock, over the real core stand-in, with a dialog
// manager, for tests that click through dialogs.

#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/core/window_scope.h"
#include "testing/core_fixture.h"
#include "testing/scope_fixture.h"
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr::testing {

class DialogWindow {
public:
  // With `core` the window's loader runs over the stand-in core.
  explicit DialogWindow(bool core = true);
  ~DialogWindow();

  WindowScope& scope() { return *base_.scope; }
  ManualClock& clock() { return *base_.clock; }
  QWidget* root() const { return root_; }
  OverlayDialogManager& manager() { return *manager_; }
  CoreLibrary& core() { return base_.core; }
  Corvidex& bind() { return base_.bind(); }
  // Until all the window started has run to its end (see CoreScope::idle).
  bool idle() { return base_.idle(); }

  // Moves the window's clock, then lets what it woke run a turn of the loop.
  void advance(int ms);
  std::vector<std::string> openedUrls;
  std::vector<std::optional<std::string>> closedTabs;

private:
  CoreScope base_;
  QWidget* root_;
  std::unique_ptr<OverlayDialogManager> manager_;
};

// The dialog layers shown in a view, bottom to top.
std::vector<QWidget*> visibleLayers(QWidget* root);
QWidget* topLayer(QWidget* root);
// The keys of a layer's dialog buttons, left to right.
std::vector<std::string> buttonKeys(QWidget* layer);
QAbstractButton* button(QWidget* layer, const std::string& key);
// Sends a key press and release to what has the focus in the layer's window.
void pressKey(QWidget* layer, int key);
QString labelText(QWidget* layer, const char* objectName);

}  // namespace zr::testing
