#pragma once
// Session recordings of the simulated engine: a folder "recordings" in the config
// folder holds, per recording, a ".zrrec" text file (one JSON line at the start
// and one at the stop) and the picture shown when it started as PNG.

#include <string>

namespace cvx::core {

// Starts a recording of `display` of the session with `peerId`; answers the ".zrrec" path, or
// empty when the folder cannot be written.
std::string startRecording(const std::string& sessionId, const std::string& peerId, int display);
// Closes the recording at `path` (a stop without a start does nothing).
void stopRecording(const std::string& path);

}  // namespace cvx::core
