// The launcher's stand-in front end for this machine: the same worker, queues and shutdown as the
// Windows program, with a terminal in place of the native window. Commands on standard input:
// "allow", "decline", "copy", "close" (or Escape); an empty line does nothing.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/file.h>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

#include "../launcher.h"
#include "../support_text.h"
#include "../window_model.h"
#include "elevation.h"
#include "posix_system.h"

#ifndef ZR_READYASSIST_ORIGIN
#error "the service origin is fixed by the build"
#endif
#ifndef ZR_READYASSIST_CA_FILE
#define ZR_READYASSIST_CA_FILE ""
#endif

namespace {

using namespace zr::launcher;

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 's';
  (void)!::write(signalPipe[1], &c, 1);
}

// The support package beside the program, mapped rather than read: nothing is copied before unpacking.
std::filesystem::path packagePath() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path() / "ReadyAssist-package.zip";
}

// The service origin: fixed by the build. The test build also takes a loopback origin from
// ZANTORREMOTE_READYASSIST_ORIGIN, so that each test run brings its own service on a free port.
std::string serviceOrigin() {
#ifdef ZR_READYASSIST_ORIGIN_FROM_ENVIRONMENT
  if (const char* o = std::getenv("ZANTORREMOTE_READYASSIST_ORIGIN"); o && *o) {
    static const std::regex loopback("^https://127\\.0\\.0\\.1:[0-9]{1,5}$");
    if (std::regex_match(o, loopback)) return o;
  }
#endif
  return ZR_READYASSIST_ORIGIN;
}

struct App {
  SteadyClock clock;
  posix::PosixFileSystem fs;
  posix::PosixProcessLauncher processes;
  posix::CurlTransport http{ZR_READYASSIST_CA_FILE};
  std::string origin = serviceOrigin();
  Launcher launcher{processes, fs, origin};
  Client client{newClient(http, origin)};
  posix::MappedFile package{packagePath()};
  int wakePipe[2] = {-1, -1};
};

void render(const ViewState& v) {
  std::cout << "--\n"
            << "code: " << v.codeText << "\n"
            << "title: " << v.stateTitle << "\n"
            << "status: " << v.status << "\n";
  if (v.choiceVisible) std::cout << "choice: " << (v.choiceEnabled ? "Decline | Allow" : "(sent)") << "\n";
  std::cout << "close: " << v.closeCaption << "\n" << std::flush;
}

}  // namespace

int main() {
  if (posix::processIsElevated()) {
    std::cout << kProductTitle << ": " << kElevatedRefusal << std::endl;
    return 0;
  }

  // One instance per user.
  const auto instanceLock =
      posix::temporaryFolder() / (std::string(kRunParentFolder) + "-" + std::to_string(::getuid()) + ".lock");
  int lockFd = ::open(instanceLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return 0;
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    std::cout << "ReadyAssist is already running." << std::endl;
    return 0;
  }

  // Descendants of the engine that leave its group become this process's children when their
  // parent ends, so its stop still finds them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  posix::removeStaleRunFolders(posix::temporaryFolder());

  // A build that trusts a test authority for its service lets the engine it starts trust the same
  // one, so that the engine can ask that service too; a value already given stays.
  if (*ZR_READYASSIST_CA_FILE) ::setenv("ZANTORREMOTE_SERVICE_CA_FILE", ZR_READYASSIST_CA_FILE, 0);

  auto app = std::make_shared<App>();
  if (::pipe2(app->wakePipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
  // A closed terminal (SIGHUP) ends the launcher the same orderly way as SIGTERM.
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::signal(SIGHUP, onSignal);
  std::signal(SIGPIPE, SIG_IGN);

  bool windowOpen = true;
  App* a = app.get();  // lives until _exit below
  app->launcher.setWake([a] {
    const char c = 'u';
    (void)!::write(a->wakePipe[1], &c, 1);
  });
  app->launcher.setDestroyWindow([&windowOpen] { windowOpen = false; });

  WindowModel model;
  render(model.view());

  std::thread([app] {
    app->launcher.runWorker(
        app->clock, app->client, app->fs, app->package.bytes(),
        [](std::filesystem::path& out) { return posix::privateDirectory(posix::temporaryFolder(), out); },
        posix::environmentValue);
  }).detach();

  std::string pending;
  while (windowOpen) {
    pollfd fds[3] = {{app->wakePipe[0], POLLIN, 0}, {signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) {
      char buf[64];
      while (::read(app->wakePipe[0], buf, sizeof buf) > 0) {}
      bool changed = false;
      while (auto u = app->launcher.takeUpdate()) {
        model.applyUpdate(*u);
        changed = true;
      }
      if (changed) render(model.view());
    }
    if (fds[1].revents & POLLIN) {
      app->launcher.quit();
      break;
    }
    if (fds[2].revents & (POLLIN | POLLHUP)) {
      char buf[256];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        app->launcher.quit();  // the terminal went away: as if the window was closed
        break;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while (windowOpen && (nl = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "close" || line == "\x1b") {
          app->launcher.quit();
        } else if (line == "allow" || line == "decline") {
          if (auto d = model.choice(line == "allow"); d && app->launcher.offerDecision(*d)) {
            model.choiceSent();
            render(model.view());
          }
        } else if (line == "copy" && model.view().copyEnabled) {
          std::cout << ui::kCopied << ": " << model.view().codeText << std::endl;
        }
        // Anything else, an empty line (Enter) included, decides nothing.
      }
    }
  }

  const bool workerDone = app->launcher.shutdown(app->clock);
  std::cout << (workerDone ? "closed" : "closed (clean-up abandoned)") << std::endl;
  ::close(lockFd);
  std::fflush(nullptr);
  ::_exit(0);
}
