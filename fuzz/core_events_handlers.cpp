/*
 * Builds event handlers that bump a caller's counter through a small coroutine.
 */
#include "core_events_handlers.h"

namespace zr_fuzz {

namespace {
QCoro::Task<> counted(int* calls, zr::EventMap) {
  ++*calls;
  co_return;
}
}  // namespace

zr::EventHandler countingHandler(int* calls) {
  // Only the pointer is captured, so the counter must outlive the handler.
  return [calls](const zr::EventMap& e) { return counted(calls, e); };
}

}  // namespace zr_fuzz
