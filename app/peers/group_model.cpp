#include "peers/group_model.h"

#include "peers/api_client.h"
#include "peers/aside.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/user_model.h"
#include "foundation/util/text.h"

#include <QUrlQuery>

#include <algorithm>
#include <set>

namespace zr {

namespace {

class FetchFailed : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

GroupModel::GroupModel(WindowScope& scope)
    : scope_(scope), aside_(scope, "group save", *this, closing_) {
  PeerListPtr list = peers();
  peersModel_ = std::make_unique<Peers>(scope, PeersModelName::group, LoadEvent::group, [list] { return list; });
}

void GroupModel::addPeerUpdateListener(const std::string& key, std::function<void()> callback) {
  peerUpdateListeners_[key] = std::move(callback);
}

void GroupModel::removePeerUpdateListener(const std::string& key) { peerUpdateListeners_.erase(key); }

void GroupModel::callPeerUpdateListeners() {
  auto listeners = peerUpdateListeners_;
  for (auto& [key, callback] : listeners)
    if (callback) callback();
}

void GroupModel::setPeers(PeerList list) {
  *peers() = std::move(list);
  peers.notify();
}

QCoro::Task<> GroupModel::pull(bool force) {
  auto user = scope_.locator().tryFind<UserModel>();
  if (bindOf(scope_).isDisableGroupPanel() || !user || !user->isLogin() || groupLoading() ||
      !user->networkError().empty() || (!force && initialized_))
    co_return;
  groupLoading.set(true);
  groupLoadError.set("");
  try {
    co_await pullLists();
    // The server says so when it does not list accessible devices: its own words, not a translation.
    if (toLower(lastServerError_).find("disabled") != std::string::npos) {
      users.set({});
      setPeers({});
      deviceGroups.set({});
    }
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("pull accessibles error: " + exceptionText(e));
  }
  groupLoading.set(false);
  initialized_ = true;
  Json event{{"name", LoadEvent::group}};
  co_await scope_.get<PlatformFFI>().tryHandle(std::move(event));
  if (lastStatusCode_ == 401) {
    scope_.spawn(user->reset(true), "reset after refused token");
  } else {
    co_await saveCache();
  }
}

QCoro::Task<> GroupModel::pullLists() {
  lastServerError_.clear();
  auto groups = std::make_shared<std::vector<Json>>();
  co_await fetch(List::deviceGroups, groups);  // a server without groups still lists users and devices
  std::vector<DeviceGroupPayload> sortedGroups;
  for (const auto& g : *groups) sortedGroups.push_back(DeviceGroupPayload::fromJson(g));
  std::stable_sort(sortedGroups.begin(), sortedGroups.end(),
                   [](const DeviceGroupPayload& a, const DeviceGroupPayload& b) { return a.name < b.name; });
  auto userRecords = std::make_shared<std::vector<Json>>();
  const bool usersOk = co_await fetch(List::users, userRecords);
  if (!usersOk) co_return;
  auto deviceRecords = std::make_shared<std::vector<Json>>();
  const bool devicesOk = co_await fetch(List::devices, deviceRecords);
  if (!devicesOk) co_return;

  deviceGroups.set(std::move(sortedGroups));
  std::vector<UserPayload> newUsers;
  for (const auto& u : *userRecords) newUsers.push_back(UserPayload::fromJson(u));
  const std::string me = scope_.get<UserModel>().userName();
  if (auto it = std::find_if(newUsers.begin(), newUsers.end(), [&](const UserPayload& u) { return u.name == me; });
      it != newUsers.end())
    std::rotate(newUsers.begin(), it, it + 1);
  users.set(std::move(newUsers));
  const std::string& selected = selectedAccessibleItemName();
  const bool known =
      std::any_of(users().begin(), users().end(), [&](const UserPayload& u) { return u.name == selected; }) ||
      std::any_of(deviceGroups().begin(), deviceGroups().end(),
                  [&](const DeviceGroupPayload& g) { return g.name == selected; });
  if (!known) selectedAccessibleItemName.set("");
  std::set<std::string> online;
  for (const auto& p : *peers())
    if (p->online) online.insert(p->id());
  PeerList fresh;
  for (const auto& d : *deviceRecords) {
    auto peer = std::make_shared<Peer>(PeerPayload::toPeer(PeerPayload::fromJson(d)));
    peer->online = online.count(peer->id()) != 0;
    fresh.push_back(std::move(peer));
  }
  setPeers(std::move(fresh));
  groupLoadError.set("");
  callPeerUpdateListeners();
}

QCoro::Task<bool> GroupModel::fetch(List list, std::shared_ptr<std::vector<Json>> into) {
  const char* path = list == List::deviceGroups ? "/api/device-group/accessible"
                     : list == List::users      ? "/api/users"
                                                : "/api/peers";
  const char* what = list == List::deviceGroups ? "get accessible device groups: "
                     : list == List::users      ? "get accessible users: "
                                                : "get accessible peers: ";
  // The key a record is merged by; reading it checks the whole record.
  auto keyOf = [list](const Json& record) -> std::string {
    if (list == List::devices) return PeerPayload::fromJson(record).id;
    if (list == List::users) return UserPayload::fromJson(record).name;
    return DeviceGroupPayload::fromJson(record).name;
  };
  try {
    const std::string base = co_await apiServerBase(scope_);
    const QUrl parsed(QString::fromStdString(base + path));
    int64_t total = 0;
    KeyedRecords records(*into);
    for (int page = 1;; ++page) {
      QUrl url;
      url.setScheme(parsed.scheme());
      url.setHost(parsed.host());
      url.setPort(parsed.port());
      url.setPath(parsed.path());
      QUrlQuery query;
      query.addQueryItem("current", QString::number(page));
      query.addQueryItem("pageSize", QString::number(kGroupPageSize));
      if (list != List::deviceGroups) {
        query.addQueryItem("accessible", "");
        query.addQueryItem("status", "1");
      }
      url.setQuery(query);
      const std::string token = bindOf(scope_).mainGetLocalOption("access_token");
      std::optional<HttpHeaders> headers = HttpHeaders{{"Authorization", "Bearer " + token}};
      const HttpResponse response = co_await apiRequest(scope_, HttpMethod::get, url, true, std::move(headers));
      lastStatusCode_ = response.statusCode;
      const std::string text = decode_http_response(response);
      Json data;
      try {
        data = parseJson(text);
        if (!data.is_object()) throw std::invalid_argument("the reply is not an object");
      } catch (const std::exception& e) {
        throw FetchFailed(replyErrorText(response.statusCode, text, exceptionText(e)));
      }
      if (data.contains("error")) {
        std::string error = jsonText(data["error"]);
        if (list != List::deviceGroups) lastServerError_ = error;
        if (list == List::users &&
            (error == "Admin required!" || error.find("ambiguous column name: status") != std::string::npos))
          error = translateKey(scope_, "upgrade_corvidex_server_pro_to_{1.1.10}_tip");
        throw FetchFailed(error);
      }
      if (response.statusCode != 200) throw FetchFailed("HTTP " + std::to_string(response.statusCode));
      const bool more =
          readListPage(data, page, kGroupPageSize, total, [&](Json& record) { records.put(keyOf(record), record); });
      if (!more) break;
    }
    co_return true;
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    const std::string error = exceptionText(e);
    qCDebug(lcPeerModels).noquote() << QString::fromStdString(what + error);
    if (list != List::deviceGroups) {
      if (lastServerError_.empty()) lastServerError_ = error;
      groupLoadError.set(failureText(scope_, "pull_group_failed_tip", error));
    }
    co_return false;
  }
}

namespace {

// Devices read or written between two looks at whether the model is going.
constexpr size_t kGroupSlice = 4'096;

// What the group cache keeps, copied so that its text can be written on another thread.
struct GroupCacheCopy {
  std::string fingerprint;
  std::vector<DeviceGroupPayload> groups;
  std::vector<UserPayload> users;
  std::vector<Peer> devices;
};

// The cache's text: the token's fingerprint, the groups, the users, the devices, in the order
// that the read and older caches rely on. Gives up once `stop` is set.
std::string groupCacheText(const GroupCacheCopy& copy, const std::atomic<bool>& stop) {
  Json cache{{"access_token", copy.fingerprint},
             {"device_groups", Json::array()},
             {"users", Json::array()},
             {"peers", Json::array()}};
  for (const auto& g : copy.groups) cache["device_groups"].push_back(g.toGroupCacheJson());
  for (const auto& u : copy.users) cache["users"].push_back(u.toGroupCacheJson());
  Json& devices = cache["peers"];
  size_t sinceLook = 0;
  for (const auto& p : copy.devices) {
    if (++sinceLook % kGroupSlice == 0 && stop) return {};
    devices.push_back(p.toGroupCacheJson());
  }
  return cache.dump();
}

}  // namespace

QCoro::Task<> GroupModel::saveCache() {
  try {
    const size_t count = deviceGroups().size() + users().size() + peers()->size();
    // A save that runs takes this one after it, so that none overtakes another.
    if (aside_.running() || count >= AsideSave::kFrom) {
      aside_.ask();
      co_return;
    }
    // The account is told apart by a fingerprint of its token: the cache never holds the token.
    GroupCacheCopy copy{tokenFingerprint(bindOf(scope_).mainGetLocalOption("access_token")), deviceGroups(), users(),
                        {}};
    copy.devices.reserve(peers()->size());
    for (const auto& p : *peers()) copy.devices.push_back(Peer::copy(*p));
    CoreFuture<void> saved = storeCache(groupCacheText(copy, closing_));
    co_await saved;
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("group save:" + exceptionText(e));
  }
}

CoreFuture<void> GroupModel::storeCache(const std::string& text) { return bindOf(scope_).mainSaveGroup(text); }

QCoro::Task<AsideSave::Writer> GroupModel::copyForCache(AsideSave& aside) {
  auto copy = std::make_shared<GroupCacheCopy>();
  copy->groups = deviceGroups();
  copy->users = users();
  // The devices as they are now: a pull meanwhile swaps the list's content, and the save that
  // it asks for follows this one.
  const PeerList shared = *peers();
  copy->devices.reserve(shared.size());
  for (const auto& p : shared) {
    copy->devices.push_back(Peer::copy(*p));
    if (!aside.turnDue()) continue;
    auto turn = aside.nextTurn();
    co_await turn;
  }
  copy->fingerprint = tokenFingerprint(bindOf(scope_).mainGetLocalOption("access_token"));
  co_return [copy](const std::atomic<bool>& stop) { return groupCacheText(*copy, stop); };
}

// What a group cache holds for this sign-in: `accepted` once it is this sign-in's, then the lists
// in the order they are read, and the error that stopped the reading (what came before it stays).
struct GroupCacheRead {
  bool accepted = false;
  std::vector<DeviceGroupPayload> groups;
  std::vector<UserPayload> users;
  // Set when the cache holds a device list, read to its end.
  bool hasDevices = false;
  PeerList devices;
  std::string error;
};

namespace {

// Parses and reads a cache text; runs beside the window's thread and touches no model.
GroupCacheRead readGroupCacheText(const std::string& text, const std::string& fingerprint,
                                  const std::atomic<bool>& stop) {
  GroupCacheRead read;
  try {
    const Json cache = parseJson(text);
    if (cache.is_null()) return read;
    auto stored = cache.find("access_token");
    // A cache of another account or session, or one that kept the token itself.
    if (stored == cache.end() || !stored->is_string() || stored->get<std::string>() != fingerprint) return read;
    read.accepted = true;
    if (auto g = cache.find("device_groups"); g != cache.end() && g->is_array())
      for (const auto& item : *g) read.groups.push_back(DeviceGroupPayload::fromJson(item));
    if (auto u = cache.find("users"); u != cache.end() && u->is_array())
      for (const auto& item : *u) read.users.push_back(UserPayload::fromJson(item));
    if (auto p = cache.find("peers"); p != cache.end() && p->is_array()) {
      read.devices.reserve(p->size());
      size_t sinceLook = 0;
      for (const auto& item : *p) {
        if (++sinceLook % kGroupSlice == 0 && stop) return read;
        auto peer = std::make_shared<Peer>(Peer::fromJson(item));
        auto login = item.find("login_name");
        if (login != item.end() && login->is_string()) peer->loginName = login->get<std::string>();
        read.devices.push_back(std::move(peer));
      }
      read.hasDevices = true;
    }
  } catch (const std::exception& e) {
    read.error = exceptionText(e);
  }
  return read;
}

}  // namespace

GroupModel::~GroupModel() {
  // A cache being read or written stops early and ends first; what it hands back goes with the
  // receiver, and the save's flows end with it.
  closing_ = true;
  if (worker_) worker_->waitForDone();
}

QThreadPool& GroupModel::worker() {
  if (!worker_) {
    worker_ = std::make_unique<QThreadPool>();
    worker_->setMaxThreadCount(1);
  }
  return *worker_;
}

QCoro::Task<> GroupModel::loadCache() {
  if (cacheLoaded_ || groupLoading() || initialized_) co_return;
  cacheLoaded_ = true;
  Corvidex& bind = bindOf(scope_);
  const std::string token = bind.mainGetLocalOption("access_token");
  if (token.empty()) co_return;
  try {
    std::string text = co_await bind.mainLoadGroup();
    if (groupLoading() || initialized_ || text.empty()) co_return;
    // A long cache takes a while to parse: that happens beside the window's thread, which keeps
    // painting and answering; only the lists read are placed here.
    const std::atomic<bool>* stop = &closing_;
    auto parsed = runAside(scope_.guard(), worker(), receiver_.get(),
                           [stop, fingerprint = tokenFingerprint(token), text = std::move(text)] {
                             return readGroupCacheText(text, fingerprint, *stop);
                           });
    GroupCacheRead read = co_await parsed;
    // A pull that began meanwhile brings the lists itself.
    if (groupLoading() || initialized_) co_return;
    placeCacheRead(read);
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("load group cache: " + exceptionText(e));
  }
}

void GroupModel::placeCacheRead(GroupCacheRead& read) {
  if (read.accepted) {
    deviceGroups.set(std::move(read.groups));
    users.set(std::move(read.users));
    setPeers(std::move(read.devices));
  }
  if (!read.error.empty()) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("load group cache: " + read.error);
    return;
  }
  if (!read.accepted) return;
  if (read.hasDevices) callPeerUpdateListeners();
  qCDebug(lcPeerModels) << "group cache loaded:" << deviceGroups().size() << "device groups," << users().size()
                        << "users," << peers()->size() << "devices";
}

QCoro::Task<> GroupModel::reset() {
  initialized_ = false;
  groupLoadError.set("");
  deviceGroups.set({});
  users.set({});
  setPeers({});
  selectedAccessibleItemName.set("");
  // A save still copying or writing the lists must not bring them back after the clear.
  aside_.drop();
  co_await bindOf(scope_).mainClearGroup();
}

}  // namespace zr
