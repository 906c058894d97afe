// The address-book panel and dialogs, the card menus and the accessible-devices panel,
// over the API stand-in and the core stand-in: each edit's request and the book after
// the pull that follows it.
#include "dialogs/menu/popup_menu.h"
#include "foundation/links/deep_links.h"
#include "peers/group_model.h"
#include "peer_views/ab_dialogs.h"
#include "peer_views/ab_panel.h"
#include "peer_views/card_menus.h"
#include "peer_views/my_group.h"
#include "peer_views/peer_tab_page.h"
#include "peer_views/peers_view.h"
#include "session/ffi.h"
#include "testing/models_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::ModelsTest;
using testing::pumpUntil;
using testing::runFlow;

class Panels : public ModelsTest {
protected:
  // Parent of the panels and dialogs opened here. Panels made with `new` and this parent are
  // deleted together with it in TearDown, so tests need not free them.
  QWidget* root = nullptr;
  std::string personal;

  // The order matters: the user must exist before the sign-in, and the personal book's key is read
  // once the user is there. The user name is set by hand as well, since the menus and panels take
  // an empty name as signed out.
  void SetUp() override {
    ModelsTest::SetUp();
    root = testing::showRoot(*scope, "root", 1000, 700);
    scope->locator().put(std::make_shared<FFI>(*scope));
    // The options and the remembered book name are emptied so that a value left in the core cannot
    // change which book opens or how it is filtered.
    for (const char* key : {"sync-ab-with-recent-sessions", "sync-ab-tags", "filter-ab-by-intersection"})
      setLocal(key, "");
    await(bind().setLocalFrondOption("current-ab-name", ""));
    api.addUser({"ops", "pw", "", "", false});
    signIn("ops");
    user().userName.set("ops");
    personal = api.personalAb("ops");
  }
  // The chips paint from the window's models: the page goes before its window.
  void TearDown() override {
    delete root;
    root = nullptr;
    ModelsTest::TearDown();
  }
  void pullBooks() {
    runFlow(*scope, books().pullAb(ForcePullAb::listAndCurrent));
    ASSERT_TRUE(pumpUntil([&] { return !books().current().abPulling && books().current().initialized; }));
  }
  // Searches the whole tree under the root and skips hidden widgets, so a dialog that is closed
  // but not yet deleted counts as gone. The type must fit too: a wrapper widget with the right
  // name is not found as a QLineEdit. Gives null when nothing matches.
  template <class T = QWidget>
  T* find(const QString& name) {
    for (auto* w : root->findChildren<T*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  // Searches again on each round, so the pointer returned is to the widget visible at the end of
  // the wait. On a timeout it records a failure with the name and returns null without stopping
  // the test, which is why callers check the pointer before using it.
  template <class T = QWidget>
  T* waitFor(const QString& name) {
    T* found = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return (found = find<T>(name)) != nullptr; })) << name.toStdString();
    return found;
  }
  // Takes the first visible `abOk`, so just one dialog should be open. The enabled check is needed
  // because `click()` on a disabled button does nothing, and the test would then fail later in a
  // less clear place. A failed assertion leaves this helper, not the calling test.
  void clickOk() {
    auto* ok = waitFor<QPushButton>("abOk");
    ASSERT_NE(ok, nullptr);
    ASSERT_TRUE(ok->isEnabled());
    ok->click();
  }
  // Returns the result instead of asserting, so that the caller's own ASSERT_TRUE can end the
  // test.
  bool dialogGone(const char* name) {
    return pumpUntil([&] { return find(name) == nullptr; });
  }
  // Builds the menu without showing it and lists its entries in order. Object names start with
  // "menu:", five characters, so "menu:Rename" becomes "Rename"; dividers appear in the list as
  // "divider". The entries go to no menu here, so each is deleted once its name is read.
  std::vector<std::string> menuKeys(PeerPtr peer, PeerTabIndex tab) {
    auto entries = runFlow(*scope, buildPeerCardMenu(*scope, *scope, root, peer, tab));
    std::vector<std::string> keys;
    for (auto* e : entries) {
      keys.push_back(e->objectName().mid(5).toStdString());
      delete e;
    }
    return keys;
  }
  // Opens the menu over the root and clicks the entry with `key`.
  void chooseFromMenu(PeerPtr peer, PeerTabIndex tab, const std::string& key) {
    auto entries = runFlow(*scope, buildPeerCardMenu(*scope, *scope, root, peer, tab));
    // Spawned rather than run to its end, so that the test can click an entry while the menu is
    // open. The entries are moved into the menu and must not be used or deleted here afterwards.
    scope->spawn(showMenu(root, RelativeRect::fromPoint(QPointF(20, 20), root->size()), std::move(entries)), "menu");
    auto* item = waitFor(QString::fromStdString("menu:" + key));
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item, Qt::LeftButton, {}, QPoint(8, 8));
  }
  // Makes a peer that stands in no book and no list of the core, enough for a menu that depends on
  // the platform, the alias and the tab.
  static PeerPtr peerWith(const std::string& id, const std::string& platform, const std::string& alias = {}) {
    auto p = std::make_shared<Peer>(id);
    p->platform = platform;
    p->alias = alias;
    return p;
  }
  // Reads the service's side, not the client's model. A change seen here shows that the request
  // arrived, but not yet that the client has pulled it back.
  const service::ApiStandIn::Book& personalBook() { return api.ab(personal); }
  // Keeps the order in which the service stores the tags, so comparisons also check that order.
  std::vector<std::string> tagNames(const service::ApiStandIn::Book& book) {
    std::vector<std::string> names;
    for (const auto& t : book.tags) names.push_back(t["name"].get<std::string>());
    return names;
  }
};

// The Android head has no "TCP tunneling", unlike the head for an empty platform or for Windows.
const std::vector<std::string> kHeadAndroid = {"Connect", "Transfer file", "View camera", "Terminal",
                                               "Always connect via relay"};

// Whole lists are compared, so a moved entry or a missing divider fails as well as a missing
// entry. The two group cases differ only in the sign-in: without a user name "Add to address book"
// drops out and the rest stays the same.
TEST_F(Panels, EachTabOffersItsOwnMenu) {
  pullBooks();
  struct Case {
    PeerTabIndex tab;
    std::string platform;
    bool signedIn;
    std::vector<std::string> want;
  };
  // Windows adds three entries to the Android head: the administrator terminal, "TCP tunneling"
  // and "RDP".
  const std::vector<std::string> winHead = {"Connect",
                                            "Transfer file",
                                            "View camera",
                                            "Terminal",
                                            "Terminal (Run as administrator)",
                                            "TCP tunneling",
                                            "Always connect via relay",
                                            "RDP"};
  // Both lists are taken by value, so the shared heads stay unchanged and can be used by several
  // cases.
  auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  const std::vector<Case> cases = {
      {PeerTabIndex::recent, "Android", true,
       with(kHeadAndroid, {"Create desktop shortcut", "divider", "Rename", "Add to Favorites", "Add to address book",
                           "divider", "Delete"})},
      {PeerTabIndex::fav, "Android", false,
       with(kHeadAndroid, {"Create desktop shortcut", "divider", "Rename", "Remove from Favorites", "divider",
                           "Delete"})},
      {PeerTabIndex::lan, "", false,
       with({"Connect", "Transfer file", "View camera", "Terminal", "TCP tunneling", "Always connect via relay"},
            {"WOL", "Create desktop shortcut", "Add to Favorites", "divider", "Delete"})},
      {PeerTabIndex::group, "Windows", true, with(winHead, {"Create desktop shortcut", "Add to address book"})},
      {PeerTabIndex::group, "Windows", false, with(winHead, {"Create desktop shortcut"})},
  };
  for (const Case& c : cases) {
    // Must come before the menu is built, since the entries are chosen at that moment. It is set
    // in each case, so no case depends on the one before it.
    user().userName.set(c.signedIn ? "ops" : "");
    EXPECT_EQ(menuKeys(peerWith("111222333", c.platform), c.tab), c.want)
        << static_cast<int>(c.tab) << " " << c.platform;
  }
}

TEST_F(Panels, AFavouriteAndAStoredPasswordChangeTheRecentMenu) {
  pullBooks();
  // Awaited, so the id is already among the favourites when the menu is built. The card then
  // offers the removal in place of the addition, and with no password stored for this id there is
  // nothing to forget.
  await(bind().mainStoreFav({"111222333"}));
  auto keys = menuKeys(peerWith("111222333", "Linux", "box"), PeerTabIndex::recent);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "Remove from Favorites"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "Add to Favorites"), keys.end());
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "Forget Password"), keys.end());
}

TEST_F(Panels, TheAddressBookMenuFollowsTheBooksRights) {
  // The 1 beside "ops" makes the shared book read-only for that user; the tests that edit a shared
  // book pass 2 instead.
  const std::string team = api.addSharedAb("team", "ann", {{"ops", 1}});
  api.addAbPeer(team, Json{{"id", "555666777"}, {"alias", ""}, {"tags", Json::array()}});
  // The same id is put into both books so that "Exist in" has two names to give. Of the two copies
  // only this one has a hash, and of the two menus only its menu lists "Forget Password".
  api.addAbPeer(personal, Json{{"id", "555666777"}, {"alias", ""}, {"hash", "h"}, {"tags", Json::array()}});
  pullBooks();
  tabs().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  // The personal book, the only writable one and current: no "Add to address book".
  auto mine = books().find("555666777");
  ASSERT_NE(mine, nullptr);
  // Neither book has tags here, and no "Edit Tag" is expected; the test that edits tags adds two
  // of them first.
  EXPECT_EQ(menuKeys(mine, PeerTabIndex::ab),
            std::vector<std::string>({"Connect", "Transfer file", "View camera", "Terminal", "TCP tunneling",
                                      "Always connect via relay", "Create desktop shortcut", "divider", "Rename",
                                      "Forget Password", "Edit note", "Exist in", "divider", "Delete"}));
  // A read-only shared book: the head, the shortcut, another writable book, Exist in.
  runFlow(*scope, books().setCurrentName("team"));
  // `current()` and `find()` work on the chosen book, so the peer is looked up again only after
  // the shared book has loaded. The pointer taken before belongs to the personal book's copy.
  ASSERT_TRUE(pumpUntil([&] { return books().current().initialized && !books().current().abPulling; }));
  auto shared = books().find("555666777");
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(menuKeys(shared, PeerTabIndex::ab),
            std::vector<std::string>({"Connect", "Transfer file", "View camera", "Terminal", "TCP tunneling",
                                      "Always connect via relay", "Create desktop shortcut", "Add to address book",
                                      "Exist in"}));
  chooseFromMenu(shared, PeerTabIndex::ab, "Exist in");
  auto* text = waitFor<QLabel>("existInText");
  ASSERT_NE(text, nullptr);
  // The personal book is named first although the shared one is current.
  EXPECT_EQ(text->text().toStdString(), "My address book, team");
}

TEST_F(Panels, TheRdpPortFieldTakesOnlyAPort) {
  struct Case {
    const char* typed;
    const char* left;
  };
  // Text that is not a port empties the field instead of being cut to fit: "65536" gives "", not
  // "6553". A lone "0" is kept, but "01" is refused for its leading zero, and a space is refused
  // rather than trimmed.
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"0", "0"},
                                         {"3389", "3389"},
                                         {"65535", "65535"},
                                         {"65536", ""},
                                         {"01", ""},
                                         {"12a", ""},
                                         {"123456", ""},
                                         {" 1", ""}})
    EXPECT_EQ(rdpPortText(c.typed).toStdString(), c.left) << c.typed;
}

TEST_F(Panels, TheRdpSettingsAreStoredAsTypedAndThePasswordIsNeverLogged) {
  // Stored before the dialog opens, to show that the field starts from the stored port.
  await(bind().mainSetPeerOption("111222333", "rdp_port", "3390"));
  scope->spawn(rdpDialog(scope.get(), "111222333"), "rdp");
  auto* port = waitFor<QLineEdit>("rdpPort");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->text(), "3390");
  QTest::keyClick(port, Qt::Key_A);  // a letter empties the field
  EXPECT_EQ(port->text(), "");
  QTest::keyClicks(port, "3391");
  auto* userField = waitFor<QLineEdit>("rdpUsername");
  // The spaces are there on purpose: the user name must be stored untrimmed, unlike the alias in
  // the Add ID dialog.
  userField->setText(" admin ");
  // This is a wrapper widget around the field, so the QLineEdit is fetched from inside it below.
  auto* pass = waitFor("rdpPassword");
  // The password's row is labelled once: its field shows no title of its own.
  int passwordLabels = 0;
  for (auto* label : waitFor("rdpDialog")->findChildren<QLabel*>())
    if (label->isVisibleTo(waitFor("rdpDialog")) && label->text().startsWith("Password")) ++passwordLabels;
  EXPECT_EQ(passwordLabels, 1);
  pass->findChild<QLineEdit*>()->setText("s3cr3t-rdp");
  clickOk();
  // The toast is the sign that OK has finished its work; reading the options sooner could still
  // find the old values.
  ASSERT_TRUE(pumpUntil([&] { return ui->plainToasts.size() == 1; }));
  EXPECT_EQ(await(bind().mainGetPeerOption("111222333", "rdp_port")), "3391");
  EXPECT_EQ(await(bind().mainGetPeerOption("111222333", "rdp_username")), " admin ");
  EXPECT_EQ(await(bind().mainGetPeerOption("111222333", "rdp_password")), "s3cr3t-rdp");
  EXPECT_FALSE(log.mentions("s3cr3t-rdp"));
  // Cancel keeps what is stored.
  scope->spawn(rdpDialog(scope.get(), "111222333"), "rdp");
  // The typed "1" would be a valid port, so only Cancel can be the reason that "3391" is still
  // stored afterwards.
  waitFor<QLineEdit>("rdpPort")->setText("1");
  waitFor<QPushButton>("abCancel")->click();
  ASSERT_TRUE(dialogGone("rdpDialog"));
  EXPECT_EQ(await(bind().mainGetPeerOption("111222333", "rdp_port")), "3391");
}

TEST_F(Panels, TheAdministratorFlagGoesWithItsOwnConnectOnly) {
  // A connect with nothing to do takes the flag back at once.
  chooseFromMenu(peerWith("", "Windows"), PeerTabIndex::recent, "Terminal (Run as administrator)");
  ASSERT_TRUE(idle());
  EXPECT_EQ(bind().mainGetEnv(kTerminalAdminEnv), "");
  // A flag left by an earlier administrator terminal does not carry over to a plain one.
  setEnvTerminalAdmin(bind());
  chooseFromMenu(peerWith("111222333", "Windows"), PeerTabIndex::recent, "Terminal");
  // The click only starts the connect, so the flag is waited for instead of being read at once.
  ASSERT_TRUE(pumpUntil([&] { return bind().mainGetEnv(kTerminalAdminEnv).empty(); }));
}

TEST_F(Panels, AddIdAddsThePeerAndTheBookShowsItAfterThePull) {
  pullBooks();
  addIdToCurrentAb(*scope);
  auto* id = waitFor<QLineEdit>("addIdField");
  ASSERT_NE(id, nullptr);
  // Sent as key presses because the field groups the digits while they are typed. The grouping is
  // for show: the service gets "123456789" without spaces.
  QTest::keyClicks(id, "123456789");
  EXPECT_EQ(id->text(), "123 456 789");
  // The two fields are treated differently: the alias is trimmed to "office", while a note of two
  // spaces is stored as it is.
  waitFor<QLineEdit>("addIdAlias")->setText("  office  ");
  waitFor<QPlainTextEdit>("addIdNote")->setPlainText("  ");
  clickOk();
  ASSERT_TRUE(dialogGone("addIdDialog"));
  // The dialog closes before the new peer is in the client's book, so the pull needs a wait of its
  // own.
  ASSERT_TRUE(pumpUntil([&] { return books().find("123456789") != nullptr; }));
  ASSERT_EQ(personalBook().peers.size(), 1u);
  EXPECT_EQ(personalBook().peers[0]["id"], "123456789");
  EXPECT_EQ(personalBook().peers[0]["alias"], "office");
  EXPECT_EQ(personalBook().peers[0].value("note", ""), "  ");
  // The same id again is refused and the dialog stays.
  addIdToCurrentAb(*scope);
  // Typed in groups again but compared without the spaces, so the duplicate is recognised. The
  // book still having one peer shows that nothing was added beside the error.
  QTest::keyClicks(waitFor<QLineEdit>("addIdField"), "123456789");
  clickOk();
  auto* error = waitFor<QLabel>("addIdError");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "ID already exists");
  EXPECT_EQ(personalBook().peers.size(), 1u);
  waitFor<QPushButton>("abCancel")->click();
  ASSERT_TRUE(dialogGone("addIdDialog"));
  // An empty id closes without adding.
  const int adds = requestsTo(QString::fromStdString("/api/ab/peer/add/" + personal));
  addIdToCurrentAb(*scope);
  waitFor<QLineEdit>("addIdField");
  clickOk();
  ASSERT_TRUE(dialogGone("addIdDialog"));
  EXPECT_EQ(requestsTo(QString::fromStdString("/api/ab/peer/add/" + personal)), adds);
}

TEST_F(Panels, TheCardDialogsEditTheBookAndThePullShowsIt) {
  const std::string team = api.addSharedAb("team", "ann", {{"ops", 2}});
  api.addAbTag(personal, "work");
  api.addAbTag(personal, "home");
  api.addAbPeer(personal, Json{{"id", "555666777"}, {"alias", ""}, {"tags", Json::array({"work"})}});
  api.addAbPeer(team, Json{{"id", "444555666"}, {"alias", ""}, {"tags", Json::array()}});
  pullBooks();
  tabs().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  // Returns a copy of the peer as the service holds it now, or a null Json when the book has no
  // such id. Comparing the result with `nullptr` therefore tests presence, and each call inside a
  // wait sees the newest state.
  auto bookPeer = [&](const std::string& guid, const std::string& id) -> Json {
    for (const auto& p : api.ab(guid).peers)
      if (p["id"] == id) return p;
    return nullptr;
  };

  // Tags: "home" chosen beside "work".
  chooseFromMenu(books().find("555666777"), PeerTabIndex::ab, "Edit Tag");
  auto* home = waitFor<AddressBookTag>("abChip:home");
  ASSERT_NE(home, nullptr);
  EXPECT_FALSE(home->selected());
  EXPECT_TRUE(waitFor<AddressBookTag>("abChip:work")->selected());
  QTest::mouseClick(home, Qt::LeftButton, {}, QPoint(10, 10));
  clickOk();
  ASSERT_TRUE(dialogGone("editAbTagDialog"));
  // The service has the edit first and the client's book follows with the pull, hence two waits.
  // The newly chosen tag is placed after the old one, and the arrays are compared in that order.
  ASSERT_TRUE(pumpUntil([&] { return bookPeer(personal, "555666777")["tags"] == Json::array({"work", "home"}); }));
  ASSERT_TRUE(pumpUntil([&] { return books().getPeerTags("555666777") == Json::array({"work", "home"}); }));

  // Note.
  chooseFromMenu(books().find("555666777"), PeerTabIndex::ab, "Edit note");
  waitFor<QPlainTextEdit>("abNoteField")->setPlainText("back office");
  clickOk();
  ASSERT_TRUE(dialogGone("editAbPeerNoteDialog"));
  ASSERT_TRUE(pumpUntil([&] { return bookPeer(personal, "555666777").value("note", "") == "back office"; }));
  ASSERT_TRUE(pumpUntil([&] { return books().getPeerNote("555666777") == "back office"; }));

  // Into the shared book, chosen in the dialog.
  chooseFromMenu(books().find("555666777"), PeerTabIndex::ab, "Add to address book");
  auto* target = waitFor<QComboBox>("abTargetBook");
  ASSERT_NE(target, nullptr);
  // Found by the book's name and not by a fixed position, so the test does not depend on how the
  // list is sorted; -1 would mean that the book is not offered.
  const int at = target->findData(QString("team"));
  ASSERT_GE(at, 0);
  target->setCurrentIndex(at);
  // QComboBox sends `activated` only for a choice made by the user, not for `setCurrentIndex`, so
  // the signal is sent by hand to let the dialog learn of the choice.
  emit target->activated(at);
  clickOk();
  ASSERT_TRUE(dialogGone("addPeersToAbDialog"));
  ASSERT_TRUE(pumpUntil([&] { return bookPeer(team, "555666777") != nullptr; }));

  // The shared book's password, set from its own card; it is kept by the service, not shown.
  runFlow(*scope, books().setCurrentName("team"));
  ASSERT_TRUE(pumpUntil([&] { return books().current().initialized && !books().current().abPulling; }));
  chooseFromMenu(books().find("444555666"), PeerTabIndex::ab, "Set shared password");
  auto* password = waitFor<QWidget>("abSharedPassword");
  ASSERT_NE(password, nullptr);
  // An empty password cannot be confirmed. The button becomes usable once the inner field has
  // text, which `clickOk` checks again.
  EXPECT_FALSE(waitFor<QPushButton>("abOk")->isEnabled());
  password->findChild<QLineEdit*>()->setText("s3cret");
  clickOk();
  ASSERT_TRUE(dialogGone("setSharedAbPasswordDialog"));
  ASSERT_TRUE(pumpUntil([&] { return bookPeer(team, "444555666").value("password", "") == "s3cret"; }));

  // Delete, after its confirmation.
  runFlow(*scope, books().setCurrentName(AbName::personal));
  ASSERT_TRUE(pumpUntil([&] { return books().current().initialized && !books().current().abPulling; }));
  chooseFromMenu(books().find("555666777"), PeerTabIndex::ab, "Delete");
  ASSERT_NE(waitFor("abDeleteTitle"), nullptr);
  // Choosing the entry only opens the confirmation; the peer stays in the book until OK.
  EXPECT_NE(bookPeer(personal, "555666777"), nullptr);
  clickOk();
  ASSERT_TRUE(pumpUntil([&] { return bookPeer(personal, "555666777") == nullptr; }));
  ASSERT_TRUE(pumpUntil([&] { return books().find("555666777") == nullptr; }));
  EXPECT_NE(bookPeer(team, "555666777"), nullptr);
}

TEST_F(Panels, TheTabShowsLoginOrTheNetworkErrorInsteadOfTheBookAndABannerClearsItsError) {
  api.addAbTag(personal, "work");
  pullBooks();
  auto* panel = new AddressBookPanel(*scope, root);
  panel->resize(900, 600);
  panel->show();
  ASSERT_NE(waitFor("abTagPanel"), nullptr);
  // A network error of the account replaces the whole tab, cached book or not.
  user().networkError.set("connection refused");
  // Both halves are needed: the error must appear and the book must go, as either could happen
  // alone while the panel is being rebuilt.
  ASSERT_TRUE(pumpUntil([&] { return find("networkError") != nullptr && find("abTagPanel") == nullptr; }));
  EXPECT_EQ(waitFor<QLabel>("networkErrorText")->text().toStdString(), "connection refused");
  EXPECT_NE(find("networkRetry"), nullptr);
  user().networkError.set("");
  ASSERT_NE(waitFor("abTagPanel"), nullptr);
  // The push banner shows the model's error until its close clears it.
  books().current().pushError.set("Failed to push");
  auto* banner = waitFor("abPushBanner");
  ASSERT_NE(banner, nullptr);
  auto* close = banner->findChild<QToolButton*>("errorBannerClose");
  ASSERT_NE(close, nullptr);
  close->click();
  ASSERT_TRUE(pumpUntil([&] { return books().current().pushError.value().empty() && find("abPushBanner") == nullptr; }));
  // Signed out, only the Login button shows.
  user().userName.set("");
  ASSERT_TRUE(pumpUntil([&] { return find("panelLogin") != nullptr && find("abTagPanel") == nullptr; }));
  EXPECT_EQ(find("networkError"), nullptr);
}

TEST_F(Panels, ALongBookCountsItsPagesWhileItLoadsAndTheWindowStaysLive) {
  // With 100 peers to a page, 250 peers need three pages: 100, 100 and 50. Two answered pages give
  // the "200 / 250" the label is expected to show.
  for (int i = 0; i < 250; ++i) api.addAbPeer(personal, {{"id", std::to_string(100000 + i)}, {"tags", Json::array()}});
  auto* panel = new AddressBookPanel(*scope, root);
  panel->resize(900, 600);
  panel->show();
  // The third page is held until the test lets it go.
  api.onAnswer = [this](const service::ApiStandIn::Seen& seen, int) {
    if (seen.path == "/api/ab/peers" && seen.query.contains("current=2&"))
      api.script("/api/ab/peers", {.neverAnswer = true});
  };
  // Spawned because the pull cannot end while its last page is held; running it to its end here
  // would block the test.
  scope->spawn(books().pullAb(ForcePullAb::listAndCurrent), "pull");
  // The panel is built again as the book changes: the label is looked up each time.
  ASSERT_TRUE(pumpUntil([&] {
    auto* count = find<QLabel>("abLoadingCount");
    // The held reply is checked too: it shows that the third request is really out, and that the
    // count is not just passing through 200.
    return count && count->text() == "Loading... 200 / 250" && api.heldReplies() == 1;
  })) << api.heldReplies();
  EXPECT_NE(find("abLoading"), nullptr);
  // The pages already received are not shown piece by piece; the list stays empty until the whole
  // book has arrived.
  EXPECT_TRUE(books().current().peers()->empty());
  // The hook and the script are removed before the held reply is released, so that no later
  // request for this path is held again.
  api.onAnswer = nullptr;
  api.unscript("/api/ab/peers");
  api.releaseHeld();
  ASSERT_TRUE(pumpUntil([&] {
    return !books().current().abPulling && books().current().peers()->size() == 250 &&
           find("abLoadingCount") == nullptr && find("abLoading") == nullptr;
  }));
  // After the pull the progress is back at its default, so the next load does not start from "250
  // / 250".
  EXPECT_EQ(books().current().pullProgress(), AbPullProgress{});
}

TEST_F(Panels, AddTagSplitsTheTextAndRefusesTheReservedName) {
  pullBooks();
  abAddTag(*scope);
  // Typing goes straight into the field.
  auto* field = waitFor<QPlainTextEdit>("abAddTagField");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
  // One reserved name refuses the whole text: "work" is valid but is not added either, and the
  // dialog stays open for a correction.
  waitFor<QPlainTextEdit>("abAddTagField")->setPlainText("work,Untagged");
  clickOk();
  ASSERT_TRUE(pumpUntil([&] { return ui->toasts.size() == 1; }));
  EXPECT_EQ(ui->toasts[0], "Tag name cannot be \"Untagged\"");
  EXPECT_NE(find("abAddTagDialog"), nullptr);
  EXPECT_TRUE(personalBook().tags.empty());
  // A comma, a semicolon and spaces all separate names, and a run of them gives no empty name, so
  // this text makes exactly four tags. Return confirms the dialog even though the field takes
  // several lines.
  waitFor<QPlainTextEdit>("abAddTagField")->setPlainText("a, b;c  d");
  QTest::keyClick(waitFor<QPlainTextEdit>("abAddTagField"), Qt::Key_Return);
  ASSERT_TRUE(dialogGone("abAddTagDialog"));
  ASSERT_TRUE(pumpUntil([&] { return books().current().tags.value().size() == 4; }));
  EXPECT_EQ(tagNames(personalBook()), std::vector<std::string>({"a", "b", "c", "d"}));
  EXPECT_EQ(splitTagNames("  x\ny;;z  "), std::vector<std::string>({"x", "y", "z"}));
}

TEST_F(Panels, RenameFromTheBookMenuChangesTheAliasInTheBookAndTheCore) {
  api.addAbPeer(personal, Json{{"id", "555666777"}, {"alias", "old"}, {"tags", Json::array()}});
  pullBooks();
  auto peer = books().find("555666777");
  ASSERT_NE(peer, nullptr);
  chooseFromMenu(peer, PeerTabIndex::ab, "Rename");
  auto* field = waitFor("renameField");
  ASSERT_NE(field, nullptr);
  // Typing replaces the old name at once.
  ASSERT_TRUE(pumpUntil([&] { return field->findChild<QLineEdit*>()->hasFocus(); }));
  // The old alias is selected as a whole, which is why the first key typed replaces it.
  EXPECT_EQ(field->findChild<QLineEdit*>()->selectedText().toStdString(), "old");
  field->findChild<QLineEdit*>()->setText("  new name ");
  clickOk();
  ASSERT_TRUE(pumpUntil([&] {
    auto p = books().find("555666777");
    return p && p->alias == "new name";
  }));
  EXPECT_EQ(personalBook().peers[0]["alias"], "new name");
  // The alias is also an option of the core, written apart from the book, so it needs its own wait
  // after the book has changed.
  ASSERT_TRUE(pumpUntil([&] { return await(bind().mainGetPeerOption("555666777", "alias")) == "new name"; }));
}

TEST_F(Panels, ATagRenameIsCheckedAndTheTagPanelShowsTheBooksTags) {
  api.addAbTag(personal, "work");
  api.addAbTag(personal, "home");
  pullBooks();
  // The check gives a message when the name is refused and no value when it is accepted. Keeping
  // the tag's own name is accepted, although that name is already in the book.
  EXPECT_EQ(abTagRenameCheck(*scope, "work", "").value_or(""), "Can not be empty");
  EXPECT_EQ(abTagRenameCheck(*scope, "work", "home").value_or(""), "Already exists");
  EXPECT_FALSE(abTagRenameCheck(*scope, "work", "work").has_value());
  // "Untagged" comes first either way; the flag decides whether the others are sorted or keep the
  // given order.
  EXPECT_EQ(abTagGridNames({"b", "a"}, true), std::vector<std::string>({"Untagged", "a", "b"}));
  EXPECT_EQ(abTagGridNames({"b", "a"}, false), std::vector<std::string>({"Untagged", "b", "a"}));
  // The personal book leads and is followed by an empty entry, then come the others sorted.
  // Without a personal book the empty entry is left out too.
  EXPECT_EQ(abChooserEntries({"beta", "My address book", "Alpha"}),
            std::vector<std::string>({"My address book", "", "Alpha", "beta"}));
  EXPECT_EQ(abChooserEntries({"beta", "Alpha"}), std::vector<std::string>({"Alpha", "beta"}));
  auto* panel = new AddressBookPanel(*scope, root);
  panel->resize(900, 600);
  panel->show();
  auto* chip = waitFor<AddressBookTag>("abChip:work");
  ASSERT_NE(chip, nullptr);
  // Each chip is wide enough for its whole label.
  for (auto* c : panel->findChildren<AddressBookTag*>()) {
    const QString label = c->toolTip();
    // Eliding to the label's width returns the text unchanged only when it fits, so equality shows
    // that nothing is cut off.
    EXPECT_EQ(c->fontMetrics().elidedText(label, Qt::ElideRight, c->labelRect().width()), label);
  }
  QTest::mouseClick(chip, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(pumpUntil([&] { return books().current().selectedTags.value() == std::vector<std::string>{"work"}; }));
  // A press held half a second opens the tag menu and is no tap; "Untagged" has no menu.
  QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(10, 10));
  clock->advance(std::chrono::milliseconds(499));
  EXPECT_EQ(find("menu:Rename"), nullptr);
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_NE(waitFor("menu:Rename"), nullptr);
  QTest::mouseRelease(chip, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(books().current().selectedTags.value(), std::vector<std::string>{"work"});
  auto* untagged = waitFor<AddressBookTag>("abChip:Untagged");
  ASSERT_NE(untagged, nullptr);
  QTest::mousePress(untagged, Qt::LeftButton, {}, QPoint(10, 10));
  // Longer than the hold limit, yet this chip has no menu to open, so the release still counts as
  // a tap and adds "Untagged" to the selection.
  clock->advance(std::chrono::milliseconds(600));
  QTest::mouseRelease(untagged, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(books().current().selectedTags.value(), (std::vector<std::string>{"work", "Untagged"}));
}

TEST_F(Panels, ChangeColorStoresAnotherColourAndCancelChangesNothing) {
  // The tag's colour has its alpha in the top byte; the dialog's code shows only the rest,
  // "#112233".
  api.addAbTag(personal, "work", 0xFF112233);
  pullBooks();
  auto* panel = new AddressBookPanel(*scope, root);
  panel->resize(900, 600);
  panel->show();
  // Goes the user's way, with a right click on the chip and then the menu entry. The chip is
  // looked up on each call because the panel may have been rebuilt since the last one. A failed
  // assertion leaves only this lambda.
  auto openPicker = [&] {
    auto* chip = waitFor<AddressBookTag>("abChip:work");
    ASSERT_NE(chip, nullptr);
    QTest::mouseClick(chip, Qt::RightButton, {}, QPoint(10, 10));
    auto* entry = waitFor("menu:Change Color");
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(8, 8));
    ASSERT_NE(waitFor("colorPickerDialog"), nullptr);
  };
  // Picks the i-th swatch by its name's prefix, as the dialog has other buttons as well. An index
  // past the end gives null, which the callers check.
  auto primary = [&](int i) -> QPushButton* {
    QList<QPushButton*> found;
    for (auto* b : waitFor("colorPickerDialog")->findChildren<QPushButton*>())
      if (b->objectName().startsWith("abPrimary:")) found.push_back(b);
    return found.value(i);
  };
  // Counts from the start of the test. The single request expected at the end therefore also
  // proves that the cancelled pick and the OK on an unchanged colour sent none.
  auto colorRequests = [&] {
    int n = 0;
    for (const auto& r : api.requests()) n += r.path.startsWith("/api/ab/tag/update/") ? 1 : 0;
    return n;
  };
  // Cancel, even after a pick, and OK on the tag's own colour send nothing.
  openPicker();
  EXPECT_EQ(waitFor<QLabel>("abColorCode")->text().toStdString(), "#112233");
  ASSERT_NE(primary(0), nullptr);
  primary(0)->click();
  waitFor<QPushButton>("abCancel")->click();
  ASSERT_TRUE(dialogGone("colorPickerDialog"));
  openPicker();
  clickOk();
  ASSERT_TRUE(dialogGone("colorPickerDialog"));
  // A shade of a primary goes to the service and comes back with the next pull.
  openPicker();
  ASSERT_NE(primary(7), nullptr);
  primary(7)->click();
  auto* shade = waitFor<QWidget>("abShades")->findChildren<QPushButton*>().value(2);
  ASSERT_NE(shade, nullptr);
  // The swatch's name carries its colour code after "abShade:". It is read before the click, as
  // the dialog may rebuild its swatches on a pick.
  const QString code = shade->objectName().mid(QString("abShade:").size());
  shade->click();
  EXPECT_EQ(waitFor<QLabel>("abColorCode")->text(), code);
  clickOk();
  ASSERT_TRUE(dialogGone("colorPickerDialog"));
  // `rgba()` fills the alpha with 0xFF, the form in which the tag was seeded. Such a value does
  // not fit a signed 32-bit number (0xFF112233 is 4279312947), so the stored one is read as int64.
  const uint32_t want = QColor(code).rgba();
  ASSERT_TRUE(pumpUntil([&] { return books().getCurrentAbTagColor("work") == want; }));
  EXPECT_EQ(colorRequests(), 1);
  EXPECT_EQ(personalBook().tags.at(0)["color"].get<int64_t>(), static_cast<int64_t>(want));
  // Pulled once more to show that the colour comes back from the service and was not just kept in
  // the client's model.
  runFlow(*scope, books().pullAb(ForcePullAb::current));
  EXPECT_EQ(books().getCurrentAbTagColor("work"), want);
}

TEST_F(Panels, TheColourWheelGivesHueByAngleAndSaturationByDistance) {
  ColorWheel wheel;
  // The corner lies about 126 pixels from the centre at (90, 90), outside the circle, so there is
  // no colour. The points used below lie inside, which makes it valid to dereference their
  // results.
  EXPECT_FALSE(wheel.colorAt(QPointF(1, 1)).has_value());
  const QColor centre = *wheel.colorAt(QPointF(90, 90));
  EXPECT_EQ(centre.hsvSaturation(), 0);
  // This point is 88 pixels to the right of the centre: hue 0, close to full saturation. The point
  // 60 pixels above the centre gives hue 90, so angles run counter-clockwise even though y grows
  // downwards.
  const QColor right = *wheel.colorAt(QPointF(178, 90));
  EXPECT_EQ(right.hsvHue(), 0);
  EXPECT_GT(right.hsvSaturation(), 240);
  const QColor up = *wheel.colorAt(QPointF(90, 30));
  EXPECT_NEAR(up.hsvHue(), 90, 1);
  wheel.setValue(100);
  EXPECT_EQ(wheel.colorAt(QPointF(90, 90))->value(), 100);
}

TEST_F(Panels, TheBookChooserSearchesByStoredNameShrinksAndSwitchesTheBook) {
  api.addSharedAb("beta", "ann", {{"ops", 2}});
  api.addSharedAb("Alpha", "ann", {{"ops", 2}});
  pullBooks();
  auto* panel = new AddressBookPanel(*scope, root);
  panel->resize(900, 600);
  panel->show();
  auto* chooser = waitFor<QToolButton>("abBookChooser");
  ASSERT_NE(chooser, nullptr);
  chooser->click();
  auto* search = waitFor<QLineEdit>("abBookSearch");
  ASSERT_NE(search, nullptr);
  ASSERT_NE(waitFor("abBook:beta"), nullptr);
  auto* route = MenuRoute::of(search);
  ASSERT_NE(route, nullptr);
  // Taken before anything is typed, as the height of the full list is what the filtered menu is
  // compared with.
  const int fullHeight = route->height();
  // Expects exactly one divider in the menu. The search hides it and does not remove it, so the
  // hidden state is checked as well as the count.
  auto dividerShown = [&] {
    auto dividers = route->findChildren<PopupMenuDivider*>();
    return dividers.size() == 1 && !dividers[0]->isHidden();
  };
  EXPECT_TRUE(dividerShown());
  // Capitals are typed on purpose: "AL" must find "Alpha". The list is checked right after the
  // keys without a wait, so the filter has to work within the key event.
  QTest::keyClicks(search, "AL");
  EXPECT_FALSE(dividerShown());
  EXPECT_EQ(find("abBook:beta"), nullptr);
  EXPECT_EQ(find("abBook:My address book"), nullptr);
  auto* alpha = find("abBook:Alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_LT(route->height(), fullHeight - 36);
  QTest::mouseClick(alpha, Qt::LeftButton, {}, QPoint(8, 8));
  ASSERT_TRUE(pumpUntil([&] { return books().currentName.value() == "Alpha"; }));
  // The chosen name is also stored in the core, after the model has changed, so it is waited for
  // separately.
  ASSERT_TRUE(pumpUntil([&] { return bind().getLocalFrondOption("current-ab-name") == "Alpha"; }));
}

TEST_F(Panels, TheDevicesFollowTheChosenGroupOrUser) {
  api.addUser({"ann", "pw", "Ann", "", false});
  api.addDeviceGroup("lab");
  // The two devices share neither user nor group: 100 belongs to "ann" and has no group, 200
  // belongs to "ops" in "lab". Each filter below therefore gives a different single id.
  api.addDevice(Json{{"id", "100"}, {"info", {{"os", "Linux"}}}, {"user_name", "ann"}, {"device_group_name", ""}});
  api.addDevice(Json{{"id", "200"}, {"info", {{"os", "Linux"}}}, {"user_name", "ops"}, {"device_group_name", "lab"}});
  runFlow(*scope, groups().pull());
  ASSERT_EQ(groups().peers.value()->size(), 2u);
  auto* panel = new MyGroup(*scope, root);
  panel->resize(900, 600);
  panel->show();
  // Sorted, so the checks do not depend on the order of the view. While no view exists the list is
  // empty, which lets the waits go on instead of failing.
  auto shownIds = [&] {
    std::vector<std::string> ids;
    if (auto* view = panel->findChild<PeersView*>())
      for (const auto& p : view->shown()) ids.push_back(p->id());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  ASSERT_TRUE(pumpUntil([&] { return shownIds().size() == 2; }));
  EXPECT_NE(waitFor("user:ops")->findChild<QLabel*>("myGroupMe"), nullptr);
  QTest::mouseClick(waitFor("group:lab"), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(pumpUntil([&] { return shownIds() == std::vector<std::string>{"200"}; }));
  // The user replaces the group chosen before. If both applied together, no device would be left,
  // as 100 is not in "lab".
  QTest::mouseClick(waitFor("user:ann"), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(pumpUntil([&] { return shownIds() == std::vector<std::string>{"100"}; }));
  // The same row again clears the choice.
  QTest::mouseClick(waitFor("user:ann"), Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(pumpUntil([&] { return shownIds().size() == 2; }));
  // A search clears the choice and filters by itself.
  myGroupChoose(*scope, false, "ann");
  QTest::keyClicks(waitFor<QLineEdit>("myGroupSearch"), "an");
  EXPECT_EQ(groups().selectedAccessibleItemName.value(), "");
  ASSERT_TRUE(pumpUntil([&] { return shownIds() == std::vector<std::string>{"100"}; }));
  ASSERT_TRUE(pumpUntil([&] { return find("user:ops") == nullptr && find("user:ann") != nullptr; }));
}

TEST_F(Panels, UsersWithTheSameShownNameAreToldApart) {
  const UserPayload a{"ann1", "Ann", "", "", UserStatus::kNormal, false};
  const UserPayload b{"ann2", "Ann", "", "", UserStatus::kNormal, false};
  const UserPayload c{"Ann", " ", "", "", UserStatus::kNormal, false};
  // The user name is added only when another user in the list has the same shown name; alone, the
  // same user is plain "Ann". The third user's shown name is blank, so the label falls back to the
  // user name, and adding it a second time would tell nothing.
  EXPECT_EQ(myGroupUserLabel(a, {a, b}), "Ann (@ann1)");
  EXPECT_EQ(myGroupUserLabel(a, {a}), "Ann");
  EXPECT_EQ(myGroupUserLabel(c, {a, c}), "Ann");
  // The toggle compares names only: a group and a user of one name clear each other.
  myGroupChoose(*scope, true, "x");
  myGroupChoose(*scope, false, "x");
  EXPECT_EQ(groups().selectedAccessibleItemName.value(), "");
  EXPECT_FALSE(groups().isSelectedDeviceGroup.value());
}


TEST_F(Panels, TheSelectionToolbarEditsTheTagsOfTheSelectedAndAddsThemToAnotherBook) {
  const std::string team = api.addSharedAb("team", "ann", {{"ops", 2}});
  api.addAbTag(personal, "lab");
  api.addAbTag(personal, "a-much-longer-tag-name");
  api.addAbPeer(personal, Json{{"id", "555666777"}, {"alias", ""}, {"tags", Json::array()}});
  // One peer starts without tags and the other with the long one, so the result shows whether the
  // chosen tags replace the old ones or join them.
  api.addAbPeer(personal, Json{{"id", "444555666"}, {"alias", ""}, {"tags", Json::array({"a-much-longer-tag-name"})}});
  pullBooks();
  tabs().setCurrentTab(static_cast<int>(PeerTabIndex::ab));
  auto* page = new PeerTabPage(*scope, root);
  page->resize(900, 600);
  page->show();
  ASSERT_TRUE(pumpUntil([&] {
    // Advancing by zero runs what is already due on the test's clock without moving the time on,
    // so the page can load its cards while the test waits.
    clock->advance(std::chrono::milliseconds(0));
    return tabs().currentTabCachedPeers().size() == 2;
  }));
  page->action("select")->click();
  for (const auto& p : tabs().currentTabCachedPeers()) tabs().select(p);
  ASSERT_TRUE(page->action("editTag")->isVisibleTo(page));
  ASSERT_TRUE(page->action("addToAb")->isVisibleTo(page));

  // Edit Tag: no tag chosen at first; every chip shows its whole name beside a long one.
  page->action("editTag")->click();
  // The dialog's own chips (the tags panel beside it has chips of the same names).
  auto* choice = waitFor("abTagChoice");
  ASSERT_NE(choice, nullptr);
  auto* lab = choice->findChild<AddressBookTag*>("abChip:lab");
  ASSERT_NE(lab, nullptr);
  EXPECT_FALSE(lab->selected());
  for (auto* chip : choice->findChildren<AddressBookTag*>()) {
    if (!chip->isVisible()) continue;
    const QString label = chip->toolTip();
    EXPECT_EQ(chip->fontMetrics().elidedText(label, Qt::ElideRight, chip->labelRect().width()), label);
    // The layout may not squeeze a chip below the width it asks for, even with a much longer chip
    // beside it.
    EXPECT_GE(chip->width(), chip->sizeHint().width()) << label.toStdString();
  }
  QTest::mouseClick(lab, Qt::LeftButton, {}, QPoint(10, 10));
  clickOk();
  ASSERT_TRUE(dialogGone("editAbTagDialog"));
  auto tagsOf = [&](const std::string& id) -> Json {
    for (const auto& p : api.ab(personal).peers)
      if (p["id"] == id) return p.value("tags", Json::array());
    return nullptr;
  };
  // The choice replaces the tags of both peers: the second one loses "a-much-longer-tag-name" and
  // keeps only "lab".
  ASSERT_TRUE(pumpUntil([&] { return tagsOf("555666777") == Json::array({"lab"}) && tagsOf("444555666") == Json::array({"lab"}); }));
  EXPECT_FALSE(tabs().multiSelectionMode());
  EXPECT_EQ(ui->plainToasts.back(), "Successful");

  // Add to address book: copies of the selection, into a book other than the current one;
  // the selection ends at once.
  page->action("select")->click();
  tabs().select(tabs().currentTabCachedPeers()[0]);
  // Noted before the button is clicked, because the click ends the selection and there would be
  // nothing left to read the id from.
  const std::string picked = tabs().selectedPeers()[0]->id();
  page->action("addToAb")->click();
  EXPECT_FALSE(tabs().multiSelectionMode());
  auto* target = waitFor<QComboBox>("abTargetBook");
  ASSERT_NE(target, nullptr);
  // The personal book is current and therefore not a target, which leaves the team's book as the
  // only entry.
  EXPECT_EQ(target->count(), 1);
  EXPECT_EQ(target->itemData(0).toString().toStdString(), "team");
  clickOk();
  ASSERT_TRUE(dialogGone("addPeersToAbDialog"));
  ASSERT_TRUE(pumpUntil([&] {
    for (const auto& p : api.ab(team).peers)
      if (p["id"] == picked) return true;
    return false;
  }));

  // Signed out, neither button is offered.
  user().userName.set("");
  // The selection is started again, so the buttons are missing because of the sign-out and not
  // because nothing is selected.
  page->action("select")->click();
  tabs().select(tabs().currentTabCachedPeers()[0]);
  EXPECT_FALSE(page->action("editTag")->isVisibleTo(page));
  EXPECT_FALSE(page->action("addToAb")->isVisibleTo(page));
  // Deleting a child also takes it out of the root's children, so TearDown does not delete the
  // page a second time.
  delete page;
}

}  // namespace
}  // namespace zr
