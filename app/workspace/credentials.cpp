/*
 * Keeps one sign-in token per service origin, in the Windows credential store or, on other
 * platforms, in memory. Both kinds check the token's prefix before writing and pass what they read
 * through the same size and UTF-8 check. Failures of the Windows store are rethrown as
 * CredentialStateError, so callers handle one error type. The methods are coroutines, so their
 * exceptions surface when the task is awaited, not at the call.
 */
#include "workspace/credentials.h"

#include <QString>
#include <QStringDecoder>

#ifdef _WIN32
#include "workspace/win32/credential_store.h"

#include <algorithm>
#endif

namespace zr {

// The name is the key of the saved entry: changing its text in any way leaves existing sign-ins
// unfound.
std::string credentialTargetName(const QString& origin) {
  return "ZantorRemote Technician:" + origin.toStdString() + "/session-v1";
}

namespace {

// The blob is UTF-8; malformed bytes are an error, not replaced.
std::string decodeBlob(const std::string& blob) {
  if (blob.size() > kCredentialMaxBlob) throw CredentialStateError(kCredentialInvalidSaved);
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder's result is lazy; converting it to QString runs the decoding, so hasError means
  // something only after this line.
  const QString text = decoder(QByteArrayView(blob.data(), static_cast<qsizetype>(blob.size())));
  if (decoder.hasError()) throw CredentialStateError("The saved sign-in is not UTF-8 text.");
  return text.toStdString();
}

}  // namespace

QCoro::Task<std::optional<std::string>> MemoryCredentials::read() {
  if (failRead) throw CredentialStateError(kCredentialUnavailable);
  if (!stored) co_return std::nullopt;
  co_return decodeBlob(*stored);
}

QCoro::Task<> MemoryCredentials::write(std::string value) {
  // Checked before the simulated failure, so a malformed token reports as invalid even when
  // failWrite is set. Either throw leaves the stored value as it was.
  if (!isPrefixedToken(value, prefix_)) throw CredentialStateError(kCredentialInvalid);
  if (failWrite) throw CredentialStateError(kCredentialUnavailable);
  stored = std::move(value);
  co_return;
}

QCoro::Task<> MemoryCredentials::clear() {
  // With nothing stored, clearing succeeds even when failClear is set.
  if (failClear && stored) throw CredentialStateError(kCredentialNotRemoved);
  stored.reset();
  co_return;
}

#ifdef _WIN32
namespace {
class SystemCredentials : public ZantorRemoteCredentials {
public:
  SystemCredentials(std::string target, std::string prefix) : target_(std::move(target)), prefix_(std::move(prefix)) {}
  QCoro::Task<std::optional<std::string>> read() override {
    std::optional<std::string> blob;
    try {
      blob = win32::readCredential(target_);
    } catch (const win32::CredentialStoreError& e) {
      throw CredentialStateError(e.what());
    }
    if (!blob) co_return std::nullopt;
    co_return decodeBlob(*blob);
  }
  QCoro::Task<> write(std::string value) override {
    if (!isPrefixedToken(value, prefix_)) throw CredentialStateError(kCredentialInvalid);
    try {
      win32::writeCredential(target_, value);
    } catch (const win32::CredentialStoreError& e) {
      // Zeroed here as well because the throw skips the fill below.
      std::fill(value.begin(), value.end(), '\0');
      throw CredentialStateError(e.what());
    }
    std::fill(value.begin(), value.end(), '\0');
    co_return;
  }
  QCoro::Task<> clear() override {
    try {
      win32::clearCredential(target_);
    } catch (const win32::CredentialStoreError& e) {
      throw CredentialStateError(e.what());
    }
    co_return;
  }

private:
  std::string target_;
  std::string prefix_;
};
}  // namespace
#endif

std::shared_ptr<ZantorRemoteCredentials> makeSystemCredentials(const ServiceConfig& config) {
#ifdef _WIN32
  return std::make_shared<SystemCredentials>(credentialTargetName(config.origin), config.sessionPrefix);
#else
  // Starts empty and lasts only as long as the object, so a sign-in doesn't outlive the process.
  return std::make_shared<MemoryCredentials>(config.sessionPrefix);
#endif
}

}  // namespace zr
