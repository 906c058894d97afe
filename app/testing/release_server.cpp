/*
 * Serves a few fixed paths over HTTP on a loopback port that the system picks, and keeps the path
 * of each request for the tests to count. Incoming data leads to answer(), which waits for the
 * whole request head, replies once and hangs up, except on the stalled file. manifest() builds the
 * JSON that leads a client to a file and its checksum.
 */
#include "testing/release_server.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

namespace zr::testing {

ReleaseServer::ReleaseServer(QByteArray payload) : payload_(std::move(payload)) {
  server_.listen(QHostAddress::LocalHost);
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(this);
      QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
    }
  });
}

std::string ReleaseServer::url(const char* path) const {
  return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
}

QByteArray ReleaseServer::manifest(const std::string& download) const {
  QByteArray sum = QCryptographicHash::hash(payload_, QCryptographicHash::Sha256).toHex();
  // A SHA-256 in hex has 64 digits, so the wrong sum keeps a valid form and only the comparison
  // fails.
  if (wrongChecksum_) sum = QByteArray(64, '0');
  return QByteArray::fromStdString(
      nlohmann::ordered_json{{"download", download}, {"sha256", sum.toStdString()}}.dump());
}

void ReleaseServer::answer(QTcpSocket* socket) {
  // More data on an answered socket signals again and must not bring a second reply.
  if (socket->property("answered").toBool()) return;
  // Peeking leaves the bytes in place, so a head that comes in parts is seen from its start at the
  // next signal. It must end within 8192 bytes to be answered.
  const QByteArray head = socket->peek(8192);
  if (!head.contains("\r\n\r\n")) return;
  socket->setProperty("answered", true);
  const QByteArray path = head.split(' ').value(1);
  seen_.append(path);
  // The length is given apart from the body so that a reply can promise more than it sends: the
  // stalled file announces 262144 bytes by default and sends 131072.
  auto reply = [socket](const QByteArray& status, const QByteArray& body, qsizetype length) {
    socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(length) +
                  "\r\nConnection: close\r\n\r\n" + body);
  };
  if (path == "/release") {
    const QByteArray body = manifest(file());
    reply("200 OK", body, body.size());
    socket->disconnectFromHost();
  } else if (path == "/stalled") {
    const QByteArray body = manifest(stalledFile());
    reply("200 OK", body, body.size());
    socket->disconnectFromHost();
  } else if (path == "/notes") {
    reply("200 OK", "Release notes", 13);
    socket->disconnectFromHost();
  } else if (path == "/file.bin") {
    reply("200 OK", payload_, payload_.size());
    socket->disconnectFromHost();
  } else if (path == "/stalled.bin") {
    // Half the file, then nothing: the connection stays open until the server goes.
    reply("200 OK", payload_.left(payload_.size() / 2), payload_.size());
  } else {
    reply("404 Not Found", "", 0);
    socket->disconnectFromHost();
  }
}

}  // namespace zr::testing
