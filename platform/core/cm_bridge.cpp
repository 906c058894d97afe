// The connection manager runs in a process of its own ("--cm"), while the connections
// belong to the process whose service runs. The two meet over a socket in the
// configuration folder: the service's process sends every connection-manager event
// there, and the connection manager's process forwards its connection-manager calls
// and waits for their answers. The service's process starts the connection manager
// when a connection arrives and none is joined.
#include "json_file.h"
#include "loopback_wire.h"
#include "state.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace cvx::core {

namespace {

using loopback::Connection;
using loopback::Message;

constexpr int kAnswerMs = 3000;
constexpr int64_t kSpawnPauseMs = 10000;

int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string socketPath() { return configDir() + "/cm.sock"; }

bool fillAddress(sockaddr_un& a) {
  const std::string path = socketPath();
  if (path.size() >= sizeof a.sun_path) return false;
  a = {};
  a.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), a.sun_path);
  return true;
}

// Only this user's processes may join: the folder is the user's, and so must the peer be.
bool sameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// The engine runner of this process, when this process is one: it starts the connection manager.
std::string runnerPath() {
  if (const char* set = std::getenv("ZANTORREMOTE_CM_RUNNER")) return set;
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string exe(buf, size_t(n));
  const auto slash = exe.rfind('/');
  return exe.substr(slash == std::string::npos ? 0 : slash + 1) == "corvidex" ? exe : std::string();
}

class Bridge {
public:
  explicit Bridge(CoreState& s) : s_(s) {}

  void stop() {
    stopping_ = true;
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(mutex_);
      all = joined_;
      if (upstream_) all.push_back(upstream_);
    }
    for (auto& c : all) c->shutdown();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

  // The service's side: listens once the service runs.
  void ensureListening() {
    std::lock_guard lock(mutex_);
    if (listening_ || stopping_ || upstream_) return;
    sockaddr_un a;
    if (!fillAddress(a)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(a.sun_path);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::chmod(a.sun_path, 0600) != 0 ||
        ::listen(fd, 4) != 0) {
      ::close(fd);
      return;
    }
    listening_ = true;
    threads_.emplace_back([this, fd] { acceptLoop(fd); });
    s_.cmEventTap = [this](const Json& event) { forward(event); };
  }

  // The connection manager's side: joins the service's process; false when none listens.
  bool join() {
    std::lock_guard lock(mutex_);
    if (upstream_) return true;
    // A process whose own service runs holds its connections itself.
    if (listening_) return false;
    sockaddr_un a;
    if (!fillAddress(a)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !sameUser(fd)) {
      ::close(fd);
      return false;
    }
    upstream_ = std::make_shared<Connection>(fd);
    auto up = upstream_;
    threads_.emplace_back([this, up] { readUpstream(up); });
    return true;
  }
  // While joined to a live service; once the service's process is gone the connection
  // manager answers from this process, where no connection is left.
  bool joined() {
    std::lock_guard lock(mutex_);
    return upstream_ != nullptr && !upstream_->down();
  }

  // Forwards a call of the connection manager and waits for the service's answer.
  Value call(const Call& c) {
    std::shared_ptr<Connection> up;
    int64_t seq;
    {
      std::lock_guard lock(mutex_);
      up = upstream_;
      seq = ++seq_;
    }
    if (!up || up->down()) throw Failure("The connection manager lost its service");
    Json args = Json::object();
    for (size_t i = 0; i < c.op->argNames.size() && i < c.args.size(); ++i)
      args[std::string(c.op->argNames[i])] = toJson(c.args[i]);
    if (!up->send({{"t", "call"}, {"seq", seq}, {"op", std::string(c.op->name)}, {"args", args}}))
      throw Failure("The connection manager lost its service");
    std::unique_lock lock(mutex_);
    if (!answered_.wait_for(lock, std::chrono::milliseconds(kAnswerMs),
                            [&] { return answers_.count(seq) || up->down(); }))
      throw Failure("The service did not answer in time");
    auto it = answers_.find(seq);
    if (it == answers_.end()) throw Failure("The connection manager lost its service");
    const Json answer = it->second;
    answers_.erase(it);
    lock.unlock();
    if (!answer.value("ok", false))
      throw Failure(answer.value("error", std::string("failed")), answer.value("code", std::string("CORE_ERROR")));
    return fromJson(answer.contains("value") ? nlohmann::json(answer["value"]) : nlohmann::json());
  }

private:
  void acceptLoop(int fd) {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (!sameUser(client)) {
        ::close(client);
        continue;
      }
      auto conn = std::make_shared<Connection>(client);
      std::lock_guard lock(mutex_);
      joined_.push_back(conn);
      threads_.emplace_back([this, conn] { serveJoined(conn); });
    }
    ::close(fd);
  }

  void serveJoined(std::shared_ptr<Connection> conn) {
    std::string error;
    while (!stopping_ && !conn->down()) {
      Message m;
      const auto r = conn->receive(m, 100, error);
      if (r == Connection::Read::timeout) continue;
      if (r != Connection::Read::ok || m.type() != "call") break;
      const Json h = m.header;
      Core::instance().runOnCoreThread([conn, h] { answer(*conn, h); });
    }
    conn->shutdown();
    std::lock_guard lock(mutex_);
    std::erase(joined_, conn);
  }

  // Runs a forwarded call here, as its export would.
  static void answer(Connection& conn, const Json& h) {
    const std::string name = h.value("op", std::string());
    Json reply = {{"t", "answer"}, {"seq", h.value("seq", int64_t{0})}};
    const OperationInfo* info = nullptr;
    for (const auto& op : operations())
      if (op.name == name) info = &op;
    try {
      // Only the connection manager's own calls travel here.
      if (!info || name.rfind("cm_", 0) != 0 || info->manner != Manner::Future)
        throw Failure("Not a call of the connection manager");
      Call call{info, {}};
      const Json args = h.value("args", Json::object());
      for (auto argName : info->argNames) {
        const std::string key(argName);
        call.args.push_back(fromJson(args.contains(key) ? nlohmann::json(args[key]) : nlohmann::json()));
      }
      reply["value"] = toJson(Core::instance().invoke(call));
      reply["ok"] = true;
    } catch (const Failure& f) {
      reply["ok"] = false;
      reply["code"] = f.code;
      reply["error"] = f.what();
    } catch (const std::exception& e) {
      reply["ok"] = false;
      reply["error"] = e.what();
    }
    conn.send(reply);
  }

  void forward(const Json& event) {
    std::vector<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(mutex_);
      all = joined_;
    }
    for (auto& c : all) c->send({{"t", "event"}, {"event", event}});
    if (all.empty() && event.value("name", std::string()) == "add_connection") startConnectionManager();
  }

  void startConnectionManager() {
    const std::string runner = runnerPath();
    if (runner.empty()) return;
    {
      std::lock_guard lock(mutex_);
      const int64_t now = steadyNow();
      if (lastSpawn_ && now - lastSpawn_ < kSpawnPauseMs) return;
      lastSpawn_ = now;
    }
    std::string cm = "--cm";
    char* argv[] = {const_cast<char*>(runner.c_str()), cm.data(), nullptr};
    // The connection manager reads nothing of this process's input.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, runner.c_str(), &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) return;
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
  }

  void readUpstream(std::shared_ptr<Connection> up) {
    std::string error;
    // The connections the service told of, so that they can go when the service goes.
    std::vector<std::string> shown;
    while (!stopping_ && !up->down()) {
      Message m;
      const auto r = up->receive(m, 100, error);
      if (r == Connection::Read::timeout) continue;
      if (r != Connection::Read::ok) break;
      if (m.type() == "event" && m.header.contains("event") && m.header["event"].is_object()) {
        const Json& event = m.header["event"];
        track(shown, event);
        s_.emit("cm", event);
      } else if (m.type() == "answer") {
        std::lock_guard lock(mutex_);
        answers_[m.header.value("seq", int64_t{0})] = m.header;
      }
      answered_.notify_all();
    }
    up->shutdown();
    answered_.notify_all();
    // The service's process ended: its connections ended with it, and the connection manager,
    // left with nothing to show, ends by itself.
    if (!stopping_)
      for (const auto& id : shown) s_.emit("cm", {{"name", "on_client_remove"}, {"id", id}, {"close", "true"}});
  }

  static void track(std::vector<std::string>& shown, const Json& event) {
    const std::string name = event.value("name", std::string());
    if (name == "add_connection") {
      try {
        const Json client = Json::parse(event.value("client", std::string("{}")));
        if (client.contains("id") && client["id"].is_number_integer()) {
          const std::string id = std::to_string(client["id"].get<int64_t>());
          if (std::find(shown.begin(), shown.end(), id) == shown.end()) shown.push_back(id);
        }
      } catch (const std::exception&) {
        // A record that cannot be read names no connection.
      }
    } else if (name == "on_client_remove" && event.value("close", std::string()) == "true") {
      shown.erase(std::remove(shown.begin(), shown.end(), event.value("id", std::string())), shown.end());
    }
  }

  CoreState& s_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::atomic<bool> stopping_{false};
  bool listening_ = false;
  std::vector<std::shared_ptr<Connection>> joined_;
  std::shared_ptr<Connection> upstream_;
  std::map<int64_t, Json> answers_;
  int64_t seq_ = 0;
  int64_t lastSpawn_ = 0;
  std::vector<std::thread> threads_;
};

Bridge* theBridge = nullptr;

void stopBridge() {
  if (theBridge) theBridge->stop();
}

}  // namespace

void registerCmBridge(Core& core, CoreState& s) {
  if (!theBridge) {
    theBridge = new Bridge(s);  // kept to the end of the process; its threads end at exit
    std::atexit(stopBridge);
  }
  Bridge* bridge = theBridge;
  core.intercept([bridge, &s](const Call& c) -> std::optional<Value> {
    const std::string_view op = c.op->name;
    if (op == "cm_init") {
      bridge->join();
      return std::nullopt;
    }
    if ((op == "main_start_service" || op == "main_get_connect_status") && !s.cmProcess) {
      bridge->ensureListening();
      return std::nullopt;
    }
    if (op.rfind("cm_", 0) == 0 && op != "cm_get_config" && c.op->manner == Manner::Future && bridge->joined())
      return bridge->call(c);
    return std::nullopt;
  });
}

}  // namespace cvx::core
