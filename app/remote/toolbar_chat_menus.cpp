/*
 * Builds the chat menu and swaps the voice-call button whenever the chat model's voice-call status
 * changes. Menu entries come from getters, which answer an empty list once the session is no
 * longer the one registered under the peer's id, and the click handlers look the session up again
 * before acting. Asking for a call or ending one only sends the request. The button follows later,
 * when the status listener runs rebuild().
 */
#include "remote/toolbar_chat_menus.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ui/audio_input_view.h"
#include "foundation/ui/future_builder.h"
#include "session/ffi.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zr {

namespace {
// Answers an owner only while the locator still has this very object under the peer's id. If
// another session was registered for the same peer, the addresses differ and the answer is null.
std::shared_ptr<FFI> liveSession(FFI* f, const std::string& peer) {
  std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
  return shared && shared.get() == f ? shared : nullptr;
}

// The returned builder makes a new label at each call and measures the text with that label's own
// font. A name wider than maxWidth pixels ends in an ellipsis, and the tooltip keeps it whole.
toolbar::LabelView elidedLabel(QString text, int maxWidth) {
  return [text, maxWidth]() -> QWidget* {
    auto* label = new QLabel;
    // Device names come from the system, so one that looks like markup is shown as written.
    label->setTextFormat(Qt::PlainText);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, maxWidth));
    label->setToolTip(text);
    return label;
  };
}

// The microphone chooser: one radio per input device, the chooser's current one selected;
// choosing one makes it the voice call's microphone. Nothing without devices.
toolbar::MenuItem microphoneChooser(FFI* f) {
  return [f](toolbar::ToolbarMenu& menu) -> QWidget* {
    toolbar::ToolbarMenu* m = &menu;
    // Called only while the view, and so the menu holding it, still stands.
    AudioInputBuilder radios = [f, m](const std::vector<std::string>& devices, const std::string& current,
                                      AudioInputSetter setDevice) -> QWidget* {
      auto* column = new QWidget;
      auto* rows = new QVBoxLayout(column);
      rows->setContentsMargins(0, 0, 0, 0);
      rows->setSpacing(0);
      for (const std::string& device : devices) {
        // Copies the setter and the name, because both are references here and the click comes
        // after this builder has returned.
        std::function<void()> choose = [setDevice, device] { setDevice(device); };
        rows->addWidget(toolbar::rdoMenuButton(f, device == current, choose,
                                               elidedLabel(QString::fromStdString(device), 250))(*m));
      }
      return column;
    };
    QWidget* view = audioInputView(f->scope(), std::move(radios), true);
    // The menu takes the devices' size once they are there.
    if (auto* later = qobject_cast<FutureView*>(view))
      QObject::connect(later, &FutureView::settledChanged, m, [m] {
        // The size comes first, so that the new place is worked out from the grown menu.
        m->adjustSize();
        m->reposition();
      });
    return view;
  };
}
}  // namespace

toolbar::IconSubmenuButton* makeChatMenu(WindowScope& scope, const std::string& id, FFI& ffi, QWidget* parent) {
  FFI* f = &ffi;
  WindowScope* s = &scope;
  std::string peer = id;
  // The getter lives in the button and in its menus, which are the button's children: the
  // button outlives every item it makes.
  auto holder = std::make_shared<QWidget*>(nullptr);
  auto getter = [s, f, peer, holder] {
    std::vector<toolbar::MenuItem> items;
    if (!liveSession(f, peer)) return items;
    // Read through the shared cell because the getter has to exist before the button it is passed
    // to.
    QWidget* chatButton = *holder;
    items.push_back(toolbar::menuButton(f, toolbar::textLabel(qtranslate(*s, "Text chat")), [f, peer, chatButton] {
      auto session = liveSession(f, peer);
      if (!session) return;
      std::optional<QPointF> at;
      // The place is the button's top left corner in window coordinates, moved 12 down: a corner
      // at (150, 30) gives (150, 42). With the button hidden, no place is passed on.
      if (chatButton && chatButton->isVisible())
        at = QPointF(chatButton->mapTo(chatButton->window(), QPoint(0, 0))) + QPointF(0, 12);
      // The conversation is selected before the overlay is toggled, so an overlay that opens is
      // already on this peer.
      session->chatModel->changeCurrentKey(peer, ChatModel::clientModeID);
      session->chatModel->toggleChatOverlay(at);
    }));
    items.push_back(toolbar::menuButton(f, toolbar::textLabel(qtranslate(*s, "Voice call")), [f, peer] {
      auto session = liveSession(f, peer);
      if (!session) return;
      spawnCall(session->scope(), session->bind().sessionRequestVoiceCall(session->sessionId),
                "sessionRequestVoiceCall");
    }));
    return items;
  };
  auto* button = new toolbar::IconSubmenuButton(scope, "Chat", QIcon(":/assets/toolbar_chat.svg"), getter, f,
                                                std::nullopt, parent);
  button->setObjectName("chatMenuButton");
  *holder = button;
  return button;
}

// The first rebuild() runs while built_ is still false, so construction emits no rebuilt().
// Listening starts last, when the layout that rebuild() fills is in place.
VoiceCallButton::VoiceCallButton(WindowScope& scope, std::string id, FFI& ffi, QWidget* parent)
    : QWidget(parent), scope_(scope), id_(std::move(id)), ffi_(ffi) {
  setObjectName("voiceCallButton");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  rebuild();
  built_ = true;
  sub_ = ffi_.chatModel->voiceCallStatus.listen([this](const VoiceCallStatus&) { rebuild(); });
}

void VoiceCallButton::rebuild() {
  // Deleting the child also takes it out of the layout. The pointer is cleared because the
  // statuses without a button leave it untouched, and button() must then answer null.
  delete button_;
  button_ = nullptr;
  FFI* f = &ffi_;
  const std::string peer = id_;
  // Captures the session pointer and the id instead of this, since the handler is handed to the
  // button and its menu.
  auto endCall = [f, peer] {
    auto session = liveSession(f, peer);
    if (!session) return;
    spawnCall(session->scope(), session->bind().sessionCloseVoiceCall(session->sessionId), "sessionCloseVoiceCall");
  };
  switch (ffi_.chatModel->voiceCallStatus()) {
  case VoiceCallStatus::waitingForResponse: {
    toolbar::IconButtonOptions o;
    o.icon = QIcon(":/assets/call_wait.svg");
    o.tooltip = "Waiting";
    o.color = QColor::fromRgba(toolbar::ToolbarTheme::redColor);
    o.hoverColor = QColor::fromRgba(toolbar::ToolbarTheme::hoverRedColor);
    o.onPressed = endCall;
    button_ = new toolbar::IconMenuButton(scope_, std::move(o), this);
    break;
  }
  case VoiceCallStatus::connected: {
    WindowScope* s = &scope_;
    auto getter = [s, f, peer, endCall] {
      std::vector<toolbar::MenuItem> items;
      if (!liveSession(f, peer)) return items;
      items.push_back(microphoneChooser(f));
      items.push_back(toolbar::dividerItem());
      items.push_back(toolbar::menuButton(f, toolbar::textLabel(qtranslate(*s, "End call")), endCall));
      return items;
    };
    button_ = new toolbar::IconSubmenuButton(scope_, "Voice call", QIcon(":/assets/voice_call.svg"), getter, f,
                                             std::nullopt, this);
    break;
  }
  // An incoming call shows no button here, just as when there is no call.
  case VoiceCallStatus::notStarted:
  case VoiceCallStatus::incoming:
    break;
  }
  if (button_) layout()->addWidget(button_);
  // A hidden widget takes no room in a layout, so the bar keeps no gap without a call.
  setVisible(button_ != nullptr);
  updateGeometry();
  // The bar widens or narrows with the button; at construction it is not laid out yet.
  if (built_) emit rebuilt();
}

}  // namespace zr
