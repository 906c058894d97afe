/*
 * Keeps one token per target name as a generic Windows credential. Names are turned into UTF-16
 * before each system call, and the token's bytes go in and out unconverted. A missing entry is a
 * normal answer for reading and clearing; other failures become a CredentialStoreError with a
 * fixed text.
 */
#include "workspace/win32/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <vector>

namespace zr::win32 {

namespace {

constexpr const char* kUnavailable = "Secure credential storage is unavailable.";
constexpr const char* kInvalidSaved = "Invalid saved sign-in.";
constexpr const char* kNotRemoved = "Saved sign-in could not be removed.";
constexpr DWORD kMaxBlob = 256;

// A zero-terminated UTF-16 copy, freed with the vector.
std::vector<wchar_t> wide(const std::string& text) {
  // An explicit length leaves the terminator out of n, so the vector gets one more: 23 characters
  // take 24 elements. For an empty text n is 0 and the terminator alone remains.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::vector<wchar_t> out(static_cast<std::size_t>(n) + 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Zeroes the bytes before they are let go, whatever the way out.
struct ZeroedBuffer {
  std::vector<unsigned char> bytes;
  // SecureZeroMemory is used because the compiler may drop a plain memset on memory about to be
  // freed.
  ~ZeroedBuffer() { SecureZeroMemory(bytes.data(), bytes.size()); }
};

}  // namespace

std::optional<std::string> readCredential(const std::string& target) {
  std::vector<wchar_t> name = wide(target);
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(name.data(), CRED_TYPE_GENERIC, 0, &credential)) {
    // The error code has to be read before another system call can replace it.
    if (GetLastError() == ERROR_NOT_FOUND) return std::nullopt;
    throw CredentialStoreError(kUnavailable);
  }
  struct Release {
    PCREDENTIALW c;
    // Runs on the throw below as well as after the returned string has been copied out.
    ~Release() { CredFree(c); }
  } release{credential};
  if (credential->CredentialBlobSize > kMaxBlob) throw CredentialStoreError(kInvalidSaved);
  return std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
}

void writeCredential(const std::string& target, const std::string& token) {
  std::vector<wchar_t> name = wide(target);
  std::vector<wchar_t> user = wide("ZantorRemote Technician");
  ZeroedBuffer blob;
  blob.bytes.assign(token.begin(), token.end());
  CREDENTIALW record{};
  record.Type = CRED_TYPE_GENERIC;
  record.Flags = 0;
  record.TargetName = name.data();
  record.UserName = user.data();
  record.Persist = CRED_PERSIST_LOCAL_MACHINE;
  record.CredentialBlobSize = static_cast<DWORD>(blob.bytes.size());
  record.CredentialBlob = blob.bytes.data();
  if (!CredWriteW(&record, 0)) throw CredentialStoreError(kUnavailable);
}

void clearCredential(const std::string& target) {
  std::vector<wchar_t> name = wide(target);
  if (!CredDeleteW(name.data(), CRED_TYPE_GENERIC, 0) && GetLastError() != ERROR_NOT_FOUND)
    throw CredentialStoreError(kNotRemoved);
}

}  // namespace zr::win32
