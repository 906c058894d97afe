#pragma once
// The import and export buttons of the server configuration. An import shows
// what it will change and stores only after OK; an API server over plain
// "http://" needs the user's word that the sign-in token may travel in clear.

#include "foundation/server/server_config.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class OverlayDialogManager;
class WindowScope;

// The server dialog's four fields: ID server, relay server, API server, key.
using ServerConfigControllers = std::array<QPointer<QLineEdit>, 4>;

// The two buttons, import then export.
std::vector<QWidget*> serverConfigImportExportWidgets(WindowScope& scope, OverlayDialogManager& dialogManager,
                                                      ServerConfigControllers controllers,
                                                      std::shared_ptr<ServerConfigErrors> errMsgs);

// One line per server setting that the record changes against the stored options.
std::vector<std::string> serverConfigChanges(WindowScope& scope, const ServerConfig& config);

// Decodes the text, asks, and stores what the user agreed to; true when it was stored.
QCoro::Task<bool> importServerConfigConfirmed(WindowScope& scope, OverlayDialogManager& dialogManager,
                                              ServerConfigControllers controllers,
                                              std::shared_ptr<ServerConfigErrors> errMsgs,
                                              std::optional<std::string> text);

// Puts the text form of the four fields, as typed, on the clipboard; answers it.
std::string exportServerConfig(WindowScope& scope, const ServerConfigControllers& controllers);

}  // namespace zr
