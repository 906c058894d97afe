/*
 * Computes a time-based one-time code with HMAC-SHA-1: the base32 secret becomes the key, the
 * number of the 30-second step the message, and four bytes of the digest the six digits.
 */
#include "testing/authenticator.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QString>

namespace zr::testing {

std::string authenticatorCode(const std::string& base32Secret, int64_t unixSeconds) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  QByteArray secret;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : base32Secret) {
    // Each character must be one of the alphabet's, so upper case without spaces or padding.
    buffer = (buffer << 5) | static_cast<uint32_t>(alphabet.find(c));
    bits += 5;
    if (bits >= 8) {
      // Two characters hold 10 bits: one byte goes out and 2 bits wait for the next character.
      secret.append(static_cast<char>((buffer >> (bits - 8)) & 0xFF));
      bits -= 8;
    }
  }
  QByteArray counter(8, '\0');
  quint64 step = static_cast<quint64>(unixSeconds / 30);
  // The counter is big-endian: second 59 is step 1, so only the last byte is 1.
  for (int i = 7; i >= 0; --i, step >>= 8) counter[i] = static_cast<char>(step & 0xFF);
  const QByteArray mac = QMessageAuthenticationCode::hash(counter, secret, QCryptographicHash::Sha1);
  // The offset is at most 15, so the four bytes read end at index 18 of the 20-byte digest.
  const int offset = mac[mac.size() - 1] & 0x0F;
  const uint32_t value = ((static_cast<uint8_t>(mac[offset]) & 0x7Fu) << 24) |
                         (static_cast<uint8_t>(mac[offset + 1]) << 16) | (static_cast<uint8_t>(mac[offset + 2]) << 8) |
                         static_cast<uint8_t>(mac[offset + 3]);
  // Leading zeros are kept: 42 becomes "000042".
  return QString::number(value % 1000000).rightJustified(6, '0').toStdString();
}

}  // namespace zr::testing
