#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "management_service.h"

namespace zr::service {

// A technician's request that the customer leaves unanswered ends after this long, and one whose
// Allow brings no engine online within the second, on the service's clock.
constexpr std::chrono::milliseconds kSupportRequestExpiry{5 * 60 * 1000};
constexpr std::chrono::milliseconds kSupportEngineWait{2 * 60 * 1000};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // before the status line is sent
  bool hangUp = false;                 // close the connection without a reply
  bool cutBody = false;                // announce more body than is sent, then close
  bool endless = false;                // a chunked body: `body`, then spaces until the client goes
  std::size_t padding = 0;             // spaces after `body`, announced in its length, sent in pieces
};

// A reply of `status` whose body is `body` written out; an error's body is {"error": text}.
ScriptedReply jsonReply(int status, const nlohmann::ordered_json& body);
ScriptedReply errorReply(int status, const std::string& text);

// The customer half of one-time support sessions, as the launcher sees it. Every start makes a new
// one: the first takes the scripted values, each later one a new id, host token and target, and
// the scripted code (a technician's code reaches the newest session that is still open).
struct SessionScript {
  std::string code = "16589894";
  std::string hostToken = "zrhost1_" + std::string(43, 'T');
  std::string target = "1234567890123456";
  std::string id = "ra-1";
  std::string serverKey = std::string(43, 'K') + "=";
  std::string state = "ready";  // what the next poll answers
  std::string requestId;
  std::string technicianName;
  bool connected = false;
  bool connectOnNextPoll = false;  // approved -> connected after one more poll
  bool closed = false;
  bool started = false;  // a launcher registered it
  // Whether the customer's engine can be reached yet (it published itself): the technician's
  // request is "ready" only then. None: ready as soon as the customer allowed.
  std::function<bool(const std::string& target)> engineOnline;
};

// HTTPS on loopback for the "/api/ready-assist/" paths: a stateful session by default, and
// scriptable per path for tests (queued replies first, then a handler, then the session). Besides
// the launcher's paths, the customer's engine asks "/api/ready-assist/technician" with the host
// token for the name of the technician whom the customer allowed.
class ReadyAssistStandIn {
public:
  struct Options {
    std::string certFile;
    std::string keyFile;
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;  // 0 picks a free one
  };
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit ReadyAssistStandIn(Options options);
  ~ReadyAssistStandIn();
  ReadyAssistStandIn(const ReadyAssistStandIn&) = delete;
  ReadyAssistStandIn& operator=(const ReadyAssistStandIn&) = delete;

  bool start(std::string* error = nullptr);
  void stop();
  std::uint16_t port() const { return port_; }
  std::string origin() const;

  void queue(const std::string& path, ScriptedReply reply);
  void handle(const std::string& path, Handler handler);

  // The newest session's state; edit under its lock through withSession.
  void withSession(const std::function<void(SessionScript&)>& edit);
  SessionScript session() const;
  // Every session registered so far, the oldest first.
  std::vector<SessionScript> sessions() const;
  // The launcher's part, through the paths a launcher calls: register a session (the newest),
  // answer its pending request, close it.
  SessionScript customerStarts();
  bool customerDecides(bool allow);
  void customerCloses();
  // A technician asks to connect: the next poll answers "pending".
  void requestSupport(const std::string& technicianName, const std::string& requestId = "req-1");

  // The technician side of the same service; it exists once the server has started.
  ManagementService& management() { return *management_; }

  std::vector<RecordedRequest> requests() const;
  std::size_t count(const std::string& path) const;
  // Waits (real time) until `n` requests to `path` have been seen.
  bool waitForRequests(const std::string& path, std::size_t n, std::chrono::milliseconds limit) const;

private:
  void acceptLoop();
  void serve(int fd);
  ScriptedReply answer(const RecordedRequest& request);
  ScriptedReply sessionAnswer(const RecordedRequest& request);
  // The technician's half of one-time support ("/api/ready-assist/request", "requests/<id>", ...).
  std::optional<ScriptedReply> technicianAnswer(const RecordedRequest& request);
  // A technician's request: which session it asks for, and how it ended (empty while it runs).
  struct SupportRequest {
    std::size_t session = 0;
    int64_t askedAt = 0;
    int64_t approvedAt = 0;
    std::string ending;
  };
  // The request's state as the technician's poll sees it, ending it when the session says so.
  ScriptedReply requestStateLocked(const std::string& id, SupportRequest& request, int64_t now);
  SessionScript* sessionByTokenLocked(const std::string& bearer);
  SessionScript& newSessionLocked();

  Options options_;
  std::uint16_t port_ = 0;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  void* ssl_ = nullptr;  // SSL_CTX
  std::thread acceptThread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::map<std::string, std::deque<ScriptedReply>> queued_;
  std::map<std::string, Handler> handlers_;
  std::vector<RecordedRequest> requests_;
  std::vector<SessionScript> sessions_{1};  // the newest last
  std::unique_ptr<ManagementService> management_;
  struct SupportConnection {
    std::size_t session = 0;
    std::string target;
  };
  std::map<std::string, SupportConnection> supportConnections_;  // by connection id
  std::map<std::string, SupportRequest> supportRequests_;        // by request id
};

}  // namespace zr::service
