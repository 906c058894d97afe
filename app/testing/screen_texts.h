#pragma once
// What a user reads on screen, as a test sees it.

#include <string>
#include <vector>

class QWidget;

namespace zr::testing {

// The texts a user can see under `root` that read as translation keys: lower case words
// joined by "-" or "_" and no blank (a text the stand-in's translations do not carry).
// Labels, buttons, drop-down entries, placeholders and tool tips; each with its widget's class.
std::vector<std::string> keysOnScreen(QWidget* root);

}  // namespace zr::testing
