#pragma once
// The sound input devices that the core offers, and the stored choice: the session's sound
// (the option "audio-input") or the voice call's device, asked by the connection manager or not.
// "System Sound" stands for capturing what the computer plays and is stored as the empty text.

#include "foundation/services/audio_inputs.h"

#include <qcoro/qcorotask.h>

#include <string>

namespace zr {

class WindowScope;

class AudioInput : public AudioInputs {
public:
  explicit AudioInput(WindowScope& scope) : scope_(scope) {}

  // The translated "System Sound" where the core can capture it, else the empty text.
  std::string getDefault() const;
  QCoro::Task<std::string> getAudioInput(bool isCm, bool isVoiceCall);
  // The stored text, or the default entry when nothing is stored.
  QCoro::Task<std::string> getValue(bool isCm, bool isVoiceCall);
  QCoro::Task<> setDevice(std::string device, bool isCm, bool isVoiceCall);

  QCoro::Task<AudioDevicesInfo> getDevicesInfo(bool isCm, bool isVoiceCall) override;
  void choose(std::string device, bool isCm, bool isVoiceCall) override;

private:
  WindowScope& scope_;
};

// Registers the window's chooser.
void installAudioInput(WindowScope& scope);

}  // namespace zr
