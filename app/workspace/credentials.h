#pragma once
// The saved session of a remembered sign-in. On Windows it is one generic credential of the
// Credential Manager per user; here an in-memory store stands in (nothing reaches the disk).

#include "workspace/service_config.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zr {

// The store's failures; the service client turns them into the user's messages.
class CredentialStateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kCredentialUnavailable = "Secure credential storage is unavailable.";
inline constexpr const char* kCredentialInvalidSaved = "Invalid saved sign-in.";
inline constexpr const char* kCredentialInvalid = "Invalid sign-in.";
inline constexpr const char* kCredentialNotRemoved = "Saved sign-in could not be removed.";
inline constexpr std::size_t kCredentialMaxBlob = 256;

class ZantorRemoteCredentials {
public:
  virtual ~ZantorRemoteCredentials() = default;
  // The stored token, or none.
  virtual QCoro::Task<std::optional<std::string>> read() = 0;
  virtual QCoro::Task<> write(std::string value) = 0;
  virtual QCoro::Task<> clear() = 0;
};

// "ZantorRemote Technician:" + origin + "/session-v1".
std::string credentialTargetName(const QString& origin);

// Holds the token for the life of the process, under the same rules as the system store.
// Tests can make each operation fail.
class MemoryCredentials : public ZantorRemoteCredentials {
public:
  explicit MemoryCredentials(std::string sessionPrefix) : prefix_(std::move(sessionPrefix)) {}
  QCoro::Task<std::optional<std::string>> read() override;
  QCoro::Task<> write(std::string value) override;
  QCoro::Task<> clear() override;

  // What is stored, as the system would hand it back (any bytes, for tests of odd entries).
  std::optional<std::string> stored;
  bool failRead = false;
  bool failWrite = false;
  bool failClear = false;

private:
  std::string prefix_;
};

// The system's store on Windows, the in-memory one elsewhere.
std::shared_ptr<ZantorRemoteCredentials> makeSystemCredentials(const ServiceConfig& config);

}  // namespace zr
