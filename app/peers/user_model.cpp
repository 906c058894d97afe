/*
 * Keeps the signed-in account in step between the core's stored options, the management API and
 * the observables that the window shows. A refresh shows the stored account first, then asks the
 * server, and either applies the reply, keeps what it has and sets networkError, or starts a reset
 * when the token is refused; the address books and groups are pulled last. Sign-in applies the
 * account but leaves storing the token to its caller. Sign-out gives the server a limited time to
 * answer and then resets in either case. WindowClosed is passed on and never becomes an error
 * text.
 */
#include "peers/user_model.h"

#include "peers/account_hooks.h"
#include "peers/api_client.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/group_model.h"
#include "foundation/util/text.h"

namespace zr {

namespace {

// Carries the reason why a reply was rejected to the outer catch in refresh, which shows it as
// networkError.
class RefreshFailed : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Registers a plain AccountUi when the window has none, so callers need no null check and later
// lookups find the same object.
AccountUi& uiOf(WindowScope& scope) {
  auto ui = scope.locator().tryFind<AccountUi>();
  return ui ? *ui : *scope.locator().put(std::make_shared<AccountUi>());
}

QUrl at(const std::string& base, const char* path) { return QUrl(QString::fromStdString(base + path)); }

std::string bodyOf(const std::string& id, const std::string& uuid) { return Json{{"id", id}, {"uuid", uuid}}.dump(); }

}  // namespace

// A new name makes an old error meaningless, so the listener clears it. The subscription is the
// last member and therefore goes first, before the observables that its listener touches.
UserModel::UserModel(WindowScope& scope) : scope_(scope) {
  clearErrorOnNameChange_ = userName.listen([this](const std::string&) { networkError.set(""); });
}

// A display name of blanks counts as missing, but one with text is returned untrimmed.
std::string UserModel::displayNameOrUserName() const {
  return trim(displayName()).empty() ? userName() : displayName();
}

// The user name decides: without it the label is empty even if a display name is set. For example,
// ops with Night Shift gives "Night Shift (@ops)", while ops with ops gives just "ops".
std::string UserModel::accountLabelWithHandle() const {
  const std::string u = trim(userName());
  const std::string d = trim(displayName());
  if (u.empty()) return {};
  if (d.empty() || d == u) return u;
  return d + " (@" + u + ")";
}

// The write of user_info is started and not awaited, so a caller that reads the option straight
// afterwards may still see the previous account.
void UserModel::applyUser(const UserPayload& user) {
  userName.set(user.name);
  displayName.set(user.displayName);
  avatar.set(user.avatar);
  isAdmin.set(user.isAdmin);
  spawnCall(scope_, bindOf(scope_).mainSetLocalOption("user_info", user.toJson().dump()), "store user_info");
}

void UserModel::refreshCurrentUser() { scope_.spawn(refresh(), "refreshCurrentUser"); }

QCoro::Task<> UserModel::refresh() {
  Corvidex& bind = bindOf(scope_);
  // With accounts disabled, nothing is touched, not even the error state or the other models.
  if (bind.isDisableAccount()) co_return;
  networkError.set("");
  networkErrorFromServer.set(false);
  const std::string token = bind.mainGetLocalOption("access_token");
  if (token.empty()) {
    qCDebug(lcPeerModels) << "refreshCurrentUser: signed out, nothing sent";
    co_await updateOtherModels();
    co_return;
  }
  // Shows the stored account while the server is being asked. applyUser is not used here: it would
  // write the option back and set isAdmin, which is taken from the server's reply alone.
  if (auto stored = getLocalUserInfo(); stored && stored->is_object()) {
    userName.set(optText(*stored, "name").value_or(""));
    displayName.set(optText(*stored, "display_name").value_or(""));
    avatar.set(optText(*stored, "avatar").value_or(""));
  }
  const std::string base = co_await apiServerBase(scope_);
  const std::string id = co_await bind.mainGetMyId();
  const std::string uuid = co_await bind.mainGetUuid();
  // The flag is tested after the awaits above, since another refresh may have set it meanwhile. No
  // await lies between the test and the set, so of two overlapping refreshes one goes on and the
  // other leaves without pulling the other models.
  if (refreshingUser_) co_return;
  refreshingUser_ = true;
  try {
    HttpHeaders headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
    std::optional<HttpHeaders> sent = std::move(headers);
    std::optional<std::string> body = bodyOf(id, uuid);
    HttpResponse response;
    try {
      response = co_await apiRequest(scope_, HttpMethod::post, at(base, "/api/currentUser"), true, std::move(sent),
                                     std::move(body));
    } catch (const WindowClosed&) {
      throw;
    } catch (const std::exception& e) {
      networkError.set(exceptionText(e));
      throw;
    }
    refreshingUser_ = false;
    const int status = response.statusCode;
    qCDebug(lcPeerModels) << "refreshCurrentUser: answered" << status;
    // Both codes end the sign-in, but only 401 also resets the address books and groups. The reset
    // is not awaited; it raises resets_ as soon as it is made, so the pulls below already see
    // isLogin as false.
    if (status == 401 || status == 400) {
      scope_.spawn(reset(status == 401), "reset after refused token");
    } else {
      const std::string text = decode_http_response(response);
      Json data;
      try {
        data = parseJson(text);
      } catch (const std::exception& e) {
        throw RefreshFailed(replyErrorText(status, text, exceptionText(e)));
      }
      // Tested before the status, so that a reason given by the server wins over the bare code. A
      // reply of {"error":"Invalid token"} shows "Invalid token" and is marked as coming from the
      // server.
      if (data.is_object() && data.contains("error") && !data["error"].is_null()) {
        networkErrorFromServer.set(true);
        throw RefreshFailed(jsonText(data["error"]));
      }
      // A server that fails without saying why has sent no account.
      if (status < 200 || status >= 300) throw RefreshFailed("HTTP " + std::to_string(status));
      if (!data.is_object()) throw RefreshFailed("the reply is not an object");
      applyUser(UserPayload::fromJson(data));
    }
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    const std::string why = exceptionText(e);
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("Failed to refreshCurrentUser: " + why);
    // A failed request has already set its text in the inner catch; only the reply checks still
    // need theirs set.
    if (networkError().empty()) networkError.set(why);
  }
  refreshingUser_ = false;
  // Reached after success and failure alike, so the other models are pulled even when the account
  // could not be refreshed.
  co_await updateOtherModels();
}

// Empty, null and unreadable text all give nullopt. A value that is not an object is thrown into
// the same catch, where the text is redacted before it is logged.
std::optional<Json> UserModel::getLocalUserInfo() {
  const std::string text = bindOf(scope_).mainGetLocalOption("user_info");
  if (text.empty()) return std::nullopt;
  try {
    Json j = parseJson(text);
    if (j.is_null()) return std::nullopt;
    if (!j.is_object()) throw std::invalid_argument("the stored account is not an object");
    return j;
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("Failed to get local user info \"" + redactText(text) +
                                                              "\": " + exceptionText(e));
    return std::nullopt;
  }
}

// The guard counts instead of setting a flag, because resets can overlap and the first to end must
// not make isLogin true for the other. It is released when the coroutine ends, after userName has
// been cleared, or when it fails.
QCoro::Task<> UserModel::reset(bool resetOther) {
  struct Resetting {
    int& count;
    explicit Resetting(int& c) : count(c) { ++count; }
    ~Resetting() { --count; }
  } resetting(resets_);
  Corvidex& bind = bindOf(scope_);
  co_await bind.mainSetLocalOption("access_token", "");
  co_await bind.mainSetLocalOption("user_info", "");
  if (resetOther) {
    if (auto books = scope_.locator().tryFind<AddressBooks>()) co_await books->reset();
    if (auto groups = scope_.locator().tryFind<GroupModel>()) co_await groups->reset();
  }
  userName.set("");
  displayName.set("");
  avatar.set("");
  // What the signed-out window shows must not keep the last account's rights.
  isAdmin.set(false);
}

QCoro::Task<> UserModel::updateOtherModels() {
  auto books = scope_.locator().tryFind<AddressBooks>();
  auto groups = scope_.locator().tryFind<GroupModel>();
  // Both pulls run at once; each task has started when it is made.
  std::optional<QCoro::Task<>> ab;
  std::optional<QCoro::Task<>> group;
  if (books) ab.emplace(books->pullListAndCurrent());
  if (groups) group.emplace(groups->pull(true));
  // Awaiting the books first does not delay the groups, whose pull is already running.
  if (ab) co_await std::move(*ab);
  if (group) co_await std::move(*group);
}

QCoro::Task<> UserModel::sendLogout(std::string base, std::shared_ptr<bool> answered) {
  Corvidex& bind = bindOf(scope_);
  const std::string id = co_await bind.mainGetMyId();
  const std::string uuid = co_await bind.mainGetUuid();
  // The token is read from the core here, so this has to run before reset clears it.
  HttpHeaders headers{{"Authorization", "Bearer " + bind.mainGetLocalOption("access_token")},
                      {"Content-Type", "application/json"}};
  std::optional<HttpHeaders> sent = std::move(headers);
  std::optional<std::string> body = bodyOf(id, uuid);
  co_await apiRequest(scope_, HttpMethod::post, at(base, "/api/logout"), true, std::move(sent), std::move(body));
  *answered = true;
}

// Telling the server is an attempt only: an error or a timeout is logged, and the local sign-out
// follows regardless.
QCoro::Task<> UserModel::logOut(std::optional<std::string> apiServer) {
  AccountUi& ui = uiOf(scope_);
  const std::string tag = ui.showLoading(translateKey(scope_, "Waiting"));
  std::string base;
  if (apiServer)
    base = *apiServer;
  else
    base = co_await apiServerBase(scope_);
  try {
    auto answered = std::make_shared<bool>(false);
    QCoro::Task<> request = sendLogout(base, answered);
    const bool done = co_await withTimeout(scope_, std::move(request), kLogoutWait);
    // Thrown so that a timeout takes the same logging path as a failed request.
    if (!done) throw std::runtime_error("no answer within 2 seconds");
  } catch (const WindowClosed&) {
    throw;
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("request /api/logout failed: err=" + exceptionText(e));
  }
  co_await reset(true);
  ui.dismissByTag(tag);
}

// Returns the decoded reply or throws. The access token is in the returned response and is not
// stored here.
QCoro::Task<LoginResponse> UserModel::login(LoginRequest request) {
  Corvidex& bind = bindOf(scope_);
  const std::string base = co_await apiServerBase(scope_);
  std::optional<std::string> body = request.toJson(bind.mainGetLoginDeviceInfo()).dump();
  std::optional<HttpHeaders> noHeaders;
  HttpResponse response = co_await apiRequest(scope_, HttpMethod::post, at(base, "/api/login"), true,
                                              std::move(noHeaders), std::move(body));
  Json data;
  try {
    data = parseJson(decode_http_response(response));
    if (!data.is_object()) throw std::invalid_argument("the reply is not an object");
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("login: jsonDecode resp body failed: " +
                                                              exceptionText(e));
    // A body that is not JSON, such as "Bad gateway" with 502, shows the toast "HTTP 502"; the
    // caller still gets the decoding error.
    if (response.statusCode != 200) uiOf(scope_).showRedToast("HTTP " + std::to_string(response.statusCode));
    throw;
  }
  if (response.statusCode != 200) {
    auto error = data.find("error");
    throw RequestException(response.statusCode,
                           error != data.end() && !error->is_null() ? jsonText(*error) : std::string());
  }
  // An error inside a 200 reply is reported with status 0, which lets callers tell it from a
  // refusal by HTTP status.
  if (data.contains("error") && !data["error"].is_null()) throw RequestException(0, jsonText(data["error"]));
  co_return getLoginResponseFromAuthBody(data);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const Json& body) {
  LoginResponse response;
  try {
    response = LoginResponse::fromJson(body);
  } catch (const std::exception& e) {
    qCDebug(lcPeerModels).noquote() << QString::fromStdString("login: jsonDecode LoginResponse failed: " +
                                                              exceptionText(e));
    throw;
  }
  // Only a complete token reply changes the account. One of type email_check, for instance, goes
  // back to the caller with its secret and signs nobody in.
  if (response.type == std::string(HttpType::kAuthResTypeToken) && response.access_token && response.user)
    applyUser(*response.user);
  return response;
}

QCoro::Task<Json> UserModel::queryOidcLoginOptions() {
  const std::string base = co_await apiServerBase(scope_);
  if (base.empty()) co_return Json::array();
  std::optional<HttpHeaders> noHeaders;
  HttpResponse response =
      co_await apiRequest(scope_, HttpMethod::get, at(base, "/api/login-options"), false, std::move(noHeaders));
  if (response.statusCode < 200 || response.statusCode >= 300)
    throw RequestException(response.statusCode, "Request failed");
  const Json list = parseJson(decode_http_response(response));
  if (!list.is_array()) throw std::invalid_argument("the identity providers are not a list");
  // The whole list is checked before any entry is used, so a bad entry fails the call even if a
  // usable one precedes it.
  for (const auto& item : list)
    if (!item.is_string()) throw std::invalid_argument("an identity provider is not a text");
  // The first common-oidc entry replaces all the others: the text after its 12-character prefix is
  // itself the JSON result.
  for (const auto& item : list) {
    const std::string& t = item.get_ref<const std::string&>();
    if (t.rfind("common-oidc/", 0) == 0) co_return parseJson(t.substr(12));
  }
  Json out = Json::array();
  // Otherwise each oidc entry becomes an object, so "oidc/github" gives {"name":"github"}; entries
  // with other prefixes are skipped.
  for (const auto& item : list) {
    const std::string& t = item.get_ref<const std::string&>();
    if (t.rfind("oidc/", 0) == 0) out.push_back(Json{{"name", t.substr(5)}});
  }
  co_return out;
}

}  // namespace zr
