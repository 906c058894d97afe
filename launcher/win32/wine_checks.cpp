// Checks of the Windows layer that only the Windows build can make, run under Wine by ctest:
// hostile entry names never throw out of the unpacking, and a silent service never holds a
// request past its deadline or past a cancel. Prints one line per check and a closing count.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../extract.h"
#include "../support_text.h"
#include "../zip_builder.h"
#include "win_system.h"

namespace {

using namespace zr::launcher;

// Plain counters, because check() is called from the main thread alone; main() turns `failed` into
// the exit code.
int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  (ok ? passed : failed)++;
}

// A zip of stored entries, `name` -> data.
std::vector<std::uint8_t> storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  testing::ZipBuilder zip;
  for (const auto& [name, data] : entries) zip.add({.name = name, .data = data, .deflate = false});
  return zip.build();
}

// Clears what an earlier run left and creates a "run" folder inside. Packages unpack into "run",
// so an entry that climbs out with ".." lands in the base folder, where it can be counted.
std::filesystem::path freshFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  const auto folder = std::filesystem::path(std::wstring(temp, n)) / name;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder / L"run", ec);
  return folder;
}

void hostileNames() {
  win32::WinFileSystem fs;
  const auto base = freshFolder(L"zr-wine-checks");
  // The NUL case gives its length of 4, or the string would stop at ".." and test another name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not UTF-8", "engine/\xff\xfe.dll"},
      {"Latin-1 byte", "caf\xe9.txt"},
      {"embedded NUL", std::string("..\0x", 4)},
      {"control character", "a\x01"},
  };
  for (const auto& [label, name] : cases) {
    bool threw = false;
    Status st;
    try {
      // A good entry comes before the bad one, so the package as a whole has to be refused, not
      // just an archive with nothing usable in it.
      st = extractPayload(storedZip({{"first.txt", "ok"}, {name, "x"}}), base / L"run", fs);
    } catch (...) {
      threw = true;
    }
    check(!threw && st.error() == text::kInvalidPackagePath, "entry name " + label + " is an invalid package path");
    std::error_code ec;
    // Each case starts without first.txt, and the count below therefore concerns other entries.
    std::filesystem::remove(base / L"run" / L"first.txt", ec);
  }
  std::size_t outside = 0;
  std::error_code ec;
  // Counts everything below the base folder except the "run" folder itself.
  for (const auto& e : std::filesystem::recursive_directory_iterator(base, ec)) outside += e.path() != base / L"run";
  check(outside == 0, "nothing was written for a refused package");
  // The counterpart to the refusals: an extractor that rejected every package would pass the
  // checks above but fail here.
  check(extractPayload(storedZip({{"engine/corvidex.exe", "runner"}}), base / L"run", fs).ok() &&
            std::filesystem::exists(base / L"run" / L"engine" / L"corvidex.exe"),
        "a clean name still unpacks");
  std::filesystem::remove_all(base, ec);
}

// A loopback listener that takes connections and never answers.
class SilentService {
public:
  SilentService() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname() reads back for the URL.
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 8);
    int len = sizeof addr;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started in the constructor body, when all members exist, including held_, which is declared
    // after thread_.
    thread_ = std::thread([this] {
      for (;;) {
        SOCKET s = accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) return;
        // The socket is kept open, because closing it would end the request early and hide a
        // missing deadline.
        held_.push_back(s);
      }
    });
  }
  ~SilentService() {
    // Closing the listener makes accept() fail, which ends the thread. held_ has no lock, so it is
    // read only after the join.
    closesocket(listener_);
    thread_.join();
    for (SOCKET s : held_) closesocket(s);
  }
  int port() const { return port_; }

private:
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::thread thread_;
  std::vector<SOCKET> held_;
};

void silentService() {
  SilentService service;
  win32::WinHttpTransport http;
  HttpRequest request;
  // With https the client waits for a TLS handshake answer that never comes, although the
  // connection itself is accepted.
  request.url = "https://127.0.0.1:" + std::to_string(service.port()) + "/api/ready-assist/start";
  request.body = "{}";

  ULONGLONG start = GetTickCount64();
  HttpReply reply = http.post(request, nullptr, std::chrono::milliseconds(1500), 8193);
  ULONGLONG took = GetTickCount64() - start;
  // Twice the 1500 ms deadline leaves room for a slow machine.
  check(!reply.replied && took < 3000,
        "a silent service ends the request at its 1.5 s deadline (took " + std::to_string(took) + " ms)");

  CancelSignal cancel;
  std::thread canceller([&] {
    Sleep(300);
    cancel.cancel();
  });
  start = GetTickCount64();
  // The cancel comes after about 300 ms and the deadline is 10 s, so finishing in under 2 s shows
  // that the cancel ended the request.
  reply = http.post(request, &cancel, std::chrono::milliseconds(10000), 8193);
  took = GetTickCount64() - start;
  // The thread uses `cancel` by reference and must be joined before either goes out of scope.
  canceller.join();
  check(!reply.replied && took < 2000, "a cancel ends a hung request at once (took " + std::to_string(took) + " ms)");
}

}  // namespace

int main() {
  hostileNames();
  silentService();
  std::printf("%d passed, %d failed\n", passed, failed);
  // ExitProcess skips the C runtime's normal exit, so buffered output is flushed first.
  std::fflush(stdout);
  // Requests abandoned above may still hold their threads; they end with the process.
  ExitProcess(failed == 0 ? 0 : 1);
}
