#pragma once
// The authenticator app's side of a time-based code (30 s steps, six digits), worked out
// apart from the stand-in core, so that a test checks the core against it.

#include <cstdint>
#include <string>

namespace zr::testing {

std::string authenticatorCode(const std::string& base32Secret, int64_t unixSeconds);

}  // namespace zr::testing
