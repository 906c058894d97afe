#pragma once
// Signing in to the standard management API: the sign-in dialog (user name and
// password, the identity providers), the verification-code dialog, and the
// sign-out confirmation. One sign-in dialog per window: callers share its result.

#include "bridge/core_future.h"
#include "peers/peer.h"

#include <optional>
#include <string>

namespace zr {

class WindowScope;

// True: signed in; false: the user closed the dialog; none: the dialog was dismissed.
CoreFuture<std::optional<bool>> loginDialog(WindowScope& scope);

// True once a token arrived and was stored; none when the user cancelled.
CoreFuture<std::optional<bool>> verificationCodeDialog(WindowScope& scope, std::optional<UserPayload> user,
                                                       std::optional<std::string> secret, bool isEmailVerification);

// Asks, then signs out.
void logOutConfirmDialog(WindowScope& scope);

}  // namespace zr
