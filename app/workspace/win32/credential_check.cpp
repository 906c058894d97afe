// Runs the credential layer against the system's Credential Manager: store, read back, replace,
// the 256-byte limit, delete, and deleting what is gone. Exit code 0 when every step held.
#include "workspace/win32/credential_store.h"

#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <string>

namespace {

int failures = 0;

// A failed step is counted and the run goes on; main turns the count into the exit code.
void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

// Gives the text of a CredentialStoreError, or an empty string when the step returned normally.
// Other exceptions pass through to main's handler, which counts them as a failure.
std::string failureOf(void (*step)(const std::string&), const std::string& target) {
  try {
    step(target);
  } catch (const zr::win32::CredentialStoreError& e) {
    return e.what();
  }
  return {};
}

// A blob of `size` bytes written past the layer's own rules, as another program might.
bool writeRaw(const std::wstring& target, std::size_t size) {
  std::string blob(size, 'x');
  CREDENTIALW record{};
  record.Type = CRED_TYPE_GENERIC;
  // The field is a non-const pointer although CredWriteW takes the name as input, hence the cast.
  record.TargetName = const_cast<wchar_t*>(target.c_str());
  record.Persist = CRED_PERSIST_LOCAL_MACHINE;
  record.CredentialBlobSize = static_cast<DWORD>(blob.size());
  record.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
  return CredWriteW(&record, 0);
}

}  // namespace

int main() {
  using namespace zr::win32;
  const std::string target = "ZantorRemote Technician:https://127.0.0.1:47443/session-v1";
  // Copying char by char equals the layer's UTF-8 conversion only while the target is plain ASCII;
  // otherwise the two would name different entries.
  const std::wstring wideTarget(target.begin(), target.end());
  const std::string first = "zrs1_" + std::string(43, 'A');
  // Both tokens have 48 characters (5 + 43 and 5 + 42 + 1), so the replacement shows in the
  // content and not in the length.
  const std::string second = "zrs1_" + std::string(42, 'b') + "-";
  try {
    // Removes what an interrupted run may have left, or the next check would fail.
    clearCredential(target);
    check(!readCredential(target), "nothing stored reads as none");
    writeCredential(target, first);
    check(readCredential(target) == first, "a stored token reads back");
    writeCredential(target, second);
    check(readCredential(target) == second, "a second write replaces the first");
    PCREDENTIALW raw = nullptr;
    const bool found = CredReadW(wideTarget.c_str(), CRED_TYPE_GENERIC, 0, &raw);
    // The record is read only after `found`, because raw stays null when the read fails.
    check(found && raw->Persist == CRED_PERSIST_LOCAL_MACHINE && raw->CredentialBlobSize == second.size() &&
              raw->UserName && std::wstring(raw->UserName) == L"ZantorRemote Technician",
          "the entry is a local-machine generic credential holding the token's bytes");
    if (found) CredFree(raw);
    check(writeRaw(wideTarget, 256) && readCredential(target)->size() == 256, "a 256-byte blob is read");
    // 257 is the first size past the inclusive limit.
    check(writeRaw(wideTarget, 257) &&
              failureOf([](const std::string& t) { (void)readCredential(t); }, target) == "Invalid saved sign-in.",
          "a 257-byte blob is refused");
    clearCredential(target);
    check(!readCredential(target), "a cleared entry reads as none");
    check(failureOf(clearCredential, target).empty(), "clearing what is gone succeeds");
  } catch (const std::exception& e) {
    std::printf("FAILED: %s\n", e.what());
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}
