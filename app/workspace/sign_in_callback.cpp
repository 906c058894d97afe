/*
 * Receives a sign-in redirect on a loopback TCP port and passes its code to a waiting coroutine.
 * The order is bind(), expectState(), then result(); until a state is set, requests are refused.
 * Each connection collects its bytes in onReadable() until the request head is complete, valid()
 * judges that head, and the sender gets a short HTTP answer. accepted_ closes the door after the
 * first good request, and result_ is completed once, by the code, the time limit or close().
 */
#include "workspace/sign_in_callback.h"

#include "foundation/links/link_args.h"
#include "workspace/service_config.h"
#include "workspace/workspace_log.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>

namespace zr {

namespace {

// A request head larger than this is no callback.
constexpr qsizetype kHeadLimit = 8192;

// Accepts exactly 64 lowercase hex digits. Uppercase is refused, in line with the exact comparison
// in valid().
bool isState(const std::string& s) {
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The address of this page carries the code in its query, so the headers ask the browser not to
// store the page or pass the address on. Content-Length counts the bytes of the body alone.
std::string answer(bool ok) {
  const std::string body = ok ? kCallbackAccepted : kCallbackRefused;
  return std::string(ok ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n") +
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Cache-Control: no-store\r\n"
         "Referrer-Policy: no-referrer\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

ZantorRemoteSignInCallback::ZantorRemoteSignInCallback(Scope& scope, std::string codePrefix, bool email)
    : scope_(scope), codePrefix_(std::move(codePrefix)), email_(email), result_(scope) {}

// The constructor is private and does not listen, so this is the way to get a working receiver. A
// failed listen() throws, and the unique_ptr then frees the half-built object together with its
// server.
std::unique_ptr<ZantorRemoteSignInCallback> ZantorRemoteSignInCallback::bind(Scope& scope, const ServiceConfig& config,
                                                                            bool email) {
  std::unique_ptr<ZantorRemoteSignInCallback> self(
      new ZantorRemoteSignInCallback(scope, email ? config.emailPrefix : config.callbackPrefix, email));
  self->server_ = new QTcpServer(self.get());
  if (!self->server_->listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("the sign-in receiver could not listen: " + self->server_->errorString().toStdString());
  QObject::connect(self->server_, &QTcpServer::newConnection, self.get(), [raw = self.get()] { raw->onConnection(); });
  // A server that can no longer accept connections ends the attempt, so the waiter gets an empty
  // result without sitting out the time limit.
  QObject::connect(self->server_, &QTcpServer::acceptError, self.get(), [raw = self.get()] { raw->close(); });
  return self;
}

ZantorRemoteSignInCallback::~ZantorRemoteSignInCallback() { close(); }

int ZantorRemoteSignInCallback::port() const { return server_ ? server_->serverPort() : 0; }

// Can succeed only once per receiver: the state cannot be replaced, so another attempt needs a new
// receiver.
void ZantorRemoteSignInCallback::expectState(const std::string& state) {
  if (state_ || !isState(state)) throw std::invalid_argument("Invalid sign-in state");
  state_ = state;
}

QCoro::Task<std::optional<std::string>> ZantorRemoteSignInCallback::result() {
  // The limit runs from the first call, not from bind(). A further call while the timer is active
  // neither restarts nor extends it.
  if (!limit_.isActive() && !result_.isCompleted()) {
    // The timer works on its own copy of the completer and touches no member of the receiver.
    auto done = result_;
    limit_ = scope_.clock().singleShot(email_ ? kEmailSignInLimit : kBrowserSignInLimit, [done]() mutable {
      if (!done.isCompleted()) done.completeError(std::make_exception_ptr(SignInTimeout("the sign-in timed out")));
    });
  }
  co_return co_await result_.future();
}

// May be called repeatedly: by then the list is empty and the result complete. Setting accepted_
// first makes valid() refuse whatever still arrives, and the destructor relies on this method to
// release a waiter.
void ZantorRemoteSignInCallback::close() {
  accepted_ = true;
  limit_.cancel();
  if (server_) server_->close();
  // Open connections go with the receiver; an answered one finishes sending its answer.
  auto sockets = std::move(sockets_);
  sockets_.clear();
  for (QTcpSocket* s : sockets)
    if (!s->property("answered").toBool()) s->abort();
  // Last: whoever waits may let the receiver go as soon as it hears.
  if (!result_.isCompleted()) result_.complete(std::optional<std::string>());
}

void ZantorRemoteSignInCallback::onConnection() {
  // One signal may stand for several waiting connections, so the queue is drained.
  while (server_ && server_->hasPendingConnections()) {
    QTcpSocket* socket = server_->nextPendingConnection();
    if (!socket) return;
    sockets_.push_back(socket);
    QObject::connect(socket, &QObject::destroyed, this, [this, socket] { std::erase(sockets_, socket); });
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes may have arrived before readyRead was connected, and no further signal is certain to
    // come for them.
    if (socket->bytesAvailable() > 0) onReadable(socket);
  }
}

// Checks the request line, Host header, peer address, path and parameters in turn, and any
// mismatch refuses. It changes nothing; marking the request as taken is left to onReadable().
bool ZantorRemoteSignInCallback::valid(const std::string& head, QTcpSocket* socket) const {
  if (accepted_ || !state_) return false;
  const auto lineEnd = head.find("\r\n");
  const std::string line = head.substr(0, lineEnd);
  const auto sp1 = line.find(' ');
  // If there is no first space, the search starts at npos and finds nothing, so the next line
  // rejects both cases.
  const auto sp2 = line.find(' ', sp1 == std::string::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
  if (line.substr(0, sp1) != "GET") return false;
  // Exactly one Host header, naming the loopback address and this port as written.
  int hosts = 0;
  std::string host;
  // Each pass starts at the line break before a header field. The last field has no break after
  // it, which sets the position to npos and ends the loop; a request without headers never enters
  // it and fails on the Host count.
  for (std::size_t at = lineEnd; at != std::string::npos && at + 2 < head.size();) {
    const auto next = head.find("\r\n", at + 2);
    const std::string field = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
    at = next;
    const auto colon = field.find(':');
    if (colon == std::string::npos) continue;
    std::string name = field.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "host") continue;
    ++hosts;
    host = field.substr(colon + 1);
    host.erase(0, host.find_first_not_of(" \t"));
    // For a blank value the search gives npos, and adding 1 wraps to 0, so the erase still works
    // on the empty string.
    host.erase(host.find_last_not_of(" \t") + 1);
  }
  if (hosts != 1 || host != "127.0.0.1:" + std::to_string(port())) return false;
  if (!socket || !socket->peerAddress().isLoopback()) return false;
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = target.find('?');
  // For "/zantorremote/callback?state=..." the question mark is at 22, the length of the path. A
  // longer path or a missing query fails.
  if (target.substr(0, q) != kCallbackPath || q == std::string::npos) return false;
  LinkUri uri;
  uri.query = target.substr(q + 1);
  const auto params = uri.queryParameters();
  if (params.size() != 2) return false;
  std::optional<std::string> state, code;
  for (const auto& [name, value] : params) {
    // The two parameters may come in either order. A repeated name falls through to the refusal
    // because its slot is already filled.
    if (name == "state" && !state)
      state = value;
    else if (name == "code" && !code)
      code = value;
    else
      return false;
  }
  if (!state || !code || *state != *state_) return false;
  return isPrefixedToken(*code, codePrefix_);
}

void ZantorRemoteSignInCallback::onReadable(QTcpSocket* socket) {
  if (!socket || socket->property("answered").toBool()) return;
  // A request may arrive in pieces, so earlier bytes are kept on the socket itself and joined with
  // the new ones.
  QByteArray head = socket->property("head").toByteArray() + socket->readAll();
  const auto end = head.indexOf("\r\n\r\n");
  // Without the closing blank line, 8192 bytes still wait for more, while 8193 go on to be
  // answered with 400.
  if (end < 0 && head.size() <= kHeadLimit) {
    socket->setProperty("head", head);
    return;
  }
  // Marked before the write, so later data on this connection is ignored and close() lets the
  // answer finish.
  socket->setProperty("answered", true);
  const std::string text = head.left(end < 0 ? kHeadLimit : end).toStdString();
  const bool ok = end >= 0 && valid(text, socket);
  std::optional<std::string> code;
  if (ok) {
    // Taken before anything is written: no later or concurrent request can be.
    accepted_ = true;
    // Splits the target again without checks, because valid() has established both spaces, the
    // question mark and a single code.
    const auto sp1 = text.find(' ');
    LinkUri uri;
    const std::string target = text.substr(sp1 + 1, text.find(' ', sp1 + 1) - sp1 - 1);
    uri.query = target.substr(target.find('?') + 1);
    for (const auto& [name, value] : uri.queryParameters())
      if (name == "code") code = value;
  }
  qCDebug(lcWorkspace) << "sign-in receiver:" << (ok ? "accepted the callback" : "refused a request");
  // A browser tab closed meanwhile makes the write fail; that changes nothing.
  socket->write(QByteArray::fromStdString(answer(ok)));
  // The answer outlives the receiver: the socket goes once it has been sent.
  socket->setParent(nullptr);
  socket->disconnectFromHost();
  // If the peer is already gone, no disconnected signal will follow to delete the socket, so it is
  // done here.
  if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
  // Comes after the last use of the socket, since completing the result may lead the waiter to
  // destroy this receiver.
  if (ok && !result_.isCompleted()) {
    limit_.cancel();
    result_.complete(std::move(code));
  }
}

}  // namespace zr
