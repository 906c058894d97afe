/*
 * Turns a list of peers into a page of cards. A changed list, search text, sort key or filter
 * input leads to a rebuild, which matches the peers, hands the result to the tab model and fills
 * the grid; an online answer can take a shorter path that just refreshes the cards already built.
 * The grid's viewport signal drives a second flow, in which the view works out how much of each
 * built card is on screen and tells the poller, which in turn sends the online queries. The build
 * functions at the end request a list's data from the core and wire a view to the filter of its
 * tab.
 */
#include "peer_views/peers_view.h"

#include "dialogs/controls/ui_text.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "peers/ab_model.h"
#include "peers/group_model.h"
#include "peers/peer_models.h"
#include "peer_views/card_menus.h"
#include "peer_views/peer_card.h"
#include "peer_views/views_log.h"
#include "peer_views/wrapping_grid.h"

#include <QLabel>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

Q_LOGGING_CATEGORY(lcPeerViews, "zr.peers.views")

namespace {

constexpr int kSpace = 12;

// A builder registered in the window's locator wins over buildPeerCardMenu. The peer comes by
// value, so the coroutine keeps it alive while it waits.
QCoro::Task<std::vector<PopupMenuEntry*>> leastMenu(WindowScope* scope, Scope* flows, QWidget* context, PeerPtr peer,
                                                    PeerTabIndex tab) {
  if (auto menus = scope->locator().tryFind<PeerCardMenus>(); menus && menus->build) {
    co_return co_await menus->build(*scope, *flows, context, peer, tab);
  }
  auto built = co_await buildPeerCardMenu(*scope, *flows, context, peer, tab);
  co_return built;
}

}  // namespace

// The connect flow is spawned on the window's scope and may outlive the card, while the menu flow
// runs in the Scope the card passes in. Both lambdas hold the peer through their own PeerPtr.
QWidget* buildPeerCard(WindowScope& scope, PeerPtr peer, PeerTabIndex tab) {
  WindowScope* s = &scope;
  auto connect = [s, peer, tab](QWidget* context, const std::string&) {
    s->spawn(connectInPeerTab(*s, context, peer, tab), "connectInPeerTab");
  };
  auto menu = [s, peer, tab](QWidget* context, Scope& flows) { return leastMenu(s, &flows, context, peer, tab); };
  return new PeerCard(scope, peer, tab, connect, menu);
}

std::string emptyTipKey(const std::string& loadEvent) {
  if (loadEvent == LoadEvent::recent) return "empty_recent_tip";
  if (loadEvent == LoadEvent::favorite) return "empty_favorite_tip";
  if (loadEvent == LoadEvent::lan) return "empty_lan_tip";
  if (loadEvent == LoadEvent::addressBook) return "empty_address_book_tip";
  return "Empty";
}

// The list may hold records before the view exists, so once the listeners are in place the
// constructor fills the page itself with relayout and rebuild instead of waiting for a change. The
// poller starts last.
PeersView::PeersView(WindowScope& scope, PeerTabIndex tab, Peers& list, PeerFilter filter, CardBuilder cardBuilder,
                     QWidget* parent)
    : QWidget(parent), scope_(scope), tab_(tab), list_(&list), listName_(list.name()), filter_(std::move(filter)),
      cardBuilder_(std::move(cardBuilder)), own_(std::make_unique<Scope>(scope, "peers view")) {
  setObjectName("peersView");
  if (!cardBuilder_) {
    WindowScope* s = &scope;
    cardBuilder_ = [s, tab](const PeerPtr& p) { return buildPeerCard(*s, p, tab); };
  }
  WindowScope* s = &scope;
  auto send = [s](const std::vector<std::string>& ids) {
    auto ffi = s->locator().tryFind<PlatformFFI>();
    if (ffi && ffi->hasBind()) spawnCall(*s, ffi->bind().queryOnlines(ids), "queryOnlines");
  };
  auto isPublic = [s]() {
    auto ffi = s->locator().tryFind<PlatformFFI>();
    if (ffi && ffi->hasBind()) return ffi->bind().mainIsUsingPublicServer();
    // With no core to ask, an already completed future answers true, so the poller goes on as if
    // on the public server.
    SharedCompleter<bool> yes;
    yes.complete(true);
    return yes.future();
  };
  poller_ = std::make_unique<OnlinePoller>(*own_, send, isPublic);

  stack_ = new QStackedLayout(this);
  emptyPage_ = new QWidget;
  emptyPage_->setObjectName("peersViewEmpty");
  auto* column = new QVBoxLayout(emptyPage_);
  column->addStretch(1);
  auto* face = new QLabel(QString::fromUtf8("\xE2\x98\xB9"));
  QFont ff = face->font();
  ff.setPixelSize(40);
  face->setFont(ff);
  face->setAlignment(Qt::AlignCenter);
  face->setStyleSheet("color: grey;");
  column->addWidget(face);
  emptyTip_ = new QLabel(translateUi(scope, emptyTipKey(list.loadEvent())));
  emptyTip_->setObjectName("emptyTip");
  emptyTip_->setTextFormat(Qt::PlainText);
  emptyTip_->setAlignment(Qt::AlignCenter);
  emptyTip_->setWordWrap(true);
  column->addWidget(emptyTip_);
  column->addStretch(1);
  stack_->addWidget(emptyPage_);
  grid_ = new DynamicGridView;
  stack_->addWidget(grid_);
  QObject::connect(grid_, &DynamicGridView::viewportChanged, this, [this] { reportVisibility(); });

  PeerViewValues& values = peerViewValues(scope);
  subs_.push_back(values.peerSearchText.listen([this](const std::string&) { rebuild(); }));
  subs_.push_back(values.peerSort.listen([this](const std::string&) { rebuild(); }));
  // The cards follow the layout first; the grid places them on the next turn.
  subs_.push_back(values.peerCardUiType.listen([this](const PeerUiType&) {
    own_->later([this] { relayout(); });
  }));
  // With this as the context object, Qt drops the connection when either the list or the view is
  // destroyed.
  QObject::connect(&list, &Peers::changed, this, [this] { onListChanged(); });
  if (auto wm = scope.locator().tryFind<WindowManager>()) {
    wm->addListener(this);
    // Tells the destructor whether there is a listener to remove.
    listening_ = true;
  }
  relayout();
  rebuild();
  poller_->start();
}

// The poller stops and its scope closes before the members go. Since poller_ is declared after
// own_, it is also destroyed first, while the Scope it was given still exists.
PeersView::~PeersView() {
  if (listening_)
    if (auto wm = scope_.locator().tryFind<WindowManager>()) wm->removeListener(this);
  poller_->stop();
  own_->close();
}

bool PeersView::showsEmpty() const { return stack_->currentWidget() == emptyPage_; }

// The first spacing lies on both sides of a card, the second between rows, so neighbours are 12
// apart both ways: after a card 220 wide the next one starts at 232.
void PeersView::relayout() {
  if (peerViewValues(scope_).peerCardUiType.value() == PeerUiType::list)
    grid_->setRows(kListRowHeight, kSpace / 2, kSpace);
  else
    grid_->setWrap(kSpace / 2, kSpace);
}

void PeersView::onListChanged() {
  // Online marks decide neither the filter nor the search; unless the list is sorted by
  // them, an online answer leaves the shown list as it is and only the built cards change.
  const std::string& sortedBy = peerViewValues(scope_).peerSort.value();
  // The recent list is matched with keepOrder, so the status key does not reorder it and its
  // online answers can take the short path.
  const bool byStatus = list_ && list_->loadEvent() != LoadEvent::recent && sortedBy == PeerSortType::status;
  if (list_ && list_->event() == UpdateEvent::online && !byStatus && !shown_.empty() &&
      stack_->currentWidget() == grid_) {
    // A built item may be gone or come from a custom card builder; the cast gives null for both,
    // and they are skipped.
    for (const auto& item : grid_->builtItems())
      if (auto* card = qobject_cast<PeerCard*>(item.data())) card->refreshOnline();
    return;
  }
  rebuild();
}

void PeersView::rebuild() {
  if (!list_) return;
  auto tabs = scope_.locator().tryFind<PeerTabModel>();
  const PeerList& all = list_->peers();
  // The tip page stands for an empty source list. A search or filter that matches nothing leaves
  // the grid page up without cards.
  if (all.empty()) {
    shown_.clear();
    if (tabs) tabs->setCurrentTabCachedPeers({});
    grid_->setItems(0, {});
    stack_->setCurrentWidget(emptyPage_);
    return;
  }
  // This reads the list's state, not the reason for the rebuild: a search or sort while the event
  // still reads load also hands the poller the ids now shown.
  const bool isLoad = list_->event() == UpdateEvent::load;
  PeerViewValues& values = peerViewValues(scope_);
  std::string sortedBy = values.peerSort.value();
  // An empty key, as when nothing is stored, is invalid too. The fallback is used for this pass
  // and written to the core, while peerSort keeps its value.
  if (!PeerSortType::isValid(sortedBy)) {
    sortedBy = PeerSortType::remoteId;
    auto ffi = scope_.locator().tryFind<PlatformFFI>();
    if (ffi && ffi->hasBind())
      spawnCall(scope_, ffi->bind().setLocalFrondOption("peer-sorting", sortedBy), "setLocalFrondOption");
  }
  MatchInput input;
  input.tab = tab_;
  input.keepOrder = list_->loadEvent() == LoadEvent::recent;
  input.filter = &filter_;
  input.limit = kMaxShownPeers;
  PeerList result = matchPeers(values.peerSearchText.value(), sortedBy, all, input);
  // The lists hold shared pointers, so they are equal when the same Peer objects stand in the same
  // order, even if fields inside them changed. The page is checked as well, because coming from
  // the tip page needs a full build.
  const bool sameCards = result == shown_ && grid_->itemCount() == static_cast<int>(result.size()) &&
                         stack_->currentWidget() == grid_;
  shown_ = std::move(result);
  if (tabs) tabs->setCurrentTabCachedPeers(shown_);
  stack_->setCurrentWidget(grid_);
  if (sameCards) {
    // The same records in the same order (an online answer): the built cards show their
    // new state where they are, and the scroll position stays.
    for (const auto& item : grid_->builtItems())
      if (auto* card = qobject_cast<PeerCard*>(item.data())) card->refresh();
  } else {
    // The grid builds further cards as the user scrolls, so the builder captures its own copy of
    // the list instead of reading shown_, which a later rebuild replaces.
    PeerList items = shown_;
    grid_->setItems(static_cast<int>(items.size()),
                    [this, items](int i) -> QWidget* { return cardBuilder_(items[static_cast<size_t>(i)]); });
  }
  if (isLoad) {
    std::vector<std::string> ids;
    ids.reserve(shown_.size());
    for (const auto& p : shown_) ids.push_back(p->id());
    poller_->setShownPeers(ids);
  }
}

// Reports the visible share of each built card's area. Item geometry is in content coordinates, so
// the view rectangle starts at the scroll value. A card 140 high with its top at 152, in a view
// from 0 to 222, shows 70 of its 140 pixels and gives 0.5.
void PeersView::reportVisibility() {
  const QRect view(QPoint(0, grid_->verticalScrollBar()->value()), grid_->viewport()->size());
  std::map<std::string, double> now;
  const auto& items = grid_->builtItems();
  // Item i of the grid is shown_[i]. A rebuild replaces shown_ before it gives the grid new items,
  // so the old cards can briefly outnumber the list; the second bound keeps the index valid then.
  for (size_t i = 0; i < items.size() && i < shown_.size(); ++i) {
    if (!items[i]) continue;
    const QRect box = items[i]->geometry();
    const double area = static_cast<double>(box.width()) * box.height();
    const QRect in = box.intersected(view);
    now[keyOf(shown_[i])] = area > 0 && !in.isEmpty() ? static_cast<double>(in.width()) * in.height() / area : 0.0;
  }
  // A card that went reports nothing on screen.
  for (const auto& [key, fraction] : visible_)
    if (!now.count(key) && fraction > 0) now[key] = 0.0;
  for (const auto& [key, fraction] : now) {
    auto old = visible_.find(key);
    if (old != visible_.end() && old->second == fraction) continue;
    std::string id = key;
    // The poller takes the id without the list name that keyOf puts in front. An empty name has to
    // be skipped, since searching for it succeeds at position 0 each time and the loop would not
    // end.
    for (size_t at; !listName_.empty() && (at = id.find(listName_)) != std::string::npos;) id.erase(at, listName_.size());
    poller_->onVisibilityChanged(id, fraction);
  }
  visible_ = std::move(now);
  // Cards off screen are dropped, so the map holds just those with a visible part.
  for (auto it = visible_.begin(); it != visible_.end();) it = it->second == 0 ? visible_.erase(it) : std::next(it);
}

namespace {
Corvidex* coreOf(WindowScope& scope) {
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  return ffi && ffi->hasBind() ? &ffi->bind() : nullptr;
}
}  // namespace

// Without a bound core no load is requested, and the view shows what the list already holds.
PeersView* buildRecentPeersView(WindowScope& scope) {
  Peers& list = peersModel(scope, PeersModelName::recent);
  if (Corvidex* b = coreOf(scope))
    requestLoad(scope, list, LoadRequest::onBuild, [b] { return b->mainLoadRecentPeers(); });
  return new PeersView(scope, PeerTabIndex::recent, list);
}

PeersView* buildFavoritePeersView(WindowScope& scope) {
  Peers& list = peersModel(scope, PeersModelName::favorite);
  if (Corvidex* b = coreOf(scope))
    requestLoad(scope, list, LoadRequest::onBuild, [b] { return b->mainLoadFavPeers(); });
  return new PeersView(scope, PeerTabIndex::fav, list);
}

// Neither call is awaited: the view is returned at once and follows the list when it changes.
PeersView* buildDiscoveredPeersView(WindowScope& scope) {
  if (Corvidex* b = coreOf(scope)) {
    spawnCall(scope, b->mainLoadLanPeers(), "mainLoadLanPeers");
    spawnCall(scope, b->mainDiscover(), "mainDiscover");
  }
  return new PeersView(scope, PeerTabIndex::lan, peersModel(scope, PeersModelName::lan));
}

// The filter reads the current book's tags on every run and keeps no copy, so after a change of
// tags, mode or book a refilter is enough.
PeersView* buildAddressBookPeersView(WindowScope& scope) {
  auto books = scope.locator().find<AbModel>();
  AbModel* model = books.get();
  PeerFilter filter = [model](const Peer& p) {
    return abTagFilter(model->current().selectedTags.value(), model->filterByIntersection.value(), p);
  };
  auto* view = new PeersView(scope, PeerTabIndex::ab, model->peersModel(), filter);
  // The view holds every listener below, so they go with it.
  PeersView* v = view;
  auto again = [v](const auto&) { v->refilter(); };
  view->hold(model->filterByIntersection.listen(again));
  // The tags of whichever book is current; another book brings its own.
  auto tags = std::make_shared<Subscription>(model->current().selectedTags.listen(again));
  view->hold(model->currentName.listen([model, tags, again, v](const std::string&) {
    *tags = model->current().selectedTags.listen(again);
    v->refilter();
  }));
  // Ties the replaceable tags subscription to the view: when the held entry ends, it resets
  // whichever one is in place by then.
  view->hold(Subscription([tags] { tags->reset(); }));
  return view;
}

PeersView* buildMyGroupPeerView(WindowScope& scope) {
  auto groups = scope.locator().find<GroupModel>();
  GroupModel* model = groups.get();
  // The input points into the model's own user and group lists, which is fine because it lives for
  // this one call.
  PeerFilter filter = [model](const Peer& p) {
    GroupFilterInput in;
    in.searchText = model->searchAccessibleItemNameText.value();
    in.selectedName = model->selectedAccessibleItemName.value();
    in.isSelectedDeviceGroup = model->isSelectedDeviceGroup.value();
    in.users = &model->users.value();
    in.deviceGroups = &model->deviceGroups.value();
    return groupFilter(in, p);
  };
  auto* view = new PeersView(scope, PeerTabIndex::group, model->peersModel(), filter);
  // The view holds both listeners, so they go with it.
  PeersView* v = view;
  auto again = [v](const auto&) { v->refilter(); };
  view->hold(model->searchAccessibleItemNameText.listen(again));
  view->hold(model->selectedAccessibleItemName.listen(again));
  return view;
}

}  // namespace zr
