#pragma once
// The technician page's administration entries: the activity pages shown as dialogs in
// the main window and the Manage Users window's owner, put in the window's locator.

#include "workspace/technician_admin.h"

namespace zr {

class WindowScope;

// Puts the administration entries in the main window's locator (once).
void installTechnicianAdministration(WindowScope& main);

}  // namespace zr
