// A stand-in for the engine runner: it records how it was started, makes the per-run folders a
// real engine keeps, starts a child of its own that holds a file open and one that leaves for a
// session of its own (as a runner child that starts its own session does), and then waits to be ended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <spawn.h>
// posix_spawn takes the environment explicitly, and POSIX leaves this declaration to the program.
extern char** environ;
#endif

namespace {

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // Building a std::string from a null pointer is undefined, so an unset variable reads as empty.
  return v ? v : "";
}

[[noreturn]] void waitForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

long selfId() {
#ifdef _WIN32
  return static_cast<long>(GetCurrentProcessId());
#else
  return static_cast<long>(getpid());
#endif
}

long startChild(const char* self, const char* flag) {
#ifdef _WIN32
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(path) + L"\" ";
  // Widening char by char is enough for the plain ASCII flags used here.
  for (const char* c = flag; *c; ++c) cmd += static_cast<wchar_t>(*c);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write to its command line, so it gets the string's own buffer and not a
  // literal.
  if (!CreateProcessW(path, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    return -1;
  // Closing the handles does not end the child; it runs on by itself.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  pid_t pid = 0;
  std::string child = flag;
  std::string exe = self;
  char* argv[] = {exe.data(), child.data(), nullptr};
  // posix_spawn returns an error number and not -1, so anything but 0 is a failure.
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  return static_cast<long>(pid);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::string runFolder = env("ZANTORREMOTE_READYASSIST_DIR");
  const std::string role = argc > 1 ? argv[1] : "";
  // Children run this same program, so their role is settled before the spawning code; otherwise
  // each child would start more children.
  if (role == "--child" || role == "--own-session") {
#ifndef _WIN32
    // Moves the child out of its parent's session and process group, so a signal sent to that
    // group does not reach it.
    if (role == "--own-session") ::setsid();
#endif
    // Holds a file of the run folder open for its whole life.
    std::ofstream held(std::filesystem::path(runFolder) / (role.substr(2) + "-holds-this.txt"));
    held << "held\n";
    // The stream is never closed in normal running, so the text has to be flushed here.
    held.flush();
    waitForever();
  }

  const std::string runName = std::filesystem::path(runFolder).filename().string();
  for (const char* var : {"APPDATA", "LOCALAPPDATA"}) {
    const std::string base = env(var);
    // Without a base the path would be relative and the folder would land in the working
    // directory.
    if (base.empty()) continue;
    std::filesystem::path own = std::filesystem::path(base) / ("ZantorRemoteReadyAssist-" + runName);
    std::error_code ec;
    std::filesystem::create_directories(own, ec);
    std::ofstream(own / "engine-settings.txt") << "settings\n";
  }

  const long child = startChild(argv[0], "--child");
  const long sessionChild = startChild(argv[0], "--own-session");

  std::string record = "{\"args\":[";
  // Starts at 1 to leave out the program path.
  for (int i = 1; i < argc; ++i) {
    if (i > 1) record += ',';
    record += jsonText(argv[i]);
  }
  std::error_code ec;
  record += "],\"childPid\":" + std::to_string(child);
  record += ",\"sessionChildPid\":" + std::to_string(sessionChild);
  record += ",\"cwd\":" + jsonText(std::filesystem::current_path(ec).string());
  record += ",\"dir\":" + jsonText(runFolder);
  record += ",\"pid\":" + std::to_string(selfId()) + "}";

  std::string target = env("ZR_STAND_IN_RECORD");
  if (target.empty()) target = (std::filesystem::path(runFolder) / "runner-record.json").string();
  {
    // Written under another name and closed at the end of the block before the rename, so a reader
    // waiting for the final name does not find half a record.
    std::ofstream out(target + ".part", std::ios::binary);
    out << record << "\n";
  }
  std::filesystem::rename(target + ".part", target, ec);
  waitForever();
}
