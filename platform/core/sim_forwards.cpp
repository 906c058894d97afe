/*
 * Carries TCP connections from listening ports on this machine to target ports on the same
 * machine, with one thread that polls every socket. The public calls change the listeners and mark
 * connections under the mutex, then write to a pipe so that the waiting thread builds its poll set
 * anew. While that thread runs, sockets it may be polling are closed by it alone; other threads
 * just queue or mark them. Otherwise a number still being polled could be reused for another
 * socket.
 */
#include "sim_forwards.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cvx::core {

namespace {

// Bounds what one process carries: connections at once, and bytes held per direction.
constexpr size_t kMaxLinks = 256;
// The size of one read, and the fill at which a side is no longer asked for more. A buffer of
// 65535 bytes still accepts a full read, so it can grow to 131071.
constexpr size_t kChunk = 64 * 1024;

void say(const std::string& line) { std::fprintf(stderr, "corvidex forwards: %s\n", line.c_str()); }

// `port` goes both ways: 0 lets the system choose, and the number it chose is written back. Being
// non-blocking, the socket lets the accept loop end when no connection waits, instead of stopping
// the thread with the lock held.
int openListener(int& port, std::string& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::strerror(errno);
    return -1;
  }
  // A port whose earlier connections linger in TIME_WAIT opens again at once.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // Read before the close, which may change `errno`.
    error = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Starts a connection to 127.0.0.1:port; it completes in the carrying loop.
int startConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  // EINPROGRESS is the usual answer of a non-blocking connect; whether it worked is learned in
  // `run` from SO_ERROR.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// Compares the text exactly and looks up no names, so "::1" or "LOCALHOST" is refused.
bool simForwardHostAllowed(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

// One carried connection: `a` is the accepted side, `b` the target.
struct SimForwards::Link {
  std::string sessionId;
  int localPort = 0;
  int a = -1, b = -1;
  bool connecting = true;
  std::string toB, toA;  // read from one side, not yet written to the other
  // `eof` means that side has sent its last byte, `shut` that the end was passed on to that side:
  // `eofA` leads to `shutB`.
  bool eofA = false, eofB = false, shutA = false, shutB = false;
  // Set instead of removing the link at once, as the thread may be polling its sockets; `run`
  // erases it at the start of a round.
  bool dead = false;

  ~Link() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  // Both ends having finished is not enough: bytes still buffered have to be delivered first.
  bool done() const { return dead || (eofA && eofB && toA.empty() && toB.empty()); }

  // Reads what `from` has into `into`; false on an error.
  static bool pull(int from, std::string& into, bool& eof) {
    char buffer[kChunk];
    // One read per call is enough, because poll reports the socket again while bytes remain.
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n > 0) {
      into.append(buffer, size_t(n));
      return true;
    }
    if (n == 0) {
      eof = true;
      return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  static bool push(int to, std::string& from) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a SIGPIPE that
    // could end the process. A partial send leaves the rest in the buffer for a later round.
    const ssize_t n = ::send(to, from.data(), from.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      from.erase(0, size_t(n));
      return true;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
  // An end that said all it had is passed on once its bytes are through.
  void passOnEnds() {
    // A client may finish sending and still wait for the answer: its end reaches the target once
    // `toB` is empty, while bytes from the target keep flowing back.
    if (eofA && toB.empty() && !shutB) {
      ::shutdown(b, SHUT_WR);
      shutB = true;
    }
    if (eofB && toA.empty() && !shutA) {
      ::shutdown(a, SHUT_WR);
      shutA = true;
    }
  }
};

SimForwards::SimForwards() {
  // Non-blocking at both ends: the draining loop in `run` stops at an empty pipe, and `wake` does
  // not wait at a full one.
  if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) wakeFds_[0] = wakeFds_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

SimForwards::~SimForwards() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
  // Once the thread has ended nothing else polls these sockets, so they can be closed here
  // directly.
  if (thread_.joinable()) thread_.join();
  for (auto& [key, l] : listeners_) ::close(l.fd);
  for (int fd : toClose_) ::close(fd);
  links_.clear();
  for (int fd : wakeFds_)
    if (fd >= 0) ::close(fd);
}

void SimForwards::wake() {
  if (wakeFds_[1] >= 0) {
    const char b = 1;
    // A failed write to a full pipe does no harm, as the bytes already in it wake the thread.
    [[maybe_unused]] auto n = ::write(wakeFds_[1], &b, 1);
  }
}

// Returns an empty text on success, else the reason. With `localPort` 0 the caller gets the chosen
// port back and needs that number for `stop`.
std::string SimForwards::listen(const std::string& sessionId, int& localPort, const std::string& host, int remotePort) {
  if (localPort < 0 || localPort > 65535) return "Invalid local port " + std::to_string(localPort);
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find({sessionId, localPort});
    if (localPort > 0 && it != listeners_.end()) {
      // The same session and port again just points the rule elsewhere: the socket stays open, and
      // connections already carried keep their old target.
      it->second.host = host;
      it->second.remotePort = remotePort;
      return "";
    }
  }
  std::string error;
  const int fd = openListener(localPort, error);
  if (fd < 0) return "Cannot listen on local port " + std::to_string(localPort) + ": " + error;
  {
    std::lock_guard lock(mutex_);
    listeners_[{sessionId, localPort}] = Listener{fd, host, remotePort};
  }
  wake();
  return "";
}

void SimForwards::stop(const std::string& sessionId, int localPort) {
  {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find({sessionId, localPort});
    if (it == listeners_.end()) return;
    // Queued, not closed: the thread may be polling this descriptor right now.
    toClose_.push_back(it->second.fd);
    listeners_.erase(it);
    // The rule's connections end with it: nothing it carried goes on once it is gone.
    for (auto& l : links_)
      if (l->sessionId == sessionId && l->localPort == localPort) l->dead = true;
  }
  wake();
}

void SimForwards::closeSession(const std::string& sessionId) {
  {
    std::lock_guard lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->first.first == sessionId) {
        toClose_.push_back(it->second.fd);
        it = listeners_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& l : links_)
      if (l->sessionId == sessionId) l->dead = true;
  }
  wake();
}

// The thread keeps running, so `listen` works again afterwards.
void SimForwards::closeAll() {
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, l] : listeners_) toClose_.push_back(l.fd);
    listeners_.clear();
    for (auto& l : links_) l->dead = true;
  }
  wake();
}

int SimForwards::carried() {
  std::lock_guard lock(mutex_);
  // Links that have ended but are not yet erased are left out; those still connecting count.
  return int(std::count_if(links_.begin(), links_.end(), [](const auto& l) { return !l->done(); }));
}

// Called with the lock held.
void SimForwards::acceptFrom(const Key& key, const Listener& l) {
  for (;;) {
    const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!simForwardHostAllowed(l.host)) {
      say("the simulated peer reaches 127.0.0.1 and localhost only; a connection to another host was refused");
      ::close(fd);
      continue;
    }
    // At the limit, or when the connect fails at once, the connection is accepted and closed. Left
    // waiting, it would keep the listener readable and poll would return again and again.
    const int target = links_.size() < kMaxLinks ? startConnect(l.remotePort) : -1;
    if (target < 0) {
      ::close(fd);
      continue;
    }
    // Sends small pieces at once instead of holding them back to be joined with later ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(target, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto link = std::make_unique<Link>();
    link->sessionId = key.first;
    link->localPort = key.second;
    link->a = fd;
    link->b = target;
    links_.push_back(std::move(link));
  }
}

// Each round builds the poll set under the lock, waits without it, and handles the results under
// it again. The set holds the pipe, then the listeners in the order of `listenerKeys`, then two
// entries per link: 2 listeners and 3 links make 1 + 2 + 6 = 9.
void SimForwards::run() {
  std::vector<pollfd> fds;
  std::vector<Key> listenerKeys;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      for (int fd : toClose_) ::close(fd);
      toClose_.clear();
      // Links are erased here and not later in the round, so that their positions still match the
      // poll set after the wait.
      links_.erase(std::remove_if(links_.begin(), links_.end(), [](const auto& l) { return l->done(); }), links_.end());
      fds.clear();
      listenerKeys.clear();
      fds.push_back({wakeFds_[0], POLLIN, 0});
      for (const auto& [key, l] : listeners_) {
        fds.push_back({l.fd, POLLIN, 0});
        listenerKeys.push_back(key);
      }
      // A side with nothing asked of it is left out, so that a hang-up there does not spin the loop.
      for (const auto& l : links_) {
        short ea = 0, eb = 0;
        if (l->connecting) {
          // The target becomes writable when the connect has succeeded or failed. Until then the
          // client is not read, and its bytes wait in its socket.
          eb = POLLOUT;
        } else {
          // A side is not asked for more while 64 KiB wait for the other, so a slow receiver slows
          // the sender down.
          if (!l->eofA && l->toB.size() < kChunk) ea |= POLLIN;
          if (!l->toA.empty()) ea |= POLLOUT;
          if (!l->eofB && l->toA.size() < kChunk) eb |= POLLIN;
          if (!l->toB.empty()) eb |= POLLOUT;
        }
        // Poll skips a negative descriptor and leaves its `revents` at 0; the entry stays so that
        // each link keeps exactly two.
        fds.push_back({ea ? l->a : -1, ea, 0});
        fds.push_back({eb ? l->b : -1, eb, 0});
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wakeFds_[0], drain, sizeof drain) > 0) {}
    }
    size_t i = 1;
    for (const Key& key : listenerKeys) {
      const pollfd& p = fds[i++];
      // Looked up again because the rule may have changed during the wait. Comparing descriptors
      // also catches one stopped and opened anew on the same port.
      auto it = listeners_.find(key);
      // A listener stopped meanwhile is closed on the next round.
      if (it != listeners_.end() && it->second.fd == p.fd && (p.revents & POLLIN)) acceptFrom(key, it->second);
    }
    // Links accepted just now come after the ones polled; they are polled next round.
    const size_t polled = (fds.size() - i) / 2;
    for (size_t k = 0; k < polled; ++k) {
      Link& l = *links_[k];
      const short ra = fds[i + 2 * k].revents, rb = fds[i + 2 * k + 1].revents;
      if (l.dead) continue;
      if (l.connecting) {
        if (!rb) continue;
        int err = 0;
        socklen_t len = sizeof err;
        // With nothing listening on the target port this yields an error, and the dead link closes
        // the client's connection too.
        if (::getsockopt(l.b, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
          l.dead = true;
          continue;
        }
        l.connecting = false;
        continue;
      }
      if ((ra | rb) & (POLLERR | POLLNVAL)) {
        l.dead = true;
        continue;
      }
      bool ok = true;
      // A hang-up is read as well: bytes may still be waiting, and after them `recv` returns 0,
      // which marks the end.
      if (ra & (POLLIN | POLLHUP)) ok = ok && Link::pull(l.a, l.toB, l.eofA);
      if (rb & (POLLIN | POLLHUP)) ok = ok && Link::pull(l.b, l.toA, l.eofB);
      // Tried at once, without waiting for POLLOUT. If the socket is full the bytes stay buffered,
      // and the next round asks for it.
      if (!l.toB.empty()) ok = ok && Link::push(l.b, l.toB);
      if (!l.toA.empty()) ok = ok && Link::push(l.a, l.toA);
      if (!ok) {
        l.dead = true;
        continue;
      }
      // Comes after the sends, so an end can follow its last bytes in the same round.
      l.passOnEnds();
    }
  }
}

}  // namespace cvx::core
