/*
 * Tests the server record from its text form up to the stored options. The first group encodes and
 * decodes records without a window, and the next runs storeAllOrNone against a map whose writes
 * fail on cue. The ServerSettings fixture then drives setServerConfig, importConfig and
 * exportConfig against a core fixture, with hooks that record toasts and sign-outs. Since those
 * flows are coroutines, its helpers pump until a result arrives before anything is compared.
 */
#include "foundation/server/server_config.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "testing/core_fixture.h"
#include "testing/pump.h"
#include "testing/scope_fixture.h"

#include <gtest/gtest.h>

#include <map>

namespace zr {
namespace {

using testing::pumpUntil;

TEST(ServerConfigText, AKnownConfigurationHasItsExactText) {
  const ServerConfig c("rs.example.com:21116", "relay.example.com", "https://api.example.com",
                       "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=");
  EXPECT_EQ(c.encode(),
            "9JSP3JUbxd1cDFlcxdkS0Qjb3B3dJFzQwNTWw4mTQF0KwhVaIxmb1s2S1ZVZPJiOikXZrJCLi02bj5SZsBXbhhXZukGch9yL6MHc0R"
            "HaiojIpBXYiwiIt92YuUGbw1WY4VmL5FGblJnI6ISehxWZyJCLiYTMxEjM602bj5SZsBXbhhXZuMnciojI0N3boJye");
  // URL-safe alphabet, and the padding first.
  EXPECT_EQ(ServerConfig("h?\?>>").encode(), "9JiI6ISeltmIsIiI6ISawFmIsIiI6ISehxWZyJCLi4jP_8DaiojI0N3boJye");
  // The JSON for "abc" has 43 bytes, one more than a multiple of three, so base64 adds two "=",
  // which lead the text once it is reversed.
  EXPECT_EQ(ServerConfig("abc").encode(), "==QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIjJWYiojI0N3boJye");
  // Quotes, a backslash and a control character must be escaped by the JSON writer, while the "ô"
  // goes in as plain UTF-8.
  EXPECT_EQ(ServerConfig("hôte \"q\"", "r\\", "", "\x01").encode(),
            "9JSMwADM1xlI6ISeltmIsIiI6ISawFmIsICXcJnI6ISehxWZyJCLiICXxJCXgUGd0OMaiojI0N3boJye");
}

TEST(ServerConfigText, RoundTripsTrimmed) {
  ServerConfig spaced;
  // Set member by member because the constructor would trim the values before encode() saw them.
  spaced.idServer = "  id.example.com:21116 ";
  spaced.relayServer = "\trelay ";
  spaced.apiServer = " https://api/ ";
  spaced.key = " k=+/ ";
  const ServerConfig cases[] = {ServerConfig(), ServerConfig("a"), ServerConfig("ab", "cd", "http://e", "f"),
                                ServerConfig("日本.example", "\"quoted\"", "", "\\"), spaced};
  for (const auto& c : cases) {
    const auto back = ServerConfig::decode(c.encode());
    EXPECT_EQ(back, ServerConfig(c.idServer, c.relayServer, c.apiServer, c.key)) << c.encode();
  }
}

TEST(ServerConfigText, DecodingAcceptsTheOlderAndLooserForms) {
  struct Case {
    std::string text;
    ServerConfig expected;
  } cases[] = {
      {R"({"host":"only.example"})", ServerConfig("only.example")},
      {R"({"host":" kept ","relay":null,"other":1})",
       [] {
         // Not built by the constructor, which would trim the text: decode() keeps the blanks it
         // finds. The same case shows that a null member reads as empty and an unknown one is
         // ignored.
         ServerConfig c;
         c.idServer = " kept ";
         return c;
       }()},
      {"0nIiojI5V2aiwiIiojIpBXYiwiIiojI5FGblJnIsISYiojI0N3boJye", ServerConfig("a")},            // padding dropped
      {"D3%0nIiojI5V2aiwiIiojIpBXYiwiIiojI5FGblJnIsISYiojI0N3boJye", ServerConfig("a")},         // an escape, reversed
      {"9JiI6ISeltmIsIiI6ISawFmIsIiI6ISehxWZyJCLi4jP/8DaiojI0N3boJye", ServerConfig("h?\?>>")},  // standard alphabet
      {"QfiIiOikXZrJCLiIiOikGchJCLiIiOikXYsVmciwiIjJWYiojI0N3boJye", ServerConfig("abc")},
      {"=03e", ServerConfig()},
  };
  for (const auto& c : cases) EXPECT_EQ(ServerConfig::decode(c.text), c.expected) << c.text;
  // These fail at different stages. The empty text is valid base64 but yields no JSON object, "not
  // base64!" has characters outside the alphabet, and the third lost its last character, which
  // comes first after reversing. A number as host is refused by the member check, an array for not
  // being an object, and "%zz" for ending up as an incomplete escape.
  for (const char* bad : {"", "not base64!", "0nIiojI5V2aiwiIiojIpBXYiwiIiojI5FGblJnIsISYiojI0N3boJy", "e0n=IiojI",
                          R"({"host":1})", R"(["host"])", "%zz0nIiojI", "=0lMsEzW" /* [1,2] */})
    EXPECT_THROW(ServerConfig::decode(bad), std::invalid_argument) << bad;
  // Malformed UTF-8 becomes the replacement character.
  const std::string raw = "{\"host\":\"a\xff\"}";
  // Encoded and reversed by hand, since encode() would already have replaced the bad byte.
  std::string b64 = QByteArray::fromStdString(raw).toBase64().toStdString();
  EXPECT_EQ(ServerConfig::decode(std::string(b64.rbegin(), b64.rend())).idServer, "a\xef\xbf\xbd");
}

TEST(ServerConfigOptions, AreTakenAsStored) {
  // The blanks and the slash of " id/ " stay, and the number under "other" does no harm because
  // only the four known keys are looked up.
  auto c = ServerConfig::fromOptions(
      nlohmann::ordered_json{{"custom-rendezvous-server", " id/ "}, {"api-server", "https://a"}, {"other", 3}});
  EXPECT_EQ(c.idServer, " id/ ");
  EXPECT_EQ(c.relayServer, "");
  EXPECT_EQ(c.apiServer, "https://a");
  EXPECT_THROW(ServerConfig::fromOptions(nlohmann::ordered_json{{"key", 1}}), std::invalid_argument);
  c = ServerConfig();
  c.idServer = " id// ";
  c.relayServer = "relay/";
  c.apiServer = "https://api/";
  c.key = " key/ ";
  c.normalizeForStore();
  // One slash goes from each server, so " id// " becomes "id/". The key is only trimmed and keeps
  // its slash.
  EXPECT_EQ(c, ServerConfig("id/", "relay", "https://api", "key/"));
}

// A free coroutine with its own parameters: the store's lambdas just call it, so nothing it needs
// lives in a lambda's captures.
QCoro::Task<std::string> mapGet(std::map<std::string, std::string>* m, std::string key) {
  std::string value = (*m)[key];
  co_return value;
}
// Counts writes from 1, restores included, and throws before touching the map when the count
// matches. A 0 therefore means that no write fails for that reason.
QCoro::Task<> mapSet(std::map<std::string, std::string>* m, int* writes, int failAt, int failRestoreAt, std::string key,
                     std::string value) {
  ++*writes;
  if (*writes == failAt || *writes == failRestoreAt) throw std::runtime_error("write " + std::to_string(*writes));
  (*m)[key] = value;
  // Makes this function a coroutine, so that the exception above reaches the caller at its
  // co_await.
  co_return;
}

TEST(StoringOptions, AFailedWriteUndoesTheOnesBefore) {
  struct Case {
    int failAt, failRestoreAt;
    std::string error;
  } cases[] = {{3, 0, "write 3"}, {1, 0, "write 1"}, {2, 4, "write 2"}};
  // In the last case write 1 stores "A", write 2 fails on b, write 3 restores a, and write 4, the
  // restore of b, fails too. The reported error must still be "write 2", and b holds its old value
  // because the failed write never reached the map.
  for (const auto& c : cases) {
    std::map<std::string, std::string> stored{{"a", "old a"}, {"b", "old b"}, {"c", "old c"}, {"d", "old d"}};
    int writes = 0;
    OptionStore store{[&](std::string k) { return mapGet(&stored, std::move(k)); },
                      [&](std::string k, std::string v) {
                        return mapSet(&stored, &writes, c.failAt, c.failRestoreAt, std::move(k), std::move(v));
                      }};
    std::optional<std::string> error;
    bool done = false;
    std::vector<std::pair<std::string, std::string>> values{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}};
    WindowScope flows;
    // The lambda captures nothing and gets its state as arguments, which are kept in the coroutine
    // frame rather than in the temporary lambda.
    flows.spawn([](OptionStore s, std::vector<std::pair<std::string, std::string>> v, std::optional<std::string>* err,
                   bool* finished) -> QCoro::Task<> {
      try {
        co_await storeAllOrNone(std::move(s), std::move(v));
      } catch (const std::exception& e) {
        *err = e.what();
      }
      *finished = true;
    }(store, values, &error, &done));
    // No pumping is needed: the map store never waits for anything, so the flow has finished when
    // spawn returns.
    ASSERT_TRUE(done);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(stored,
              (std::map<std::string, std::string>{{"a", "old a"}, {"b", "old b"}, {"c", "old c"}, {"d", "old d"}}))
        << c.error;
  }
}

class ServerSettings : public ::testing::Test, protected testing::CoreScope {
protected:
  // Shared with the scope's locator, so a test can still replace a hook after the constructor has
  // registered the set.
  std::shared_ptr<ServerConfigHooks> hooks = std::make_shared<ServerConfigHooks>();
  std::vector<std::string> toasts;
  std::vector<std::optional<std::string>> logOuts;
  // Read by the isLogin hook at each call, so a test can change it between two stores.
  bool signedIn = false;

  ServerSettings() {
    hooks->showToast = [this](const std::string& t) { toasts.push_back(t); };
    hooks->isLogin = [this] { return signedIn; };
    hooks->logOut = [this](std::optional<std::string> api) -> QCoro::Task<> {
      logOuts.push_back(api);
      co_return;
    };
    scope->locator().put(hooks);
    // Starts from four empty options, so that a test does not depend on what the core held before.
    for (const char* k : {"custom-rendezvous-server", "relay-server", "api-server", "key"}) set(k, "");
  }
  // Waits until the core has taken the value. It returns void because ASSERT_TRUE needs that, and
  // a failure there leaves just this helper, not the test that called it.
  void set(const std::string& k, const std::string& v) {
    bool done = false;
    auto written = bind().mainSetOption(k, v);
    written.onComplete([&] { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
  }
  // Reads in the order of kServerOptionKeys, so index 0 is the ID server, 1 the relay server, 2
  // the API server and 3 the key.
  std::vector<std::string> stored() {
    std::vector<std::string> out;
    for (const char* k : {"custom-rendezvous-server", "relay-server", "api-server", "key"})
      out.push_back(bind().mainGetOptionSync(k));
    return out;
  }
  // Runs setServerConfig to its end and gives its answer, or nullopt when none came while pumping.
  // The result is shared with the flow, which can then still write to it if it finishes after this
  // function has returned.
  std::optional<bool> apply(ServerConfig c, std::shared_ptr<ServerConfigErrors> errors,
                            std::optional<ServerConfigFields> fields = {}) {
    auto result = std::make_shared<std::optional<bool>>();
    scope->spawn([](WindowScope& s, std::optional<ServerConfigFields> f, std::shared_ptr<ServerConfigErrors> e,
                    ServerConfig cfg, std::shared_ptr<std::optional<bool>> r) -> QCoro::Task<> {
      *r = co_await setServerConfig(s, std::move(f), std::move(e), std::move(cfg));
    }(*scope, std::move(fields), std::move(errors), std::move(c), result));
    pumpUntil([&] { return result->has_value(); });
    return *result;
  }
};

TEST_F(ServerSettings, AUsableConfigurationIsStoredAsAWhole) {
  auto errors = std::make_shared<ServerConfigErrors>();
  std::vector<std::string> fieldTexts(4);
  ServerConfigFields fields;
  // The index is captured by value, as the loop variable is gone when the setters run.
  for (size_t i = 0; i < 4; ++i) fields[i] = [&fieldTexts, i](const std::string& t) { fieldTexts[i] = t; };
  ServerConfig c;
  c.idServer = " id.example.com:21116/ ";
  c.relayServer = "relay.example.com//";
  c.apiServer = "https://api.example.com/";
  c.key = " k/ ";
  EXPECT_EQ(apply(c, errors, fields), true);
  // Stored options and field texts must agree, both normalized: "relay.example.com//" loses one
  // slash and the key "k/" keeps its own.
  const std::vector<std::string> expected{"id.example.com:21116", "relay.example.com/", "https://api.example.com",
                                          "k/"};
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(fieldTexts, expected);
  // One call for the ID server and one for the relay server; the API server is checked by its
  // prefix without asking the core.
  EXPECT_EQ(core.calls("main_test_if_valid_server"), 2);
  EXPECT_EQ(core.lastArgs("main_test_if_valid_server"), nlohmann::json::array({"relay.example.com/", true}));

  // Four empty values pass every check.
  EXPECT_EQ(apply(ServerConfig(), errors), true);
  EXPECT_EQ(stored(), std::vector<std::string>(4));
  // Still 2 from the first store, because empty servers are not sent to the core.
  EXPECT_EQ(core.calls("main_test_if_valid_server"), 2);
}

TEST_F(ServerSettings, AFailingCheckStoresNothingAndShowsItsReason) {
  set("relay-server", "kept");
  auto errors = std::make_shared<ServerConfigErrors>();
  // A marker: the refused ID server ends the run before the relay server is tested, so this text
  // must survive.
  errors->relayServer.set("earlier");
  EXPECT_EQ(apply(ServerConfig("bad host!", "r"), errors), false);
  EXPECT_EQ(errors->idServer(), "Invalid server address");
  EXPECT_EQ(errors->relayServer(), "earlier");
  EXPECT_EQ(stored()[1], "kept");

  // Both servers pass now, which clears their error texts, and the missing scheme of the API
  // server stops the run before anything is written.
  EXPECT_EQ(apply(ServerConfig("id.example.com", "relay.example.com", "api.example.com"), errors), false);
  EXPECT_EQ(errors->idServer(), "");
  EXPECT_EQ(errors->relayServer(), "");
  EXPECT_EQ(errors->apiServer(), "API Server: must start with http:// or https://");
  EXPECT_EQ(stored()[1], "kept");

  // Every translation now answers "T", which shows that the field name and the reason are
  // translated separately and joined with ": ".
  core.script("translate", {{"sync", "T"}});
  EXPECT_EQ(apply(ServerConfig("", "", "ftp://x"), errors), false);
  EXPECT_EQ(errors->apiServer(), "T: T");
}

TEST_F(ServerSettings, ChangingTheApiServerSignsOutAgainstTheOldOne) {
  signedIn = true;
  set("api-server", "https://old.example.com");
  auto errors = std::make_shared<ServerConfigErrors>();
  // Storing the same API server again leaves the core's answer unchanged, so nobody is signed out.
  EXPECT_EQ(apply(ServerConfig("", "", "https://old.example.com"), errors), true);
  EXPECT_TRUE(logOuts.empty());
  EXPECT_EQ(apply(ServerConfig("", "", "https://new.example.com"), errors), true);
  // The hook gets the server that was in use before the store, not the new one.
  EXPECT_EQ(logOuts, (std::vector<std::optional<std::string>>{"https://old.example.com"}));
  signedIn = false;
  EXPECT_EQ(apply(ServerConfig("", "", "https://third.example.com"), errors), true);
  EXPECT_EQ(logOuts.size(), 1u);
}

TEST_F(ServerSettings, ImportTellsItsOutcome) {
  EXPECT_EQ(importConfig(*scope, {}, nullptr, std::nullopt), std::nullopt);
  EXPECT_EQ(importConfig(*scope, {}, nullptr, "   "), std::nullopt);
  // "garbage" consists of base64 letters only, so it fails for not holding a JSON object rather
  // than for its characters.
  EXPECT_EQ(importConfig(*scope, {}, nullptr, "garbage"), std::nullopt);
  // An empty ID server is refused even when the rest is set.
  auto refused = importConfig(*scope, {}, nullptr, ServerConfig("", "relay.example.com").encode());
  ASSERT_TRUE(refused);
  // The decoded record comes back even though it was refused, so a returned record alone does not
  // mean that it is stored.
  EXPECT_EQ(refused->relayServer, "relay.example.com");
  EXPECT_EQ(toasts, (std::vector<std::string>{"Clipboard is empty", "Clipboard is empty",
                                              "Invalid server configuration", "Invalid server configuration"}));
  EXPECT_EQ(stored(), std::vector<std::string>(4));

  toasts.clear();
  auto imported =
      importConfig(*scope, {}, nullptr, "  " + ServerConfig("id.example.com/", "", "", "key").encode() + "\n");
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->idServer, "id.example.com");
  // The spawned flow is still waiting for the core here, so its toast can come only after pumping.
  EXPECT_TRUE(toasts.empty()) << "answered before the store";
  ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); }));
  EXPECT_EQ(toasts, std::vector<std::string>{"Import server configuration successfully"});
  EXPECT_EQ(stored(), (std::vector<std::string>{"id.example.com", "", "", "key"}));

  toasts.clear();
  auto errors = std::make_shared<ServerConfigErrors>();
  // The ID server is present, so the import starts and a record is returned; the refusal follows
  // later through the toast and the error text.
  EXPECT_TRUE(importConfig(*scope, {}, errors, ServerConfig("bad host!").encode()));
  ASSERT_TRUE(pumpUntil([&] { return !toasts.empty(); }));
  EXPECT_EQ(toasts, std::vector<std::string>{"Invalid server configuration"});
  EXPECT_EQ(errors->idServer(), "Invalid server address");
  // The ID server of the import before is still stored.
  EXPECT_EQ(stored()[0], "id.example.com");
}

TEST_F(ServerSettings, ExportCopiesTheTrimmedFields) {
  std::string clipboard;
  // Takes the place of the system clipboard, which the test therefore leaves alone.
  hooks->setClipboardText = [&](const std::string& t) { clipboard = t; };
  ServerConfig fields;
  fields.idServer = " abc ";
  EXPECT_EQ(exportConfig(*scope, fields), ServerConfig("abc").encode());
  EXPECT_EQ(clipboard, ServerConfig("abc").encode());
  EXPECT_EQ(toasts, std::vector<std::string>{"Export server configuration successfully"});
}

}  // namespace
}  // namespace zr
