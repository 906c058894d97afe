#include "foundation/ui/ui_log.h"

namespace zr {

Q_LOGGING_CATEGORY(lcUi, "zr.ui")

}  // namespace zr
