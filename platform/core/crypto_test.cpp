/*
 * Exercises sealing, password hashing, base32 and one-time codes through their results alone, in
 * independent cases that share no state. Each pairs inputs that must succeed with near misses that
 * must be refused.
 */
#include "crypto.h"

#include <gtest/gtest.h>

namespace cvx::core {
namespace {

TEST(Crypto, SealedSecretsRoundTripAndNeverShowInClear) {
  const std::string secret = "correct horse battery staple";
  const std::string sealed = seal(secret);
  EXPECT_TRUE(isSealed(sealed));
  EXPECT_EQ(sealed.find(secret), std::string::npos);
  EXPECT_NE(seal(secret), sealed) << "each seal uses a fresh nonce";
  EXPECT_EQ(unseal(sealed), secret);
  EXPECT_EQ(seal(""), "");
  EXPECT_EQ(unseal(""), "");

  std::string tampered = sealed;
  // The swapped character always differs from the old one: 'A' becomes 'B', anything else becomes
  // 'A'.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(unseal(tampered), "");
  EXPECT_EQ(unseal("plain text"), "");
}

TEST(Crypto, PasswordHashesVerifyOnlyTheirPassword) {
  const std::string hash = hashPassword("s3cret");
  EXPECT_EQ(hash.find("s3cret"), std::string::npos);
  EXPECT_TRUE(verifyPassword("s3cret", hash));
  EXPECT_FALSE(verifyPassword("s3cret ", hash));
  EXPECT_FALSE(verifyPassword("s3cret", "garbage"));
}

TEST(Crypto, Base32FollowsTheStandardAlphabet) {
  // Six bytes are 48 bits, so ten 5-bit characters carry them, and no '=' padding follows.
  EXPECT_EQ(base32Encode("foobar"), "MZXW6YTBOI");
  EXPECT_EQ(base32Decode("MZXW6YTBOI"), "foobar");
  EXPECT_EQ(base32Decode("mzxw6ytboi"), "foobar");
  EXPECT_FALSE(base32Decode("MZ1"));
}

TEST(Crypto, TimeBasedCodesMatchTheReferenceValues) {
  const std::string secret = "12345678901234567890";
  struct Case {
    int64_t time;
    const char* code;
  } cases[] = {{59, "287082"}, {1111111109, "081804"}, {1234567890, "005924"}, {2000000000, "279037"}};
  for (const auto& c : cases) EXPECT_EQ(totpCode(secret, c.time), c.code) << c.time;
  // 1111111109 lies in step 37037036; 30 seconds later is one step on, 90 seconds later three.
  EXPECT_TRUE(verifyTotp(secret, "081804", 1111111109 + 30));
  EXPECT_FALSE(verifyTotp(secret, "081804", 1111111109 + 90));
  // The leading zero counts: codes are matched as six-character text, not as numbers.
  EXPECT_FALSE(verifyTotp(secret, "81804", 1111111109));
}

}  // namespace
}  // namespace cvx::core
