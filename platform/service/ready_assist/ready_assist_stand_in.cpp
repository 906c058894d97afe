/*
 * Serves HTTPS with one accept thread and one thread per connection, each connection carrying a
 * single request and reply. serve() reads and records the request, then answer() picks the reply
 * from scripted queues, handlers, or the built-in session, technician and management logic, and
 * serve() writes it, bent as the script asks. mu_ guards the sessions, scripts, recorded requests
 * and connection threads, and cv_ wakes those who wait for a request as well as replies held back
 * by a delay. start() must succeed before management() is used; stop() wakes and joins the threads
 * before it releases what they use.
 */
#include "ready_assist_stand_in.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <nlohmann/json.hpp>

#include <sstream>

namespace zr::service {

namespace {

// Codes outside this list, such as a 409 from errorReply(), go out with the bare word "Status";
// the number before it carries the meaning.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// std::tolower is undefined for negative values, so each char passes through unsigned char first.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t");
  auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string json(const nlohmann::ordered_json& j) { return j.dump(); }

// Each random byte gives one digit by its remainder, so 137 becomes '7'. The first digit may be
// zero; newSessionLocked() rejects such a target itself.
std::string randomDigits(std::size_t n) {
  std::vector<unsigned char> b(n);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  std::string out;
  for (unsigned char c : b) out += static_cast<char>('0' + c % 10);
  return out;
}

// SSL_write may take only part of the data, so this goes on from the offset reached. False means
// the client has gone or the send time-out set in serve() ran out; empty data succeeds without a
// write.
bool writeAll(SSL* ssl, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    int n = SSL_write(ssl, data.data() + off, static_cast<int>(data.size() - off));
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReadyAssistStandIn::ReadyAssistStandIn(Options options) : options_(std::move(options)) {}

ReadyAssistStandIn::~ReadyAssistStandIn() { stop(); }

std::string ReadyAssistStandIn::origin() const { return "https://" + options_.host + ":" + std::to_string(port_); }

// On failure the text goes to `error` if given, and whatever was opened so far stays in the
// members for stop(), which the destructor calls.
bool ReadyAssistStandIn::start(std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what;
    return false;
  };
  // A client that hangs up early must not end the process that hosts the stand-in.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return fail("SSL_CTX_new");
  // Stored before the certificate is loaded, so that a failure below leaves the context where
  // stop() frees it.
  ssl_ = ctx;
  if (SSL_CTX_use_certificate_chain_file(ctx, options_.certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    return fail("cannot load certificate " + options_.certFile);

  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(options_.port);
  if (::inet_pton(AF_INET, options_.host.c_str(), &addr.sin_addr) != 1) return fail("bad host " + options_.host);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail(std::string("bind: ") + std::strerror(errno));
  if (::listen(listenFd_, 64) != 0) return fail("listen");
  // With port 0 the system chose the port in bind(), so the real one has to be read back before
  // origin() can name it.
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return fail("pipe");
  // Made after port_ is known, because origin() contains it, and before the accept thread starts,
  // because answer() uses management_ without a check.
  management_ = std::make_unique<ManagementService>(origin(), options_.host);
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

// Can be called again: a later call returns early once stopping_ is set and the accept thread has
// been joined. After a failed start() it still runs through and releases what was opened.
void ReadyAssistStandIn::stop() {
  {
    std::lock_guard g(mu_);
    if (stopping_ && !acceptThread_.joinable()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  // The byte is never read, so the pipe stays readable and ends the accept loop's poll whenever it
  // next looks.
  if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
  // Joined before connections_ is taken, so no connection thread can be added after the swap.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> threads;
  {
    // The threads are moved out under the lock but joined without it, since serve() takes mu_
    // itself and would otherwise never finish.
    std::lock_guard g(mu_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
  // Closed only now that no thread polls or accepts on them; -1 marks each as gone.
  for (int* fd : {&listenFd_, &stopPipe_[0], &stopPipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (ssl_) SSL_CTX_free(static_cast<SSL_CTX*>(ssl_));
  ssl_ = nullptr;
}

void ReadyAssistStandIn::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before accept4, so a stop wins over a client that is waiting at the same moment.
    if (fds[1].revents) return;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard g(mu_);
    // stop() may have set the flag after poll returned; the new socket is then closed here because
    // no thread will own it.
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void ReadyAssistStandIn::serve(int fd) {
  // Five seconds for each blocked read or write, so a client that falls silent cannot hold this
  // thread, and with it the join in stop(), for good.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_));
  SSL_set_fd(ssl, fd);
  // SSL_shutdown still writes to the socket and SSL_free does not close a descriptor given by
  // SSL_set_fd, so the descriptor is closed separately and last.
  auto done = [&] {
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
  };
  if (SSL_accept(ssl) != 1) {
    done();
    return;
  }

  std::string data;
  char buf[4096];
  std::size_t headerEnd = std::string::npos;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    // The size is tested before the new bytes are appended, so at most 65536 + 4096 bytes are held
    // while looking for the end of the headers.
    if (n <= 0 || data.size() > 65536) {
      done();
      return;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  RecordedRequest req;
  std::string head = data.substr(0, headerEnd);
  std::size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  // "GET /a?b=1 HTTP/1.1" has its spaces at 3 and 10, which gives the path "/a?b=1" of 10 - 3 - 1
  // = 6 characters. The query stays in the path, so scripts must name it too.
  auto sp1 = requestLine.find(' ');
  auto sp2 = requestLine.find(' ', sp1 + 1);
  req.method = requestLine.substr(0, sp1);
  req.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
  while (pos < head.size()) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) req.headers[lower(line.substr(0, colon))] = trim(line.substr(colon + 1));
    pos = e + 2;
  }
  std::size_t length = 0;
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
  // The reads above may already have brought part of the body. If the client stops before the
  // announced length, the short body is recorded and answered as it is.
  req.body = data.substr(headerEnd + 4);
  while (req.body.size() < length) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }

  {
    // Recorded before the reply is chosen, so waitForRequests() can return while a delayed reply
    // is still held back.
    std::lock_guard g(mu_);
    requests_.push_back(req);
  }
  cv_.notify_all();

  ScriptedReply reply = answer(req);
  // The delay comes after answer(), so any change to the session is already made while the client
  // waits. stop() cuts the wait short.
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, reply.delay, [&] { return stopping_; });
  }
  if (reply.endless) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    out += "Transfer-Encoding: chunked\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    // A chunk is its size in hex, a line break, the data and another line break; the 65536 spaces
    // of the filler are announced as "10000".
    auto chunk = [](const std::string& data) {
      std::ostringstream size;
      size << std::hex << data.size();
      return size.str() + "\r\n" + data + "\r\n";
    };
    // An empty body must be skipped, because a chunk of size zero would end the reply.
    if (!reply.body.empty()) out += chunk(reply.body);
    const std::string filler = chunk(std::string(64 << 10, ' '));
    // Until the client closes the connection (or stops reading for the send time-out).
    for (bool more = writeAll(ssl, out); more; more = writeAll(ssl, filler)) {
      std::lock_guard g(mu_);
      if (stopping_) break;
    }
  } else if (!reply.hangUp) {
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
    // With cutBody a two-byte body without padding is announced as 102 bytes, so the client keeps
    // waiting for 100 that never come.
    out += "Content-Length: " + std::to_string(reply.body.size() + reply.padding + (reply.cutBody ? 100 : 0)) + "\r\n";
    out += "Connection: close\r\n";
    bool typed = false;
    // A content type given by the script, in whatever case, suppresses the JSON default.
    for (const auto& h : reply.headers) typed = typed || lower(h.first) == "content-type";
    if (!reply.body.empty() && !typed) out += "Content-Type: application/json\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += "\r\n" + reply.body;
    bool more = writeAll(ssl, out);
    const std::string spaces(64 << 10, ' ');
    // A padding of 150000 goes out as 65536, 65536 and 18928 spaces; a failed write ends the loop
    // early.
    for (std::size_t left = reply.padding; more && left > 0; left -= std::min(left, spaces.size()))
      more = writeAll(ssl, spaces.substr(0, std::min(left, spaces.size())));
  }
  done();
}

ScriptedReply ReadyAssistStandIn::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard g(mu_);
    auto& q = queued_[request.path];
    if (!q.empty()) {
      ScriptedReply r = std::move(q.front());
      q.pop_front();
      return r;
    }
    if (auto it = handlers_.find(request.path); it != handlers_.end()) handler = it->second;
  }
  // Called on a copy and without mu_, so a handler may itself use queue(), withSession() or
  // requests() without a deadlock.
  if (handler) return handler(request);
  const std::string& p = request.path;
  if (p == "/api/ready-assist/start" || p == "/api/ready-assist/poll" || p == "/api/ready-assist/decision" ||
      p == "/api/ready-assist/close" || p == "/api/ready-assist/technician")
    return sessionAnswer(request);
  if (auto r = technicianAnswer(request)) return *r;
  if (auto r = management_->answer(request)) return *r;
  return sessionAnswer(request);
}

// The caller holds mu_, and the pointer holds only until sessions_ grows. A session not yet
// started is passed over, so its scripted token opens nothing before a start; closed ones are
// found and left to the caller to refuse.
SessionScript* ReadyAssistStandIn::sessionByTokenLocked(const std::string& bearer) {
  for (auto& s : sessions_)
    if (s.started && bearer == "Bearer " + s.hostToken) return &s;
  return nullptr;
}

// The caller holds mu_. The code comes from the first session, but the server key and the engine
// settings from the newest, so edits made to those through withSession() carry over to the next
// start.
SessionScript& ReadyAssistStandIn::newSessionLocked() {
  SessionScript& current = sessions_.back();
  if (!current.started) return current;  // the scripted one, not yet taken
  SessionScript next;
  next.code = sessions_.front().code;
  next.serverKey = current.serverKey;
  next.connectOnNextPoll = current.connectOnNextPoll;
  next.engineOnline = current.engineOnline;
  next.id = "ra-" + std::to_string(sessions_.size() + 1);
  next.hostToken = "zrhost1_" + ManagementService::randomUrlSafe(32);
  // Draws again until the target neither begins with zero nor belongs to an earlier session.
  for (bool unique = false; !unique;) {
    next.target = randomDigits(16);
    unique = next.target[0] != '0';
    for (const auto& s : sessions_) unique = unique && s.target != next.target;
  }
  // May move the stored sessions, so `current` must not be used after this.
  sessions_.push_back(std::move(next));
  return sessions_.back();
}

// Holds mu_ for the whole request, so a poll sees a decision or close either fully made or not at
// all. Only start works without a host token.
ScriptedReply ReadyAssistStandIn::sessionAnswer(const RecordedRequest& request) {
  std::lock_guard g(mu_);
  ScriptedReply r;
  if (request.method != "POST") {
    r.status = 404;
    return r;
  }
  if (request.path == "/api/ready-assist/start") {
    SessionScript& s = newSessionLocked();
    s.started = true;
    r.body = json({{"code", s.code}, {"hostToken", s.hostToken}, {"id", s.id}, {"target", s.target}});
    return r;
  }
  const auto auth = request.headers.find("authorization");
  SessionScript* found = auth == request.headers.end() ? nullptr : sessionByTokenLocked(auth->second);
  if (!found || found->closed) {
    r.status = 403;
    return r;
  }
  SessionScript& s = *found;
  if (request.path == "/api/ready-assist/poll") {
    nlohmann::ordered_json j = {{"state", s.state}};
    if (s.state == "pending") {
      j["requestId"] = s.requestId;
      j["technicianName"] = s.technicianName;
    } else if (s.state == "approved") {
      j["connected"] = s.connected;
      j["rendezvousServer"] = options_.host + ":21216";
      j["server"] = origin();
      j["serverKey"] = s.serverKey;
      j["target"] = s.target;
      j["technicianName"] = s.technicianName;
      // Set after "connected" was written to the reply, so this poll still answers false and the
      // next one true.
      if (s.connectOnNextPoll) s.connected = true;
    }
    r.body = json(j);
    return r;
  }
  if (request.path == "/api/ready-assist/technician") {
    // The customer's engine asks whom it lets in by the session's route: the technician whose
    // request the customer allowed, and nobody before that.
    if (s.state != "approved") return errorReply(409, "No technician has been allowed for this session.");
    r.body = json({{"requestId", s.requestId}, {"technicianName", s.technicianName}});
    return r;
  }
  if (request.path == "/api/ready-assist/decision") {
    // Parsing without exceptions turns bad JSON into a value that is not an object, which the next
    // test answers with 404. A second decision, or one for a replaced request, fails there as
    // well.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("requestId") || body["requestId"] != s.requestId || s.state != "pending") {
      r.status = 404;
      return r;
    }
    const bool allow = body.value("approve", false) == true;
    // Nothing is found for a request made by requestSupport(), which edits the session only.
    auto asked = supportRequests_.find(s.requestId);
    if (allow) {
      s.state = "approved";
      // From this moment requestStateLocked() counts the wait for the customer's engine.
      if (asked != supportRequests_.end()) asked->second.approvedAt = management_->now();
    } else {
      // The customer said no: the technician hears it, the launcher waits for the next request.
      if (asked != supportRequests_.end()) asked->second.ending = "declined";
      s.state = "ready";
      s.requestId.clear();
    }
    r.body = "{}";
    return r;
  }
  if (request.path == "/api/ready-assist/close") {
    // An Allow that the close ends before the technician connected is a failed request.
    if (auto asked = supportRequests_.find(s.requestId);
        asked != supportRequests_.end() && s.state == "approved" && asked->second.approvedAt == 0)
      asked->second.approvedAt = management_->now();
    // The session is marked and not erased, because support requests and connections refer to
    // sessions by their index.
    s.closed = true;
    s.state = "closed";
    r.body = "{}";
    return r;
  }
  r.status = 404;
  return r;
}

ScriptedReply jsonReply(int status, const nlohmann::ordered_json& body) {
  ScriptedReply r;
  r.status = status;
  r.body = body.dump();
  return r;
}

ScriptedReply errorReply(int status, const std::string& text) { return jsonReply(status, {{"error", text}}); }

void ReadyAssistStandIn::queue(const std::string& path, ScriptedReply reply) {
  std::lock_guard g(mu_);
  queued_[path].push_back(std::move(reply));
}

// A later handler for the same path replaces the earlier one, and an empty one gives the path back
// to the built-in answers.
void ReadyAssistStandIn::handle(const std::string& path, Handler handler) {
  std::lock_guard g(mu_);
  handlers_[path] = std::move(handler);
}

// `edit` runs with mu_ held, and the mutex is not recursive, so it must not call other methods
// here that lock. There is a newest session even before the first start, since sessions_ begins
// with one.
void ReadyAssistStandIn::withSession(const std::function<void(SessionScript&)>& edit) {
  std::lock_guard g(mu_);
  edit(sessions_.back());
}

SessionScript ReadyAssistStandIn::session() const {
  std::lock_guard g(mu_);
  return sessions_.back();
}

std::vector<SessionScript> ReadyAssistStandIn::sessions() const {
  std::lock_guard g(mu_);
  return sessions_;
}

// Adds no entry to supportRequests_, so the technician's own paths do not know this id; only the
// launcher's side sees the request.
void ReadyAssistStandIn::requestSupport(const std::string& technicianName, const std::string& requestId) {
  withSession([&](SessionScript& s) {
    s.state = "pending";
    s.technicianName = technicianName;
    s.requestId = requestId;
  });
}

// Goes straight to sessionAnswer(), past answer() and serve(), so scripted replies do not apply
// and requests() and count() do not show the call. The same holds for the two methods below.
SessionScript ReadyAssistStandIn::customerStarts() {
  RecordedRequest start{"POST", "/api/ready-assist/start", {}, "{}"};
  (void)sessionAnswer(start);
  return session();
}

// False when no request is pending, or when the newest session is closed or was never started.
bool ReadyAssistStandIn::customerDecides(bool allow) {
  const SessionScript s = session();
  RecordedRequest decision{"POST",
                           "/api/ready-assist/decision",
                           {{"authorization", "Bearer " + s.hostToken}},
                           nlohmann::json{{"approve", allow}, {"requestId", s.requestId}}.dump()};
  return sessionAnswer(decision).status == 200;
}

void ReadyAssistStandIn::customerCloses() {
  RecordedRequest close{"POST", "/api/ready-assist/close", {{"authorization", "Bearer " + session().hostToken}}, "{}"};
  (void)sessionAnswer(close);
}

std::vector<RecordedRequest> ReadyAssistStandIn::requests() const {
  std::lock_guard g(mu_);
  return requests_;
}

std::size_t ReadyAssistStandIn::count(const std::string& path) const {
  std::lock_guard g(mu_);
  std::size_t n = 0;
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

// Requests already recorded count too, so it returns at once if enough have come; false means the
// limit passed first. The path must match exactly, query included.
bool ReadyAssistStandIn::waitForRequests(const std::string& path, std::size_t n,
                                         std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    std::size_t seen = 0;
    for (const auto& r : requests_) seen += r.path == path;
    return seen >= n;
  });
}

}  // namespace zr::service
