#pragma once
// The one-shot loopback receiver of a browser or e-mail sign-in: it takes exactly one request
// from this computer that carries the attempt's state and a one-time code of the right form,
// hands the code to the waiting page, and refuses everything else with 400.

#include "foundation/async/async.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace zr {

struct ServiceConfig;

// Nothing arrived in time; the page says so in the words of its sign-in kind.
class SignInTimeout : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kCallbackPath = "/zantorremote/callback";
inline constexpr const char* kCallbackAccepted = "Sign-in verified. Return to ZantorRemote. You can close this tab.";
inline constexpr const char* kCallbackRefused = "This sign-in request is invalid. Start again in ZantorRemote.";
inline constexpr std::chrono::minutes kBrowserSignInLimit{5};
inline constexpr std::chrono::minutes kEmailSignInLimit{10};

class ZantorRemoteSignInCallback : public QObject {
  Q_OBJECT
public:
  // A receiver that already listens on 127.0.0.1 at a port the system chose.
  static std::unique_ptr<ZantorRemoteSignInCallback> bind(Scope& scope, const ServiceConfig& config,
                                                          bool email = false);
  ~ZantorRemoteSignInCallback() override;

  int port() const;
  bool email() const { return email_; }
  // Throws std::invalid_argument("Invalid sign-in state") for a malformed or second state.
  void expectState(const std::string& state);
  // The received code, or none when closed first; SignInTimeout after 5 (e-mail: 10) minutes.
  QCoro::Task<std::optional<std::string>> result();
  void close();

private:
  ZantorRemoteSignInCallback(Scope& scope, std::string codePrefix, bool email);
  void onConnection();
  void onReadable(QTcpSocket* socket);
  bool valid(const std::string& head, QTcpSocket* socket) const;

  Scope& scope_;
  std::string codePrefix_;
  bool email_;
  QTcpServer* server_ = nullptr;
  // Open connections; each leaves the list when it goes (a closed one deletes itself).
  std::vector<QTcpSocket*> sockets_;
  SharedCompleter<std::optional<std::string>> result_;
  std::optional<std::string> state_;
  bool accepted_ = false;
  TimerHandle limit_;
};

}  // namespace zr
