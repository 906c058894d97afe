#include "remote/remote_toolbar.h"

#include "remote/custom_scale.h"
#include "remote/resolutions_menu.h"
#include "remote/screen_adjustor.h"
#include "remote/toolbar_chat_menus.h"
#include "remote/toolbar_display_entries.h"
#include "remote/toolbar_display_toggles.h"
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

namespace {
using Builder = QCoro::Task<StringRadios> (*)(std::string, std::shared_ptr<FFI>);

QCoro::Task<std::vector<toolbar::MenuItem>> choiceItems(FFI* f, std::string peer, Builder build) {
  std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
  if (!shared || shared.get() != f) co_return std::vector<toolbar::MenuItem>();
  auto entries = co_await build(peer, std::move(shared));
  co_return radioMenuItems(entries, f);
}

QCoro::Task<std::vector<toolbar::MenuItem>> cursorItems(FFI* f, std::string peer) {
  std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
  if (!shared || shared.get() != f) co_return std::vector<toolbar::MenuItem>();
  auto entries = co_await toolbarCursor(peer, std::move(shared));
  co_return toggleMenuItems(entries, f);
}

QCoro::Task<std::vector<toolbar::MenuItem>> displayToggleItems(FFI* f, std::string peer) {
  std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
  if (!shared || shared.get() != f) co_return std::vector<toolbar::MenuItem>();
  auto entries = co_await toolbarDisplayToggle(peer, std::move(shared));
  co_return toggleMenuItems(entries, f);
}

// The zoom row, while the session's view style is "custom".
QCoro::Task<std::vector<toolbar::MenuItem>> customScaleItems(FFI* f, std::string peer) {
  std::vector<toolbar::MenuItem> items;
  std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
  if (!shared || shared.get() != f) co_return items;
  const std::string style = (co_await f->bind().sessionGetViewStyle(f->sessionId)).value_or("");
  if (style == "custom") items.push_back(toolbar::widgetItem([f] { return new CustomScaleMenuControls(*f); }));
  co_return items;
}

// "Adjust Window" and a divider, when the window can be fitted to the remote display.
QCoro::Task<std::vector<toolbar::MenuItem>> adjustWindowItems(FFI* f, std::shared_ptr<ScreenAdjustor> adjustor) {
  std::vector<toolbar::MenuItem> items;
  QPointer<QWidget> view(f->scope().rootWidget());
  if (!view) co_return items;
  const bool can = co_await adjustor->isWindowCanBeAdjusted(QSizeF(view->size()));
  if (!can) co_return items;
  items.push_back(toolbar::menuButton(f, toolbar::textLabel(qtranslate(f->scope(), "Adjust Window")), [f, adjustor, view] {
    f->sessionScope().spawn(adjustor->doAdjustWindow([view] { return view ? QSizeF(view->size()) : QSizeF(); }),
                            "adjust window");
  }));
  items.push_back(toolbar::dividerItem());
  co_return items;
}

// Privacy mode: one entry as a check item, several under a nested menu; then the virtual displays.
std::vector<toolbar::MenuItem> privacyAndVirtualItems(WindowScope& scope, FFI* f, const std::string& peer) {
  std::vector<toolbar::MenuItem> items;
  std::shared_ptr<FFI> shared = scope.locator().tryFind<FFI>(peer);
  if (!shared || shared.get() != f) return items;
  std::string state;
  if (auto h = scope.locator().tryFind<PrivacyModeState::Holder>(PrivacyModeState::tag(peer))) state = h->value();
  auto privacy = toggleMenuItems(toolbarPrivacyMode(state, peer, shared), f);
  if (privacy.size() == 1)
    items.push_back(privacy.front());
  else if (privacy.size() > 1)
    items.push_back(toolbar::submenuButton(f, toolbar::textLabel(qtranslate(scope, "Privacy mode")),
                                           [privacy] { return privacy; }));
  if (f->connType == ConnType::defaultConn && showVirtualDisplayMenu(*f)) {
    std::weak_ptr<FFI> weak = shared;
    items.push_back(toolbar::submenuButton(f, toolbar::textLabel(qtranslate(scope, "Virtual display")), [weak, peer] {
      auto s = weak.lock();
      return s ? getVirtualDisplayMenuChildren(s, peer) : std::vector<toolbar::MenuItem>();
    }));
  }
  return items;
}

// A nested menu whose choices the core tells when it opens.
toolbar::MenuItem choiceSubmenu(WindowScope& scope, FFI* f, const std::string& peer, const char* label, Builder build) {
  return toolbar::submenuButton(f, toolbar::textLabel(qtranslate(scope, label)), [f, peer, build] {
    return std::vector<toolbar::MenuItem>{toolbar::laterSection([f, peer, build] { return choiceItems(f, peer, build); })};
  });
}
}  // namespace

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
    return textMenuItems(toolbarControls(peer, shared), f);
  };
  control_ = new toolbar::IconSubmenuButton(ffi.scope(), "Control Actions", QIcon(":/assets/actions.svg"), getter, f,
                                            std::nullopt, this);
  WindowScope* scope = &ffi.scope();
  auto displayGetter = [scope, f, peer] {
    auto adjustor = std::make_shared<ScreenAdjustor>(*f, windowFitHost(*f));
    std::vector<toolbar::MenuItem> items{choiceSubmenu(*scope, f, peer, "View style", &toolbarViewStyle),
                                         toolbar::laterSection([f, peer] { return customScaleItems(f, peer); }),
                                         toolbar::laterSection([f, adjustor] { return adjustWindowItems(f, adjustor); }),
                                         choiceSubmenu(*scope, f, peer, "Image Quality", &toolbarImageQuality),
                                         choiceSubmenu(*scope, f, peer, "Codec", &toolbarCodec),
                                         toolbar::submenuButton(f, toolbar::textLabel(qtranslate(*scope, "Cursor")), [f, peer] {
                                           return std::vector<toolbar::MenuItem>{toolbar::laterSection(
                                               [f, peer] { return cursorItems(f, peer); })};
                                         }),
                                         toolbar::dividerItem(),
                                         toolbar::laterSection([f, peer] { return displayToggleItems(f, peer); })};
    if (f->connType == ConnType::defaultConn) {
      auto resolutions = std::make_shared<ResolutionsMenu>(peer, *f, adjustor);
      resolutions->readLocalResolution();
      if (resolutions->offered())
        items.insert(items.begin() + 3,
                     toolbar::submenuButton(f, toolbar::textLabel(qtranslate(*scope, "Resolution")),
                                            [resolutions] { return resolutions->items(); }));
    }
    for (auto& item : privacyAndVirtualItems(*scope, f, peer)) items.push_back(std::move(item));
    return items;
  };
  display_ = new toolbar::IconSubmenuButton(ffi.scope(), "Display Settings", QIcon(":/assets/display.svg"),
                                            displayGetter, f, std::nullopt, this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 4, 4);
  row->setSpacing(0);
  row->addWidget(control_);
  row->addWidget(display_);
  chat_ = makeChatMenu(ffi.scope(), id_, ffi, this);
  row->addWidget(chat_);
  voiceCall_ = new VoiceCallButton(ffi.scope(), id_, ffi, this);
  row->addWidget(voiceCall_);
  if (onEnterOrLeaveImageSetter) onEnterOrLeaveImageSetter(0, [](bool) {});
  setVisible(!state_.hide());
  hideSub_ = state_.hide.listen([this](const bool& hidden) { setVisible(!hidden); });
}

RemoteToolbar::~RemoteToolbar() {
  if (cleaner_) cleaner_(0);
}

QSize RemoteToolbar::sizeHint() const {
  const QSize b = control_->sizeHint();
  int width = b.width() + display_->sizeHint().width() + chat_->sizeHint().width() + 8;
  if (voiceCall_ && voiceCall_->button()) width += voiceCall_->button()->sizeHint().width();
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
