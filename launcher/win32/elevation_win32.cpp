/*
 * Reads the elevation flag from the process's own token; a token that cannot be opened or queried
 * counts as not elevated.
 */
#include "win_system.h"

namespace zr::launcher::win32 {

bool processIsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

}  // namespace zr::launcher::win32
