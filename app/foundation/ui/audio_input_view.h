#pragma once
// The sound input devices as the window's chooser lists them, shown by what the caller
// builds from the list, the current device and a setter. The settings' audio card is one.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;

// Stores a device without the caller waiting; "System Sound" goes in as the empty text.
using AudioInputSetter = std::function<void(const std::string& device)>;
using AudioInputBuilder = std::function<QWidget*(const std::vector<std::string>& devices, const std::string& current,
                                                 AudioInputSetter setDevice)>;

// Empty until the chooser has answered, and for good without a chooser in the window, on a
// failure or without any device. The controlling side's choice: the session's sound when
// `isVoiceCall` is false, else the voice call's microphone. A new build reads the list again.
QWidget* audioInputView(WindowScope& scope, AudioInputBuilder builder, bool isVoiceCall);

}  // namespace zr
