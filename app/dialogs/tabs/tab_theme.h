#pragma once

#include "foundation/theme/my_theme.h"

class QWidget;

namespace zr {

// The tab-bar colours of the theme in force in the widget's window.
TabbarTheme tabbarTheme(const QWidget* w);

}  // namespace zr
