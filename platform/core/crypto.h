#pragma once
// Secrets at rest and the small codes the core makes: sealed values, password
// hashes, random texts, base32 and time-based one-time codes.

#include <cstdint>
#include <optional>
#include <string>

namespace cvx::core {

// Sets the crypto library up now. Its clean-up at process exit runs in the reverse order of
// registration: set up before an object whose threads use it, it is torn down after that
// object's destructor has stopped them.
void initCrypto();

std::string randomBytes(size_t n);
// A random text of `n` characters drawn from `alphabet`.
std::string randomText(size_t n, const std::string& alphabet);

std::string base64Encode(const std::string& bytes);
std::optional<std::string> base64Decode(const std::string& text);
std::string base32Encode(const std::string& bytes);
std::optional<std::string> base32Decode(const std::string& text);

// Seals a secret with the installation's key (kept owner-only in the configuration
// folder) so that the stores never hold it in clear; "" stays "".
std::string seal(const std::string& plain);
// The secret again; "" for "" and for a value that does not unseal.
std::string unseal(const std::string& sealed);
bool isSealed(const std::string& value);

// A salted, slow hash; only ever compared, never reversed.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& password, const std::string& hash);

// The six-digit code of a 30-second step for a secret.
std::string totpCode(const std::string& secret, int64_t unixSeconds);
// True when `code` matches the step of `unixSeconds` or one step either side.
bool verifyTotp(const std::string& secret, const std::string& code, int64_t unixSeconds);

}  // namespace cvx::core
