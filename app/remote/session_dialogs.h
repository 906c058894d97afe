#pragma once
// The dialogs that act on one running session: restart the remote computer,
// custom image quality and frame rate, switch sides, the audit note, the remote
// computer's login password and the trackpad speed. Each is drawn over the
// session's page by its dialog manager; its result is awaited, never run in a
// loop of its own.

#include "bridge/uuid.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class FFI;
class OverlayDialogManager;
class PeerInfo;

inline constexpr const char* kRestartDialogTag = "restart-remote-device";

// The restart question's text: the question, then user@host(id) ?
std::string restartRemoteDeviceText(const std::string& question, const PeerInfo& pi, const std::string& id);

// Completes when the dialog has closed; OK asks the peer to restart.
QCoro::Task<> showRestartRemoteDevice(const PeerInfo& pi, std::string id, Uuid sessionId,
                                      OverlayDialogManager& dialogManager);
// The rest return once their dialog is on its way; their flows belong to the session or the window.
void customImageQualityDialog(Uuid sessionId, std::string id, std::shared_ptr<FFI> ffi);
void showConfirmSwitchSidesDialog(Uuid sessionId, std::string id, OverlayDialogManager& dialogManager);
void showAuditDialog(std::shared_ptr<FFI> ffi);
// With `login` an OK also types the password on the remote login screen.
void showSetOSPassword(Uuid sessionId, bool login, OverlayDialogManager& dialogManager,
                       std::optional<std::string> osPassword, std::function<void()> closeCallback = {});
void trackpadSpeedDialog(Uuid sessionId, std::shared_ptr<FFI> ffi);

// Whether a trackpad speed text is a whole number from 10 to 1000.
std::optional<int> validTrackpadSpeed(const std::string& text);

}  // namespace zr
