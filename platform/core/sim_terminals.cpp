/*
 * Runs remote terminals as local shells: callers change the table of shells under one mutex, while
 * a single reader thread turns pty output into events. A shell is found by session id and terminal
 * number; keep moves it to a key made from the peer's id, and open moves it back with its recent
 * history. Both ping a pipe so that poll starts again with a fresh list. close and closeSession
 * only send a signal: the reader then sees the pty end, drops the entry, reaps the process and
 * reports its exit code.
 */
#include "sim_terminals.h"

#include "crypto.h"
#include "json_file.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace cvx::core {

std::string peerSandboxDir(const std::string& peerId) {
  std::string safe;
  // Each character outside letters, digits, '-' and '_' becomes '_', so "../x" gives "___x": one
  // folder name directly below "peers", never a path of its own.
  for (char c : peerId) safe.push_back((std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_');
  if (safe.empty()) safe.push_back('_');
  const std::filesystem::path dir = std::filesystem::path(configDir()) / "sandbox" / "peers" / safe;  // the peer's file sandbox
  std::error_code ec;
  // A failure here is not reported; the path is returned all the same, and a shell started in a
  // missing folder exits with 126.
  std::filesystem::create_directories(dir, ec);
  return dir.string();
}

SimTerminals::Wake::Wake() {
  // Both ends are non-blocking: the reader drains the pipe until a read fails, and ping must not
  // stall its caller.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
}

SimTerminals::Wake::~Wake() {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

void SimTerminals::Wake::ping() const {
  if (fds[1] >= 0) {
    const char b = 1;
    // The result does not matter: when the pipe is full, the bytes already in it wake the reader
    // anyway.
    [[maybe_unused]] auto n = ::write(fds[1], &b, 1);
  }
}

SimTerminals::SimTerminals(Raise raise) : raise_(std::move(raise)) { thread_ = std::thread([this] { run(); }); }

// The order counts: the flag is set under the lock, the ping gets the reader out of its endless
// poll, and only after the join are the descriptors closed that it might still be reading.
SimTerminals::~SimTerminals() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  if (thread_.joinable()) thread_.join();
  closeAll();
}

void SimTerminals::wake() { wake_->ping(); }

// The bytes go back before the ping, so the woken reader already sees the lower count. The shared
// pointers keep counter and pipe alive when the shell or the whole object has gone first.
SimTerminals::Credit::~Credit() {
  *inFlight -= bytes;
  wake->ping();
}

// Tries three ways in turn: a shell already open under this key is left as it is, one kept for the
// peer is moved to this key, and otherwise a new one is forked.
std::string SimTerminals::open(const std::string& sessionId, int terminalId, int rows, int cols, const std::string& dir,
                               bool* existed, const std::string& peerId, std::string* replay) {
  std::lock_guard lock(mutex_);
  if (existed) *existed = shells_.count({sessionId, terminalId}) != 0;
  if (shells_.count({sessionId, terminalId})) return {};
  if (auto kept = shells_.find({keptKey(peerId), terminalId}); !peerId.empty() && kept != shells_.end()) {
    Shell shell = std::move(kept->second);
    shells_.erase(kept);
    // The shell kept its old size while detached; a size that is not positive leaves it so.
    if (rows > 0 && cols > 0) {
      struct winsize ws {};
      ws.ws_row = static_cast<unsigned short>(rows);
      ws.ws_col = static_cast<unsigned short>(cols);
      ioctl(shell.fd, TIOCSWINSZ, &ws);
    }
    // A copy: the history stays with the shell, so keeping it once more can replay it again.
    if (replay) *replay = shell.history;
    if (existed) *existed = true;
    shells_[{sessionId, terminalId}] = std::move(shell);
    wake();
    return {};
  }
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows > 0 ? rows : 24);
  ws.ws_col = static_cast<unsigned short>(cols > 0 ? cols : 80);
  // The child may call only async-signal-safe functions until exec (another thread may hold the
  // allocator's lock at the fork), so its environment and arguments are made here.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    // These three are left out because own values are added below; otherwise the environment would
    // hold two entries of one name.
    if (entry.starts_with("TERM=") || entry.starts_with("PS1=") || entry.starts_with("HOME=")) continue;
    env.emplace_back(entry);
  }
  env.push_back("TERM=xterm-256color");
  env.push_back("PS1=$ ");
  env.push_back("HOME=" + dir);
  std::vector<char*> envp;
  // The pointers lead into the strings of env, so env must not grow or change from here to the
  // exec.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  static constexpr const char* kBash = "/bin/bash";
  static constexpr const char* kSh = "/bin/sh";
  char* const bashArgs[] = {const_cast<char*>("bash"), const_cast<char*>("--noprofile"), const_cast<char*>("--norc"),
                            const_cast<char*>("-i"), nullptr};
  char* const shArgs[] = {const_cast<char*>("sh"), const_cast<char*>("-i"), nullptr};
  int fd = -1;
  const pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
  if (pid < 0) {
    std::string message = "could not start a shell: ";
    message.append(std::strerror(errno));
    return message;
  }
  if (pid == 0) {
    // _exit skips the exit handlers and stdio buffers copied from the parent. open has already
    // reported success by then, so 126 or 127 shows up only as the exit code of the "closed"
    // event.
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (access(kBash, X_OK) == 0) execve(kBash, bashArgs, envp.data());
    execve(kSh, shArgs, envp.data());
    _exit(127);
  }
  // Without this, shells started later would inherit this terminal's master side.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  Shell shell;
  shell.fd = fd;
  shell.pid = pid;
  shells_[{sessionId, terminalId}] = std::move(shell);
  // The reader's present poll was built without this descriptor and would not notice its output.
  wake();
  return {};
}

// True means that the shell exists, not that every byte was written.
bool SimTerminals::input(const std::string& sessionId, int terminalId, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  auto it = shells_.find({sessionId, terminalId});
  if (it == shells_.end()) return false;
  size_t done = 0;
  // A full pty buffer drops the rest rather than stall the core's thread.
  for (int tries = 0; done < bytes.size() && tries < 1000; ++tries) {
    const ssize_t n = ::write(it->second.fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
  }
  return true;
}

bool SimTerminals::resize(const std::string& sessionId, int terminalId, int rows, int cols) {
  std::lock_guard lock(mutex_);
  auto it = shells_.find({sessionId, terminalId});
  if (it == shells_.end() || rows <= 0 || cols <= 0) return false;
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(it->second.fd, TIOCSWINSZ, &ws);
  return true;
}

bool SimTerminals::close(const std::string& sessionId, int terminalId) {
  std::lock_guard lock(mutex_);
  auto it = shells_.find({sessionId, terminalId});
  if (it == shells_.end()) return false;
  // The entry stays until the reader sees the pty end, so the id still counts as open for that
  // moment.
  kill(it->second.pid, SIGHUP);
  return true;
}

void SimTerminals::closeSession(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  for (auto& [key, shell] : shells_)
    if (key.first == sessionId) kill(shell.pid, SIGHUP);
}

void SimTerminals::keep(const std::string& sessionId, const std::string& peerId) {
  std::lock_guard lock(mutex_);
  const std::string kept = keptKey(peerId);
  for (auto it = shells_.begin(); it != shells_.end();) {
    if (it->first.first != sessionId) {
      ++it;
      continue;
    }
    const int terminalId = it->first.second;
    Shell shell = std::move(it->second);
    it = shells_.erase(it);
    // The serial only grows, so sorting by it gives the order in which shells were kept, whatever
    // their ids.
    shell.keptAt = ++keptSerial_;
    // A shell kept earlier under the same id is ended: its id now names this one.
    if (auto old = shells_.find({kept, terminalId}); old != shells_.end()) kill(old->second.pid, SIGHUP);
    shells_[{kept, terminalId}] = std::move(shell);
  }
  // Bounded: the oldest kept shells of the peer end first.
  std::vector<std::pair<uint64_t, int>> ofPeer;
  for (auto& [key, shell] : shells_)
    if (key.first == kept) ofPeer.push_back({shell.keptAt, key.second});
  std::sort(ofPeer.begin(), ofPeer.end());
  // With 17 kept shells only i = 0 passes (0 + 16 < 17), so one ends. Adding on the left avoids an
  // unsigned underflow when there are fewer than 16.
  for (size_t i = 0; i + kMaxKeptPerPeer < ofPeer.size(); ++i) kill(shells_[{kept, ofPeer[i].second}].pid, SIGHUP);
  wake();
}

std::vector<int> SimTerminals::kept(const std::string& peerId) {
  std::lock_guard lock(mutex_);
  std::vector<int> ids;
  for (auto& [key, shell] : shells_)
    if (key.first == keptKey(peerId)) ids.push_back(key.second);
  return ids;
}

void SimTerminals::closeAll() {
  std::lock_guard lock(mutex_);
  for (auto& [key, shell] : shells_) {
    // SIGKILL cannot be ignored, which matters because the wait below blocks with the mutex held.
    // No "closed" events come from here.
    kill(shell.pid, SIGKILL);
    ::close(shell.fd);
    waitpid(shell.pid, nullptr, 0);
  }
  shells_.clear();
}

void SimTerminals::run() {
  std::vector<char> buffer(kReadBytes);
  while (true) {
    std::vector<pollfd> fds;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      // The pipe has index 0, so the shells' entries start at 1.
      fds.push_back({wake_->fds[0], POLLIN, 0});
      // A shell whose output the module has not taken waits, unread (a kept shell has no module to wait for).
      for (auto& [key, shell] : shells_)
        if (isKept(key) || shell.inFlight->load() < kWindowBytes) fds.push_back({shell.fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN)
      while (::read(wake_->fds[0], buffer.data(), buffer.size()) > 0) {
      }
    for (size_t i = 1; i < fds.size(); ++i) {
      // Hang-ups and errors are reported too, though only POLLIN was asked for; the read tells
      // them apart.
      if (!fds[i].revents) continue;
      // The pty hands over a few kilobytes a read: what it has now goes out as one event.
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      while (n > 0 && static_cast<size_t>(n) < buffer.size()) {
        const ssize_t more = ::read(fds[i].fd, buffer.data() + n, buffer.size() - static_cast<size_t>(n));
        // An end or error met here is left for a later round, so the last output goes out before
        // the "closed" event.
        if (more <= 0) break;
        n += more;
      }
      if (n > 0) {
        // The shell's key now: a session may have kept it, or taken it up again, since the poll.
        std::optional<Key> owner;
        std::shared_ptr<std::atomic<int64_t>> inFlight;
        {
          std::lock_guard lock(mutex_);
          for (auto& [k, shell] : shells_) {
            if (shell.fd != fds[i].fd) continue;
            owner = k;
            inFlight = shell.inFlight;
            std::string& h = shell.history;
            h.append(buffer.data(), static_cast<size_t>(n));
            if (h.size() > kHistoryBytes) {
              // With 34000 bytes the first 1232 go, leaving 32768; then the cut line goes as well,
              // if a newline follows it.
              h.erase(0, h.size() - kHistoryBytes);
              // The replay starts at a line, not inside an escape sequence or a character.
              const size_t nl = h.find('\n');
              if (nl != std::string::npos) h.erase(0, nl + 1);
            }
            break;
          }
        }
        // A kept shell runs on without a session: what it writes waits for the replay.
        if (!owner || isKept(*owner)) continue;
        // The credit comes back when the module has taken the event (or it was dropped).
        *inFlight += n;
        // The window is checked before the read, so a shell with 262143 bytes under way may still
        // add 16384 more.
        auto hold = std::make_shared<Credit>(inFlight, wake_, n);
        // Raised without the mutex, so the receiver may call back into this class.
        raise_(owner->first,
               {{"name", "terminal_response"},
                {"type", "data"},
                {"terminal_id", owner->second},
                {"data", base64Encode(std::string(buffer.data(), static_cast<size_t>(n)))}},
               std::move(hold));
        continue;
      }
      // Nothing to read after all; an end of file or another error, such as EIO once the shell's
      // side is closed, goes on below.
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      // The shell has gone: its terminal closes with its exit code.
      int pid = -1;
      Key owner;
      {
        std::lock_guard lock(mutex_);
        auto it = shells_.end();
        for (auto j = shells_.begin(); j != shells_.end(); ++j)
          if (j->second.fd == fds[i].fd) it = j;
        // closeAll may have removed the shell since the poll.
        if (it == shells_.end()) continue;
        owner = it->first;
        pid = it->second.pid;
        ::close(it->second.fd);
        shells_.erase(it);
      }
      int status = 0;
      // Waits outside the lock, so the other terminals stay usable meanwhile.
      waitpid(pid, &status, 0);
      if (isKept(owner)) continue;
      // An exit with 3 gives 3; a shell ended by SIGHUP (1) gives 129 and by SIGKILL (9) 137, as
      // shells themselves count.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      raise_(owner.first,
             {{"name", "terminal_response"}, {"type", "closed"}, {"terminal_id", owner.second}, {"exit_code", code}},
             nullptr);
    }
  }
}

}  // namespace cvx::core
