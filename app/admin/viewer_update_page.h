#pragma once
// What the technician edition's page needs of the self-update until the workspace
// page exists: one "technician" driver, its check after the first frame, a check
// every 4 hours while the page is shown, and the compact version label that checks.

#include <QWidget>

namespace zr {

class WindowScope;

// The technician home's stand-in page with the Viewer's update checks.
QWidget* buildViewerUpdatePage(WindowScope& window);

}  // namespace zr
