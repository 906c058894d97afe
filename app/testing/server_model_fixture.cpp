/*
 * Wraps a window's session factory so that a model is installed before the session is made.
 */
#include "testing/server_model_fixture.h"

#include "cm/audio_input.h"
#include "cm/server_model.h"
#include "foundation/core/window_scope.h"

namespace zr::testing {

void withServerModel(WindowServices& s) {
  // The old factory is copied into the lambda before the assignment replaces it, so wrappers can
  // be stacked.
  s.makeGlobalSession = [make = s.makeGlobalSession](WindowScope& scope) {
    installServerModel(scope);
    return make(scope);
  };
}

void withAudioInput(WindowServices& s) {
  s.makeGlobalSession = [make = s.makeGlobalSession](WindowScope& scope) {
    installAudioInput(scope);
    return make(scope);
  };
}

}  // namespace zr::testing
