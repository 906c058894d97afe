/*
 * Builds the context menu of a peer card for the tab it sits in, and carries out what the entries
 * do. buildPeerCardMenu fills a short-lived MenuList, which awaits the stored options it needs
 * under the caller's scope and then hands over the finished entries. A tapped entry works on its
 * own copies of the window, peer or id, and mostly starts a flow on the window's scope, so that
 * the work can outlast the menu. The free coroutines write through the core binding or the
 * address-book model, reload the shown list where that is needed, and report with a toast.
 */
#include "peer_views/card_menus.h"

#include "dialogs/controls/ui_text.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_fields.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/links/deep_links.h"
#include "foundation/options/options.h"
#include "foundation/util/id_format.h"
#include "peers/ab_model.h"
#include "peers/peer_models.h"
#include "peers/user_model.h"
#include "peer_views/ab_dialogs.h"
#include "peer_views/peer_card.h"
#include "peer_views/views_log.h"
#include "session/ffi.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>

namespace zr {

namespace {

// Serves both as the name of the stored peer option and as the key given to bool2option and
// option2bool, so reading and writing must use the same string.
constexpr const char* kRelayKey = "force-always-relay";
constexpr int kEntryHeight = 28;


// A window without a UserModel counts as signed out, so build() then leaves out the address-book
// entry instead of failing.
bool signedIn(WindowScope& scope) {
  auto user = scope.locator().tryFind<UserModel>();
  return user && !user->userName.value().empty();
}

// Aliases and ids may hold characters that Qt would take for rich text; the plain format shows
// them as they are.
QLabel* plainLabel(const QString& text) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  return l;
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// There is nothing to wait for here; it is a coroutine so that shortcut() can hand it to spawn.
QCoro::Task<> toastSuccess(WindowScope* scope) {
  abToast(*scope, translate(*scope, "Successful"));
  co_return;
}

// `on` is the state to store, not the present one. Options encodes it where that model is
// registered; otherwise on is written as "Y" and off as the empty string.
QCoro::Task<> setRelay(WindowScope* scope, std::string id, bool on) {
  std::string value = on ? "Y" : "";
  if (auto options = scope->locator().tryFind<Options>()) value = options->bool2option(kRelayKey, on);
  co_await bindOf(*scope).mainSetPeerOption(id, kRelayKey, value);
  abToast(*scope, translate(*scope, "Successful"));
}

// The administrator flag goes with this one connect: it is taken back when the connect
// fails or has nothing to do.
QCoro::Task<> connectAdminTerminal(WindowScope* scope, QWidget* context, PeerPtr peer, PeerTabIndex tab) {
  Corvidex& bind = bindOf(*scope);
  setEnvTerminalAdmin(bind);
  bool handedOn = false;
  try {
    ConnectOptions o;
    o.isTerminal = true;
    QCoro::Task<> work = connectInPeerTab(*scope, context, peer, tab, o);
    co_await work;
    // Reached only when the connect returned without throwing. An empty id means there was nothing
    // to connect to, so the flag is still taken back below.
    handedOn = !peer->id().empty();
  } catch (const std::exception& e) {
    qCDebug(lcPeerViews).noquote() << "administrator terminal connect failed:" << e.what();
  }
  if (!handedOn) prepareTerminalEnv(bind, false);
}

// Any other connect: a flag left from an earlier administrator terminal must not carry over.
QCoro::Task<> connectPlain(WindowScope* scope, QWidget* context, PeerPtr peer, PeerTabIndex tab,
                           ConnectOptions o) {
  if (o.isTerminal) prepareTerminalEnv(bindOf(*scope), false);
  QCoro::Task<> work = connectInPeerTab(*scope, context, peer, tab, o);
  co_await work;
}

// The ab tab takes the alias from the address-book model, and a peer the model does not find gives
// an empty name. The other tabs read the alias option stored by the core. The result fills the
// rename dialog and is the old name that applyRename compares with.
std::string aliasOf(WindowScope& scope, const Peer& peer, PeerTabIndex tab) {
  if (tab == PeerTabIndex::ab) {
    auto found = scope.get<AbModel>().find(peer.id());
    return found ? found->alias : std::string();
  }
  return bindOf(scope).mainGetPeerOptionSync(peer.id(), "alias");
}

// Loads again just the two lists that the core keeps for these tabs; for another tab it does
// nothing.
QCoro::Task<> reloadAfterRename(WindowScope* scope, PeerTabIndex tab) {
  if (tab == PeerTabIndex::recent) co_await bindOf(*scope).mainLoadRecentPeers();
  if (tab == PeerTabIndex::fav) co_await bindOf(*scope).mainLoadFavPeers();
}

QCoro::Task<> applyRename(WindowScope* scope, std::string id, PeerTabIndex tab, std::string oldName,
                          std::string newName) {
  // An unchanged name ends here, with no write, no toast and no reload.
  if (newName == oldName) co_return;
  Corvidex& bind = bindOf(*scope);
  // The address book is changed before the core's own alias, so if the first step throws, the
  // second is not tried. This branch returns without the toast and the reload that the other tabs
  // get.
  if (tab == PeerTabIndex::ab) {
    co_await scope->get<AbModel>().changeAlias(id, newName);
    co_await bind.mainSetPeerAlias(id, newName);
    co_return;
  }
  co_await bind.mainSetPeerAlias(id, newName);
  abToast(*scope, translate(*scope, "Successful"));
  co_await reloadAfterRename(scope, tab);
}

// The id, tab and old name are copied before the dialog opens, because the answer arrives later
// and must be compared with the name the user was shown.
void renamePeer(WindowScope* scope, PeerPtr peer, PeerTabIndex tab) {
  const std::string old = aliasOf(*scope, *peer, tab);
  const std::string id = peer->id();
  renameDialog(*scope, old, {}, [scope, id, tab, old](std::string name) {
    scope->spawn(applyRename(scope, id, tab, old, std::move(name)), "rename peer");
  });
}

// Works in two places: the hash in the personal address book, if there is an address-book model,
// and the password the core stores. The toast follows the first step alone: a cleared hash reports
// success, an uncleared one reports failure on the ab tab and stays silent on the others.
QCoro::Task<> forgetPassword(WindowScope* scope, std::string id, PeerTabIndex tab) {
  bool cleared = false;
  if (auto books = scope->locator().tryFind<AbModel>()) cleared = co_await books->changePersonalHashPassword(id, "");
  co_await bindOf(*scope).mainForgetPassword(id);
  if (cleared)
    abToast(*scope, translate(*scope, "Successful"));
  else if (tab == PeerTabIndex::ab)
    abRedToast(*scope, translate(*scope, "Failed"));
}

QCoro::Task<> addFavorite(WindowScope* scope, std::string id) {
  Corvidex& bind = bindOf(*scope);
  auto favList = co_await bind.mainGetFav();
  std::vector<std::string> favs = favList.toVector();
  // The favourites are read, changed and written back as a whole list. This check keeps an id from
  // being listed twice; the toast below also appears when the peer was a favourite already.
  if (!contains(favs, id)) {
    favs.push_back(id);
    co_await bind.mainStoreFav(favs);
  }
  abToast(*scope, translate(*scope, "Successful"));
}

QCoro::Task<> removeFavorite(WindowScope* scope, std::string id, PeerTabIndex tab) {
  Corvidex& bind = bindOf(*scope);
  auto favList = co_await bind.mainGetFav();
  std::vector<std::string> favs = favList.toVector();
  // An id that is not in the list causes no write. The favourites are loaded again only when their
  // own tab is the one shown, since that is where the card has to disappear.
  if (contains(favs, id)) {
    std::erase(favs, id);
    co_await bind.mainStoreFav(favs);
    if (tab == PeerTabIndex::fav) co_await bind.mainLoadFavPeers();
  }
  abToast(*scope, translate(*scope, "Successful"));
}

// Delete means something different on each tab: recent removes the peer from the core, fav only
// takes it off the favourites list, lan drops the discovered entry, and ab asks the address-book
// model. The first three load their list again afterwards so that the card goes.
QCoro::Task<> deletePeer(WindowScope* scope, std::string id, PeerTabIndex tab) {
  Corvidex& bind = bindOf(*scope);
  switch (tab) {
    case PeerTabIndex::recent:
      co_await bind.mainRemovePeer(id);
      co_await bind.mainLoadRecentPeers();
      break;
    case PeerTabIndex::fav: {
      auto favList = co_await bind.mainGetFav();
  std::vector<std::string> favs = favList.toVector();
      if (contains(favs, id)) {
        std::erase(favs, id);
        co_await bind.mainStoreFav(favs);
        co_await bind.mainLoadFavPeers();
      }
      break;
    }
    case PeerTabIndex::lan:
      co_await bind.mainRemoveDiscovered(id);
      co_await bind.mainLoadLanPeers();
      break;
    case PeerTabIndex::ab: {
      std::vector<std::string> ids{id};
      // The address-book path returns right after this call and so skips the common toast at the
      // end.
      co_await scope->get<AbModel>().deletePeers(std::move(ids));
      co_return;
    }
    case PeerTabIndex::group: break;
  }
  abToast(*scope, translate(*scope, "Successful"));
}

// The question names the peer by its alias, or by the formatted id when the alias is empty. The
// dialog receives a function that makes the delete flow, so nothing is removed before it calls
// that function.
void confirmDelete(WindowScope* scope, PeerPtr peer, PeerTabIndex tab) {
  const std::string alias = peer->alias.empty() ? formatID(QString::fromStdString(peer->id())).toStdString() : peer->alias;
  const QString title = qtranslate(*scope, "Delete") + " \"" + QString::fromStdString(alias) + "\"?";
  const std::string id = peer->id();
  deleteConfirmDialog(*scope, [scope, id, tab]() { return deletePeer(scope, id, tab); }, title);
}

// The model works on several peers at once, so the single id goes in as a list of one. `tags` is
// the full set chosen in the dialog, not the difference from the earlier set.
QCoro::Task<> changeTags(WindowScope* scope, std::string id, std::vector<std::string> tags) {
  Json list = Json::array();
  for (auto& t : tags) list.push_back(t);
  std::vector<std::string> ids{id};
  co_await scope->get<AbModel>().changeTagForPeers(std::move(ids), std::move(list));
}

// Without an FFI there is no dialog manager, and nothing is shown. The button, submit and cancel
// share one handler because the dialog only informs and has nothing to decide.
void existInDialog(WindowScope* scope, QString text) {
  auto ffi = scope->locator().tryFind<FFI>();
  if (!ffi) return;
  auto shown = ffi->dialogManager().show<bool>([scope, text](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto done = [close] { close(true); };
    auto* title = plainLabel(qtranslate(*scope, "Exist in"));
    auto* content = plainLabel(text);
    content->setObjectName("existInText");
    content->setWordWrap(true);
    QPushButton* ok = dialogButton(*scope, "OK", done);
    ok->setObjectName("abOk");
    return new CustomAlertDialog(*scope, {.title = title, .content = content, .actions = {ok}, .onSubmit = done,
                                          .onCancel = done});
  });
  spawnCall(*scope, std::move(shown), "exist in");
}

// Collects the entries of one menu and owns them until build() hands them over. The list lives in
// the frame of buildPeerCardMenu and is gone by the time an entry is tapped, so the closures
// capture copies of the members and never `this`; a new entry has to do the same.
class MenuList {
public:
  MenuList(WindowScope& scope, Scope& flows, QWidget* context, PeerPtr peer, PeerTabIndex tab)
      : scope_(&scope), flows_(&flows), context_(context), peer_(std::move(peer)), tab_(tab) {}
  MenuList(const MenuList&) = delete;
  MenuList& operator=(const MenuList&) = delete;
  // A build that ended early (its scope closed) lets go of what it had made.
  ~MenuList() {
    for (auto* e : entries_) delete e;
  }

  void add(const std::string& key, QWidget* child, std::function<void()> act) {
    // A child without a tool button lets mouse events through, so that the menu item beneath gets
    // the tap. A child that holds one, such as the RDP row, must stay open to the mouse or its
    // button could not be clicked.
    child->setAttribute(Qt::WA_TransparentForMouseEvents, child->findChildren<QToolButton*>().isEmpty());
    PopupMenuItem::Options o;
    o.height = kEntryHeight;
    o.padding = QMargins(12, 0, 3, 0);
    o.value = QVariant(QString::fromStdString(key));
    o.onTap = std::move(act);
    auto* item = new PopupMenuItem(child, o);
    item->setObjectName(QString::fromStdString("menu:" + key));
    entries_.push_back(item);
  }
  void add(const std::string& key, const QString& text, std::function<void()> act) {
    add(key, plainLabel(text), std::move(act));
  }
  void add(const std::string& key, std::function<void()> act) {
    add(key, translateUi(*scope_, key), std::move(act));
  }
  void divider() {
    auto* d = new PopupMenuDivider(3);
    d->setObjectName("menu:divider");
    entries_.push_back(d);
  }

  // The options are captured by value, which lets head() reuse one ConnectOptions variable for
  // entry after entry.
  void connectEntry(const std::string& key, const QString& text, ConnectOptions o) {
    WindowScope* s = scope_;
    auto ctx = context_;
    PeerPtr p = peer_;
    PeerTabIndex t = tab_;
    add(key, text, [s, ctx, p, t, o] { s->spawn(connectPlain(s, ctx, p, t, o), "connectInPeerTab"); });
  }

  // The head that every tab shares.
  QCoro::Task<> head() {
    WindowScope& scope = *scope_;
    const std::string& platform = peer_->platform;
    QString connect = translateUi(scope, "Connect");
    // With an alias set and the id 123456789, the text ends in " 123456789"; without an alias it
    // is just the translated word.
    if (!peer_->alias.empty()) connect += " " + QString::fromStdString(peer_->id());
    connectEntry("Connect", connect, {});
    ConnectOptions o;
    o.isFileTransfer = true;
    connectEntry("Transfer file", translateUi(scope, "Transfer file"), o);
    // Starts again from the defaults, so that the file-transfer choice does not carry over into
    // the next entry; the same reset comes before each later kind of connect.
    o = {};
    o.isViewCamera = true;
    connectEntry("View camera", translateUi(scope, "View camera"), o);
    o = {};
    o.isTerminal = true;
    connectEntry("Terminal", translateUi(scope, "Terminal") + translateUi(scope, " (beta)"), o);
    // The platform names are compared exactly. A peer whose platform is empty therefore gets the
    // tunneling entry, but neither the administrator terminal nor RDP.
    if (platform == "Windows") {
      WindowScope* s = scope_;
      auto ctx = context_;
      PeerPtr p = peer_;
      PeerTabIndex t = tab_;
      add("Terminal (Run as administrator)",
          translateUi(scope, "Terminal (Run as administrator)") + translateUi(scope, " (beta)"),
          [s, ctx, p, t] { s->spawn(connectAdminTerminal(s, ctx, p, t), "admin terminal"); });
    }
    if (platform != "Android") {
      o = {};
      o.isTcpTunneling = true;
      connectEntry("TCP tunneling", translateUi(scope, "TCP tunneling"), o);
    }
    // Awaited rather than spawned so that the relay entry keeps its place: entries appear in the
    // order in which they are added, and RDP comes after it.
    co_await relayEntry();
    if (platform == "Windows") rdpEntry();
  }

  // The row shows the value stored when the menu is built, and a tap writes the opposite of that
  // value. If the option is stored as on, the box is named relayOn and the tap calls setRelay with
  // false. The read is guarded by `flows_`, so it belongs to the scope the menu is built for.
  QCoro::Task<> relayEntry() {
    WindowScope* s = scope_;
    const std::string id = peer_->id();
    CoreFuture<std::string> asked = bindOf(*s).mainGetPeerOption(id, kRelayKey);
    const std::string stored = co_await guardedBy(*flows_, std::move(asked));
    const bool on = option2bool(kRelayKey, stored);
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* box = plainLabel(on ? QString::fromUtf8("\xE2\x98\x91") : QString::fromUtf8("\xE2\x98\x90"));
    box->setObjectName(on ? "relayOn" : "relayOff");
    h->addWidget(box);
    h->addWidget(plainLabel(translateUi(*s, "Always connect via relay")), 1);
    add("Always connect via relay", row, [s, id, on] { s->spawn(setRelay(s, id, !on), "force-always-relay"); });
  }

  // The row has two targets: a tap on the row connects with RDP, while the pencil opens the
  // settings.
  void rdpEntry() {
    WindowScope* s = scope_;
    const std::string id = peer_->id();
    auto ctx = context_;
    PeerPtr p = peer_;
    PeerTabIndex t = tab_;
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* label = plainLabel(translateUi(*s, "RDP"));
    // Because the row contains a tool button, add() leaves the row open to the mouse. The label is
    // therefore made transparent by itself, so that it does not take events meant for the row.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    h->addWidget(label, 1);
    auto* pencil = new QToolButton;
    pencil->setObjectName("rdpSettings");
    pencil->setText(QString::fromUtf8("\xE2\x9C\x8E"));
    pencil->setAutoRaise(true);
    QObject::connect(pencil, &QToolButton::clicked, pencil, [s, id, pencil] {
      // The menu is closed first so that it does not stay open with the dialog. The dialog is a
      // flow of the window's scope and so does not depend on the menu.
      if (auto* route = MenuRoute::of(pencil); route && route->canPop()) route->pop();
      s->spawn(rdpDialog(s, id), "rdp settings");
    });
    h->addWidget(pencil);
    ConnectOptions o;
    o.isRDP = true;
    add("RDP", row, [s, ctx, p, t, o] { s->spawn(connectPlain(s, ctx, p, t, o), "connectInPeerTab"); });
  }

  void shortcut() {
    WindowScope* s = scope_;
    const std::string id = peer_->id();
    add("Create desktop shortcut", [s, id] {
      spawnCall(*s, bindOf(*s).mainCreateShortcut(id), "create shortcut");
      s->spawn(toastSuccess(s), "toast");
    });
  }
  void rename() {
    WindowScope* s = scope_;
    PeerPtr p = peer_;
    PeerTabIndex t = tab_;
    add("Rename", [s, p, t] { renamePeer(s, p, t); });
  }
  void forget() {
    WindowScope* s = scope_;
    const std::string id = peer_->id();
    PeerTabIndex t = tab_;
    add("Forget Password", [s, id, t] { s->spawn(forgetPassword(s, id, t), "forget password"); });
  }
  // `isFav` picks which of the two entries is made. Only the removal needs the tab, because it may
  // have to load the favourites list again.
  void favourite(bool isFav) {
    WindowScope* s = scope_;
    const std::string id = peer_->id();
    PeerTabIndex t = tab_;
    if (isFav)
      add("Remove from Favorites", translateUi(*s, "Remove from Favorites") + QString::fromUtf8("  \xE2\x98\x85"),
          [s, id, t] { s->spawn(removeFavorite(s, id, t), "remove favourite"); });
    else
      add("Add to Favorites", translateUi(*s, "Add to Favorites") + QString::fromUtf8("  \xE2\x98\x86"),
          [s, id] { s->spawn(addFavorite(s, id), "add favourite"); });
  }
  void addToAb() {
    WindowScope* s = scope_;
    PeerPtr p = peer_;
    add("Add to address book", [s, p] {
      // The dialog receives a copy made at the moment of the tap, so changes to it do not reach
      // the peer object that the card holds.
      PeerList one{std::make_shared<Peer>(Peer::copy(*p))};
      addPeersToAbDialog(*s, one);
    });
  }
  // Uses the form of add() that takes a widget, since the text form gives no access to the label
  // whose colour is set here.
  void remove() {
    WindowScope* s = scope_;
    PeerPtr p = peer_;
    PeerTabIndex t = tab_;
    auto* label = plainLabel(translateUi(*s, "Delete"));
    label->setStyleSheet("color: #F95151;");
    add("Delete", label, [s, p, t] { confirmDelete(s, p, t); });
  }

  // Puts the entries together in display order: the shared head first, then the part that belongs
  // to the tab. Each await is guarded by `flows_`; if one throws, the entries made so far are
  // still owned by the list and its destructor deletes them.
  QCoro::Task<std::vector<PopupMenuEntry*>> build() {
    WindowScope& scope = *scope_;
    Corvidex& bind = bindOf(scope);
    const std::string id = peer_->id();
    std::vector<std::string> favs;
    // Just these two tabs have to look the peer up among the favourites. On the fav tab the answer
    // is known, and the ab and group menus have no favourite entry.
    if (tab_ == PeerTabIndex::recent || tab_ == PeerTabIndex::lan) {
      auto asked = bind.mainGetFav();
      auto favList = co_await guardedBy(*flows_, std::move(asked));
      favs = favList.toVector();
    }
    co_await head();
    switch (tab_) {
      case PeerTabIndex::recent:
      case PeerTabIndex::fav: {
        CoreFuture<bool> asked = bind.mainPeerHasPassword(id);
        const bool hasPassword = co_await guardedBy(*flows_, std::move(asked));
        shortcut();
        divider();
        rename();
        if (hasPassword) forget();
        favourite(tab_ == PeerTabIndex::fav || contains(favs, id));
        if (signedIn(scope)) addToAb();
        divider();
        remove();
        break;
      }
      case PeerTabIndex::lan: {
        WindowScope* s = scope_;
        add("WOL", [s, id] { spawnCall(*s, bindOf(*s).mainWol(id), "wol"); });
        shortcut();
        favourite(contains(favs, id));
        if (signedIn(scope)) addToAb();
        divider();
        remove();
        break;
      }
      case PeerTabIndex::ab: abMenu(); break;
      case PeerTabIndex::group:
        shortcut();
        if (signedIn(scope)) addToAb();
        break;
    }
    // Moves the entries out and leaves the member empty, so the destructor has nothing to delete
    // and the caller owns them from here on.
    co_return std::exchange(entries_, {});
  }

  // Whether the current book can be written decides about renaming, passwords, tags, notes and
  // deleting. The shortcut and "Exist in" entries are offered for a read-only book too.
  void abMenu() {
    WindowScope* s = scope_;
    AbModel& books = s->get<AbModel>();
    BaseAb& current = books.current();
    const bool writable = current.canWrite();
    const std::string id = peer_->id();
    PeerPtr p = peer_;
    shortcut();
    if (writable) {
      divider();
      rename();
      // In a personal book a stored hash can be forgotten; in any other book the password is set
      // through a dialog instead, and the entry's text depends on whether one is there already.
      if (current.isPersonal() && !peer_->hash.empty()) forget();
      if (!current.isPersonal()) {
        const std::string key = peer_->password.empty() ? "Set shared password" : "Change Password";
        add(key, [s, p] { setSharedAbPasswordDialog(*s, s->get<AbModel>().currentName.value(), p); });
      }
      if (!current.tags.value().empty()) {
        add("Edit Tag", [s, id] {
          std::vector<std::string> initial;
          // Tags come as JSON values; those that are not strings are left out of the dialog's
          // initial choice.
          for (const auto& t : s->get<AbModel>().getPeerTags(id))
            if (t.is_string()) initial.push_back(t.get<std::string>());
          editAbTagDialog(*s, initial, [s, id](std::vector<std::string> chosen) { return changeTags(s, id, chosen); });
        });
      }
      add("Edit note", [s, id] { editAbPeerNoteDialog(*s, id); });
    }
    std::vector<std::string> targets = books.addressBooksCanWrite();
    const bool onAbTab = s->locator().tryFind<PeerTabModel>() &&
                         s->get<PeerTabModel>().currentTab() == static_cast<int>(PeerTabIndex::ab);
    // The book being shown is no target for copying its own peer. With writable books A and B and
    // A shown, B remains and the entry appears; with A alone the list becomes empty and the entry
    // is left out.
    if (onAbTab) std::erase(targets, books.currentName.value());
    if (!targets.empty()) addToAb();
    QStringList names;
    // The names are gathered now and kept in the closure, so the dialog shows the state at the
    // time the menu was built. The entry is offered even when no book is found.
    for (const auto& n : books.idExistIn(id)) names << QString::fromStdString(n);
    const QString existIn = names.join(", ");
    add("Exist in", [s, existIn] { existInDialog(s, existIn); });
    if (writable) {
      divider();
      remove();
    }
  }

private:
  WindowScope* scope_;
  Scope* flows_;
  // The entries act only while the menu stands, a child of the context.
  QWidget* context_;
  PeerPtr peer_;
  PeerTabIndex tab_;
  std::vector<PopupMenuEntry*> entries_;
};

// The dialog's fields: read when its OK runs, which only happens while it is shown.
struct RdpState {
  WindowScope* scope = nullptr;
  std::string id;
  std::function<void()> close;
  QLineEdit* port = nullptr;
  QLineEdit* user = nullptr;
  PasswordWidget* password = nullptr;
  bool saving = false;
};

// Holds the state by shared pointer so that it outlives the writes. A second OK while the first is
// still writing returns at once through `saving`.
QCoro::Task<> saveRdp(std::shared_ptr<RdpState> st) {
  if (st->saving || !st->port || !st->user || !st->password) co_return;
  st->saving = true;
  Corvidex& bind = bindOf(*st->scope);
  // The texts are copied out before the first await, because the widgets may be gone once the flow
  // resumes. Only the port is trimmed; spaces in the user name and password are kept.
  const std::string port = st->port->text().trimmed().toStdString();
  const std::string user = st->user->text().toStdString();
  const std::string password = st->password->text().toStdString();
  co_await bind.mainSetPeerOption(st->id, "rdp_port", port);
  co_await bind.mainSetPeerOption(st->id, "rdp_username", user);
  co_await bind.mainSetPeerOption(st->id, "rdp_password", password);
  abToast(*st->scope, translate(*st->scope, "Successful"));
  st->close();
}

QWidget* rdpRow(QGridLayout* grid, int row, const QString& label, QWidget* field) {
  auto* l = plainLabel(label + ":");
  l->setMinimumWidth(140);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  grid->addWidget(l, row, 0);
  grid->addWidget(field, row, 1);
  return field;
}

}  // namespace

// The pattern admits at most five digits without a leading zero, which keeps toInt from
// overflowing; the range is checked after it. "3389" comes back unchanged, "070" fails the
// pattern, and "70000" passes the pattern but exceeds 65535 and gives an empty string. Empty input
// matches because the group is optional.
QString rdpPortText(const QString& typed) {
  const QRegularExpression port("^(0|[1-9][0-9]{0,4})?$");
  if (!port.match(typed).hasMatch()) return {};
  if (!typed.isEmpty() && typed.toInt() > 65535) return {};
  return typed;
}

// The stored values are awaited before the dialog is made, because the function that builds its
// widgets is not a coroutine and cannot wait for them.
QCoro::Task<> rdpDialog(WindowScope* scope, std::string id) {
  Corvidex& bind = bindOf(*scope);
  const int maxLen = static_cast<int>(bind.mainMaxEncryptLen());
  const std::string port = co_await bind.mainGetPeerOption(id, "rdp_port");
  const std::string user = co_await bind.mainGetPeerOption(id, "rdp_username");
  const std::string password = co_await bind.mainGetPeerOption(id, "rdp_password");
  auto ffi = scope->locator().tryFind<FFI>();
  if (!ffi) co_return;
  auto st = std::make_shared<RdpState>();
  st->scope = scope;
  st->id = id;
  auto shown = ffi->dialogManager().show<bool>([st, port, user, password, maxLen](DialogContext<bool>& ctx) -> QWidget* {
    WindowScope& s = *st->scope;
    auto close = ctx.close;
    st->close = [close] { close(true); };
    auto* content = new QWidget;
    content->setObjectName("rdpDialog");
    content->setMinimumWidth(500);
    auto* grid = new QGridLayout(content);
    grid->setHorizontalSpacing(10);
    auto* portEdit = new QLineEdit(QString::fromStdString(port));
    portEdit->setObjectName("rdpPort");
    portEdit->setPlaceholderText("3389");
    // textEdited reports user edits and not setText, so clearing the field here does not call this
    // handler again. One unfit character empties the whole field: "33a" leaves nothing.
    QObject::connect(portEdit, &QLineEdit::textEdited, portEdit, [portEdit](const QString& t) {
      if (rdpPortText(t) != t) portEdit->setText({});
    });
    rdpRow(grid, 0, translateUi(s, "Port"), portEdit);
    auto* userEdit = new QLineEdit(QString::fromStdString(user));
    userEdit->setObjectName("rdpUsername");
    rdpRow(grid, 1, translateUi(s, "Username"), userEdit);
    PasswordWidgetOptions po;
    po.autoFocus = false;
    po.title = "";  // the row's label names the field
    // A length of zero or less from the core is taken as no limit.
    po.maxLength = maxLen > 0 ? std::optional<int>(maxLen) : std::nullopt;
    auto* pass = new PasswordWidget(s, po);
    pass->setObjectName("rdpPassword");
    pass->edit()->setText(QString::fromStdString(password));
    rdpRow(grid, 2, translateUi(s, "Password"), pass);
    st->port = portEdit;
    st->user = userEdit;
    st->password = pass;
    portEdit->setFocus();
    // Queued to the field itself: dropped if the dialog closes first.
    QMetaObject::invokeMethod(portEdit, [portEdit] { portEdit->setFocus(); }, Qt::QueuedConnection);
    // This coroutine keeps the state while it waits for the dialog. The buttons hold it weakly so
    // that the widgets do not keep it alive, and an OK that finds it gone does nothing.
    std::weak_ptr<RdpState> weak = st;
    auto ok = [weak] {
      if (auto state = weak.lock()) state->scope->spawn(saveRdp(state), "store rdp settings");
    };
    auto cancel = [close] { close(false); };
    QPushButton* cancelButton = dialogButton(s, "Cancel", cancel, true);
    cancelButton->setObjectName("abCancel");
    QPushButton* okButton = dialogButton(s, "OK", ok);
    okButton->setObjectName("abOk");
    return new CustomAlertDialog(s, {.title = plainLabel(translateUi(s, "RDP Settings")),
                                     .content = content,
                                     .actions = {cancelButton, okButton},
                                     .onSubmit = ok,
                                     .onCancel = cancel});
  });
  co_await shown;
}

// The list has to stay in this frame while build() waits, since that coroutine works on its
// members. Returning the task of build() directly would leave it pointing at a destroyed list.
QCoro::Task<std::vector<PopupMenuEntry*>> buildPeerCardMenu(WindowScope& scope, Scope& flows, QWidget* context,
                                                            PeerPtr peer, PeerTabIndex tab) {
  MenuList list(scope, flows, context, std::move(peer), tab);
  co_return co_await list.build();
}

}  // namespace zr
