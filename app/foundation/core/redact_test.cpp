/*
 * Pins down what the redaction hides and, just as much, what it leaves readable. Two tables drive
 * the name check and the text check with one case per rule; the tests after them cover values,
 * argument lists and exceptions, then inputs that are too deep, very wide, too large to parse, or
 * that grow while being redacted. The large inputs check mainly that the secret is gone and that
 * the output has the shape of the path expected to handle it, parsed or plain.
 */
#include "foundation/core/redact.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;

// The label stands apart from the name because GoogleTest allows only letters, digits and
// underscores in a parameterized test's name, which "--password" or "route-key" would break.
// Labels must also differ from each other within a suite.
struct NameCase {
  const char* label;
  const char* name;
  bool secret;
};

class SecretNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SecretNames, AreFoundByTheirWords) {
  EXPECT_EQ(isSecretName(GetParam().name), GetParam().secret) << GetParam().name;
}

// The names that are not secret guard against matching too much. "hotkey" has no separator or
// capital, so it is one word and not "key"; "footprint" and "spinner" merely contain "pin";
// "status_code" and "errorCode" split into a "code" that follows a word for an outcome. In
// "verificationCode" the word before is no such word, so it counts. "switch_uuid" is found only
// once its words are joined to "switchuuid".
INSTANTIATE_TEST_SUITE_P(
    Redact, SecretNames,
    ::testing::Values(NameCase{"password", "password", true}, NameCase{"passwd", "passwd", true},
                      NameCase{"pwd", "pwd", true}, NameCase{"token", "token", true},
                      NameCase{"access_token", "access_token", true}, NameCase{"camelToken", "connToken", true},
                      NameCase{"code", "code", true}, NameCase{"otp", "otp", true}, NameCase{"secret", "secret", true},
                      NameCase{"key", "key", true}, NameCase{"twoFa", "2fa", true}, NameCase{"tfa", "tfa", true},
                      NameCase{"tfaCode", "tfa_code", true}, NameCase{"verificationCode", "verificationCode", true},
                      NameCase{"routeKey", "route-key", true}, NameCase{"apiKey", "apiKey", true},
                      NameCase{"pin", "pin", true}, NameCase{"switchUuid", "switch_uuid", true},
                      NameCase{"passwordFlag", "--password", true}, NameCase{"authorization", "Authorization", true},
                      NameCase{"sharedPasswordFlag", "isSharedPassword", true},
                      NameCase{"statusCode", "status_code", false}, NameCase{"errorCode", "errorCode", false},
                      NameCase{"keyboard", "keyboard_enabled", false}, NameCase{"hotkey", "hotkey", false},
                      NameCase{"footprint", "footprint", false}, NameCase{"spinner", "spinner", false},
                      NameCase{"peerId", "peer_id", false}, NameCase{"display", "display", false},
                      NameCase{"connectFlag", "--connect", false}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return std::string(i.param.label); });

struct TextCase {
  const char* label;
  std::string text;
  std::string redacted;
};

class RedactedTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(RedactedTexts, ShowNoSecret) { EXPECT_EQ(redactText(GetParam().text), GetParam().redacted); }

// The web address shows each part's rule: the login before the "@" goes, host and path stay, the
// query loses only its secret pair, and the fragment goes whole. "jsonPiecesInText" does not begin
// with a brace, so it is handled as plain text: the escaped quote in the first value must not end
// it, and the second value, never closed, runs to the end of the text. In "jsonText" the number
// under "otp" becomes a string, while true under a secret name stays.
INSTANTIATE_TEST_SUITE_P(
    Redact, RedactedTexts,
    ::testing::Values(
        TextCase{"productLink", "zantorremote://connect/123?password=x", "zantorremote://<redacted>"},
        TextCase{"launchLinkInText", "open corvidex://1/r@h:21216?key=k now", "open corvidex://<redacted> now"},
        TextCase{"webAddressKeepsHostAndPath", "https://user:pw@api.invalid/api/login?access_token=abc&page=2#f",
                 "https://<redacted>@api.invalid/api/login?access_token=<redacted>&page=2#<redacted>"},
        TextCase{"routeKeyOfAPeerId", "123/r@relay:21216?key=routekey", "123/r@relay:21216?key=<redacted>"},
        TextCase{"headerLine", "Authorization: Bearer abc", "Authorization: <redacted>"},
        TextCase{
            "jsonText",
            R"({"id":"1","password":"pw","nested":{"token":"t"},"isSharedPassword":true,"list":[{"otp":123456}]})",
            R"({"id":"1","password":"<redacted>","nested":{"token":"<redacted>"},"isSharedPassword":true,"list":[{"otp":"<redacted>"}]})"},
        TextCase{"nullAndEmptySayOnlyWhether", R"({"password":null,"connToken":""})",
                 R"({"password":null,"connToken":""})"},
        TextCase{"jsonTextInsideAValue", R"({"args":"{\"password\":\"pw\"}"})",
                 R"({"args":"{\"password\":\"<redacted>\"}"})"},
        TextCase{"linkInsideAValue", R"(["zantorremote://x?password=1"])", R"(["zantorremote://<redacted>"])"},
        TextCase{"jsonPiecesInText", R"(reply {"password": "p\"w", "b": 1} cut {"token":"abc)",
                 R"(reply {"password": "<redacted>", "b": 1} cut {"token":"<redacted>")"},
        TextCase{"flagWithValue", "--password=hunter2 --relay", "--password=<redacted> --relay"},
        TextCase{"plainTextStays", "Saving frame: 1: 800.0/600.0, status_code=200, Error: none",
                 "Saving frame: 1: 800.0/600.0, status_code=200, Error: none"}),
    [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.label); });

TEST(Redact, ValuesArgumentsAndExceptions) {
  EXPECT_EQ(redactValue(Json{{"password", "pw"}, {"dx", 1}}), R"({"password":"<redacted>","dx":1})");
  // A JSON string is shown without the quotes that a dump would add.
  EXPECT_EQ(redactValue(Json("1,peer,session,RemoteDesktop")), "1,peer,session,RemoteDesktop") << "a text stays a text";
  // An item after a secret flag is replaced whole, whatever it looks like. The other items go
  // through redactText one by one, so the link, the peer id with its key and the JSON text each
  // follow their own rule.
  EXPECT_EQ(
      redactArgs({"--connect", "123/r@relay:21216?key=secret", "--password", "secret", "--switch_uuid", "u", "--relay",
                  "zantorremote://1?password=s", "multi_window", "1", R"({"id":"1","password":"pw"})"}),
      R"([--connect, 123/r@relay:21216?key=<redacted>, --password, <redacted>, --switch_uuid, <redacted>, )"
      R"(--relay, zantorremote://<redacted>, multi_window, 1, {"id":"1","password":"<redacted>"}])");
  try {
    // The string is never closed, so the parse throws with the secret already read.
    [[maybe_unused]] const Json never = Json::parse(R"({"password":"hunter2)");
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("hunter2"), std::string::npos) << "the library's text quotes its input";
    // The parse error is recognised by its type and its text is not used at all; only the byte
    // position is reported.
    EXPECT_EQ(exceptionText(e).find("hunter2"), std::string::npos);
    EXPECT_EQ(exceptionText(e).rfind("JSON parse error at byte", 0), 0u);
  }
  // Other exceptions keep their text, with pairs redacted as in any free text.
  EXPECT_EQ(exceptionText(std::runtime_error("refused with token=abc")), "refused with token=<redacted>");
}

TEST(Redact, AJsonTextTooDeepToWalkIsRedactedAsPlainText) {
  // About 100,000 levels: the walk of the parsed text overflowed the stack.
  const std::string deep = R"({"password":"hunter2","v":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // About 200,000 bytes is well below kRedactParseBytes, so the size check lets the text through
  // and only its depth can keep it from being walked.
  const std::string out = redactText(deep);
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  // Wrapped as a JSON string, the same text takes the path through redactValue, which hands it on
  // to redactText.
  EXPECT_EQ(redactValue(Json(deep)).find("hunter2"), std::string::npos);
}

TEST(Redact, AWideObjectIsRedactedInOrderAndALargerTextIsNotParsed) {
  // 40,000 keys took the ordered object's insert, which searches its keys, 80 s.
  std::string wide = "{";
  // Some 580,000 bytes in all, under the limit of 1,048,576, so this text is parsed and walked as
  // an object. The secret comes last, which shows that the walk reaches the end.
  for (int i = 0; i < 40000; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += R"("password":"hunter2"})";
  const std::string out = redactText(wide);
  EXPECT_EQ(out.find("hunter2"), std::string::npos);
  EXPECT_EQ(out.substr(0, 14), R"({"k0":0,"k1":1)");
  EXPECT_NE(out.find(R"("password":"<redacted>")"), std::string::npos);

  // Past the limit the text is redacted as plain text: its spacing, which a parse would lose, stays.
  std::string large = R"({ "password" : "hunter2", "pad" : ")" + std::string(kRedactParseBytes, 'x') + "\" }";
  // The padding alone fills the limit, so the rest of the text puts it over.
  const std::string plain = redactText(large);
  EXPECT_EQ(plain.find("hunter2"), std::string::npos);
  // The spaces around the colon also check that the name is found across a gap: the search steps
  // back over blanks before it looks for the closing quote.
  EXPECT_EQ(plain.substr(0, 29), R"({ "password" : "<redacted>", )");
}

TEST(Redact, PairsAfterTheTextHasGrownAreStillFound) {
  // Each short value becomes the longer mark, so the output outgrows the input; the name of a later
  // pair was read from the output's old storage.
  std::string text, expected;
  // One or two digits become ten characters each time: 270 bytes go in and 600 come out, far past
  // what was reserved from the input's size.
  for (int i = 0; i < 40; ++i) {
    text += "pin=" + std::to_string(i) + " ";
    expected += "pin=" + std::string(kRedacted) + " ";
  }
  EXPECT_EQ(redactText(text), expected);
  // What the fuzzer found: an event's text with secret-looking pairs, refused and then logged.
  const unsigned char bytes[] = {
      0x7b, 0x22, 0x68, 0x6f, 0x74, 0x70, 0x22, 0x3a, 0x22, 0x74, 0x6f, 0x61, 0x73, 0x74, 0x22, 0x2c,
      0x22, 0x76, 0x22, 0x3a, 0x5b, 0x5b, 0x5b, 0x5b, 0x5b, 0x5b, 0x5b, 0x5b, 0x5b, 0x5b, 0x6e, 0x75,
      0x6d, 0x01, 0x02, 0x00, 0x01, 0x06, 0x7f, 0x7f, 0x7f, 0x7f, 0x03, 0x00, 0x7f, 0x7f, 0x7f, 0x7f,
      0x7f, 0x2e, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x5b, 0x5b, 0x46, 0x46, 0x46,
      0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46,
      0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x01, 0x7b, 0x22, 0x6e, 0x61, 0x6d, 0x65, 0x22,
      0x3a, 0x22, 0x6a, 0x6f, 0x62, 0x5f, 0x70, 0x67, 0x72, 0x6f, 0x67, 0x72, 0x65, 0x73, 0x73, 0x22,
      0x2c, 0x22, 0x69, 0x64, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46,
      0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x46, 0x22, 0x3a, 0x31, 0x2c, 0x22, 0x66,
      0x69, 0x6c, 0x65, 0x5f, 0x6e, 0x75, 0x6d, 0x22, 0x3a, 0x32, 0x2c, 0x22, 0x73, 0x70, 0x22, 0x3a,
      0x22, 0x6a, 0x6f, 0x62, 0x5f, 0x70, 0x67, 0x72, 0x6f, 0x67, 0x72, 0x65, 0x73, 0x73, 0x22, 0x2c,
      0x22, 0x69, 0x64, 0x22, 0x3a, 0x31, 0x2c, 0x22, 0x66, 0x69, 0x65, 0x23, 0x64, 0x22, 0x3a, 0x31,
      0x2e, 0x35, 0x2c, 0x22, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e,
      0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x46, 0x46, 0x46, 0x5b,
      0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x7a, 0x3e, 0x46, 0x46, 0x46, 0x46, 0x3e, 0x3e, 0x3e,
      0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x3e, 0x66, 0x69, 0x6e, 0x69, 0x73, 0x68, 0x65, 0x6b, 0x65,
      0x79, 0x64, 0x5f, 0x22, 0x3a, 0x22, 0x6d, 0x73, 0x67, 0x62, 0x6f, 0x73, 0x69, 0x7a, 0x65, 0x22,
      0x3a, 0x34, 0x30, 0x30, 0x7d,
  };
  // The size is passed explicitly because the bytes include zeros, at which a string built from a
  // bare pointer would stop.
  const std::string found(reinterpret_cast<const char*>(bytes), sizeof bytes);
  EXPECT_EQ(redactText(found).find("\"toast\""), std::string::npos);
}

}  // namespace
}  // namespace zr
