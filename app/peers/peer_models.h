#pragma once
// The peer and account models of one window, put into its scope: the user, the
// device groups, the peer tab model and the recent, favourite and discovered lists.

#include "foundation/services/window_services.h"

#include <memory>

namespace zr {

class WindowScope;
class Peers;

// Registers the models in the scope and answers what start-up calls on them.
// The main window also asks the core for its recent and favourite peers.
std::shared_ptr<AccountModels> makePeerModels(WindowScope& scope);

// One of the peer lists by its name ("recent peer", "fav peer", "discovered peer", "address book peer").
Peers& peersModel(WindowScope& scope, const char* name);

}  // namespace zr
