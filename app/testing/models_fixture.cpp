/*
 * Sets up a main window's scope with its account and peer models against a loopback API server and
 * the core, and gives tests short ways to sign in, store options and reach the models. The order
 * in SetUp() matters: options are blanked, the API address is set, and the UI hooks and
 * beforeModels() come before the models are made, so that these start from known values. The hooks
 * write into the shared RecordedUi, where a test reads which boxes and toasts came up.
 */
#include "testing/models_fixture.h"

namespace zr::testing {

ModelsTest::ModelsTest() : CoreScope(0, Loader::none) {}

ModelsTest::~ModelsTest() = default;

void ModelsTest::SetUp() {
  coreControl(core, "forget_peers");
  scope->desktopType = DesktopType::main;
  initLoader("main");
  ASSERT_NE(api.start(), 0);
  api.addUser({"ops", "pw", "Night Shift", "ops@example.com", true});
  api.addUser({"ann", "pw2", "Ann", "", false});
  // The core's stores outlive a test.
  for (const char* key : {"access_token", "user_info", "enable-frond-http-on-core", "lang", "disable-discovery-panel"})
    setLocal(key, "");
  for (const char* key : {"peer-tab-visible", "peer-tab-order", "peer-tab-index"})
    await(bind().setLocalFrondOption(key, ""));
  setApiServer(api.baseUrl().toStdString());
  // The module's own client: the core's transport is polled on the window's clock.
  setLocal("enable-frond-http-on-core", "N");
  installUi();
  beforeModels();
  accounts = makePeerModels(*scope);
  // The main window asked the core for its recent and favourite peers: let those answers land first.
  int loaded = 0;
  for (const char* name : {PeersModelName::recent, PeersModelName::favorite})
    QObject::connect(&list(name), &Peers::changed, scope.get(), [&loaded] { ++loaded; });
  ASSERT_TRUE(pumpUntil([&] { return loaded >= 2; }));
  // The handlers write to the local counter, so they must be gone before SetUp() returns. The null
  // signal and method match every connection from the list to the scope.
  QObject::disconnect(&list(PeersModelName::recent), nullptr, scope.get(), nullptr);
  QObject::disconnect(&list(PeersModelName::favorite), nullptr, scope.get(), nullptr);
}

void ModelsTest::TearDown() {
  // The scope closes before it is destroyed, and the deletions still queued after that run here,
  // not in the next test.
  scope->close();
  scope.reset();
  flushDeletes();
}

UserModel& ModelsTest::user() { return scope->get<UserModel>(); }
GroupModel& ModelsTest::groups() { return scope->get<GroupModel>(); }
AbModel& ModelsTest::books() { return scope->get<AbModel>(); }
PeerTabModel& ModelsTest::tabs() { return scope->get<PeerTabModel>(); }
Peers& ModelsTest::list(const char* name) { return peersModel(*scope, name); }

void ModelsTest::setLocal(const std::string& key, const std::string& value) {
  await(bind().mainSetLocalOption(key, value));
}
void ModelsTest::setApiServer(const std::string& base) { await(bind().mainSetOption("api-server", base)); }
std::string ModelsTest::local(const std::string& key) { return bind().mainGetLocalOption(key); }

std::string ModelsTest::signIn(const std::string& name, const std::string& storedJson) {
  const std::string token = api.issueToken(name);
  setLocal("access_token", token);
  // An empty storedJson leaves the stored account as it is, which after SetUp() is blank unless
  // the test has set it.
  if (!storedJson.empty()) setLocal("user_info", storedJson);
  return token;
}

void ModelsTest::installUi() {
  auto hooks = std::make_shared<AccountUi>();
  // The hooks live in the scope's locator and hold the record weakly, so they do not prolong its
  // life.
  std::weak_ptr<RecordedUi> seen = ui;
  hooks->showLoading = [seen](const std::string& text) {
    auto u = seen.lock();
    u->loading.push_back(text);
    // The tag is the number of boxes now shown: "1" for the first, "2" for a second one on top of
    // it.
    return std::to_string(u->loading.size());
  };
  hooks->dismissByTag = [seen](const std::string&) {
    if (auto u = seen.lock(); u && !u->loading.empty()) u->loading.pop_back();
  };
  hooks->showRedToast = [seen](const std::string& text) {
    if (auto u = seen.lock()) u->toasts.push_back(text);
  };
  hooks->showToast = [seen](const std::string& text, bool lightBlue) {
    if (auto u = seen.lock()) u->plainToasts.push_back(lightBlue ? "(blue) " + text : text);
  };
  scope->locator().put(hooks);
}

Json ModelsTest::device(const std::string& id, const std::string& host, const std::string& os) {
  // Only the id, host and system vary: id "7" gives the username "u7", while user "ops" and group
  // "lab" are the same for each device.
  return Json{{"id", id},           {"info", {{"username", "u" + id}, {"os", os}, {"device_name", host}}},
              {"user_name", "ops"}, {"device_group_name", "lab"},
              {"note", ""},         {"status", 1}};
}

int ModelsTest::requestsTo(const QString& path) const { return api.count(path); }

}  // namespace zr::testing
