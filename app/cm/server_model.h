#pragma once
// The supported computer's server model: the service's connection status, this
// device's ID and one-time password with the options that govern them, and the
// 500 ms update that keeps them and, in the connection manager, the client list
// in step with the core.
#include "session/server_model.h"

#include "foundation/core/clock.h"

namespace zr {

class FFI;
class WindowScope;

class CmServerModel final : public ServerModel {
public:
  explicit CmServerModel(FFI& parent);

  int connectStatus() const override { return connectStatus_; }
  std::string verificationMethod() const override;
  std::string temporaryPasswordLength() const override;
  std::string approveMode() const override { return approveMode_; }
  bool allowNumericOneTimePassword() const override { return allowNumericOneTimePassword_; }
  bool showElevation() const override { return showElevation_; }
  void setShowElevation(bool show) override;
  // The raw ID, as the core gave it.
  const std::string& serverIdRaw() const { return id_; }

  QCoro::Task<> fetchID() override;
  QCoro::Task<> updatePasswordModel() override;
  QCoro::Task<> setVerificationMethod(std::string method) override;
  QCoro::Task<> setTemporaryPasswordLength(std::string length) override;
  QCoro::Task<> setApproveMode(std::string mode) override;
  QCoro::Task<> switchAllowNumericOneTimePassword() override;
  void startTimer() override;

  // One update: the status, the client count in the connection manager, then the password state.
  QCoro::Task<> timerCallback();

private:
  FFI& parent_;
  int connectStatus_ = 0;
  std::string verificationMethod_;
  std::string temporaryPasswordLength_;
  bool allowNumericOneTimePassword_ = false;
  std::string approveMode_;
  bool showElevation_ = false;
  std::string id_;
  TimerHandle timer_;
};

// Every session object of the window builds its server model here.
void installServerModel(WindowScope& scope);

}  // namespace zr
