/*
 * Reads and stores the chosen sound input through the core's binding. isVoiceCall picks the store,
 * and isCm matters only for voice calls. The "System Sound" entry exists only for display:
 * getValue puts it in for an empty stored text, and setDevice turns it back into one. The object
 * keeps just a reference to its scope, which must outlive it.
 */
#include "cm/audio_input.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"

namespace zr {

std::string AudioInput::getDefault() const {
  return bindOf(scope_).mainAudioSupportLoopback() ? translate(scope_, "System Sound") : std::string();
}

QCoro::Task<std::string> AudioInput::getAudioInput(bool isCm, bool isVoiceCall) {
  if (isVoiceCall) {
    auto stored = bindOf(scope_).getVoiceCallInputDevice(isCm);
    co_return co_await stored;
  }
  auto stored = bindOf(scope_).mainGetOption("audio-input");
  co_return co_await stored;
}

QCoro::Task<std::string> AudioInput::getValue(bool isCm, bool isVoiceCall) {
  std::string stored = co_await getAudioInput(isCm, isVoiceCall);
  co_return stored.empty() ? getDefault() : stored;
}

QCoro::Task<> AudioInput::setDevice(std::string device, bool isCm, bool isVoiceCall) {
  // Compares with the translated entry, so the stored text does not depend on the language.
  // Without loopback the default is empty, and a device of that name is stored as given.
  if (device == getDefault()) device.clear();
  if (isVoiceCall) {
    auto stored = bindOf(scope_).setVoiceCallInputDevice(isCm, device);
    co_await stored;
  } else {
    auto stored = bindOf(scope_).mainSetOption("audio-input", device);
    co_await stored;
  }
}

QCoro::Task<AudioDevicesInfo> AudioInput::getDevicesInfo(bool isCm, bool isVoiceCall) {
  auto inputs = bindOf(scope_).mainGetSoundInputs();
  AudioDevicesInfo info;
  info.devices = (co_await inputs).toVector();
  // The core's own list lacks this entry, so it is put in front here.
  if (bindOf(scope_).mainAudioSupportLoopback())
    info.devices.insert(info.devices.begin(), translate(scope_, "System Sound"));
  info.current = co_await getValue(isCm, isVoiceCall);
  co_return info;
}

// Returns before the choice is stored: the coroutine is spawned on the scope and owns its copy of
// the device name.
void AudioInput::choose(std::string device, bool isCm, bool isVoiceCall) {
  scope_.spawn(setDevice(std::move(device), isCm, isVoiceCall), "audio input");
}

// Registered under the interface type, which is the key that lookups use.
void installAudioInput(WindowScope& scope) { scope.locator().put<AudioInputs>(std::make_shared<AudioInput>(scope)); }

}  // namespace zr
