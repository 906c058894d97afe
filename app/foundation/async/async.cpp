#include "async.h"

namespace zr {
Q_LOGGING_CATEGORY(lcAsync, "zr.async")
}
