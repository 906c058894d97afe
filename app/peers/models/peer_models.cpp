/*
 * Registers the account and peer models in a window's locator and returns an AccountModels object
 * that forwards to them. That object holds only the scope and looks its target up on each call, so
 * it must not be used after the scope is gone.
 */
#include "peer_models.h"

#include "account_hooks.h"
#include "async/async.h"
#include "core/window_scope.h"
#include "ffi/platform_ffi.h"
#include "group_model.h"
#include "peers.h"
#include "user_model.h"

namespace zr {

namespace {

class WindowPeerModels : public AccountModels {
public:
  explicit WindowPeerModels(WindowScope& scope) : scope_(scope) {}
  QCoro::Task<> loadAbCache() override {
    auto books = scope_.locator().tryFind<AddressBooks>();
    if (books) co_await books->loadCache();
  }
  QCoro::Task<> loadGroupCache() override { co_await scope_.get<GroupModel>().loadCache(); }
  void refreshCurrentUser() override { scope_.get<UserModel>().refreshCurrentUser(); }
  void setShiftDown(bool down) override { scope_.get<PeerTabModel>().setShiftDown(down); }

private:
  WindowScope& scope_;
};

}  // namespace

std::shared_ptr<AccountModels> makePeerModels(WindowScope& scope) {
  auto& locator = scope.locator();
  // The default hooks go in only where none is registered, so a caller with its own must put them
  // before this call.
  if (!locator.isRegistered<AccountUi>()) locator.put(std::make_shared<AccountUi>());
  if (!locator.isRegistered<AddressBooks>()) locator.put(std::make_shared<AddressBooks>());
  locator.put(std::make_shared<UserModel>(scope));
  locator.put(std::make_shared<GroupModel>(scope));
  locator.put(std::make_shared<PeerTabModel>(scope));
  locator.put(std::make_shared<Peers>(scope, PeersModelName::recent, LoadEvent::recent), PeersModelName::recent);
  locator.put(std::make_shared<Peers>(scope, PeersModelName::favorite, LoadEvent::favorite), PeersModelName::favorite);
  locator.put(std::make_shared<Peers>(scope, PeersModelName::lan, LoadEvent::lan), PeersModelName::lan);
  // The loads start after the lists are registered, so their answers find a list to land in; other
  // window types start none here.
  if (scope.desktopType == DesktopType::main) {
    Corvidex& bind = scope.get<PlatformFFI>().bind();
    spawnCall(scope, bind.mainLoadRecentPeers(), "mainLoadRecentPeers");
    spawnCall(scope, bind.mainLoadFavPeers(), "mainLoadFavPeers");
  }
  return std::make_shared<WindowPeerModels>(scope);
}

// The result is dereferenced unchecked: makePeerModels must have run, and the name must be one it
// registered a list under.
Peers& peersModel(WindowScope& scope, const char* name) { return *scope.locator().find<Peers>(name); }

}  // namespace zr
