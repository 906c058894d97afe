/*
 * Pins down how the records shared with the management API are read from JSON and written back:
 * which wrong types fail, which fall back to a default, and the exact text of each written form.
 * Most tests walk a table of inputs and expected results. The rest build one record and compare
 * its dump, where member order counts because Json keeps insertion order.
 */
#include "peers/peer.h"

#include <gtest/gtest.h>

namespace zr {
namespace {

// A row either expects fromJson to throw or hands the parsed peer to its check. Rows that fail
// carry a null check, which is not called.
TEST(PeerRecord, ReadsItsMembersByTheirOwnRules) {
  struct Case {
    const char* name;
    Json json;
    bool fails;
    std::function<void(const Peer&)> check;
  } cases[] = {
      {"relay as a boolean is false", Json{{"id", "1"}, {"forceAlwaysRelay", true}}, false,
       [](const Peer& p) { EXPECT_FALSE(p.forceAlwaysRelay); }},
      {"relay as the text true", Json{{"id", "1"}, {"forceAlwaysRelay", "true"}}, false,
       [](const Peer& p) {
         // The relay flag travels as text: "true" sets it and is written back as text, while the
         // boolean of the row above does not set it.
         EXPECT_TRUE(p.forceAlwaysRelay);
         EXPECT_EQ(p.toJson()["forceAlwaysRelay"], "true");
       }},
      {"a number as note reads empty", Json{{"id", "1"}, {"note", 5}}, false,
       [](const Peer& p) { EXPECT_EQ(p.note, ""); }},
      {"a number as alias fails", Json{{"id", "1"}, {"alias", 5}}, true, nullptr},
      {"an object as tags fails", Json{{"id", "1"}, {"tags", Json::object()}}, true, nullptr},
      {"a text as same_server fails", Json{{"id", "1"}, {"same_server", "yes"}}, true, nullptr},
      {"no tags, nulls and no same_server", Json{{"id", "1"}, {"hostname", nullptr}}, false,
       [](const Peer& p) {
         EXPECT_TRUE(p.tags.is_array() && p.tags.empty());
         EXPECT_EQ(p.hostname, "");
         EXPECT_FALSE(p.sameServer.has_value());
         // A missing same_server is written as null rather than left out, so unknown stays
         // distinct from false.
         EXPECT_TRUE(p.toJson()["same_server"].is_null());
       }},
      {"same_server is kept", Json{{"id", "1"}, {"same_server", false}, {"online", true}}, false,
       [](const Peer& p) {
         EXPECT_EQ(p.sameServer, std::optional<bool>(false));
         // An "online" member in the input is ignored; the mark is run-time state, and none of the
         // written forms carries it.
         EXPECT_FALSE(p.online);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      EXPECT_THROW(Peer::fromJson(c.json), std::invalid_argument);
    } else {
      c.check(Peer::fromJson(c.json));
    }
  }
}

TEST(PeerRecord, WritesItsThreeFormsInOrder) {
  // The text arguments all differ, so two of them swapped in this long positional list would show
  // in the dump.
  Peer p("12", "h", "pw", "ann", "box", "Linux", "Office PC", Json::array({"a"}), true, "3389", "rdp", "ops", "lab",
         "n", true);
  EXPECT_EQ(p.toJson().dump(),
            R"({"id":"12","hash":"h","password":"pw","username":"ann","hostname":"box","platform":"Linux",)"
            R"("alias":"Office PC","tags":["a"],"forceAlwaysRelay":"true","rdpPort":"3389","rdpUsername":"rdp",)"
            R"("loginName":"ops","device_group_name":"lab","note":"n","same_server":true})");
  EXPECT_EQ(p.toCustomJson(false).dump(),
            R"({"id":"12","username":"ann","hostname":"box","platform":"Linux","alias":"Office PC","tags":["a"]})");
  // back() is the value of the last member, so this also fixes that the hash is appended after the
  // others.
  EXPECT_EQ(p.toCustomJson(true).back(), "h");
  // The group cache spells the key login_name, whereas the full form above writes loginName.
  EXPECT_EQ(p.toGroupCacheJson().dump(),
            R"({"id":"12","username":"ann","hostname":"box","platform":"Linux","login_name":"ops",)"
            R"("device_group_name":"lab"})");
  // Peer has no equality operator, so the round trip is compared through its JSON.
  EXPECT_EQ(Peer::fromJson(p.toJson()).toJson(), p.toJson());
  EXPECT_EQ(p.getId(), "Office PC");
  // With the alias gone the shown name falls back to the id, which id() returns in either case.
  p.alias.clear();
  EXPECT_EQ(p.getId(), "12");
}

// Tags are held by value, so adding one to the copy leaves the source with its single tag. The
// online mark is copied as well, although it is not part of the JSON.
TEST(PeerRecord, ACopysTagsAreItsOwn) {
  Peer p = Peer::fromJson(Json{{"id", "1"}, {"tags", {"x"}}});
  p.online = true;
  Peer c = Peer::copy(p);
  c.tags.push_back("y");
  EXPECT_EQ(p.tags.size(), 1u);
  EXPECT_TRUE(c.online);
}

// Only 0 and -1 have a status of their own here. A 2 reads as normal and is written as 1, so an
// unknown number does not survive a round trip.
TEST(UserRecord, StatusAndNames) {
  struct Case {
    Json status;
    UserStatus read;
    int written;
  } cases[] = {{0, UserStatus::kDisabled, 0},
               {-1, UserStatus::kUnverified, -1},
               {1, UserStatus::kNormal, 1},
               {2, UserStatus::kNormal, 1},
               {nullptr, UserStatus::kNormal, 1}};
  for (const auto& c : cases) {
    Json j{{"name", "ops"}};
    // The null row stands for a record without the member, not for a JSON null.
    if (!c.status.is_null()) j["status"] = c.status;
    const UserPayload u = UserPayload::fromJson(j);
    EXPECT_EQ(u.status, c.read) << c.status;
    EXPECT_EQ(u.toJson()["status"], c.written) << c.status;
  }
  // A display name of blanks counts as missing when a name is chosen, yet it is still written back
  // unchanged. The admin flag needs a real boolean: the text "true" leaves it false, the opposite
  // of the peer's relay flag.
  UserPayload u = UserPayload::fromJson(Json{{"name", "ops"}, {"display_name", "   "}, {"is_admin", "true"}});
  EXPECT_EQ(u.displayNameOrName(), "ops");
  EXPECT_FALSE(u.isAdmin);
  EXPECT_EQ(u.toJson().dump(), R"({"name":"ops","display_name":"   ","avatar":"","status":1})");
  EXPECT_EQ(u.toGroupCacheJson().dump(), R"({"name":"ops","display_name":"   "})");
  EXPECT_TRUE(UserPayload::fromJson(Json{{"is_admin", true}}).isAdmin);
  // UserPayload keeps neither note nor verifier, but a wrong type in either still rejects the
  // whole record.
  EXPECT_THROW(UserPayload::fromJson(Json{{"note", 1}}), std::invalid_argument);
  EXPECT_THROW(UserPayload::fromJson(Json{{"verifier", false}}), std::invalid_argument);
  EXPECT_THROW(UserPayload::fromJson(Json{{"name", 1}}), std::invalid_argument);
}

// The system is recognised by a name within the text, in either case and not only at its start:
// "Ubuntu Linux 22.04" gives Linux. A text without a known name gives an empty platform, not an
// error.
TEST(DeviceRecord, BecomesAPeerWithThePlatformOfItsOs) {
  struct Case {
    Json os;
    std::string platform;
  } cases[] = {{"Windows / 10.0.19045", "Windows"},
               {"macOS / 14", "Mac OS"},
               {"Ubuntu Linux 22.04", "Linux"},
               {"FreeBSD", ""},
               {"android / 13", "Android"},
               {"linux / x", "Linux"},
               {nullptr, ""}};
  for (const auto& c : cases) {
    Json info{{"username", "ann"}, {"device_name", "box"}};
    if (!c.os.is_null()) info["os"] = c.os;
    const Peer p = PeerPayload::toPeer(PeerPayload::fromJson(
        Json{{"id", "7"}, {"info", info}, {"user_name", "ops"}, {"device_group_name", "lab"}, {"status", 1}}));
    EXPECT_EQ(p.platform, c.platform) << c.os;
    EXPECT_EQ(p.loginName, "ops");
    EXPECT_EQ(p.hostname, "box");
    EXPECT_EQ(p.device_group_name, "lab");
  }
  // A device without info still becomes a peer, with these fields empty.
  const Peer bare = PeerPayload::toPeer(PeerPayload::fromJson(Json{{"id", "8"}}));
  EXPECT_EQ(bare.username + bare.hostname + bare.platform, "");
  // Both calls stand inside the expectation, so it fixes that the conversion as a whole fails, not
  // which step throws.
  EXPECT_THROW(PeerPayload::toPeer(PeerPayload::fromJson(Json{{"id", "9"}, {"info", {{"device_name", 3}}}})),
               std::invalid_argument);
  // The status and user members are checked for their type although the payload has no field for
  // them.
  EXPECT_THROW(PeerPayload::fromJson(Json{{"id", "9"}, {"status", "1"}}), std::invalid_argument);
  EXPECT_THROW(PeerPayload::fromJson(Json{{"id", "9"}, {"user", 1}}), std::invalid_argument);
}

// Members that were not set, such as the password, are left out. The exception is autoLogin, which
// is written as true although nothing sets it here.
TEST(SignIn, RequestAndReply) {
  LoginRequest r;
  r.username = "ops";
  r.id = "123";
  r.uuid = "u";
  r.type = HttpType::kAuthReqTypeAccount;
  r.tfaCode = "123456";
  EXPECT_EQ(r.toJson(R"({"os":"linux"})").dump(),
            R"({"username":"ops","id":"123","uuid":"u","autoLogin":true,"type":"account","tfaCode":"123456",)"
            R"("deviceInfo":{"os":"linux"}})");
  // "[1]" is valid JSON but no object, so it is replaced just like text that does not parse.
  EXPECT_EQ(r.toJson("[1]")["deviceInfo"], Json::object());
  EXPECT_EQ(r.toJson("not json")["deviceInfo"], Json::object());

  const auto reply = LoginResponse::fromJson(Json{{"access_token", "t"}, {"type", "access_token"}, {"user", nullptr}});
  EXPECT_EQ(reply.access_token, std::optional<std::string>("t"));
  EXPECT_FALSE(reply.user);
  EXPECT_THROW(LoginResponse::fromJson(Json{{"tfa_type", 1}}), std::invalid_argument);
  EXPECT_STREQ(RequestException(401, "Wrong credentials").what(),
               "RequestException, statusCode: 401, error: Wrong credentials");
}

TEST(ShareRules, DescribeKnownValuesTranslated) {
  auto tr = [](const std::string& k) { return "<" + k + ">"; };
  EXPECT_EQ(ShareRule::desc(ShareRule::readWrite, tr), "<Read/Write>");
  EXPECT_EQ(ShareRule::desc(1, tr), "<Read-only>");
  EXPECT_EQ(ShareRule::desc(3, tr), "<Full Control>");
  EXPECT_EQ(ShareRule::desc(7, tr), "7");
}

TEST(TagColours, NamedHashedAndUnused) {
  constexpr uint32_t red = 0xFFF44336, orange = 0xFFFF9800, green = 0xFF4CAF50;
  EXPECT_EQ(str2color2("RED"), red);
  EXPECT_EQ(str2color2("Yellow"), 0xFFFFEB3Bu);
  EXPECT_EQ(str2color2("Pink"), 0xFFF48FB1u);
  // A tag that names no colour is hashed by summing its code units: 97 + 98 = 195, and 195 mod 12
  // = 3, orange. If that colour is taken, the first unused one from the start of the palette is
  // chosen: red, then green once red is taken too.
  EXPECT_EQ(str2color2("ab"), orange);
  EXPECT_EQ(str2color2("ab", {orange}), red);
  EXPECT_EQ(str2color2("ab", {orange, red}), green);
  std::vector<uint32_t> all;
  for (const char* n :
       {"red", "green", "blue", "orange", "purple", "grey", "cyan", "lime", "teal", "pink", "indigo", "brown"})
    all.push_back(str2color2(n));
  // With the colours of all twelve names taken, the hashed colour is used again.
  EXPECT_EQ(str2color2("ab", all), orange);
  // One UTF-16 code unit for "é" (233): 97 + 233 = 330, 330 mod 12 = 6, cyan.
  EXPECT_EQ(str2color2("a\xc3\xa9"), 0xFF00BCD4u);
}

}  // namespace
}  // namespace zr
