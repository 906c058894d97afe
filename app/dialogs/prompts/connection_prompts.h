#pragma once
// What the core asks the controlling user while a session connects: the
// connection password, an operating-system account, a two-factor code, which
// Windows session to join, patience while the remote user accepts, what to do
// about an elevation prompt. Each answer goes to the core; most prompts then
// give way to a loading box until the core reports the next state.

#include "bridge/uuid.h"

#include <functional>
#include <string>

namespace zr {

class OverlayDialogManager;

void enterPasswordDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager);
void enterUserLoginDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager);
void enterUserLoginAndPasswordDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager);
void wrongPasswordDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager, const std::string& type,
                         const std::string& title, const std::string& text);
void enter2FaDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager);
void showWaitAcceptDialog(const std::string& type, const std::string& title, const std::string& text,
                          OverlayDialogManager& dialogManager);
void showOnBlockDialog(const Uuid& sessionId, const std::string& type, const std::string& title,
                       const std::string& text, OverlayDialogManager& dialogManager);
void showWaitUacDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager, const std::string& type);
void showElevationError(const Uuid& sessionId, const std::string& type, const std::string& title,
                        const std::string& text, OverlayDialogManager& dialogManager);
void showRequestElevationDialog(const Uuid& sessionId, OverlayDialogManager& dialogManager);
// `sessions`: a JSON list of {"sid", "name"} objects.
void showWindowsSessionsDialog(const std::string& title, const std::string& text, OverlayDialogManager& dialogManager,
                               const Uuid& sessionId, const std::string& sessions);
// The user asks to close the session of `dialogManager`.
void clientClose(const Uuid& sessionId, OverlayDialogManager& dialogManager);
// A confirmation with a content text shown as given.
void CommonConfirmDialog(OverlayDialogManager& dialogManager, const std::string& content,
                         std::function<void()> onConfirm);

// The tags of the elevation boxes.
std::string waitUacTag(const Uuid& sessionId);
std::string requestElevationTag(const Uuid& sessionId);

}  // namespace zr
