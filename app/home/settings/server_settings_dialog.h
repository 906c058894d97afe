#pragma once
// The dialog of the ID, relay and API servers and the key: shown with given values,
// applied through setServerConfig, which stores all four or none.

#include "foundation/server/server_config.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace zr {

class OverlayDialogManager;
class WindowScope;

inline constexpr const char* kServerSettingsTag = "serverSettingsDialog";

// Returns once the dialog is shown; `onSaved` runs after a successful "OK".
void showServerSettingsWithValue(WindowScope& scope, ServerConfig config, OverlayDialogManager& dialogManager,
                                 std::function<void()> onSaved = {});

// Reads the stored servers and opens the dialog with them.
void showServerSettings(WindowScope& scope, OverlayDialogManager& dialogManager, std::function<void()> onSaved = {});

// Asks whether the sign-in token may travel unencrypted to a plain-"http://" API server.
QCoro::Task<bool> confirmPlainHttpApiServer(WindowScope& scope, OverlayDialogManager& dialogManager);

}  // namespace zr
