#pragma once
// The signed-in account of the standard management API.

#include "foundation/core/observable.h"
#include "peers/peer.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace zr {

class WindowScope;

inline constexpr std::chrono::milliseconds kLogoutWait{2000};

class UserModel {
public:
  explicit UserModel(WindowScope& scope);
  UserModel(const UserModel&) = delete;
  UserModel& operator=(const UserModel&) = delete;

  Observable<std::string> userName;
  Observable<std::string> displayName;
  Observable<std::string> avatar;
  Observable<bool> isAdmin{false};
  Observable<std::string> networkError;
  Observable<bool> networkErrorFromServer{false};

  // Signed out as soon as a reset starts: the pulls that run beside it must not act on the old account.
  bool isLogin() const { return !userName().empty() && resets_ == 0; }
  std::string displayNameOrUserName() const;
  std::string accountLabelWithHandle() const;
  // A refresh is waiting for the server.
  bool refreshingUser() const { return refreshingUser_; }

  // Started, not awaited.
  void refreshCurrentUser();
  QCoro::Task<> refresh();
  std::optional<Json> getLocalUserInfo();
  QCoro::Task<> reset(bool resetOther = false);
  QCoro::Task<> updateOtherModels();
  QCoro::Task<> logOut(std::optional<std::string> apiServer = std::nullopt);
  // Fails with RequestException, the decoding error of the reply, or CredentialsRefused.
  QCoro::Task<LoginResponse> login(LoginRequest request);
  LoginResponse getLoginResponseFromAuthBody(const Json& body);
  // A list of provider objects, each with at least "name".
  QCoro::Task<Json> queryOidcLoginOptions();

private:
  void applyUser(const UserPayload& user);
  QCoro::Task<> sendLogout(std::string base, std::shared_ptr<bool> answered);

  WindowScope& scope_;
  bool refreshingUser_ = false;
  int resets_ = 0;  // resets under way
  Subscription clearErrorOnNameChange_;
};

}  // namespace zr
