#pragma once
// The standard management API on loopback, with state: accounts sign in,
// read themselves and sign out, list the identity providers, page through
// the users, devices and device groups they may reach, and keep address books:
// a personal book per account and shared books with access rules, or, on an
// older server, one whole-document book per account. Connections are audited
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
    bool neverAnswer = false;  // held until releaseHeld(), if ever
    std::optional<int> status{};
    std::optional<QByteArray> statusLine{};  // written as it is after "HTTP/1.1 ", e.g. "abc OK"
    std::optional<QByteArray> body{};
    QList<QPair<QByteArray, QByteArray>> headers{};
    // Answers this way that many times, then as the path's own; 0 for always.
    int times = 0;
  };

  struct Seen {
    QByteArray method;
    QString path;     // decoded
    QString rawPath;  // as sent, percent-encoded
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
  // Identity providers: opening "/api/oidc/auth?op=<op>&code=<code>" (the address the core hands
  // out) signs in `user` (the first account when empty); the core then reads the sign-in reply
  // from "/api/oidc/auth-query?code=<code>" once.
  void setOidcUser(const std::string& op, std::string user) { oidcUsers_[op] = std::move(user); }
  // A token for an account, as a sign-in would hand it out.
  std::string issueToken(const std::string& user);
  void script(const QString& path, Script s) { scripts_[path] = std::move(s); }

  // Address books. Rules are those of shared books: 1 read, 2 read/write, 3 full control.
  struct Book {
    std::string guid;
    std::string name;
    std::string owner;
    nlohmann::ordered_json info;
    std::map<std::string, int> rules;  // user name to rule; the owner has full control
    std::vector<nlohmann::ordered_json> peers;
    std::vector<nlohmann::ordered_json> tags;  // {"name", "color"}
  };
  // The account's personal book, made on first use.
  std::string personalAb(const std::string& user);
  // A shared book; its guid, the given one when not empty.
  std::string addSharedAb(std::string name, std::string owner, std::map<std::string, int> rules,
                          nlohmann::ordered_json info = nullptr, std::string guid = {});
  void addAbPeer(const std::string& guid, nlohmann::ordered_json peer) {
    books_.at(guid).peers.push_back(std::move(peer));
  }
  void addAbTag(const std::string& guid, const std::string& name, std::optional<int64_t> color = std::nullopt);
  const Book& ab(const std::string& guid) const { return books_.at(guid); }
  void setMaxPeerOneAb(int max) { maxPeerOneAb_ = max; }
  // An older server: only "/api/ab" (one document per account); the other book paths are unknown.
  void setLegacyAbServer(bool legacy) { legacyServer_ = legacy; }
  // The document text of an account's legacy book; none before its first upload.
  std::optional<std::string> legacyAb(const std::string& user) const;
  void setLegacyAb(const std::string& user, std::string data) { legacyBooks_[user] = std::move(data); }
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
  // Sends the answers held back so far.
  void releaseHeld();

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
  Answer routeAb(const Seen& request);
  Answer abAction(const Seen& request, const std::string& user, const std::string& action, Book& book);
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
  std::map<std::string, std::string> oidcUsers_;
  std::map<std::string, std::string> oidcDone_;  // code to the account it signed in
  std::map<QString, Script> scripts_;
  std::vector<Seen> seen_;
  std::vector<AuditRecord> audits_;
  bool auditKnows_ = true;
  struct Held {
    QPointer<QTcpSocket> socket;
    QByteArray answer;
  };
  std::vector<Held> held_;
  std::map<std::string, Book> books_;
  std::vector<std::string> bookOrder_;
  std::map<std::string, std::string> personalBooks_;
  std::map<std::string, std::string> legacyBooks_;
  int maxPeerOneAb_ = 0;
  bool legacyServer_ = false;
  int nextGuid_ = 1;
};

}  // namespace zr::service
