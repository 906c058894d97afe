/*
 * Seals stored values with AES-256-GCM, hashes and verifies passwords, computes time-based
 * one-time codes, and supplies the random bytes and the base64 and base32 text these need. Sealing
 * and unsealing share one key, loaded or created on first use and then cached for the process
 * under a mutex. Password hashes carry their own salt and round count, so verifying needs nothing
 * but the stored text. Failing to produce a value throws, while malformed input yields an empty
 * result or false.
 */
#include "crypto.h"

#include "json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace cvx::core {

namespace {
// Marks a stored value as sealed; changing it would make values already stored read as not sealed.
constexpr char kSealPrefix[] = "sealed:v1:";
constexpr size_t kKeySize = 32;
// Twelve bytes is GCM's default nonce length in OpenSSL, so no call sets it; another size would
// need one.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Applies to new hashes only, since verifyPassword takes the count from the stored text.
constexpr int kHashRounds = 100000;

// Empty stands for no usable key: a missing, unreadable or short file all end the same way.
std::string readKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string key(kKeySize, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  return n == static_cast<ssize_t>(kKeySize) ? key : std::string();
}

// The key is made once per configuration folder; a process that loses the race
// to create it reads the winner's.
const std::string& sealKey() {
  // Never destroyed: the core's thread may still seal while the process ends.
  static std::mutex& mutex = *new std::mutex;
  static std::string& key = *new std::string;
  // Held through the file work too, so threads of one process cannot each make a key.
  std::lock_guard lock(mutex);
  if (!key.empty()) return key;
  const std::string path = (std::filesystem::path(configDir()) / "seal.key").string();
  key = readKeyFile(path);
  if (!key.empty()) return key;
  std::string fresh = randomBytes(kKeySize);
  // The process id keeps two processes from writing into the same temporary file.
  const std::string tmp = path + ".tmp." + std::to_string(getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(std::string("cannot create the sealing key: ") + std::strerror(errno));
  // Synced before the link below gives it its final name, so the key's content reaches the disk
  // first.
  bool ok = ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd) == 0;
  // close() stands on the left so that it runs even when the write failed.
  ok = ::close(fd) == 0 && ok;
  // link() refuses to replace an existing key, so every process ends with the same one.
  if (ok) ::link(tmp.c_str(), path.c_str());
  ::unlink(tmp.c_str());
  // Read back instead of using fresh, because another process may have linked its key first. If
  // this fails, the cached key stays empty and the next call tries again.
  key = readKeyFile(path);
  if (key.empty()) throw std::runtime_error("cannot create the sealing key");
  return key;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Frees the context on every way out, including a throw. The context may be null when allocation
// fails, so users test it before use.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

constexpr char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}  // namespace

// Never torn down at exit, whichever start comes first: threads that end while the process
// ends still free the library's per-thread state (see loopback.cpp).
void initCrypto() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (n && RAND_bytes(bytes(out), static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
  return out;
}

// The alphabet must hold 1 to 256 characters. With 62, 256 % 62 is 8 and the limit 248: bytes 248
// to 255 are dropped, as they would favour the first eight characters.
std::string randomText(size_t n, const std::string& alphabet) {
  std::string out;
  out.reserve(n);
  // Rejection sampling keeps every character equally likely.
  const unsigned limit = 256 - 256 % alphabet.size();
  while (out.size() < n) {
    for (unsigned char c : randomBytes(n)) {
      if (c < limit && out.size() < n) out += alphabet[c % alphabet.size()];
    }
  }
  return out;
}

std::string base64Encode(const std::string& in) {
  // Four characters for each started group of three bytes, plus one for the terminator
  // EVP_EncodeBlock writes: 5 bytes need 8 + 1, and the resize drops the extra one.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(bytes(out), bytes(in), static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(const std::string& in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(in.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(bytes(out), bytes(in), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3, and the two pads bring it down
  // to the one real byte.
  size_t pad = 0;
  if (!in.empty() && in.back() == '=') ++pad;
  if (in.size() > 1 && in[in.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Writes no '=' padding. The byte "f" (01100110) gives 12, 'M', and its last three bits, filled up
// with zeros, give 24, 'Y': "MY".
std::string base32Encode(const std::string& in) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : in) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
  return out;
}

// Takes either letter case and stops at the first '='. "my" collects ten bits: the upper eight
// give "f" and the two left over are dropped.
std::optional<std::string> base32Decode(const std::string& in) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const char* p = std::strchr(kBase32, c >= 'a' && c <= 'z' ? c - 32 : c);
    // strchr also finds the terminator, so the second test is what rejects a zero byte.
    if (!p || !*p) return std::nullopt;
    buffer = (buffer << 5) | static_cast<uint32_t>(p - kBase32);
    bits += 5;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 0xFF);
      bits -= 8;
    }
  }
  return out;
}

bool isSealed(const std::string& value) { return value.rfind(kSealPrefix, 0) == 0; }

// The text after the prefix is base64 of nonce, cipher and tag, in that order; unseal cuts it up
// by the same sizes. An empty value stays empty and needs no key.
std::string seal(const std::string& plain) {
  if (plain.empty()) return {};
  const std::string& key = sealKey();
  // Fresh for every call: GCM breaks down when a nonce repeats under one key. Sealing the same
  // text twice therefore gives different results.
  std::string nonce = randomBytes(kNonceSize);
  std::string cipher(plain.size(), '\0');
  std::string tag(kTagSize, '\0');
  CipherCtx c;
  int n = 0;
  // The tag exists only once the final step is done, so it is fetched last.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_EncryptUpdate(c.ctx, bytes(cipher), &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, bytes(cipher) + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(tag)) != 1)
    throw std::runtime_error("cannot seal a value");
  return kSealPrefix + base64Encode(nonce + cipher + tag);
}

// Text that is not sealed, is damaged or was sealed under another key gives empty, the same as an
// empty value.
std::string unseal(const std::string& sealed) {
  if (!isSealed(sealed)) return {};
  auto raw = base64Decode(sealed.substr(sizeof(kSealPrefix) - 1));
  if (!raw || raw->size() < kNonceSize + kTagSize) return {};
  const std::string& key = sealKey();
  std::string nonce = raw->substr(0, kNonceSize);
  std::string cipher = raw->substr(kNonceSize, raw->size() - kNonceSize - kTagSize);
  std::string tag = raw->substr(raw->size() - kTagSize);
  std::string plain(cipher.size(), '\0');
  CipherCtx c;
  int n = 0;
  // Plain text is written before it is verified; only the final step compares the tag, so nothing
  // is returned until that succeeds.
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(c.ctx, bytes(plain), &n, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, bytes(plain) + n, &n) != 1)
    return {};
  return plain;
}

std::string hashPassword(const std::string& password) {
  std::string salt = randomBytes(16);
  std::string hash(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(salt), static_cast<int>(salt.size()),
                        kHashRounds, EVP_sha256(), static_cast<int>(hash.size()), bytes(hash)) != 1)
    throw std::runtime_error("cannot hash a password");
  return "pbkdf2-sha256$" + std::to_string(kHashRounds) + "$" + base64Encode(salt) + "$" + base64Encode(hash);
}

bool verifyPassword(const std::string& password, const std::string& stored) {
  // After a miss, npos + 1 wraps to 0 and the next search starts over; the check below still
  // rejects the text, because the miss itself stays npos.
  const auto a = stored.find('$'), b = stored.find('$', a + 1), c = stored.find('$', b + 1);
  if (a == std::string::npos || b == std::string::npos || c == std::string::npos) return false;
  // Text without a leading number gives 0, which is refused below.
  int rounds = std::atoi(stored.substr(a + 1, b - a - 1).c_str());
  auto salt = base64Decode(stored.substr(b + 1, c - b - 1));
  auto expected = base64Decode(stored.substr(c + 1));
  if (rounds <= 0 || !salt || !expected || expected->empty()) return false;
  std::string hash(expected->size(), '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), bytes(*salt),
                        static_cast<int>(salt->size()), rounds, EVP_sha256(), static_cast<int>(hash.size()),
                        bytes(hash)) != 1)
    return false;
  // Compares in constant time, so the duration does not tell how many leading bytes matched.
  return CRYPTO_memcmp(hash.data(), expected->data(), hash.size()) == 0;
}

// Takes the secret as raw bytes, not as base32 text. Times 30 to 59 share step 1 and so the same
// code.
std::string totpCode(const std::string& secret, int64_t unixSeconds) {
  uint64_t step = static_cast<uint64_t>(unixSeconds / 30);
  unsigned char counter[8];
  // The counter is hashed as eight bytes, highest first, whatever the machine's byte order.
  for (int i = 7; i >= 0; --i) {
    counter[i] = static_cast<unsigned char>(step & 0xFF);
    step >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), counter, sizeof counter, mac, &len);
  // At most 15, so the four bytes read from there end within SHA-1's 20. Masking the first with
  // 0x7F keeps the value below 2^31.
  const int offset = mac[len - 1] & 0x0F;
  const uint32_t value =
      ((mac[offset] & 0x7Fu) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
  std::string code = std::to_string(value % 1000000);
  // Leading zeros belong to the code: a remainder of 81804 becomes "081804".
  return std::string(6 - code.size(), '0') + code;
}

bool verifyTotp(const std::string& secret, const std::string& code, int64_t unixSeconds) {
  if (code.size() != 6 || secret.empty()) return false;
  // Tolerates a clock one step off either way: at second 60 the codes of steps 2, 1 and 3 are
  // tried, in that order.
  for (int64_t d : {0, -30, 30})
    if (totpCode(secret, unixSeconds + d) == code) return true;
  return false;
}

}  // namespace cvx::core
