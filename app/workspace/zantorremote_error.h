#pragma once
// A failure of the management service as the technician sees it: the message is shown as it
// stands, so it never carries a reply body, a cookie or a token.

#include <stdexcept>
#include <string>

namespace zr {

class ZantorRemoteError : public std::runtime_error {
public:
  explicit ZantorRemoteError(const std::string& message, bool signedOut = false, bool mfaRequired = false)
      : std::runtime_error(message), signedOut_(signedOut), mfaRequired_(mfaRequired) {}
  std::string message() const { return what(); }
  // The session has ended; the page returns to signing in.
  bool signedOut() const { return signedOut_; }
  // The password was right; a six-digit authenticator code is needed.
  bool mfaRequired() const { return mfaRequired_; }

private:
  bool signedOut_;
  bool mfaRequired_;
};

}  // namespace zr
