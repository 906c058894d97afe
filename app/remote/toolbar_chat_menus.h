#pragma once
// The toolbar's Chat menu (text chat, asking for a voice call) and the voice-call button,
// which shows while a call is asked for or runs.

#include "foundation/core/observable.h"
#include "remote/toolbar_buttons.h"

#include <QWidget>

#include <string>

namespace zr {

class FFI;
class WindowScope;

// "Text chat" and "Voice call".
toolbar::IconSubmenuButton* makeChatMenu(WindowScope& scope, const std::string& id, FFI& ffi, QWidget* parent);

// Follows the session's voice-call status: the red "Waiting" button while the peer is asked,
// the "Voice call" menu (microphone, "End call") while the call runs, nothing otherwise.
class VoiceCallButton : public QWidget {
  Q_OBJECT
public:
  VoiceCallButton(WindowScope& scope, std::string id, FFI& ffi, QWidget* parent = nullptr);
  // The button shown now; none while no call is asked for or runs.
  toolbar::IconMenuButton* button() const { return button_; }

signals:
  // The button came or went: the bar takes its new size.
  void rebuilt();

private:
  void rebuild();
  WindowScope& scope_;
  std::string id_;
  FFI& ffi_;
  // A child that only rebuild() replaces.
  toolbar::IconMenuButton* button_ = nullptr;
  Subscription sub_;
  bool built_ = false;
};

}  // namespace zr
