#pragma once
// The standard management API on loopback, with state: accounts sign in,
// read themselves and sign out, list the identity providers, and page through
// the users, devices and device groups they may reach; connections are audited
// (a record per connection, its id asked for, a note attached). Tests can make
// any path answer otherwise.

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zr::service {

class ApiStandIn : public QAbstractHttpServer {
public:
  struct User {
    std::string name;
    std::string password;
    std::string displayName;
    std::string email;
    bool isAdmin = false;
  };

  // A test's answer for one path, in place of the path's own. Unset parts keep
  // the path's own answer.
  struct Script {
    std::chrono::milliseconds delay{0};  // answer late
    bool neverAnswer = false;
    std::optional<int> status{};
    std::optional<QByteArray> statusLine{};  // written as it is after "HTTP/1.1 ", e.g. "abc OK"
    std::optional<QByteArray> body{};
    QList<QPair<QByteArray, QByteArray>> headers{};
  };

  struct Seen {
    QByteArray method;
    QString path;
    QString query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray& name) const;
  };

  // The audit record of one connection, made the first time its id is asked for.
  struct AuditRecord {
    std::string guid;
    std::string peerId;
    std::string connSessionId;
    std::string connType;
    std::optional<std::string> note;
  };

  explicit ApiStandIn(QObject* parent = nullptr);
  ~ApiStandIn() override;

  // Loopback only; answers the port, 0 when it cannot listen.
  quint16 start(quint16 port = 0);
  QString baseUrl() const;  // "http://127.0.0.1:<port>"

  void addUser(User user);
  // A device as "/api/peers" lists it ({"id", "info", "user_name", "device_group_name", "note", "status"}).
  void addDevice(nlohmann::ordered_json device) { devices_.push_back(std::move(device)); }
  void addDeviceGroup(std::string name) { deviceGroups_.push_back(std::move(name)); }
  // The texts "/api/login-options" answers ("oidc/<name>", "common-oidc/<JSON list>").
  void setLoginOptions(std::vector<std::string> options) { loginOptions_ = std::move(options); }
  // A token for an account, as a sign-in would hand it out.
  std::string issueToken(const std::string& user);
  void script(const QString& path, Script s) { scripts_[path] = std::move(s); }
  void unscript(const QString& path) { scripts_.erase(path); }

  const std::vector<Seen>& requests() const { return seen_; }
  const std::vector<AuditRecord>& auditRecords() const { return audits_; }
  // Off: the audit id query answers an empty text, as a server does that has not yet
  // heard of the connection.
  void setAuditKnowsConnections(bool on) { auditKnows_ = on; }
  // Told of every request with the status it is answered with.
  std::function<void(const Seen&, int status)> onAnswer;
  int count(const QString& path) const;
  // Tokens handed out and not signed out.
  size_t liveTokens() const { return tokens_.size(); }
  size_t heldReplies() const;

protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
  struct Answer {
    int status = 200;
    QByteArray body{};
    QList<QPair<QByteArray, QByteArray>> headers{};
  };
  struct Session {
    std::string user;
    std::string id;
    std::string uuid;
  };
  Answer route(const Seen& request);
  Answer login(const Seen& request);
  Answer auditQuery(const Seen& request);
  Answer auditNote(const Seen& request);
  Answer page(const Seen& request, const std::vector<nlohmann::ordered_json>& all) const;
  const User* userOf(const Seen& request) const;
  std::string bearer(const Seen& request) const;

  quint16 port_ = 0;
  std::map<std::string, User> users_;
  std::map<std::string, Session> tokens_;
  std::vector<nlohmann::ordered_json> devices_;
  std::vector<std::string> deviceGroups_;
  std::vector<std::string> loginOptions_;
  std::map<QString, Script> scripts_;
  std::vector<Seen> seen_;
  std::vector<AuditRecord> audits_;
  bool auditKnows_ = true;
  std::vector<QPointer<QTcpSocket>> held_;
};

}  // namespace zr::service
