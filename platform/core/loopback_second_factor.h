#pragma once
// The second factor of an incoming connection between two products: once the
// password has passed and two-factor authentication is on, the controller gives a
// time-based code of the secret. A device it asks to trust is issued a token, of which
// this side keeps only the hash; greeting with it skips the code for 90 days.

#include "loopback_wire.h"

#include <functional>
#include <string>

namespace cvx::core {

struct CoreState;

namespace loopback {

// This installation's hardware id as a controller sends it: the first 16 bytes of a
// hash of its UUID, as a list of numbers.
Json hardwareId(CoreState& s);

// Asks the controller that greeted with `hello` for a code until a right one comes;
// true at once when the factor is off or the device is trusted. False (with `why`) when
// the controller goes away or runs out of tries. `awaitTurn` runs before each code is
// checked (the back-off of wrong tries); false from it ends the login.
bool passSecondFactor(CoreState& s, Connection& conn, const Json& hello, std::string& why,
                      const std::function<bool()>& awaitTurn);

}  // namespace loopback
}  // namespace cvx::core
