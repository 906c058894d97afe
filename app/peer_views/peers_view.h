#pragma once
// One peer list shown as cards: filtered, sorted, searched and capped at 1000, the
// shown list handed to the tab model for selection, and the online marks of the
// cards on screen kept fresh by the online poller.

#include "dialogs/menu/popup_menu.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "foundation/window/window_manager.h"
#include "peers/peers.h"
#include "peer_views/online_poller.h"
#include "peer_views/peer_filters.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QStackedLayout;

namespace zr {

class DynamicGridView;
class WindowScope;

// The per-tab card menus; a later page registers them in the window's scope.
struct PeerCardMenus {
  std::function<QCoro::Task<std::vector<PopupMenuEntry*>>(WindowScope&, Scope& flows, QWidget* context, PeerPtr,
                                                          PeerTabIndex)>
      build;
};

// The card of a listed peer: connects with connectInPeerTab, its menu from PeerCardMenus.
QWidget* buildPeerCard(WindowScope& scope, PeerPtr peer, PeerTabIndex tab);

// The translation key of the empty-list tip of a load event ("Empty" when it has none).
std::string emptyTipKey(const std::string& loadEvent);

class PeersView : public QWidget, private WindowListener {
  Q_OBJECT
public:
  using CardBuilder = std::function<QWidget*(const PeerPtr&)>;

  PeersView(WindowScope& scope, PeerTabIndex tab, Peers& list, PeerFilter filter = {},
            CardBuilder cardBuilder = {}, QWidget* parent = nullptr);
  ~PeersView() override;

  PeerTabIndex tab() const { return tab_; }
  const PeerList& shown() const { return shown_; }
  DynamicGridView* grid() const { return grid_; }
  QLabel* emptyTip() const { return emptyTip_; }
  bool showsEmpty() const;
  OnlinePoller& poller() { return *poller_; }
  // A filter input changed (selected tags, the accessible-item choice): compute again.
  void refilter() { rebuild(); }
  // Keeps a subscription for as long as the view lives.
  void hold(Subscription s) { subs_.push_back(std::move(s)); }

private:
  void onWindowFocus() override { poller_->onWindowFocus(); }
  void onWindowBlur() override { poller_->onWindowBlur(); }
  void onWindowRestore() override { poller_->onWindowRestore(); }

  void rebuild();
  void onListChanged();
  void relayout();
  void reportVisibility();
  std::string keyOf(const PeerPtr& peer) const { return listName_ + peer->id(); }

  WindowScope& scope_;
  PeerTabIndex tab_;
  QPointer<Peers> list_;
  std::string listName_;
  PeerFilter filter_;
  CardBuilder cardBuilder_;
  // Owns the polling loop: it ends when the view goes.
  std::unique_ptr<Scope> own_;
  std::unique_ptr<OnlinePoller> poller_;
  QStackedLayout* stack_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QLabel* emptyTip_ = nullptr;
  DynamicGridView* grid_ = nullptr;
  PeerList shown_;
  std::map<std::string, double> visible_;
  std::vector<Subscription> subs_;
  bool listening_ = false;
};

// The views of the five tabs, each with the extra work its list asks for on every build.
PeersView* buildRecentPeersView(WindowScope& scope);
PeersView* buildFavoritePeersView(WindowScope& scope);
PeersView* buildDiscoveredPeersView(WindowScope& scope);
PeersView* buildAddressBookPeersView(WindowScope& scope);
PeersView* buildMyGroupPeerView(WindowScope& scope);

}  // namespace zr
