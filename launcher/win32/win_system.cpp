/*
 * Wraps the Win32 calls the launcher needs for text conversion, library loading, the user's
 * identity, temporary run folders and file access. Paths stay std::filesystem::path until
 * longPath() turns them into the form given to the file calls, and failures come back as a Status,
 * a bool or an empty value. privateDirectory() combines most of these parts to make a run folder.
 * Two pieces of state outlast a call: the flag that restrictLibrarySearch() sets for
 * loadSystemLibrary(), and each WinFileSystem's map of held folder handles, guarded by its mutex.
 */
#include "win_system.h"

#include <ntsecapi.h>
#include <sddl.h>

#include <vector>

#include "../run_folder.h"
#include "../support_text.h"

namespace zr::launcher::win32 {

namespace {

// Read without a lock, so restrictLibrarySearch() has to run before other threads load libraries.
bool searchSystem32Only = false;

Status lastError(const char* what) {
  return Status::failure(std::string(what) + " failed (" + std::to_string(GetLastError()) + ")");
}

// Absolute paths get the long-path prefix: package paths below the temporary folder can pass 260.
std::wstring longPath(const std::filesystem::path& path) {
  std::wstring p = path.lexically_normal().make_preferred().wstring();
  if (p.rfind(L"\\\\?\\", 0) == 0 || !path.is_absolute()) return p;
  // A network path needs its own form: \\server\share\a becomes \\?\UNC\server\share\a, while C:\a
  // becomes \\?\C:\a.
  if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
  return L"\\\\?\\" + p;
}

// Owns the handle. The destructor closes it if close() was not called, but then a close error goes
// unreported.
class WinOutFile final : public OutFile {
public:
  explicit WinOutFile(HANDLE h) : h_(h) {}
  ~WinOutFile() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Status write(const std::uint8_t* data, std::size_t size) override {
    while (size > 0) {
      // WriteFile takes a 32-bit count, so data goes out in pieces of at most 1 MiB: 2.5 MiB takes
      // three full writes. A short write just moves the pointer on by what was written.
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 20));
      DWORD wrote = 0;
      // A successful write of zero bytes counts as failure, or the loop would never end.
      if (!WriteFile(h_, data, chunk, &wrote, nullptr) || wrote == 0) return lastError("WriteFile");
      data += wrote;
      size -= wrote;
    }
    return {};
  }
  Status close() override {
    HANDLE h = h_;
    // Cleared before closing, so neither a second close() nor the destructor closes the same
    // handle again.
    h_ = INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE && !CloseHandle(h)) return lastError("CloseHandle");
    return {};
  }

private:
  HANDLE h_;
};

// Empties `dir` but leaves the folder itself to the caller. Errors are passed over here;
// removeTree() judges the result at the end. `dir` should already carry the long-path prefix,
// because child paths are built by appending to it.
void removeBelow(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      // In a do-while loop, continue still runs FindNextFileW, so the walk moves on.
      if (name == L"." || name == L"..") continue;
      const std::wstring child = dir + L"\\" + name;
      const DWORD attrs = fd.dwFileAttributes;
      // Windows refuses to delete a read-only file, so the attribute goes first.
      if (attrs & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(child.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
      // Tested before the directory case, because a junction has both attributes and would
      // otherwise be walked into.
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link or junction is removed itself; what it points to is never touched.
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
          RemoveDirectoryW(child.c_str());
        else
          DeleteFileW(child.c_str());
      } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
        // Children go first, since RemoveDirectoryW takes only empty folders.
        removeBelow(child);
        RemoveDirectoryW(child.c_str());
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
}

}  // namespace

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call measures, the second converts. The length is explicit, so an embedded NUL is
  // kept and no terminator is counted. With flags 0, invalid UTF-8 becomes replacement characters
  // instead of an error.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  // The conversion call rejects a length of zero, so empty text returns early.
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

void restrictLibrarySearch() {
  // Present on Windows 8 and on Windows 7 with its loader update; looked up, not imported.
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                 reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                           : nullptr;
  // The flag is set only when the call succeeded, so loadSystemLibrary() uses the System32 search
  // flag only where the loader knows it.
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) searchSystem32Only = true;
  // Either way the current folder leaves the search order.
  SetDllDirectoryW(L"");
}

HMODULE loadSystemLibrary(const wchar_t* name) {
  if (searchSystem32Only) return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length, and the buffer holds no path
  // then.
  if (n == 0 || n >= MAX_PATH) return nullptr;
  std::wstring full = std::wstring(dir, n) + L"\\" + name;
  // With a full path, this flag makes the search for the library's own dependencies begin in its
  // folder, not in the launcher's.
  return LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

bool currentUserSid(std::wstring& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  // Meant to fail: it only reports the buffer size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::uint8_t> buffer(size);
  bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  if (!ok) return false;
  LPWSTR text = nullptr;
  // The SID pointer points into `buffer`, which must stay alive until the text is made.
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return false;
  sid = text;
  LocalFree(text);
  return !sid.empty();
}

bool randomBytes(std::array<std::uint8_t, 16>& out) {
  return RtlGenRandom(out.data(), static_cast<ULONG>(out.size())) != FALSE;
}

Status privateDirectory(std::filesystem::path& out) {
  std::wstring sid;
  if (!currentUserSid(sid)) return Status::failure("token user unreadable");
  // P keeps out entries inherited from the parent; OICI passes these two on to the files and
  // folders created inside.
  const std::wstring sddl = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return lastError("ConvertStringSecurityDescriptorToSecurityDescriptorW");

  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // On success the result leaves out the terminator, so 260 is the longest that fits the 261
  // characters.
  if (n == 0 || n > MAX_PATH) {
    LocalFree(sd);
    return lastError("GetTempPathW");
  }
  const std::filesystem::path parent = std::filesystem::path(std::wstring(temp, n)) / widen(kRunParentFolder);
  WinFileSystem fs;
  if (Status st = fs.createDirectories(parent); !st) {
    LocalFree(sd);
    return st;
  }
  std::array<std::uint8_t, 16> bytes{};
  if (!randomBytes(bytes)) {
    LocalFree(sd);
    return Status::failure("no random bytes");
  }
  const std::filesystem::path folder = parent / widen(runNameFromBytes(bytes));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // Called directly instead of through createDirectory(), which accepts an existing folder: here a
  // name already taken must fail, as that folder could have another access list.
  const BOOL made = CreateDirectoryW(longPath(folder).c_str(), &sa);
  // Read before LocalFree, which can change the last error.
  const DWORD error = GetLastError();
  LocalFree(sd);
  if (!made) return Status::failure("CreateDirectoryW failed (" + std::to_string(error) + ")");
  out = folder;
  return {};
}

void removeStaleRunFolders() {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  // This cleanup is best effort: without a temporary folder it does nothing, and the result of the
  // removal is dropped.
  if (n == 0 || n > MAX_PATH) return;
  WinFileSystem fs;
  (void)removeStaleRuns(std::filesystem::path(std::wstring(temp, n)) / widen(kRunParentFolder), fs, environmentValue,
                        [](const std::filesystem::path& parent) {
                          std::vector<std::string> names;
                          WIN32_FIND_DATAW found;
                          HANDLE h = FindFirstFileW((longPath(parent) + L"\\*").c_str(), &found);
                          if (h == INVALID_HANDLE_VALUE) return names;
                          do {
                            // A reparse point (a link or a junction) is not a folder of this launcher.
                            const DWORD a = found.dwFileAttributes;
                            if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT))
                              names.push_back(narrow(found.cFileName));
                          } while (FindNextFileW(h, &found));
                          FindClose(h);
                          return names;
                        });
}

std::string environmentValue(const char* name) {
  const std::wstring wname = widen(name);
  // For "abc" this call returns 4, counting the terminator, and the second returns 3, which
  // resize() applies. An unset variable and an empty one both give an empty string.
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

Status WinFileSystem::createDirectories(const std::filesystem::path& path) {
  std::filesystem::path partial = path.root_path();
  // Walks down from the root: for C:\a\b it checks or creates C:\a, then C:\a\b.
  for (const auto& part : path.relative_path()) {
    partial /= part;
    const std::wstring p = longPath(partial);
    DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES) {
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Status::failure("not a folder: " + narrow(partial.wstring()));
      continue;
    }
    // Another process may create the folder between the check and this call, so "already exists"
    // is no error.
    if (!CreateDirectoryW(p.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      return lastError("CreateDirectoryW");
  }
  return {};
}

Status WinFileSystem::createDirectory(const std::filesystem::path& path) {
  const std::wstring p = longPath(path);
  if (CreateDirectoryW(p.c_str(), nullptr)) return {};
  if (GetLastError() != ERROR_ALREADY_EXISTS) return lastError("CreateDirectoryW");
  const DWORD attrs = GetFileAttributesW(p.c_str());
  // An existing real folder is accepted, but a link or junction is refused, since files put below
  // it would land elsewhere.
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
    return Status::failure("not a folder: " + narrow(path.wstring()));
  return {};
}

Status WinFileSystem::createNewFile(const std::filesystem::path& path, bool, std::unique_ptr<OutFile>& out) {
  // CREATE_NEW fails if the name exists, so nothing is overwritten. The unnamed flag for
  // executables has no use here, as Windows has no such file mode.
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("CreateFileW");
  out = std::make_unique<WinOutFile>(h);
  return {};
}

Status WinFileSystem::writeFile(const std::filesystem::path& path, std::string_view data) {
  // Replaces the contents in place, so a failed write can leave a partial file. On that early
  // return the WinOutFile destructor closes the handle.
  HANDLE h =
      CreateFileW(longPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastError("CreateFileW");
  WinOutFile file(h);
  if (Status st = file.write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()); !st) return st;
  return file.close();
}

bool WinFileSystem::removeTree(const std::filesystem::path& path) {
  const std::wstring p = longPath(path);
  const DWORD attrs = GetFileAttributesW(p.c_str());
  // A path that is already gone counts as removed.
  if (attrs == INVALID_FILE_ATTRIBUTES) return true;
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT)) removeBelow(p);
  if (attrs & FILE_ATTRIBUTE_DIRECTORY)
    RemoveDirectoryW(p.c_str());
  else
    DeleteFileW(p.c_str());
  // Success means the path no longer exists, whichever of the ignored steps failed.
  return GetFileAttributesW(p.c_str()) == INVALID_FILE_ATTRIBUTES;
}

void WinFileSystem::holdFolder(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(longPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A folder that cannot be opened is simply not held, and the caller is not told.
  if (h == INVALID_HANDLE_VALUE) return;
  std::lock_guard g(mu_);
  // Holding a folder twice keeps the first handle and closes the new one, so one releaseFolder()
  // is enough.
  if (auto [it, added] = held_.emplace(path, h); !added) CloseHandle(h);
}

// Has to come before removeTree() on a held folder, because the open handle blocks its deletion.
void WinFileSystem::releaseFolder(const std::filesystem::path& path) {
  std::lock_guard g(mu_);
  if (auto it = held_.find(path); it != held_.end()) {
    CloseHandle(it->second);
    held_.erase(it);
  }
}

bool WinFileSystem::folderHeld(const std::filesystem::path& path) {
  // Asks for delete access while sharing everything, so the conflict comes from a handle that
  // denies deletion. The probe deletes nothing.
  HANDLE h = CreateFileW(longPath(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  // Other errors, such as a missing folder, mean "not held".
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool WinFileSystem::exists(const std::filesystem::path& path) {
  return GetFileAttributesW(longPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zr::launcher::win32
