/*
 * Builds one window's account and peer models, puts them into the scope's locator and returns an
 * adapter through which start-up reaches them. The adapter holds no model itself: each call looks
 * its model up in the scope. The models are registered before any load is requested, because the
 * requests at the end find their lists through the same locator.
 */
#include "peers/peer_models.h"

#include "peers/ab_model.h"
#include "peers/account_hooks.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/group_model.h"
#include "peers/peers.h"
#include "dialogs/manager/toast.h"
#include "peers/user_model.h"

#include <chrono>

namespace zr {

namespace {

class WindowPeerModels : public AccountModels {
public:
  explicit WindowPeerModels(WindowScope& scope) : scope_(scope) {}
  QCoro::Task<> loadAbCache() override {
    // Without registered address books this completes and loads nothing.
    auto books = scope_.locator().tryFind<AddressBooks>();
    if (books) co_await books->loadCache();
  }
  QCoro::Task<> loadGroupCache() override { co_await scope_.get<GroupModel>().loadCache(); }
  void refreshCurrentUser() override { scope_.get<UserModel>().refreshCurrentUser(); }
  void setShiftDown(bool down) override { scope_.get<PeerTabModel>().setShiftDown(down); }

private:
  WindowScope& scope_;
};

// The window's toasts; the loading boxes stay with the dialogs that show them.
std::shared_ptr<AccountUi> windowAccountUi(WindowScope& scope) {
  // The handlers hold a bare pointer to the scope, so they must not be called once the scope is
  // gone.
  auto ui = std::make_shared<AccountUi>();
  WindowScope* s = &scope;
  ui->showRedToast = [s](const std::string& text) {
    ToastOptions options;
    options.duration = std::chrono::milliseconds(2000);
    options.error = true;
    showToast(*s, text, options);
  };
  ui->showToast = [s](const std::string& text, bool) { showToast(*s, text); };
  return ui;
}

}  // namespace

std::shared_ptr<AccountModels> makePeerModels(WindowScope& scope) {
  auto& locator = scope.locator();
  // An AccountUi registered beforehand is kept, so a caller can supply its own.
  if (!locator.isRegistered<AccountUi>()) locator.put(windowAccountUi(scope));
  locator.put(std::make_shared<UserModel>(scope));
  locator.put(std::make_shared<GroupModel>(scope));
  // The address books answer what the account model asks of them.
  auto books = locator.put(std::make_shared<AbModel>(scope));
  // The same object goes in a second time under its interface, which is the type loadAbCache looks
  // for.
  locator.put<AddressBooks>(books);
  locator.put(books->peersModelPtr(), PeersModelName::addressBook);
  locator.put(std::make_shared<PeerTabModel>(scope));
  locator.put(std::make_shared<Peers>(scope, PeersModelName::recent, LoadEvent::recent), PeersModelName::recent);
  locator.put(std::make_shared<Peers>(scope, PeersModelName::favorite, LoadEvent::favorite), PeersModelName::favorite);
  locator.put(std::make_shared<Peers>(scope, PeersModelName::lan, LoadEvent::lan), PeersModelName::lan);
  if (scope.desktopType == DesktopType::main) {
    // requestLoad runs the function it is given before it returns, so this pointer is used only
    // during these calls.
    Corvidex* bind = &scope.get<PlatformFFI>().bind();
    requestLoad(scope, peersModel(scope, PeersModelName::recent), LoadRequest::atStart,
                [bind] { return bind->mainLoadRecentPeers(); });
    requestLoad(scope, peersModel(scope, PeersModelName::favorite), LoadRequest::atStart,
                [bind] { return bind->mainLoadFavPeers(); });
  }
  return std::make_shared<WindowPeerModels>(scope);
}

// The name must be registered already, since the result of find is dereferenced at once.
Peers& peersModel(WindowScope& scope, const char* name) { return *scope.locator().find<Peers>(name); }

}  // namespace zr
