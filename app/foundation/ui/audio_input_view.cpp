/*
 * Builds a widget from the window's AudioInputs: the device list is requested, the caller's
 * builder turns the answer into content, and the setter it receives passes a choice back to the
 * same object.
 */
#include "foundation/ui/audio_input_view.h"

#include "foundation/core/window_scope.h"
#include "foundation/services/audio_inputs.h"
#include "foundation/ui/future_builder.h"

namespace zr {

QWidget* audioInputView(WindowScope& scope, AudioInputBuilder builder, bool isVoiceCall) {
  std::shared_ptr<AudioInputs> inputs = scope.locator().tryFind<AudioInputs>();
  if (!inputs) {
    auto* empty = new FutureView;
    empty->setObjectName("audioInputView");
    empty->settle();
    return empty;
  }
  std::function<QWidget*(const AudioDevicesInfo&)> show = [inputs, builder = std::move(builder),
                                                           isVoiceCall](const AudioDevicesInfo& info) -> QWidget* {
    if (info.devices.empty()) return nullptr;
    // The setter holds its own share of the chooser, so it stays usable for as long as the built
    // widget keeps it.
    AudioInputSetter set = [inputs, isVoiceCall](const std::string& device) {
      inputs->choose(device, false, isVoiceCall);
    };
    return builder(info.devices, info.current, std::move(set));
  };
  QWidget* view = futureBuilder<AudioDevicesInfo>(scope, inputs->getDevicesInfo(false, isVoiceCall), std::move(show));
  view->setObjectName("audioInputView");
  return view;
}

}  // namespace zr
