#pragma once
// The choice of the sound input device, as the session toolbar and the settings reach it.
// The connection-manager layer registers the implementation in the window's scope.

#include <qcoro/qcorotask.h>

#include <string>
#include <vector>

namespace zr {

struct AudioDevicesInfo {
  // The core's sound inputs, the translated "System Sound" first when the core can capture it.
  std::vector<std::string> devices;
  std::string current;
};

class AudioInputs {
public:
  virtual ~AudioInputs() = default;
  // `isVoiceCall` false: the session's sound ("audio-input"); `isCm` counts for voice calls only.
  virtual QCoro::Task<AudioDevicesInfo> getDevicesInfo(bool isCm, bool isVoiceCall) = 0;
  // Stores the choice without the caller waiting; the "System Sound" entry as the empty text.
  virtual void choose(std::string device, bool isCm, bool isVoiceCall) = 0;
};

}  // namespace zr
