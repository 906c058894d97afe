// The direct frame-buffer read: a display's waiting frame, without copying.
#include "core.h"

extern "C" {

// No frame is waiting until sessions produce frames.
CVX_EXPORT const uint8_t* session_get_rgba(const char* sessionId, int32_t display) {
  (void)sessionId;
  (void)display;
  return nullptr;
}

}  // extern "C"
