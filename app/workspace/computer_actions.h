#pragma once
// The per-computer actions of the fleet: which entries of a row's "More options" menu show and
// which are enabled, and the two small dialogs of its own (rename, delete).

#include "workspace/workspace_dialog.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zr {

inline constexpr const char* kViewerNotOpened = "The remote viewer could not be opened. Please try again.";

// A capability of the account record: only an exact true counts.
bool accountCan(const nlohmann::ordered_json& me, const char* capability);
// Not online, not this computer, the account may connect, Windows, not paused, not blocked.
bool computerMayWake(const nlohmann::ordered_json& me, const nlohmann::ordered_json& device, bool online,
                     bool thisComputer);
// Not this computer, the account may connect, not paused, not blocked, no Host update.
bool computerAllowed(const nlohmann::ordered_json& me, const nlohmann::ordered_json& device, bool thisComputer);

struct ComputerMenuEntry {
  std::string value;
  QString text;
  bool enabled = true;
};
// The menu of one row, in its order, with only the entries that show.
std::vector<ComputerMenuEntry> computerMenuEntries(const nlohmann::ordered_json& me,
                                                   const nlohmann::ordered_json& device, bool online,
                                                   bool thisComputer);

// "Rename computer": the new name without its outer blanks, or none.
CoreFuture<std::optional<std::string>> showRenameComputer(OverlayDialogManager& dialogs, Scope& outer,
                                                          const nlohmann::ordered_json& device);
// "Delete computer?": true only after "Delete".
CoreFuture<std::optional<bool>> showDeleteComputer(OverlayDialogManager& dialogs, Scope& outer,
                                                   const nlohmann::ordered_json& device);

}  // namespace zr
