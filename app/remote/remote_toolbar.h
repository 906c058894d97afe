#pragma once
// The session toolbar over the remote image: a block of buttons and menus and a
// handle bar, docked against an edge of the page. It folds by itself after the
// pointer rested on the image for 5 s unless pinned; the handle drags it to
// another place (or edge, when the user allows docking on any edge).

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_docking.h"
#include "remote/toolbar_entries.h"

#include <QPointer>
#include <QTimer>
#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

namespace zr {

class FFI;
class ToolbarState;
class VoiceCallButton;
class ToolbarHandle;
class ToolbarDragPreview;
class MonitorMenu;
class MainMonitorSwitchButton;
class MinimizedMonitorSwitchButton;
class FollowingButton;

// The Control menu's items for a built list of entries.
std::vector<toolbar::MenuItem> textMenuItems(const std::vector<TTextMenu>& entries, FFI* ffi);
// Check items for built switches.
std::vector<toolbar::MenuItem> toggleMenuItems(const std::vector<TToggleMenu>& entries, FFI* ffi);
// Radio items for a built choice group.
std::vector<toolbar::MenuItem> radioMenuItems(const std::vector<TRadioMenu<std::string>>& entries, FFI* ffi);

class RemoteToolbar : public QWidget {
  Q_OBJECT
public:
  using EnterOrLeaveImage = std::function<void(bool entered)>;
  // Sits in `parent` (the page) and places itself there.
  RemoteToolbar(std::string id, FFI& ffi, ToolbarState& state,
                std::function<void(int instanceId, EnterOrLeaveImage)> onEnterOrLeaveImageSetter,
                std::function<void(int instanceId)> onEnterOrLeaveImageCleaner, std::function<void()> setRemoteState,
                QWidget* parent = nullptr);
  ~RemoteToolbar() override;

  toolbar::IconSubmenuButton* controlButton() const { return control_; }
  toolbar::IconSubmenuButton* displayButton() const { return display_; }
  toolbar::IconSubmenuButton* keyboardButton() const { return keyboard_; }
  toolbar::IconSubmenuButton* chatButton() const { return chat_; }
  VoiceCallButton* voiceCallButton() const { return voiceCall_; }
  QWidget* recordMenu() const { return record_; }
  MonitorMenu* monitorMenu() const { return monitors_; }
  MainMonitorSwitchButton* monitorSwitch() const { return monitorSwitch_; }
  toolbar::IconMenuButton* pinButton() const;
  // Holds the Mobile Actions button while the peer is an Android phone; empty otherwise.
  FollowingButton* mobileActions() const { return mobile_; }
  toolbar::IconMenuButton* closeButton() const { return close_; }
  QWidget* block() const { return block_; }
  ToolbarHandle* handle() const { return handle_; }
  QWidget* dragPreview() const;

  ToolbarEdge edge() const { return edge_; }
  double fraction() const { return fraction_; }
  bool dockKnown() const { return dockKnown_; }
  bool dragging() const { return dragging_; }
  std::optional<ToolbarEdge> previewEdge() const { return previewEdge_; }
  std::optional<double> previewFraction() const { return previewFraction_; }
  std::pair<double, double> dragBounds() const { return {dragLeft_, dragRight_}; }

  // Places the toolbar in its page by its edge and fraction.
  void placeInParent();
  // The page rebuilt: an option that moves the dock may have changed.
  void pageRebuilt();
  // Restarts the 5 s wait before the toolbar folds by itself.
  void triggerAutoHide();

  // The handle's drag, in page coordinates; the grip calls these from its own
  // pointer events, so no drag loop of its own runs.
  void pointerDownOnGrip(QPointF at);
  void beginDrag();
  void updateDrag(QPointF cursor);
  void endDrag();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The window's rebuild reaches its widgets as a language change: the docking option may have moved.
  void changeEvent(QEvent* event) override;

private:
  QCoro::Task<> syncDockingOptions(bool force);
  QCoro::Task<> start(bool force);
  void runSyncAfterFrame(bool force);
  void deferDockingOptionsSync();
  void syncDockingOptionsAfterDragIfNeeded();
  bool multiEdgeOption();
  void readDragBounds();
  void rebuild();
  void layoutForEdge();
  void autoHideProc();
  void ensureDragGrabOffset(QPointF cursor);
  void resetDragTracking();
  void placePreview();

  std::string id_;
  FFI& ffi_;
  // The toolbar's own flows and timers: they end with it, or with its window.
  std::unique_ptr<Scope> flows_;
  ToolbarState& state_;
  toolbar::IconSubmenuButton* control_ = nullptr;
  toolbar::IconSubmenuButton* display_ = nullptr;
  toolbar::IconSubmenuButton* keyboard_ = nullptr;
  toolbar::IconSubmenuButton* chat_ = nullptr;
  VoiceCallButton* voiceCall_ = nullptr;
  QWidget* record_ = nullptr;
  MonitorMenu* monitors_ = nullptr;
  MainMonitorSwitchButton* monitorSwitch_ = nullptr;
  FollowingButton* pin_ = nullptr;
  FollowingButton* mobile_ = nullptr;
  toolbar::IconMenuButton* close_ = nullptr;
  QWidget* block_ = nullptr;
  QBoxLayout* items_ = nullptr;
  QBoxLayout* outer_ = nullptr;
  ToolbarHandle* handle_ = nullptr;
  // Children of the page while dragged, not of the toolbar: the page may delete them first.
  QPointer<ToolbarDragPreview> preview_;
  QPointer<QLabel> ghost_;
  std::function<void(int)> cleaner_;
  int instanceId_ = 0;
  std::vector<Subscription> subs_;

  // Auto-collapse.
  TimerHandle hideTimer_;
  bool cursorOverImage_ = false;
  std::optional<QSizeF> toolbarSize_;

  // Docking.
  ToolbarEdge edge_ = ToolbarEdge::top;
  double fraction_ = 0.5;
  bool multiEdgeEnabled_ = false;
  bool dockKnown_ = false;
  bool dragging_ = false;
  std::optional<ToolbarEdge> previewEdge_;
  std::optional<double> previewFraction_;
  bool pendingDockingOptionSync_ = false;
  int dockingOptionSyncSerial_ = 0;
  int dragEpoch_ = 0;

  // The handle's drag tracking.
  double dragLeft_ = 0.0;
  double dragRight_ = 1.0;
  bool multiEdgeAtBuild_ = false;
  std::optional<QPointF> pointerDown_;
  std::optional<QPointF> grabOffset_;
  std::optional<double> grabAlong_;
  std::optional<QSizeF> dragSize_;
  QPointF ghostStart_;
};

// The slim bar beside the block: drag grip, full screen, minimise, fold.
class ToolbarHandle : public QWidget {
  Q_OBJECT
public:
  ToolbarHandle(RemoteToolbar& toolbar, FFI& ffi);
  // While a drag runs it stays in place, unpainted, so the grip keeps the pointer.
  void setGhosted(bool ghosted);
  bool ghosted() const { return ghosted_; }
  void setEdge(ToolbarEdge edge);
  QWidget* grip() const { return grip_; }
  MinimizedMonitorSwitchButton* monitorSwitch() const { return monitorSwitch_; }
  QAbstractButton* fullscreenButton() const { return fullscreen_; }
  QAbstractButton* minimizeButton() const { return minimize_; }
  QAbstractButton* foldButton() const { return fold_; }
  void refresh(bool collapsed, bool fullscreen, WindowScope& scope);

protected:
  void paintEvent(QPaintEvent*) override;

private:
  ToolbarEdge edge_ = ToolbarEdge::top;
  bool ghosted_ = false;
  QBoxLayout* row_ = nullptr;
  QWidget* grip_ = nullptr;
  MinimizedMonitorSwitchButton* monitorSwitch_ = nullptr;
  QAbstractButton* fullscreen_ = nullptr;
  QAbstractButton* minimize_ = nullptr;
  QAbstractButton* fold_ = nullptr;
};

}  // namespace zr
