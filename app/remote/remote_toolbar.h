#pragma once
// The session toolbar's place over the remote image. Until the toolbar's own
// frame, menus and docking exist, a slim handle stands in with the toolbar's
// construction, so that the page does not change when the toolbar arrives.

#include "foundation/core/observable.h"
#include "remote/toolbar_buttons.h"
#include "remote/toolbar_entries.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

namespace zr {

class FFI;
class ToolbarState;
class VoiceCallButton;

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
  RemoteToolbar(std::string id, FFI& ffi, ToolbarState& state,
                std::function<void(int instanceId, EnterOrLeaveImage)> onEnterOrLeaveImageSetter,
                std::function<void(int instanceId)> onEnterOrLeaveImageCleaner, std::function<void()> setRemoteState,
                QWidget* parent = nullptr);
  ~RemoteToolbar() override;

  QSize sizeHint() const override;
  toolbar::IconSubmenuButton* controlButton() const { return control_; }
  toolbar::IconSubmenuButton* displayButton() const { return display_; }
  toolbar::IconSubmenuButton* keyboardButton() const { return keyboard_; }
  toolbar::IconSubmenuButton* chatButton() const { return chat_; }
  VoiceCallButton* voiceCallButton() const { return voiceCall_; }
  QWidget* recordMenu() const { return record_; }
  QWidget* monitorMenu() const { return monitors_; }
  QWidget* closeButton() const { return close_; }

protected:
  void paintEvent(QPaintEvent*) override;

private:
  std::string id_;
  FFI& ffi_;
  ToolbarState& state_;
  toolbar::IconSubmenuButton* control_ = nullptr;
  toolbar::IconSubmenuButton* display_ = nullptr;
  toolbar::IconSubmenuButton* keyboard_ = nullptr;
  toolbar::IconSubmenuButton* chat_ = nullptr;
  VoiceCallButton* voiceCall_ = nullptr;
  QWidget* record_ = nullptr;
  QWidget* monitors_ = nullptr;
  QWidget* close_ = nullptr;
  std::function<void(int)> cleaner_;
  Subscription hideSub_;
};

}  // namespace zr
