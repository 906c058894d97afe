#pragma once
// What the windows read of the supported computer's own state: the service's
// connection status, this device's ID, the one-time password as shown and the
// options that govern it, the elevation offer, and the connection manager's
// incoming connections. The connection-manager layer builds the model and puts
// its factory in the window's locator; the session object builds one from it.
#include "foundation/core/observable.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace zr {

class FFI;
using OJson = nlohmann::ordered_json;

// The connection manager's incoming connections, as the session object hands them their events.
class ConnectionEvents {
public:
  virtual ~ConnectionEvents() = default;
  virtual void addConnection(const OJson& evt) = 0;
  virtual void onClientRemove(const OJson& evt) = 0;
  virtual void updateVoiceCallState(const OJson& evt) = 0;
  // The elevation offer changed.
  virtual void showElevationChanged() {}
};
struct ConnectionEventsFactory {
  std::function<std::unique_ptr<ConnectionEvents>(FFI&)> make;
};

class ServerModel : public QObject {
  Q_OBJECT
public:
  ~ServerModel() override = default;

  // This device's ID as shown (grouped digits) and the one-time password as shown, "-" while none is in use.
  Observable<std::string> serverId;
  Observable<std::string> serverPasswd;

  // -1 not ready, 0 connecting, 1 ready.
  virtual int connectStatus() const = 0;
  // "use-temporary-password", "use-permanent-password" or "use-both-passwords".
  virtual std::string verificationMethod() const = 0;
  // "6", "8" or "10".
  virtual std::string temporaryPasswordLength() const = 0;
  // As stored: "password" offers no Accept, "click" shows no password.
  virtual std::string approveMode() const = 0;
  virtual bool allowNumericOneTimePassword() const = 0;
  virtual bool showElevation() const = 0;
  virtual void setShowElevation(bool show) = 0;

  // Re-reads the ID; notifies a change only.
  virtual QCoro::Task<> fetchID() = 0;
  // Re-reads the password state; notifies when anything changed.
  virtual QCoro::Task<> updatePasswordModel() = 0;
  // Each stores its option as given; the model follows at the next updatePasswordModel.
  virtual QCoro::Task<> setVerificationMethod(std::string method) = 0;
  virtual QCoro::Task<> setTemporaryPasswordLength(std::string length) = 0;
  virtual QCoro::Task<> setApproveMode(std::string mode) = 0;
  virtual QCoro::Task<> switchAllowNumericOneTimePassword() = 0;
  // The 500 ms updates, for the window's global session object.
  virtual void startTimer() = 0;

  void addConnection(const OJson& evt) {
    if (connections_) connections_->addConnection(evt);
  }
  void onClientRemove(const OJson& evt) {
    if (connections_) connections_->onClientRemove(evt);
  }
  void updateVoiceCallState(const OJson& evt) {
    if (connections_) connections_->updateVoiceCallState(evt);
  }
  void install(std::unique_ptr<ConnectionEvents> connections) { connections_ = std::move(connections); }
  ConnectionEvents* connections() const { return connections_.get(); }

signals:
  void changed();

protected:
  std::unique_ptr<ConnectionEvents> connections_;
};

struct ServerModelFactory {
  std::function<std::unique_ptr<ServerModel>(FFI&)> make;
};

}  // namespace zr
