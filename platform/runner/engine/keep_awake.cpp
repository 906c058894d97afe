#include <corvidex/keep_awake.h>

#include <mutex>

namespace cvx::keep_awake {

namespace {
struct State {
  std::mutex mutex;
  int holders = 0;
};
State& state() {
  static State s;
  return s;
}
}  // namespace

// There is no system facility behind this on the development machine; the
// count is what the product's windows rely on.
void acquire() {
  std::lock_guard lock(state().mutex);
  ++state().holders;
}

void release() {
  std::lock_guard lock(state().mutex);
  if (state().holders > 0) --state().holders;
}

bool isHeld() {
  std::lock_guard lock(state().mutex);
  return state().holders > 0;
}

int holders() {
  std::lock_guard lock(state().mutex);
  return state().holders;
}

}  // namespace cvx::keep_awake
