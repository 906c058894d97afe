#pragma once
// Window services whose session objects build the server model, as the product's start-up has them.
#include "foundation/services/window_services.h"

namespace zr::testing {

void withServerModel(WindowServices& services);
// Window services whose windows choose their sound inputs through the connection manager's layer.
void withAudioInput(WindowServices& services);

}  // namespace zr::testing
