#pragma once
// The update pipeline and the installation: the release page is read for real, the
// new version is downloaded for real on a thread of its own and checked against the
// checksum the release page publishes, and only a checked file is ever started.
// "install" copies the running program into the chosen folder of this computer's
// sandbox.

#include <optional>
#include <string>

namespace cvx::core {

class Core;
struct CoreState;

// The answer of a generic-channel key of the pipeline ("verified-download-url-...",
// "download-data-..."); none for any other key.
std::optional<std::string> updateGetCommon(CoreState& s, const std::string& key);
// Carries out a command of the pipeline; false for any other key.
bool updateSetCommon(CoreState& s, const std::string& key, const std::string& value);
// The installation's operations, in place of the recording ones.
void registerInstallHandlers(Core& core, CoreState& s);

}  // namespace cvx::core
