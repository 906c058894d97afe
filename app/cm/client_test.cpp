/*
 * Checks the way from a core record in JSON to a Client and back. The tests start from the same
 * complete record, then erase, null or replace single keys and look at whether parsing throws or
 * what the fields hold afterwards. Together they fix which keys may be absent, which kinds of
 * value are refused, that a refused record leaves the object as it was, and which flag decides the
 * connection's type.
 */
#include "cm/client.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// Builds a fresh object on each call, so a test can change its copy and still compare with the
// full record.
OJson record() {
  return OJson::parse(R"({"id":7,"authorized":true,"is_file_transfer":false,"is_view_camera":false,
    "is_terminal":false,"port_forward":"","name":"Ann","avatar":"","peer_id":"123456789","keyboard":true,
    "clipboard":true,"audio":false,"file":true,"restart":false,"recording":false,"block_input":false,
    "privacy_mode":false,"disconnected":false,"from_switch":false,"in_voice_call":false,
    "incoming_voice_call":false})");
}

TEST(ClientRecord, RoundTripsAllKeysInOrder) {
  auto c = parseClient(record());
  // Comparing texts also checks the order of the keys, since an ordered_json dumps them as they
  // were inserted.
  EXPECT_EQ(c->toJson().dump(), record().dump());
  EXPECT_EQ(c->toJson().size(), 21u);
}

struct KeyCase {
  const char* key;
  bool rejected;
};

class MissingKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(MissingKey, RejectsOrDefaults) {
  OJson r = record();
  r.erase(GetParam().key);
  if (GetParam().rejected)
    EXPECT_THROW(parseClient(r), BadClientRecord);
  else
    EXPECT_NO_THROW(parseClient(r));
  // A null counts as missing.
  r = record();
  r[GetParam().key] = nullptr;
  if (GetParam().rejected)
    EXPECT_THROW(parseClient(r), BadClientRecord);
  else
    EXPECT_NO_THROW(parseClient(r));
}

INSTANTIATE_TEST_SUITE_P(Keys, MissingKey,
                         ::testing::Values(KeyCase{"id", true}, KeyCase{"authorized", true},
                                           KeyCase{"is_file_transfer", true}, KeyCase{"is_view_camera", true},
                                           KeyCase{"is_terminal", false}, KeyCase{"port_forward", true},
                                           KeyCase{"name", true}, KeyCase{"avatar", false}, KeyCase{"peer_id", true},
                                           KeyCase{"keyboard", true}, KeyCase{"block_input", true},
                                           KeyCase{"privacy_mode", false}, KeyCase{"disconnected", true},
                                           KeyCase{"from_switch", true}, KeyCase{"incoming_voice_call", true}));

TEST(ClientRecord, WrongKindsRejectTheWholeRecord) {
  // 7.0 is refused for the id although it is a whole number, because the JSON library stores it as
  // a floating-point value.
  for (auto [key, value] : std::vector<std::pair<const char*, OJson>>{
           {"keyboard", "true"}, {"id", "7"}, {"id", 7.0}, {"name", 3}, {"privacy_mode", "false"}}) {
    OJson r = record();
    r[key] = value;
    EXPECT_THROW(parseClient(r), BadClientRecord) << key;
  }
  EXPECT_THROW(parseClient(std::string("not json")), BadClientRecord);
  EXPECT_THROW(parseClient(OJson::array()), BadClientRecord);
}

TEST(ClientRecord, RejectedRecordChangesNothingAndPrivacyModeIsKept) {
  Client c;
  c.fromJson(record());
  c.privacyMode = true;
  OJson r = record();
  r.erase("privacy_mode");
  r["name"] = "Bob";
  c.fromJson(r);
  EXPECT_TRUE(c.privacyMode);
  EXPECT_EQ(c.name, "Bob");
  // The new name is valid, yet it must not be stored: the wrong kind of keyboard fails the record
  // as a whole.
  r["keyboard"] = 1;
  r["name"] = "Eve";
  EXPECT_THROW(c.fromJson(r), BadClientRecord);
  EXPECT_EQ(c.name, "Bob");
}

TEST(ClientRecord, TypeFollowsTheOrderOfTheFlags) {
  struct Case {
    bool file, camera, terminal;
    const char* forward;
    ClientType type;
  };
  // Rows with two marks set show the precedence: file beats terminal, camera and terminal beat a
  // port forward, and with none set the connection is remote.
  for (const Case& k :
       {Case{true, false, true, "", ClientType::file}, Case{false, true, false, "x:1", ClientType::camera},
        Case{false, false, true, "x:1", ClientType::terminal},
        Case{false, false, false, "x:1", ClientType::portForward}, Case{false, false, false, "", ClientType::remote}}) {
    OJson r = record();
    r["is_file_transfer"] = k.file;
    r["is_view_camera"] = k.camera;
    r["is_terminal"] = k.terminal;
    r["port_forward"] = k.forward;
    EXPECT_EQ(parseClient(r)->type_(), k.type);
  }
}

}  // namespace
}  // namespace zr
