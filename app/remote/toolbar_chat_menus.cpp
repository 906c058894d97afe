#include "remote/toolbar_chat_menus.h"

#include "dialogs/manager/dialog_text.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/services/audio_inputs.h"
#include "remote/remote_log.h"
#include "session/ffi.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace zr {

namespace {
std::shared_ptr<FFI> liveSession(FFI* f, const std::string& peer) {
  std::shared_ptr<FFI> shared = f->scope().locator().tryFind<FFI>(peer);
  return shared && shared.get() == f ? shared : nullptr;
}

toolbar::LabelView elidedLabel(QString text, int maxWidth) {
  return [text, maxWidth]() -> QWidget* {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, maxWidth));
    label->setToolTip(text);
    return label;
  };
}

// One radio per input device; the choice becomes the voice call's microphone.
QCoro::Task<std::vector<toolbar::MenuItem>> microphoneItems(FFI* f, std::string peer) {
  std::vector<toolbar::MenuItem> items;
  auto session = liveSession(f, peer);
  if (!session) co_return items;
  auto inputs = session->scope().locator().tryFind<AudioInputs>();
  if (!inputs) co_return items;
  AudioDevicesInfo info;
  try {
    info = co_await inputs->getDevicesInfo(false, true);
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "sound inputs: " + QString::fromStdString(e.what());
    co_return items;
  }
  for (const auto& device : info.devices) {
    std::function<void()> choose = [inputs, device] { inputs->choose(device, false, true); };
    items.push_back(toolbar::rdoMenuButton(f, device == info.current, choose,
                                           elidedLabel(QString::fromStdString(device), 250)));
  }
  co_return items;
}
}  // namespace

toolbar::IconSubmenuButton* makeChatMenu(WindowScope& scope, const std::string& id, FFI& ffi, QWidget* parent) {
  FFI* f = &ffi;
  WindowScope* s = &scope;
  std::string peer = id;
  auto holder = std::make_shared<QPointer<QWidget>>();
  auto getter = [s, f, peer, holder] {
    std::vector<toolbar::MenuItem> items;
    if (!liveSession(f, peer)) return items;
    QPointer<QWidget> chatButton = *holder;
    items.push_back(toolbar::menuButton(f, toolbar::textLabel(qtranslate(*s, "Text chat")), [f, peer, chatButton] {
      auto session = liveSession(f, peer);
      if (!session) return;
      std::optional<QPointF> at;
      if (chatButton && chatButton->isVisible())
        at = QPointF(chatButton->mapTo(chatButton->window(), QPoint(0, 0))) + QPointF(0, 12);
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
  delete button_.data();
  FFI* f = &ffi_;
  const std::string peer = id_;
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
      items.push_back(toolbar::laterSection([f, peer] { return microphoneItems(f, peer); }));
      items.push_back(toolbar::dividerItem());
      items.push_back(toolbar::menuButton(f, toolbar::textLabel(qtranslate(*s, "End call")), endCall));
      return items;
    };
    button_ = new toolbar::IconSubmenuButton(scope_, "Voice call", QIcon(":/assets/voice_call.svg"), getter, f,
                                             std::nullopt, this);
    break;
  }
  case VoiceCallStatus::notStarted:
  case VoiceCallStatus::incoming:
    break;
  }
  if (button_) layout()->addWidget(button_);
  setVisible(button_ != nullptr);
  updateGeometry();
  // The bar widens or narrows with the button; at construction it is not laid out yet.
  if (built_) emit rebuilt();
}

}  // namespace zr
