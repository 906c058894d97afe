// ZantorRemoteReadyAssist: start-up checks, the window thread and its message loop, the worker,
// and the release of everything on the way out.
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../launcher.h"
#include "../support_text.h"
#include "support_window.h"
#include "win_system.h"

#ifndef ZR_READYASSIST_ORIGIN
#error "the service origin is fixed by the build"
#endif

namespace {

using namespace zr::launcher;

constexpr int kPackageResource = 101;

// The support package as it sits in the program's resources; empty in a build without one.
std::span<const std::uint8_t> embeddedPackage(HINSTANCE instance) {
  HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(kPackageResource), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!res) return {};
  HGLOBAL data = LoadResource(instance, res);
  const DWORD size = SizeofResource(instance, res);
  if (!data || size == 0) return {};
  return {static_cast<const std::uint8_t*>(LockResource(data)), size};
}

// Shared by the window thread and the worker; never freed, since a worker that outlives the
// shutdown wait is ended with the process.
struct App {
  SteadyClock clock;
  win32::WinFileSystem fs;
  win32::WinProcessLauncher processes;
  win32::WinHttpTransport http;
  Launcher launcher{processes, fs, ZR_READYASSIST_ORIGIN};
  Client client{newClient(http, ZR_READYASSIST_ORIGIN)};
  std::span<const std::uint8_t> package;
  std::atomic<HWND> window{nullptr};
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  win32::restrictLibrarySearch();

  if (win32::processIsElevated()) {
    MessageBoxW(nullptr, win32::widen(kElevatedRefusal).c_str(), win32::widen(kProductTitle).c_str(),
                MB_OK | MB_ICONINFORMATION);
    return 0;
  }
  std::wstring sid;
  if (!win32::currentUserSid(sid)) return 0;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (win32::widen(kMutexPrefix) + sid).c_str());
  if (!mutex) return 0;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (HWND other = FindWindowW(win32::widen(kWindowClass).c_str(), nullptr)) {
      ShowWindow(other, SW_RESTORE);
      SetForegroundWindow(other);
    }
    CloseHandle(mutex);
    return 0;
  }
  // Holding the mutex, this is the user's only launcher: whatever a killed one left is stale.
  win32::removeStaleRunFolders();

  SetProcessDPIAware();
  double scale = 1.0;
  if (HDC screen = GetDC(nullptr)) {
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    if (dpi > 0) scale = dpi / 96.0;
    ReleaseDC(nullptr, screen);
  }

  auto* app = new App();
  app->package = embeddedPackage(instance);
  auto* window = new win32::SupportWindow(app->launcher, scale);
  if (!window->registerClass(instance) || !window->createUI(instance)) {
    CloseHandle(mutex);
    return 0;
  }
  app->window = window->handle();
  app->launcher.setWake([app] { PostMessageW(app->window.load(), win32::kUpdateMessage, 0, 0); });
  app->launcher.setDestroyWindow([app] { DestroyWindow(app->window.load()); });

  ShowWindow(window->handle(), SW_SHOW);
  UpdateWindow(window->handle());
  std::thread([app] {
    app->launcher.runWorker(
        app->clock, app->client, app->fs, app->package,
        [](std::filesystem::path& out) { return win32::privateDirectory(out); }, win32::environmentValue);
  }).detach();

  MSG msg;
  BOOL got;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) != 0 && got != -1) {
    // With no control focused (a clicked Allow or Decline is disabled at once), keys arrive as
    // system keys; Escape without Alt still closes.
    const bool plainSystemKey = msg.message == WM_SYSKEYDOWN && !(msg.lParam & (1 << 29));
    if ((msg.message == WM_KEYDOWN || plainSystemKey) && msg.wParam == VK_ESCAPE) {
      // Never to the dialog handling: it would turn Escape into command 2, which is Allow.
      app->launcher.quit();
      continue;
    }
    if ((msg.message == WM_KEYDOWN || msg.message == WM_CHAR) && msg.wParam == VK_RETURN) {
      // Enter decides nothing: the dialog handling would turn it into Close or the focused button.
      continue;
    }
    if (IsDialogMessageW(window->handle(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }

  app->launcher.shutdown(app->clock);
  window->disposeUI();
  CloseHandle(mutex);
  // Ends a worker that is still busy past the wait, without running any destructor under it.
  ExitProcess(0);
}
