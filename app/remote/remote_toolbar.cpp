#include "remote/remote_toolbar.h"

#include "remote/display_menu.h"
#include "remote/keyboard_menu.h"
#include "remote/monitor_menu.h"
#include "remote/session_menus.h"
#include "remote/toolbar_chat_menus.h"
#include "session/adapters/session_shortcut_actions.h"
#include "foundation/state/shared_states.h"
#include "remote/toolbar_state.h"
#include "session/ffi.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/core/window_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

namespace zr {

std::vector<toolbar::MenuItem> textMenuItems(const std::vector<TTextMenu>& entries, FFI* ffi) {
  std::vector<toolbar::MenuItem> items;
  for (const auto& e : entries) {
    if (e.divider) {
      items.push_back(toolbar::dividerItem());
      continue;
    }
    items.push_back(toolbar::menuButton(ffi, e.child ? e.child : toolbar::textLabel(e.text), e.onPressed,
                                        e.trailingIcon));
  }
  return items;
}

std::vector<toolbar::MenuItem> toggleMenuItems(const std::vector<TToggleMenu>& entries, FFI* ffi) {
  std::vector<toolbar::MenuItem> items;
  for (const auto& e : entries) {
    std::function<void(bool)> change;
    if (e.onChanged) change = [on = e.onChanged](bool v) { on(v); };
    items.push_back(toolbar::ckbMenuButton(ffi, e.value, change, e.child ? e.child : toolbar::textLabel(e.text)));
  }
  return items;
}

std::vector<toolbar::MenuItem> radioMenuItems(const std::vector<TRadioMenu<std::string>>& entries, FFI* ffi) {
  std::vector<toolbar::MenuItem> items;
  for (const auto& e : entries) {
    std::function<void()> choose;
    if (e.onChanged) choose = [on = e.onChanged, value = e.value] { on(value); };
    items.push_back(toolbar::rdoMenuButton(ffi, e.selected(), choose, e.child ? e.child : toolbar::textLabel(e.text)));
  }
  return items;
}

RemoteToolbar::RemoteToolbar(std::string id, FFI& ffi, ToolbarState& state,
                             std::function<void(int, EnterOrLeaveImage)> onEnterOrLeaveImageSetter,
                             std::function<void(int)> onEnterOrLeaveImageCleaner, std::function<void()>,
                             QWidget* parent)
    : QWidget(parent), id_(std::move(id)), ffi_(ffi), state_(state), cleaner_(std::move(onEnterOrLeaveImageCleaner)) {
  setObjectName("remoteToolbar");
  setAttribute(Qt::WA_TranslucentBackground);
  // Until the toolbar's frame holds all its menus, the bar offers the Control menu.
  FFI* f = &ffi_;
  std::string peer = id_;
  auto getter = [f, peer] {
    std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
    if (!shared || shared.get() != f) return std::vector<toolbar::MenuItem>();
    return controlMenuItems(toolbarControls(peer, shared), f);
  };
  control_ = new toolbar::IconSubmenuButton(ffi.scope(), "Control Actions", QIcon(":/assets/actions.svg"), getter, f,
                                            std::nullopt, this);
  // The Display menu keeps its window fitter as long as its button lives.
  display_ = DisplayMenu::build(std::make_shared<DisplayMenu>(id_, ffi_, state_, std::function<void(bool)>()), this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 4);
  row->setSpacing(0);
  monitors_ = new MonitorMenu(id_, ffi_, this);
  row->addWidget(monitors_);
  row->addWidget(new MainMonitorSwitchButton(ffi_, this));
  if (auto* mobile = mobileActionMenu(ffi_, this)) row->addWidget(mobile);
  row->addWidget(control_);
  row->addWidget(display_);
  // Camera views take no input.
  if (ffi_.connType == ConnType::defaultConn) {
    keyboard_ = KeyboardMenu(id_, ffi_).build(this);
    row->addWidget(keyboard_);
  }
  chat_ = makeChatMenu(ffi.scope(), id_, ffi, this);
  row->addWidget(chat_);
  voiceCall_ = new VoiceCallButton(ffi.scope(), id_, ffi, this);
  row->addWidget(voiceCall_);
  if (ffi_.connType == ConnType::defaultConn) {
    record_ = new RecordMenu(ffi_, this);
    row->addWidget(record_);
  }
  row->addWidget(pinMenu(ffi_.scope(), state_, this));
  close_ = zr::closeButton(id_, ffi_, this);
  row->addWidget(close_);
  if (onEnterOrLeaveImageSetter) onEnterOrLeaveImageSetter(0, [](bool) {});
  setVisible(!state_.hide());
  hideSub_ = state_.hide.listen([this](const bool& hidden) { setVisible(!hidden); });
}

RemoteToolbar::~RemoteToolbar() {
  if (cleaner_) cleaner_(0);
}

QSize RemoteToolbar::sizeHint() const {
  const QSize b = control_->sizeHint();
  int width = b.width() + display_->sizeHint().width() + 8;
  for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (w != control_ && w != display_ && !w->isHidden()) width += w->sizeHint().width();
  return {std::max(120, width), b.height() + 4};
}

void RemoteToolbar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x00, 0x71, 0xFF, 0xB0));
  p.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -2), 3, 3);
}

}  // namespace zr
