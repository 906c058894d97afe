#pragma once
// What the technician edition's page needs of the self-update: one "technician" driver,
// its check after the first frame, a check every 4 hours while the page is shown, and
// the compact version label that checks.

#include <QWidget>

namespace zr {

class WindowScope;

// The technician home's page (`content`, or a plain title without one) with the Viewer's
// update checks and version label below it.
QWidget* buildViewerUpdatePage(WindowScope& window, QWidget* content = nullptr);

}  // namespace zr
