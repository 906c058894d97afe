#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "../http_transport.h"
#include "../platform.h"

namespace zr::launcher::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// Libraries come from the system folder only: the launcher usually runs from a downloads
// folder, where a planted library must never be picked up.
void restrictLibrarySearch();
HMODULE loadSystemLibrary(const wchar_t* name);

// Token checks. processIsElevated is linked from its own file so that only a test build can
// replace it; the shipped program has no switch around it.
bool processIsElevated();
bool currentUserSid(std::wstring& sid);

bool randomBytes(std::array<std::uint8_t, 16>& out);
// The run folder in the user's temporary folder, its access list limited to the user and LocalSystem.
Status privateDirectory(std::filesystem::path& out);
std::string environmentValue(const char* name);
// Removes what runs of this user that never reached their way out left behind; the temporary
// folder, APPDATA and LOCALAPPDATA are this user's own.
void removeStaleRunFolders();

class WinFileSystem final : public FileSystem {
public:
  Status createDirectories(const std::filesystem::path& path) override;
  Status createDirectory(const std::filesystem::path& path) override;
  Status createNewFile(const std::filesystem::path& path, bool executable, std::unique_ptr<OutFile>& out) override;
  Status writeFile(const std::filesystem::path& path, std::string_view data) override;
  bool removeTree(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;
  // The open folder, shared for everything but its deletion: another launcher's test for a delete
  // access then fails with a sharing violation. The system closes the handle when the process ends.
  void holdFolder(const std::filesystem::path& path) override;
  void releaseFolder(const std::filesystem::path& path) override;
  bool folderHeld(const std::filesystem::path& path) override;

private:
  std::mutex mu_;
  std::map<std::filesystem::path, HANDLE> held_;
};

// The engine in a kill-on-close job object, started suspended and hidden.
class WinProcessLauncher final : public ProcessLauncher {
public:
  Status launch(const LaunchPlan& plan, std::unique_ptr<EngineProcess>& out) override;
  std::vector<std::string> environment() override;
};

// WinHTTP from the system folder: whole-request deadline, redirects refused, system trust.
class WinHttpTransport final : public HttpTransport {
public:
  WinHttpTransport();
  HttpReply post(const HttpRequest& request, CancelSignal* cancel, std::chrono::milliseconds limit,
                 std::size_t readLimit) override;

private:
  bool loaded_ = false;
};

}  // namespace zr::launcher::win32
