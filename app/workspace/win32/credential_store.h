#pragma once
// The saved session as one generic credential of the Windows Credential Manager: local-machine
// persistence, the token's UTF-8 bytes as the blob (at most 256 bytes on reading). Plain C++ so
// that it builds with the Windows toolchain alone and can be checked under Wine.

#include <optional>
#include <stdexcept>
#include <string>

namespace zr::win32 {

// What failed, in the texts the store reports.
class CredentialStoreError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The blob, or none when there is no entry. Throws "Secure credential storage is unavailable."
// or "Invalid saved sign-in." (a blob over 256 bytes).
std::optional<std::string> readCredential(const std::string& target);
// Replaces the entry; the buffer that held the token is zeroed before it is released.
void writeCredential(const std::string& target, const std::string& token);
// Removes the entry; no entry is no failure. Throws "Saved sign-in could not be removed.".
void clearCredential(const std::string& target);

}  // namespace zr::win32
