// The technician page over the management-service stand-in: resume, the three sign-ins with
// the test playing the browser, the refresh cadence on a manual clock, presence on screen and
// connecting by a double click.
#include "workspace/technician_page.h"
#include "workspace/workspace_dialog.h"
#include "workspace/service_stand_in_fixture.h"

#include "workspace/computer_list.h"
#include "workspace/ready_assist_dialog.h"
#include "workspace/sign_in_callback.h"
#include "workspace/technician_admin.h"
#include "workspace/zantorremote_recovery_bridge.h"
#include "remote/zantorremote_recovery.h"

#include "foundation/async/async.h"
#include "foundation/core/clock.h"
#include "foundation/core/window_scope.h"
#include "testing/flows.h"
#include "testing/pump.h"
#include "testing/typing.h"
#include "testing/screen_texts.h"

#include "ready_assist_stand_in.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <set>

namespace zr {
namespace {

using Json = nlohmann::ordered_json;
using service::ReadyAssistStandIn;
using testing::pumpUntil;

// The row's "More options" entries; with `value`, the entry of that value is chosen.
std::vector<std::string> menuOf(TechnicianPage& page, ZantorRemoteComputerList& list, const QString& id,
                                const std::string& value = {});

class Page : public testing::ServiceStandInTest {
protected:
  // Built by open(), and by hand in the one test that cannot use open(). Tests may reset it early
  // to look at what its end leaves behind; TearDown resets it again, which does no harm when it is
  // already null.
  std::unique_ptr<TechnicianPage> page;
  std::vector<std::string> opened;
  std::vector<QString> browsed;
  // The answer of the openBrowser hook. The address goes into `browsed` whatever this says, so a
  // refused browser still shows where the page wanted to go.
  bool browserOpens = true;
  // The answer of the openLaunchAddress hook; false plays a viewer that did not start. The address
  // is recorded in `opened` either way.
  bool launchOpens = true;
  std::set<std::string> openWindows;  // engine ids whose remote-desktop window is open
  std::vector<std::string> activated;
  // Stands in for the Host update dialog. While it is empty, open() leaves the hook unset, and the
  // page then has to find the dialog in the registered TechnicianAdministration or hide the menu
  // entry.
  std::function<QCoro::Task<bool>(ZantorRemoteApi&, Json)> hostUpdate;
  // The page's local options. The read hook uses operator[], so asking for a key that was not set
  // gives an empty string and adds that key to the map.
  std::map<std::string, std::string> localOptions;
  // What the page is told about the computer it runs on. The empty object names no computer, so no
  // row can match it; {"corvidexId": "222222222"} makes dev-2 this computer.
  Json localIdentity = Json::object();
  // Milliseconds on the service's clock, used once followServiceClock() has run. It is atomic
  // because the test moves it while the service may be answering on a thread of its own.
  std::atomic<int64_t> serviceNow{0};
  int hostUpdatesAsked = 0;

  // Signed in, with the Host update dialog of dev-1 open: it answers what `approval` completes with.
  void openHeldHostUpdate(SharedCompleter<bool>& approval) {
    // `approval` is held by reference, so the caller's completer must still exist whenever the
    // page opens the dialog. Nothing completes it here: the dialog counts as open until the test
    // calls complete().
    hostUpdate = [this, &approval](ZantorRemoteApi&, Json device) -> QCoro::Task<bool> {
      ++hostUpdatesAsked;
      EXPECT_EQ(device["id"], "dev-1");
      // The hook is a plain function that hands its future to a coroutine without captures. A
      // coroutine keeps its parameters in its own frame, whereas captures stay in the lambda
      // object, which may be gone by the time the wait resumes.
      return [](CoreFuture<bool> f) -> QCoro::Task<bool> {
        const bool approved = co_await f;
        co_return approved;
      }(approval.future());
    };
    // This has to come after hostUpdate is set, because open() copies the hook into the page.
    open();
    signInAsTech();
    menuOf(*page, *list(), "dev-1", "update");
    // A failed ASSERT leaves this helper and not the test that called it, so callers look at
    // HasFatalFailure() before they go on.
    ASSERT_TRUE(pumpUntil([&] { return hostUpdatesAsked == 1; }));
  }
  // The service's clock from here on: still until the test moves it.
  void followServiceClock() {
    // Both clocks start at the same moment but then run apart. After clock->advance() a test
    // copies clock->nowMs() into serviceNow to keep them level, or adds to serviceNow alone to let
    // something run out at the service without the page's timers noticing.
    serviceNow = clock->nowMs();
    service->management().setClock([this] { return serviceNow.load(); });
  }

  void TearDown() override {
    // The page was built on the base fixture's scope, config and store, so it goes before the base
    // class tears down.
    page.reset();
    ServiceStandInTest::TearDown();
  }
  // The next background refresh is under way and its list (dev-1 alone) comes late.
  void startSlowBackgroundRefresh() {
    // Needs a page that is signed in and has asked for its list exactly once, as after
    // signInAsTech(); that is why the wait below is for a count of 2. The late list holds one
    // computer instead of three, so a test can tell from devices().size() whether it was taken.
    service::ScriptedReply slow;
    slow.body = Json{{"devices", Json::array({service->management().device("dev-1")})}, {"serverTime", 1}}.dump();
    slow.delay = std::chrono::milliseconds(400);
    // Queued before the clock moves, so that the refresh which the advance sets off is the request
    // that gets this reply.
    service->queue("/api/devices", slow);
    clock->advance(kFleetRefreshInterval);
    ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == 2; }));
  }
  void open() {
    TechnicianPageHooks hooks;
    // The hooks hold `this`, which is sound because the page goes before the fixture does, in
    // TearDown at the latest.
    hooks.openLaunchAddress = [this](const std::string& a) {
      opened.push_back(a);
      return launchOpens;
    };
    hooks.openBrowser = [this](const QString& url) {
      browsed.push_back(url);
      return browserOpens;
    };
    hooks.getLocalOption = [this](const std::string& key) { return localOptions[key]; };
    hooks.setLocalOption = [this](const std::string& key, const std::string& value) { localOptions[key] = value; };
    hooks.activateDesktop = [this](std::string peer, std::string host) -> QCoro::Task<bool> {
      activated.push_back(peer + "@" + host);
      return [](bool open) -> QCoro::Task<bool> { co_return open; }(openWindows.count(peer) > 0);
    };
    // An unset function stays out of the hooks, so the page sees that it was given no Host update
    // dialog.
    if (hostUpdate) hooks.openHostUpdate = hostUpdate;
    hooks.localIdentity = [this](Scope&) -> QCoro::Task<Json> {
      return [](Json j) -> QCoro::Task<Json> { co_return j; }(localIdentity);
    };
    page = std::make_unique<TechnicianPage>(*scope, config, store, hooks);
    page->resize(900, 600);
    page->show();
    // The service's sign-in options have arrived: the browser choice shows, the e-mail one is enabled.
    ASSERT_TRUE(pumpUntil([&] { return child<QPushButton>("technicianEmailSignIn")->isEnabled() && !page->busy(); },
                          20000));
  }
  template <class W>
  W* child(const char* name) {
    // A missing widget is reported by name with EXPECT, since ASSERT cannot be used in a function
    // that returns a value.
    auto* w = page->findChild<W*>(name);
    EXPECT_TRUE(w) << name;
    return w;
  }
  bool signedIn() { return page->account().has_value() && page->devices().size() == 3 && !page->busy(); }
  void typeSignIn(const QString& email, const QString& password) {
    child<QLineEdit>("technicianEmail")->setText(email);
    child<QLineEdit>("technicianPassword")->setText(password);
  }
  // How many requests the service has recorded for this path, whatever their method: a GET and a
  // POST to the same path count as 2.
  int count(const std::string& path) { return static_cast<int>(service->count(path)); }
  ZantorRemoteComputerList* list() { return child<ZantorRemoteComputerList>("technicianComputers"); }
  // Null when the row is not shown or has no such part. Tests use that to check that something is
  // absent, such as the group cell once the groups no longer matter.
  QWidget* cell(const QString& id, const char* name) {
    QWidget* row = list()->findChild<QWidget*>("computer-" + id);
    return row ? row->findChild<QWidget*>(name) : nullptr;
  }
  // The state is read from the tool tip of the status cell. The row must be on screen, since the
  // cell is not checked for null.
  QString status(const QString& id) { return cell(id, "computer-status")->toolTip(); }
  void doubleClick(const QString& id) {
    QWidget* w = cell(id, "computer-name");
    ASSERT_TRUE(w) << id.toStdString();
    // Only the double-click event is sent, without the presses and releases around it. sendEvent
    // delivers it before returning, so the page has already seen the click when this helper ends.
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  // Needs open() and the password form. On return the account and the three computers are there
  // and no action is running; in a fresh page that has cost one request for /api/devices and one
  // for /api/me, which later counts build on.
  void signInAsTech() {
    typeSignIn("tech@example.test", "correct horse");
    child<QPushButton>("technicianSignIn")->click();
    ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  }
  // A remembered sign-in of an earlier run, in the store.
  void saveASession() {
    // A second client on the same config and store signs in with "remembered" set, which makes it
    // write the session to the store. It has to run before the page is built, because the page
    // looks for a saved session at its start.
    ZantorRemoteApi other(*scope, config, store);
    auto out = testing::startFlow(*scope, other.request("/api/login", Json{{"email", "tech@example.test"},
                                                                           {"password", "correct horse"},
                                                                           {"remembered", true}}));
    ASSERT_TRUE(pumpUntil([&] { return out->done(); }));
    ASSERT_TRUE(store->stored);
    // The client is closed without signing out, so the session stays valid at the service and the
    // page can resume it.
    other.close();
  }
  // The browser's visit to the receiver.
  int visit(const std::string& address) {
    // Plays the redirect at the end of a browser sign-in: a bare HTTP GET to the loopback port in
    // the address. It returns the status code of the answer, or 0 when too little came back to
    // hold one.
    const QUrl url(QString::fromStdString(address));
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(url.port()));
    EXPECT_TRUE(pumpUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
    socket.write(QByteArray::fromStdString("GET " + url.path().toStdString() + "?" + url.query().toStdString() +
                                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(url.port()) + "\r\n\r\n"));
    QByteArray all;
    // Events are pumped instead of blocking on the socket, so the page's receiver can work while
    // this waits. The receiver closing the connection marks the end of the answer.
    pumpUntil([&] {
      all += socket.readAll();
      return socket.state() == QAbstractSocket::UnconnectedState;
    });
    // Takes whatever arrived together with the disconnect, after the last read in the loop.
    all += socket.readAll();
    // In "HTTP/1.1 200 OK" the version and the space fill positions 0 to 8, so the three
    // characters from position 9 are "200".
    return all.size() > 12 ? all.mid(9, 3).toInt() : 0;
  }
};

TEST_F(Page, ASavedSessionIsResumedAtStart) {
  saveASession();
  open();
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  EXPECT_EQ(count("/api/session/resume"), 1);
  // The list's own order before any column is chosen; the sorting test expects the same order
  // again after a foreground refresh.
  EXPECT_EQ(list()->shownIds(), (QStringList{"dev-2", "dev-3", "dev-1"}));
  EXPECT_EQ(child<QLabel>("technicianHeader")->text(), "Logged in as: Ada Technician");
}

// The saved session is resumed while the sign-in options are still on their way, which carry no
// cookie.
TEST_F(Page, TheSavedSessionDoesNotWaitForTheSignInOptions) {
  saveASession();
  std::atomic<bool> released{false};
  // However the test ends, the held answer goes, so that the service can stop.
  struct Release {
    std::atomic<bool>& released;
    ~Release() { released = true; }
  } release{released};
  // Holds the answer back on the service's side while the test's thread goes on pumping, then
  // gives the management service's regular answer.
  service->handle("/api/sign-in/options", [&](const service::RecordedRequest& r) {
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return *service->management().answer(r);
  });
  // open() cannot be used here, because it waits for the e-mail button to be enabled and that
  // needs the very answer being held.
  TechnicianPageHooks hooks;
  // This lambda may be a coroutine itself because it captures nothing.
  hooks.localIdentity = [](Scope&) -> QCoro::Task<Json> { co_return Json::object(); };
  page = std::make_unique<TechnicianPage>(*scope, config, store, hooks);
  page->show();
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  // Signed in while this button is still disabled: that is the proof that resuming did not wait
  // for the options.
  EXPECT_FALSE(child<QPushButton>("technicianEmailSignIn")->isEnabled()) << "the options have not come yet";
  const auto seen = service->requests();
  EXPECT_EQ(count("/api/session/resume"), 1);
  for (const auto& r : seen)
    if (r.path == "/api/sign-in/options") {
      EXPECT_FALSE(r.headers.count("cookie"));
    }
  released = true;
  ASSERT_TRUE(pumpUntil(
      [&] { return count("/api/sign-in/options") == 1 && child<QPushButton>("technicianEmailSignIn")->isEnabled(); }));
  // The handler refers to the local `released`, so it is replaced before that variable goes out of
  // scope.
  service->handle("/api/sign-in/options", {});
}

// A remembered sign-in that the store could not keep says so on every refresh, until the next
// sign-in or sign-out.
TEST_F(Page, TheRunOnlyWarningStaysOnEveryRefresh) {
  // Set before the sign-in, since that is when the session is written. The sign-in itself still
  // succeeds and only the warning tells of the failed write.
  store->failWrite = true;
  open();
  signInAsTech();
  const QString warning =
      "Signed in for this run only. Unlock your secure credential storage, then sign in again to "
      "remember this computer.";
  EXPECT_EQ(page->errorText(), warning);
  // A successful background refresh clears an ordinary refresh error, so the warning has to be
  // checked after several of them. Waiting for refreshing() to end makes sure the result has been
  // applied before the text is read.
  for (int i = 0; i < 3; ++i) {
    const int before = count("/api/devices");
    clock->advance(kFleetRefreshInterval);
    ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == before + 1 && !page->refreshing(); }));
    EXPECT_EQ(page->errorText(), warning) << i;
  }
  // The foreground refresh starts a new action of the page, and the warning has to outlive that
  // too.
  child<QPushButton>("technicianRefresh")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->errorText(), warning);
}

TEST_F(Page, PasswordAndCodeSignInGoesThroughTheSecondStep) {
  open();
  EXPECT_FALSE(child<QWidget>("technicianSecondStep")->isVisible());
  // Checked before anything is sent.
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->errorText(), "Enter your email and password.");
  // The spaces around the address are there on purpose: the request body checked below holds it
  // trimmed.
  typeSignIn(" mfa@example.test ", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  // The first request carries no code. The service's answer to it is what brings up the second
  // step, and the page is idle again while it waits for the technician.
  ASSERT_TRUE(pumpUntil([&] { return count("/api/login") == 1 && !page->busy(); }));
  EXPECT_TRUE(page->errorText().isEmpty()) << "the second step shows its own instruction";
  EXPECT_TRUE(child<QWidget>("technicianSecondStep")->isVisible());
  // Five digits are refused by the page itself, so the count of /api/login stays at 1 below.
  child<QLineEdit>("technicianCode")->setText("12345");
  child<QPushButton>("technicianVerify")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->errorText(), "Enter the six-digit code from your authenticator.");
  EXPECT_EQ(count("/api/login"), 1);
  // Six digits pass the page's own check, so this wrong code reaches the service and the count
  // goes to 2.
  child<QLineEdit>("technicianCode")->setText("111111");
  child<QPushButton>("technicianVerify")->click();
  ASSERT_TRUE(pumpUntil([&] { return count("/api/login") == 2 && !page->busy(); }));
  EXPECT_FALSE(page->errorText().isEmpty());
  EXPECT_TRUE(child<QWidget>("technicianSecondStep")->isVisible()) << "a wrong code keeps the second step";
  // The password has to stay in its field, because every try with a code sends the e-mail and
  // password again.
  EXPECT_EQ(child<QLineEdit>("technicianPassword")->text(), "correct horse");
  child<QLineEdit>("technicianCode")->setText("246810");
  child<QPushButton>("technicianVerify")->click();
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  std::vector<Json> bodies;
  for (const auto& r : service->requests())
    if (r.path == "/api/login") bodies.push_back(Json::parse(r.body));
  // Three requests in all: without a code, with the wrong one and with the right one. The
  // five-digit code and the empty form left no trace.
  ASSERT_EQ(bodies.size(), 3u);
  // The whole text is compared, and ordered_json keeps the order of the fields, so this fixes
  // their order as well as their values.
  EXPECT_EQ(bodies[0].dump(),
            R"({"email":"mfa@example.test","password":"correct horse","code":"","remembered":true})");
  EXPECT_EQ(bodies[2]["code"], "246810");
  EXPECT_TRUE(store->stored);
  // The password is cleared once the sign-in has succeeded, while the e-mail is kept in the local
  // options for the next start.
  EXPECT_TRUE(child<QLineEdit>("technicianPassword")->text().isEmpty());
  EXPECT_EQ(localOptions["zantorremote-last-username"], "mfa@example.test");
  EXPECT_EQ(child<QLabel>("technicianHeader")->text(), "Logged in as: Grace Second-Factor");

  child<QPushButton>("technicianSignOut")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->account() && !page->busy(); }));
  // Signing out has to reach three places: the page's client, the store and the session at the
  // service. One left over could bring the account back at the next start or stay valid at the
  // service.
  EXPECT_FALSE(page->api().hasSession());
  EXPECT_FALSE(store->stored);
  EXPECT_TRUE(service->management().liveSessions().empty());
  EXPECT_EQ(child<QLineEdit>("technicianEmail")->text(), "mfa@example.test") << "the e-mail stays";
}

// Typed as a user types: the keys go to whatever has the focus of the page's window, so the
// code field must have it as soon as it shows and again after a wrong code.
TEST_F(Page, TheCodeIsTypedIntoTheSecondStepAtOnceAndAgainAfterAWrongOne) {
  open();
  QTest::mouseClick(child<QLineEdit>("technicianEmail"), Qt::LeftButton);
  testing::typeText(page.get(), "mfa@example.test");
  QTest::mouseClick(child<QLineEdit>("technicianPassword"), Qt::LeftButton);
  testing::typeText(page.get(), "correct horse");
  testing::pressWindowKey(page.get(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return child<QWidget>("technicianSecondStep")->isVisible() && !page->busy(); }));
  // focusWidget() gives the widget that holds the focus within the page, which Qt tracks even
  // while the window is not the active one.
  ASSERT_TRUE(pumpUntil([&] { return page->focusWidget() == child<QLineEdit>("technicianCode"); }));
  testing::typeText(page.get(), "111111");
  EXPECT_EQ(child<QLineEdit>("technicianCode")->text(), "111111");
  testing::pressWindowKey(page.get(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return count("/api/login") == 2 && !page->busy(); }));
  EXPECT_FALSE(page->errorText().isEmpty()) << "the wrong code is refused";
  ASSERT_TRUE(pumpUntil([&] { return page->focusWidget() == child<QLineEdit>("technicianCode"); }));
  // Typed without clearing the field first. The third request has to carry exactly "246810", so
  // the page must have made the old code give way; otherwise the keys would be added to "111111".
  testing::typeText(page.get(), "246810");
  testing::pressWindowKey(page.get(), Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  std::vector<Json> bodies;
  for (const auto& r : service->requests())
    if (r.path == "/api/login") bodies.push_back(Json::parse(r.body));
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["email"], "mfa@example.test");
  EXPECT_EQ(bodies[1]["code"], "111111");
  EXPECT_EQ(bodies[2]["code"], "246810");
}

// The sign-in page, its second step and the signed-in page with its computers: no text on screen is a key.
TEST_F(Page, NoStepOfThePageShowsATranslationKey) {
  open();
  EXPECT_EQ(testing::keysOnScreen(page.get()), std::vector<std::string>{}) << "sign-in";
  typeSignIn("mfa@example.test", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return child<QWidget>("technicianSecondStep")->isVisible() && !page->busy(); }));
  EXPECT_EQ(testing::keysOnScreen(page.get()), std::vector<std::string>{}) << "second step";
  // Leaves the second step, so that signInAsTech() starts from the password form.
  child<QPushButton>("technicianCancelCode")->click();
  signInAsTech();
  EXPECT_EQ(testing::keysOnScreen(page.get()), std::vector<std::string>{}) << "computers";
}

TEST_F(Page, CancellingTheSecondStepKeepsTheEmail) {
  open();
  typeSignIn("mfa@example.test", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return child<QWidget>("technicianSecondStep")->isVisible() && !page->busy(); }));
  child<QPushButton>("technicianCancelCode")->click();
  EXPECT_FALSE(child<QWidget>("technicianSecondStep")->isVisible());
  EXPECT_TRUE(child<QLineEdit>("technicianPassword")->text().isEmpty());
  EXPECT_EQ(child<QLineEdit>("technicianEmail")->text(), "mfa@example.test");
}

TEST_F(Page, TheRememberedNameFillsTheFieldAndItsButtonForgetsIt) {
  // Set before open(), since the page fills the field when it is built.
  localOptions["zantorremote-last-username"] = "tech@example.test";
  open();
  auto* email = child<QLineEdit>("technicianEmail");
  EXPECT_EQ(email->text(), "tech@example.test");
  // The button is an action inside the line edit. It shows while there is a name to forget and
  // hides once the field is empty.
  auto* clear = email->findChild<QAction*>("technicianClearEmail");
  ASSERT_TRUE(clear);
  EXPECT_TRUE(clear->isVisible());
  clear->trigger();
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(email->text().isEmpty());
  // The stored option is overwritten as well, so the name does not come back at the next start.
  EXPECT_EQ(localOptions["zantorremote-last-username"], "");
  EXPECT_FALSE(clear->isVisible());
}

TEST_F(Page, PasswordRecoveryOpensTheServicePageOrSaysWhereToGo) {
  open();
  child<QPushButton>("technicianForgotPassword")->click();
  ASSERT_TRUE(pumpUntil([&] { return browsed.size() == 1 && !page->busy(); }));
  EXPECT_EQ(browsed[0], QString::fromStdString(service->origin()) + "/forgot-password.html");
  // The hook reads this at the next click. The address is recorded all the same, so `browsed`
  // grows to 2, and the refusal shows as a message that names the host without scheme or port.
  browserOpens = false;
  child<QPushButton>("technicianForgotPassword")->click();
  ASSERT_TRUE(pumpUntil([&] { return browsed.size() == 2 && !page->busy(); }));
  EXPECT_EQ(page->errorText(), "Could not open password recovery. Visit 127.0.0.1 and choose Forgot Password.");
}

TEST_F(Page, BrowserSignInCompletesThroughTheReceiver) {
  open();
  child<QPushButton>("technicianBrowserSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return browsed.size() == 1; }));
  const QUrl url(browsed[0]);
  EXPECT_EQ(url.path(), "/auth/quellmark/start");
  // The state in the address that the page opened identifies this sign-in at the service.
  // callbackFor() turns it into the receiver address to which a real browser would be sent back.
  const auto callback = service->management().callbackFor(QUrlQuery(url).queryItemValue("state").toStdString());
  ASSERT_TRUE(callback);
  // The receiver answers the browser with 200; the page then completes the sign-in with one
  // request of its own.
  EXPECT_EQ(visit(*callback), 200);
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  EXPECT_EQ(count("/api/sign-in/complete"), 1);
}

TEST_F(Page, EmailSignInCompletesThroughTheReceiver) {
  open();
  child<QPushButton>("technicianEmailSignIn")->click();  // e-mail mode
  EXPECT_FALSE(child<QLineEdit>("technicianPassword")->isVisible());
  EXPECT_EQ(child<QPushButton>("technicianSignIn")->text(), "Send sign-in link");
  // In e-mail mode the same button sends the link. With an empty address the page refuses by
  // itself and shows a message instead of waiting for a link.
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_EQ(page->errorText(), "Enter your email address.");
  child<QLineEdit>("technicianEmail")->setText("tech@example.test");
  child<QPushButton>("technicianSignIn")->click();
  // The page waits for the link once it has told the technician to look for it.
  auto* message = child<QLabel>("technicianSignInMessage");
  // By the time this text shows, the service has taken the request, so the state of the e-mail can
  // be read below.
  ASSERT_TRUE(pumpUntil([&] { return message->text().startsWith("Check your email."); }));
  EXPECT_TRUE(child<QPushButton>("technicianCancelSignIn")->isVisible());
  ASSERT_TRUE(service->management().lastEmailState());
  const auto callback = service->management().callbackFor(*service->management().lastEmailState());
  ASSERT_TRUE(callback);
  EXPECT_EQ(visit(*callback), 200);
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  // The instruction to check the mail has to go once the sign-in is complete.
  EXPECT_TRUE(message->text().isEmpty());
}

TEST_F(Page, CancellingABrowserSignInSaysNothing) {
  open();
  child<QPushButton>("technicianBrowserSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return browsed.size() == 1; }));
  // Cancelling is the technician's own choice, so it ends the wait without an error text and
  // without asking the service to complete anything.
  child<QPushButton>("technicianCancelSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(page->errorText().isEmpty());
  EXPECT_EQ(count("/api/sign-in/complete"), 0);
}

TEST_F(Page, ClosingThePageDuringABrowserSignInEndsItsReceiver) {
  open();
  child<QPushButton>("technicianBrowserSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return browsed.size() == 1; }));
  const QUrl url(browsed[0]);
  // Read while the page still lives, since the receiver's port is needed after it has gone.
  const auto callback = service->management().callbackFor(QUrlQuery(url).queryItemValue("state").toStdString());
  ASSERT_TRUE(callback);
  page.reset();
  // Runs the deletions that Qt has put off, so the receiver's listening socket is really closed
  // before the probe tries it.
  testing::flushDeletes();
  // Nobody listens for the hand-off any more.
  QTcpSocket probe;
  probe.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(QUrl(QString::fromStdString(*callback)).port()));
  // connectToHost() takes the socket out of the unconnected state at once, so coming back to it
  // means that the connection was refused.
  EXPECT_TRUE(pumpUntil([&] { return probe.state() == QAbstractSocket::UnconnectedState; }));
  EXPECT_EQ(count("/api/sign-in/complete"), 0);
}

TEST_F(Page, TheFleetRefreshesEveryFiveSecondsAndItsMetadataEveryThirty) {
  open();
  typeSignIn("tech@example.test", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  ASSERT_EQ(count("/api/devices"), 1);
  ASSERT_EQ(count("/api/me"), 1);
  // Six steps of 5 s make 30 s. At ticks 1 to 5 the metadata count stays at 1, and at tick 6 it
  // becomes 2, together with the seventh list.
  for (int tick = 1; tick <= 6; ++tick) {
    clock->advance(kFleetRefreshInterval);
    ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == 1 + tick; })) << tick;
    // The refresh has to be over before the next step, so that each step finds the page ready to
    // start a new one.
    ASSERT_TRUE(pumpUntil([&] { return !page->refreshing(); }));
    // The metadata comes again only once 30 s have passed since it last came.
    EXPECT_EQ(count("/api/me"), tick < 6 ? 1 : 2) << tick;
  }
}

TEST_F(Page, SearchAndTheOnlineFilterNarrowTheList) {
  open();
  signInAsTech();
  auto* counts = child<QLabel>("technicianCounts");
  EXPECT_EQ(counts->text(), "2 online \u00b7 3 enrolled");
  child<QLineEdit>("technicianSearch")->setText("  front ");  // the group name, in another case
  // The text is trimmed and compared without regard to case, and two of the three computers match
  // by their group.
  EXPECT_EQ(list()->shownIds().size(), 2);
  EXPECT_EQ(counts->text(), "Showing 2 results for \u201cfront\u201d");
  child<QCheckBox>("technicianOnlineOnly")->setChecked(true);
  // Both filters apply together: of the two search results, dev-1 is the one that is online.
  EXPECT_EQ(list()->shownIds(), QStringList{"dev-1"});
  // The field's clear button empties it.
  QToolButton* clear = nullptr;
  // Qt makes the line edit's inner buttons itself and they have no name of their own here, so the
  // right one is found by the tool tip of its action.
  for (QToolButton* b : child<QLineEdit>("technicianSearch")->findChildren<QToolButton*>())
    if (b->defaultAction() && b->defaultAction()->toolTip() == "Clear search") clear = b;
  ASSERT_TRUE(clear);
  QTest::mouseClick(clear, Qt::LeftButton);
  EXPECT_TRUE(child<QLineEdit>("technicianSearch")->text().isEmpty());
  // The online filter is still ticked, so two of the three computers show. The count text is back
  // to its usual form, because the "Showing" form goes with a search text.
  EXPECT_EQ(list()->shownIds().size(), 2);
  EXPECT_EQ(counts->text(), "2 online \u00b7 3 enrolled");
  // A double click opens the computer of the row as shown.
  child<QCheckBox>("technicianOnlineOnly")->setChecked(false);
  child<QLineEdit>("technicianSearch")->setText("build");
  ASSERT_EQ(list()->shownIds(), QStringList{"dev-2"});
  doubleClick("dev-2");
  ASSERT_TRUE(pumpUntil([&] { return opened.size() == 1; }));
  // rfind(text, 0) looks at position 0 alone, so a result of 0 means that the address starts with
  // this text. What follows it is not compared.
  EXPECT_EQ(opened[0].rfind("zantorremotetechnician://222222222/", 0), 0u);
}

TEST_F(Page, TheGroupFilterHidesUntickedGroupsAndComputersInNone) {
  // A copy of dev-1 under its own ids and without groups, to see what the filter does with a
  // computer that belongs to none.
  Json loose = service->management().device("dev-1");
  loose["id"] = "dev-9";
  loose["corvidexId"] = "999999999";
  loose.erase("groups");
  service->management().addDevice(loose);
  open();
  typeSignIn("tech@example.test", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  // signedIn() expects three computers and would not come true with this fourth one.
  ASSERT_TRUE(pumpUntil([&] { return page->devices().size() == 4 && !page->busy(); }, 20000));
  auto* filter = child<QToolButton>("technicianGroupFilter");
  EXPECT_EQ(filter->text(), "Groups (2/2) \u25be");
  filter->click();
  auto* menu = child<QMenu>("technicianGroupMenu");
  ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
  menu->findChild<QCheckBox*>("group-filter-g-2")->setChecked(false);
  EXPECT_TRUE(menu->isVisible()) << "unticking closed the menu";
  // The computer in no group goes as soon as any group is unticked.
  EXPECT_EQ(list()->shownIds(), (QStringList{"dev-3", "dev-1"}));
  EXPECT_EQ(filter->text(), "Groups (1/2) \u25be");
  menu->findChild<QPushButton*>("group-filter-deselect-all")->click();
  EXPECT_TRUE(list()->shownIds().isEmpty());
  EXPECT_EQ(list()->findChild<QLabel*>("computer-list-empty")->text(), "No computers match your filters.");
  EXPECT_EQ(filter->text(), "Groups (0/2) \u25be");
  menu->findChild<QPushButton*>("group-filter-select-all")->click();
  // With every group ticked the filter is off again, so dev-9 comes back too.
  EXPECT_EQ(list()->shownIds().size(), 4);
  EXPECT_TRUE(menu->findChild<QCheckBox*>("group-filter-g-2")->isChecked());
  // A group that leaves the service leaves the filter; with one group left the filter goes.
  menu->findChild<QCheckBox*>("group-filter-g-2")->setChecked(false);
  service->management().removeGroup("g-1");
  child<QPushButton>("technicianRefresh")->click();
  // The groups came once with the sign-in and come a second time with this foreground refresh.
  ASSERT_TRUE(pumpUntil([&] { return count("/api/groups") == 2 && !page->busy(); }));
  EXPECT_TRUE(page->excludedGroupIds().empty());
  EXPECT_FALSE(filter->isVisible());
  EXPECT_FALSE(cell("dev-1", "computer-group"));
}

TEST_F(Page, OnlyAForegroundRefreshResetsTheSort) {
  open();
  signInAsTech();
  list()->findChild<QPushButton*>("sort-pcName")->click();
  // Sorted upwards by this column the list happens to look as it does unsorted. The second click
  // turns it round, and that order is the one that shows whether a sort is in force.
  EXPECT_EQ(list()->shownIds(), (QStringList{"dev-2", "dev-3", "dev-1"}));
  list()->findChild<QPushButton*>("sort-pcName")->click();
  ASSERT_EQ(list()->shownIds(), (QStringList{"dev-1", "dev-3", "dev-2"}));
  clock->advance(kFleetRefreshInterval);
  // The background refresh brings a new list but has to leave the chosen column alone.
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == 2 && !page->refreshing(); }));
  EXPECT_EQ(list()->sortKey(), "pcName");
  child<QPushButton>("technicianRefresh")->click();
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == 3 && !page->busy(); }));
  // No key at all, rather than another column: the list is back to its own order.
  EXPECT_FALSE(list()->sortKey());
  EXPECT_EQ(list()->shownIds(), (QStringList{"dev-2", "dev-3", "dev-1"}));
}

TEST_F(Page, ABackgroundResultThatComesDuringAForegroundActionIsDropped) {
  open();
  signInAsTech();
  ASSERT_NO_FATAL_FAILURE(startSlowBackgroundRefresh());
  child<QPushButton>("technicianRefresh")->click();
  // Three lists by now: sign-in, the slow background one and the foreground one. Waiting for
  // refreshing() to end lets the slow reply arrive, so the check below covers its being dropped.
  // Had it been taken, one computer would be left.
  ASSERT_TRUE(pumpUntil([&] { return !page->busy() && !page->refreshing() && count("/api/devices") == 3; }));
  EXPECT_EQ(page->devices().size(), 3u);
  EXPECT_TRUE(page->errorText().isEmpty());
}

TEST_F(Page, ABackgroundFailureIsShownAndTheNextSuccessClearsIt) {
  open();
  signInAsTech();
  // Valid JSON without "devices", so it is the shape and not the transport that fails.
  service::ScriptedReply shapeless;
  shapeless.body = R"({"computers": []})";
  service->queue("/api/devices", shapeless);
  clock->advance(kFleetRefreshInterval);
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == 2 && !page->refreshing(); }));
  EXPECT_EQ(page->errorText(), "The computer list could not be refreshed. It will retry automatically.");
  EXPECT_EQ(page->devices().size(), 3u) << "the previous list stays";
  // The next try comes by itself after the usual interval, and its success removes the message.
  clock->advance(kFleetRefreshInterval);
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == 3 && !page->refreshing(); }));
  EXPECT_TRUE(page->errorText().isEmpty());
}

TEST_F(Page, ABackgroundResultThatComesAfterSignOutIsDropped) {
  open();
  typeSignIn("tech@example.test", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  // The next list is slow; the technician signs out while it is under way.
  ASSERT_NO_FATAL_FAILURE(startSlowBackgroundRefresh());
  child<QPushButton>("technicianSignOut")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->account() && !page->busy(); }));
  // The late list must have come in before the checks, otherwise an empty list would prove
  // nothing.
  ASSERT_TRUE(pumpUntil([&] { return !page->refreshing(); }));
  EXPECT_TRUE(page->devices().empty());
  EXPECT_FALSE(page->account());
}

TEST_F(Page, AComputerTurnsOfflineOnScreenWhenItsDeadlinePasses) {
  // Online until 2.5 s from now. The step of 3 s below passes that deadline but stays short of the
  // 5 s refresh, so the page has to notice by its own clock.
  service->management().setOnline("dev-1", true, clock->nowMs() + 2500);
  open();
  typeSignIn("tech@example.test", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  EXPECT_EQ(status("dev-1"), "Online");
  const int before = count("/api/devices");
  clock->advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(status("dev-1"), "Offline");
  EXPECT_EQ(count("/api/devices"), before) << "the change needed a request";
}

// A computer that stops checking in turns offline on the page within the second after its last
// deadline, between refreshes, and comes back with its next check-in.
TEST_F(Page, AComputerThatStopsCheckingInGoesOfflineAndComesBack) {
  followServiceClock();
  const int64_t start = clock->nowMs();
  // One minute of check-ins followed by one minute without, counted from `start`.
  service->management().setCheckIns("dev-1", start, 60'000, 60'000);
  open();
  signInAsTech();
  EXPECT_EQ(status("dev-1"), "Online");
  // Its last check-in of the minute up is at 45 s, whose deadline is 25 s later.
  const int64_t deadline = start + 45'000 + service::ManagementService::kCheckInLease;
  std::optional<int64_t> offlineAt, backAt;
  // Goes on in steps of one second and stops once the computer is back. The limit of 130 s lies 5
  // s beyond the latest return that is accepted.
  while (clock->nowMs() < start + 130'000 && !backAt) {
    clock->advance(std::chrono::milliseconds(1000));
    // Brought level after every step, so that the service judges the check-ins by the same time as
    // the page.
    serviceNow = clock->nowMs();
    ASSERT_TRUE(pumpUntil([&] { return !page->refreshing() && !page->busy(); }));
    testing::pumpPosted();
    const QString now = status("dev-1");
    // The first moment of each change is kept: the offline one is not overwritten, and the online
    // one counts only after the computer has been offline.
    if (!offlineAt && now == "Offline") offlineAt = clock->nowMs();
    if (offlineAt && !backAt && now == "Online") backAt = clock->nowMs();
  }
  ASSERT_TRUE(offlineAt);
  EXPECT_GE(*offlineAt, deadline);
  // The page was looked at once a second, so offline is seen at 70 s or at 71 s after the start.
  EXPECT_LE(*offlineAt, deadline + 1000);
  ASSERT_TRUE(backAt) << "the check-in after the minute down brings it back";
  EXPECT_GE(*backAt, start + 120'000);
  // The service knows of the check-in at 120 s, but the page learns it with its next list, which
  // is at most one 5 s interval away.
  EXPECT_LE(*backAt, start + 120'000 + 5'000) << "within one refresh of its check-in";
}

TEST_F(Page, ADoubleClickConnectsOnlineComputersOnlyAndNeverThisOne) {
  // Set before open(), so the page already knows it when it builds the rows. This is the id of
  // dev-2.
  localIdentity = Json{{"corvidexId", "222222222"}};
  open();
  signInAsTech();
  EXPECT_TRUE(list()->findChild<QWidget*>("computer-dev-2")->findChild<QLabel*>("computer-this"));
  EXPECT_FALSE(list()->findChild<QWidget*>("computer-dev-3")->findChild<QPushButton*>("computer-connect")->isEnabled());
  doubleClick("dev-3");  // offline
  doubleClick("dev-2");  // this computer
  // The two refused clicks come first. If either had started a connection, it would show in the
  // connect counts below.
  doubleClick("dev-1");
  ASSERT_TRUE(pumpUntil([&] { return opened.size() == 1 && !page->busy(); }));
  EXPECT_EQ(opened[0].rfind("zantorremotetechnician://111111111/r@127.0.0.1:21216?", 0), 0u);
  EXPECT_EQ(count("/api/devices/dev-3/connect"), 0);
  EXPECT_EQ(count("/api/devices/dev-2/connect"), 0);
  // The Connect button of the row does the same.
  list()->findChild<QWidget*>("computer-dev-1")->findChild<QPushButton*>("computer-connect")->click();
  ASSERT_TRUE(pumpUntil([&] { return opened.size() == 2 && !page->busy(); }));
}

// Records what the page tells the administration entries.
struct RecordedAdministration : TechnicianAdministration {
  std::vector<std::pair<ZantorRemoteApi*, bool>> configured;
  std::vector<std::string> activityRoles;
  void configure(ZantorRemoteApi* api, bool allowed) override { configured.emplace_back(api, allowed); }
  void openActivity(ZantorRemoteApi&, const std::string& role) override { activityRoles.push_back(role); }
  QCoro::Task<> openManageUsers() override { co_return; }
};

TEST_F(Page, AnAccountThatMayManageUsersSeesTheAdministrationAndSigningOutWithdrawsIt) {
  auto admin = std::make_shared<RecordedAdministration>();
  scope->locator().put<TechnicianAdministration>(admin);
  open();
  // The page has already reported by now: it has a client but no account, so the right is refused.
  ASSERT_FALSE(admin->configured.empty());
  EXPECT_FALSE(admin->configured.back().second);
  EXPECT_FALSE(child<QPushButton>("technicianManageUsers")->isVisible());
  typeSignIn("tech@example.test", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  EXPECT_TRUE(child<QPushButton>("technicianManageUsers")->isVisible());
  // The address of the page's own client is compared, so the administration pages must work on the
  // same session as the page.
  EXPECT_EQ(admin->configured.back(), std::make_pair(&page->api(), true));
  child<QPushButton>("technicianActivity")->click();
  EXPECT_EQ(admin->activityRoles, std::vector<std::string>{"admin"});
  child<QPushButton>("technicianSignOut")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->account() && !page->busy(); }, 20000));
  EXPECT_EQ(admin->configured.back(), std::make_pair(&page->api(), false));
  EXPECT_FALSE(child<QPushButton>("technicianManageUsers")->isVisible());
  page.reset();
  // At its end the page withdraws its client, so the administration keeps no pointer to a client
  // that is gone. The cast gives the pair the same pointer type as the recorded one.
  EXPECT_EQ(admin->configured.back(), std::make_pair(static_cast<ZantorRemoteApi*>(nullptr), false));
}

// The right to manage users needs the capability and either the role "admin" or the user level
// "end_user_admin"; while an action runs, neither button starts anything, and Settings still opens.
TEST_F(Page, TheAdministrationFollowsTheRoleOrTheAdminLevelAndWaitsForAnAction) {
  auto admin = std::make_shared<RecordedAdministration>();
  scope->locator().put<TechnicianAdministration>(admin);
  open();
  signInAsTech();
  struct Case {
    const char* role;
    const char* level;
    bool allowed;
  };
  // The last two rows keep the other half of the rule: "group_admin" is not "admin", and a plain
  // technician needs the user level.
  const Case cases[] = {{"admin", "end_user", true},
                        {"technician", "end_user_admin", true},
                        {"group_admin", "end_user", false},
                        {"technician", "end_user", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + "/" + c.level);
    // Starts from the account's real record and changes these two fields alone, so the capability
    // stays as it is in every case.
    Json me = service->management().recordOf("tech@example.test");
    me["role"] = c.role;
    me["userLevel"] = c.level;
    // The handler takes its own copy of the record, since `me` ends with this round of the loop.
    service->handle("/api/me",
                    [me](const service::RecordedRequest&) { return testing::scriptedReply(200, me.dump()); });
    child<QPushButton>("technicianRefresh")->click();
    ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
    EXPECT_EQ(child<QPushButton>("technicianManageUsers")->isVisible(), c.allowed);
    EXPECT_EQ(child<QPushButton>("technicianActivity")->isVisible(), c.allowed);
    EXPECT_EQ(admin->configured.back(), std::make_pair(&page->api(), c.allowed));
  }
  service->handle("/api/me", {});
  child<QPushButton>("technicianRefresh")->click();
  // The page is busy as soon as click() returns, without any pumping, so the button states below
  // belong to the running action.
  EXPECT_TRUE(page->busy());
  EXPECT_FALSE(child<QPushButton>("technicianManageUsers")->isEnabled());
  EXPECT_FALSE(child<QPushButton>("technicianActivity")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("technicianSettings")->isEnabled());
  // QAbstractButton::click() does nothing on a disabled button, so no role is recorded.
  child<QPushButton>("technicianActivity")->click();
  EXPECT_TRUE(admin->activityRoles.empty());
  ASSERT_TRUE(pumpUntil([&] { return !page->busy(); }));
  EXPECT_TRUE(child<QPushButton>("technicianManageUsers")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("technicianActivity")->isEnabled());
}

// An account without the right never sees the buttons.
TEST_F(Page, AnAccountWithoutTheRightSeesNoAdministration) {
  auto admin = std::make_shared<RecordedAdministration>();
  scope->locator().put<TechnicianAdministration>(admin);
  open();
  typeSignIn("mfa@example.test", "correct horse");
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return count("/api/login") == 1 && !page->busy(); }));
  child<QLineEdit>("technicianCode")->setText("246810");
  // The main sign-in button sends the code as well; the second step's own button is not needed for
  // it.
  child<QPushButton>("technicianSignIn")->click();
  ASSERT_TRUE(pumpUntil([&] { return signedIn(); }, 20000));
  EXPECT_FALSE(child<QPushButton>("technicianManageUsers")->isVisible());
  EXPECT_FALSE(admin->configured.back().second);
}

// Records the settings and Host update dialogs the page opens; the update is approved.
struct RecordedDialogs : RecordedAdministration {
  std::vector<bool> settings;
  std::vector<Json> updates;
  bool approve = true;
  void openSettings(ZantorRemoteApi&, bool isAdmin) override { settings.push_back(isAdmin); }
  QCoro::Task<bool> openHostUpdate(ZantorRemoteApi&, Json device) override {
    updates.push_back(device);
    co_return approve;
  }
};

TEST_F(Page, ConnectBringsAnOpenWindowForwardAndReportsAViewerThatDidNotOpen) {
  open();
  signInAsTech();
  // Looked up anew for each click, so that no pointer to an old row is used after the list has
  // been built again.
  auto connectButton = [&] {
    return list()->findChild<QWidget*>("computer-dev-1")->findChild<QPushButton*>("computer-connect");
  };
  // This is the engine id of dev-1, which the activateDesktop hook receives as its peer. With the
  // window found, the page stops there and asks the service for no connection.
  openWindows.insert("111111111");
  connectButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return activated.size() == 1 && !page->busy(); }));
  EXPECT_EQ(activated[0], "111111111@127.0.0.1");
  EXPECT_EQ(count("/api/devices/dev-1/connect"), 0) << "no second grant";
  EXPECT_TRUE(opened.empty());
  openWindows.clear();
  launchOpens = false;
  // Now no window is open, so the page does ask the service, and the launch address it gets is
  // refused by the hook.
  connectButton()->click();
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices/dev-1/connect") == 1 && !page->busy(); }));
  EXPECT_EQ(page->errorText(), "The remote viewer could not be opened. Please try again.");
}

// Opens the row's menu and answers its entries by value; chooses `value` when given.
std::vector<std::string> menuOf(TechnicianPage& page, ZantorRemoteComputerList& list, const QString& id,
                                const std::string& value) {
  // The row must be on screen. The result lists the entries in menu order, with "(off)" added to a
  // disabled one, and is empty when no menu appeared.
  auto* more = list.findChild<QWidget*>("computer-" + id)->findChild<QToolButton*>("computer-menu");
  EXPECT_EQ(more->toolTip(), "More options");
  more->click();
  QMenu* menu = nullptr;
  pumpUntil([&] {
    menu = page.findChild<QMenu*>("computerMenu");
    return menu && menu->isVisible();
  });
  std::vector<std::string> out;
  if (!menu) return out;
  for (QAction* a : menu->actions()) {
    // Entries are told apart by the value in their data, not by their text, so the tests do not
    // depend on the wording.
    const std::string v = a->data().toString().toStdString();
    out.push_back(v + (a->isEnabled() ? "" : "(off)"));
    if (v == value) a->trigger();
  }
  // Closed here and the posted events run, so that the next call does not find this menu still
  // open.
  menu->close();
  testing::pumpPosted();
  return out;
}

TEST_F(Page, RenameAndDeleteGoThroughTheirDialogs) {
  open();
  signInAsTech();
  // The dialogs of wake-up and Host update are not there: their entries hide.
  EXPECT_EQ(menuOf(*page, *list(), "dev-1"),
            (std::vector<std::string>{"wan-ip", "share-computer", "share-group", "groups", "files", "rename", "delete"}));
  menuOf(*page, *list(), "dev-1", "rename");
  QLineEdit* name = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (name = page->findChild<QLineEdit*>("renameName")) != nullptr; }));
  EXPECT_EQ(name->text(), "Reception desk");
  EXPECT_TRUE(page->busy()) << "the page waits for the dialog";
  // Spaces alone count as no name: Save leaves the dialog open, and the count of 1 further down
  // shows that nothing was sent.
  name->setText("   ");
  page->findChild<QPushButton*>("renameSave")->click();
  testing::pumpPosted();
  EXPECT_TRUE(page->findChild<QLineEdit*>("renameName")) << "a blank name is impossible";
  // The name is trimmed before it is sent, as the body below shows.
  name->setText("  Front desk ");
  page->findChild<QPushButton*>("renameSave")->click();
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices/dev-1/rename") == 1 && !page->busy(); }));
  for (const auto& r : service->requests()) {
    if (r.path == "/api/devices/dev-1/rename") {
      EXPECT_EQ(r.body, R"({"name":"Front desk"})");
    }
  }
  EXPECT_EQ(service->management().device("dev-1")["siteName"], "Front desk");
  // The page shows the new name once the list has come again; dev-1 is first in the service's
  // order, which differs from the order on screen.
  ASSERT_TRUE(pumpUntil([&] { return page->devices()[0]["siteName"] == "Front desk"; }));

  menuOf(*page, *list(), "dev-3", "delete");
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QPushButton*>("deleteConfirm") != nullptr; }));
  page->findChild<QPushButton*>("deleteConfirm")->click();
  // Deleting a computer is a "revoke" at the service, with an empty object as its body.
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices/dev-3/revoke") == 1 && !page->busy(); }));
  for (const auto& r : service->requests()) {
    if (r.path == "/api/devices/dev-3/revoke") {
      EXPECT_EQ(r.body, "{}");
    }
  }
  ASSERT_TRUE(pumpUntil([&] { return !list()->shownIds().contains("dev-3"); }));
}

TEST_F(Page, GetWanIpAsksTheServiceForThatComputer) {
  open();
  signInAsTech();
  menuOf(*page, *list(), "dev-3", "wan-ip");
  QLabel* address = nullptr;
  // The label must be visible and not just exist, which is the case once the service has answered.
  ASSERT_TRUE(pumpUntil([&] {
    address = page->findChild<QLabel*>("wanIpAddress");
    return address && address->isVisible();
  }));
  EXPECT_EQ(address->text(), "203.0.113.7");
  EXPECT_EQ(page->findChild<QLabel*>("wanIpComputer")->text(), "Old laptop");
  EXPECT_TRUE(page->findChild<QLabel*>("wanIpOffline")->isVisible());
  EXPECT_FALSE(page->busy()) << "the page stays usable under this dialog";
  EXPECT_EQ(count("/api/devices/dev-3/wan-ip"), 1);
}

TEST_F(Page, TheGroupCellOpensManageGroupsAndSavesTheChoice) {
  open();
  signInAsTech();
  QWidget* group = cell("dev-1", "computer-group");
  ASSERT_TRUE(group);
  // The cell gets a double click of its own, since doubleClick() aims at the name and would
  // connect instead.
  QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(3, 3), group->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(group, &e);
  QCheckBox* warehouse = nullptr;
  ASSERT_TRUE(pumpUntil([&] { return (warehouse = page->findChild<QCheckBox*>("group-g-2")) != nullptr; }));
  EXPECT_TRUE(page->findChild<QCheckBox*>("group-g-1")->isChecked());
  EXPECT_TRUE(page->findChild<QPushButton*>("groupsAdd")) << "an administrator may create a group here";
  warehouse->setChecked(true);
  testing::pumpPosted();
  page->findChild<QPushButton*>("groupsConfirm")->click();
  // Two requests to the same path: one that reads the computer's groups for the dialog and the
  // POST that saves them.
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices/dev-1/groups") == 2 && !page->busy(); }));
  // The last request is for the list, so the page shows the new groups without waiting for the
  // next interval.
  EXPECT_EQ(service->requests().back().path, "/api/devices");
  for (const auto& r : service->requests()) {
    if (r.path == "/api/devices/dev-1/groups" && r.method == "POST") {
      EXPECT_EQ(r.body, R"({"groupIds":["g-1","g-2"]})");
    }
  }
  EXPECT_EQ(service->management().device("dev-1")["groups"].size(), 2u);
}

// Opens the dialog and returns its number field, or null when the field did not appear, so callers
// check it. Any earlier dialog must be gone, because the field is looked up by name and an old one
// could be found.
QLineEdit* openReadyAssist(TechnicianPage& page) {
  auto* button = page.findChild<QPushButton*>("technicianReadyAssist");
  EXPECT_TRUE(button && button->isVisible() && button->isEnabled());
  button->click();
  QLineEdit* number = nullptr;
  pumpUntil([&] { return (number = page.findChild<QLineEdit*>("readyAssistNumber")) != nullptr; });
  return number;
}

TEST_F(Page, ReadyAssistTakesTheNumberWithOrWithoutItsDash) {
  open();
  signInAsTech();
  QLineEdit* number = openReadyAssist(*page);
  ASSERT_TRUE(number);
  auto* connectButton = page->findChild<QPushButton*>("readyAssistConnect");
  auto* copy = page->findChild<QToolButton*>("readyAssistCopy");
  EXPECT_EQ(copy->toolTip(), "Copy link");
  QTest::keyClicks(number, "1a2b3-4x");
  EXPECT_EQ(number->text(), "123-4") << "only digits and the dash can be typed";
  // A complete number is eight digits, either plain or with the dash after the fourth. "165-89894"
  // has its eight digits but the dash in the wrong place, and the last two are one digit short.
  const std::pair<const char*, bool> cases[] = {{"1658-9894", true}, {"16589894", true}, {"165-89894", false},
                                                {"1658-989", false}, {"1658989", false}};
  for (const auto& [text, complete] : cases) {
    number->setText(text);
    EXPECT_EQ(connectButton->isEnabled(), complete) << text;
  }
  number->clear();
  QTest::keyClicks(number, "1234567890");
  // Eight digits and the dash make nine characters, so the tenth key is ignored.
  EXPECT_EQ(number->text(), "123456789") << "at most nine characters";
}

TEST_F(Page, ReadyAssistWaitsForAllowThenOpensTheSession) {
  open();
  signInAsTech();
  QLineEdit* number = openReadyAssist(*page);
  ASSERT_TRUE(number);
  QTest::keyClicks(number, "1658-9894");
  QTest::keyClick(number, Qt::Key_Return);
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QLabel*>("readyAssistStatus")->text() ==
                                     "Waiting for the customer to click Allow in ReadyAssist."; }));
  EXPECT_EQ(page->findChild<QToolButton*>("readyAssistCopy")->toolTip(), "Copy link");
  for (const auto& r : service->requests()) {
    if (r.path == "/api/ready-assist/request") {
      // The dash is for the eye alone; the service gets the bare digits.
      EXPECT_EQ(r.body, R"({"code":"16589894"})");
    }
  }
  const std::string requestId = service->session().requestId;
  ASSERT_EQ(requestId.size(), 36u);
  const std::string poll = "/api/ready-assist/requests/" + requestId;
  EXPECT_EQ(count(poll), 0) << "the first poll comes 2 s later";
  // Approved before the clock moves, so the very first poll already finds the answer and one poll
  // is enough.
  service->withSession([](service::SessionScript& s) { s.state = "approved"; });
  clock->advance(kReadyAssistPoll);
  ASSERT_TRUE(pumpUntil([&] { return opened.size() == 1; }));
  EXPECT_EQ(count(poll), 1);
  EXPECT_EQ(opened[0].rfind("zantorremotetechnician://1234567890123456/r@127.0.0.1:21216?", 0), 0u);
  ASSERT_TRUE(pumpUntil([&] { return page->findChild<QLineEdit*>("readyAssistNumber") == nullptr ||
                                     !page->findChild<QLineEdit*>("readyAssistNumber")->isVisible(); }));
  EXPECT_EQ(count(poll + "/cancel"), 0) << "a launched session is not withdrawn";
  // The client keeps what it needs for this connection under the engine id from the launch
  // address.
  EXPECT_TRUE(page->api().readyAssistConnection("1234567890123456").has_value());
}

// Types the customer's number and waits until the dialog waits for the customer.
void askForSupport(TechnicianPage& page, ReadyAssistStandIn& service) {
  QLineEdit* number = openReadyAssist(page);
  ASSERT_TRUE(number);
  QTest::keyClicks(number, "1658-9894");
  QTest::keyClick(number, Qt::Key_Return);
  // Two waits in this order: the service holds the request before its answer has reached the
  // dialog. Without the second one the test could move the clock before the dialog has begun to
  // wait.
  ASSERT_TRUE(pumpUntil([&] { return service.session().state == "pending"; }));
  ASSERT_TRUE(pumpUntil([&] {
    return page.findChild<QLabel*>("readyAssistStatus")->text() ==
           "Waiting for the customer to click Allow in ReadyAssist.";
  }));
}

// Every way a request ends on the customer's side reaches the technician as the service's
// message, and the dialog is ready for another try with the number kept.
TEST_F(Page, ADeclinedFailedOrExpiredRequestShowsTheServicesReason) {
  // The last two cases let time run out at the service, so its clock has to be in the test's
  // hands.
  followServiceClock();
  struct Case {
    const char* name;
    // What happens on the customer's side after the request is waiting and before the page polls
    // for the outcome.
    std::function<void()> customer;
    const char* shown;
  };
  const Case cases[] = {
      {"declined", [&] { ASSERT_TRUE(service->customerDecides(false)); }, "The customer declined the support request."},
      {"failed",
       [&] {
         // Allowed, but the customer's engine did not start and the launcher closed.
         ASSERT_TRUE(service->customerDecides(true));
         service->withSession(
             [](service::SessionScript& s) { s.engineOnline = [](const std::string&) { return false; }; });
         service->customerCloses();
       },
       "ReadyAssist could not start the connection on the customer\u2019s computer. Ask them to close and reopen "
       "ReadyAssist, then try again."},
      {"engine never online",
       [&] {
         service->withSession(
             [](service::SessionScript& s) { s.engineOnline = [](const std::string&) { return false; }; });
         ASSERT_TRUE(service->customerDecides(true));
         // One poll has to see the approval while the engine may still come, so that the dialog
         // reaches its second stage. Only then does the service's wait run out, and the poll after
         // this lambda finds the failure.
         clock->advance(kReadyAssistPoll);
         ASSERT_TRUE(pumpUntil([&] {
           return page->findChild<QLabel*>("readyAssistStatus")->text() ==
                  "Approved. Preparing the customer\u2019s screen\u2026";
         }));
         serviceNow += service::kSupportEngineWait.count();
       },
       "ReadyAssist could not start the connection on the customer\u2019s computer. Ask them to close and reopen "
       "ReadyAssist, then try again."},
      {"expired", [&] { serviceNow += service::kSupportRequestExpiry.count(); },
       "The customer did not answer in time. Ask them for their ReadyAssist number and try again."},
  };
  open();
  signInAsTech();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a session of its own, so nothing carries over from the one before.
    service->customerStarts();
    askForSupport(*page, *service);
    const std::string requestId = service->session().requestId;
    c.customer();
    clock->advance(kReadyAssistPoll);
    ASSERT_TRUE(
        pumpUntil([&] { return page->findChild<WorkspaceDialogView*>("readyAssist")->errorText() == c.shown; }));
    EXPECT_TRUE(page->findChild<QLabel*>("readyAssistStatus")->text().isEmpty());
    EXPECT_TRUE(page->findChild<QLineEdit*>("readyAssistNumber")->isEnabled());
    EXPECT_EQ(page->findChild<QLineEdit*>("readyAssistNumber")->text(), "1658-9894");
    EXPECT_TRUE(page->findChild<QPushButton*>("readyAssistConnect")->isEnabled());
    // The page withdraws the request even though it has already failed.
    ASSERT_TRUE(pumpUntil([&] { return count("/api/ready-assist/requests/" + requestId + "/cancel") == 1; }));
    // The launcher is no longer asked to decide.
    EXPECT_NE(service->session().state, "pending");
    EXPECT_TRUE(opened.empty());
    // The dialog stays open after a failure. It has to be gone before the next round, which finds
    // the dialog's widgets by name.
    page->findChild<QPushButton*>("readyAssistCancel")->click();
    ASSERT_TRUE(pumpUntil([&] { return page->findChild<QLineEdit*>("readyAssistNumber") == nullptr; }));
    service->customerCloses();
  }
}

// One run of the service serves one customer after the other: each launcher start is a session of
// its own, which the same number reaches once the one before has closed.
TEST_F(Page, TwoSupportSessionsInOneRun) {
  open();
  signInAsTech();
  std::vector<service::SessionScript> served;
  std::vector<std::string> requests;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // The returned session is kept, since its target is needed for the launch address and the two
    // sessions are compared at the end.
    served.push_back(service->customerStarts());
    askForSupport(*page, *service);
    requests.push_back(service->session().requestId);
    ASSERT_TRUE(service->customerDecides(true));
    clock->advance(kReadyAssistPoll);
    ASSERT_TRUE(pumpUntil([&] { return opened.size() == static_cast<std::size_t>(i + 1); }));
    EXPECT_EQ(opened.back().rfind("zantorremotetechnician://" + served.back().target + "/r@127.0.0.1:21216?", 0), 0u);
    EXPECT_TRUE(page->api().readyAssistConnection(served.back().target).has_value());
    ASSERT_TRUE(pumpUntil([&] { return page->findChild<QLineEdit*>("readyAssistNumber") == nullptr; }));
    // Ends this session so that the same number can lead to the next one.
    service->customerCloses();
  }
  // The number is the one thing the sessions share; id, target, host token and request are new for
  // the second customer.
  EXPECT_EQ(served[0].code, served[1].code);
  EXPECT_NE(served[0].id, served[1].id);
  EXPECT_NE(served[0].target, served[1].target);
  EXPECT_NE(served[0].hostToken, served[1].hostToken);
  EXPECT_NE(requests[0], requests[1]);
  // The closed first session is gone for good: its number reaches the second only.
  EXPECT_EQ(service->sessions().size(), 2u);
  EXPECT_TRUE(service->sessions()[0].closed);
}

// Cancel and the title's close icon both close the dialog and withdraw the waiting request.
TEST_F(Page, ClosingReadyAssistWithdrawsTheRequest) {
  open();
  signInAsTech();
  for (const char* closer : {"readyAssistCancel", "readyAssistClose"}) {
    SCOPED_TRACE(closer);
    QLineEdit* number = openReadyAssist(*page);
    ASSERT_TRUE(number);
    number->setText("16589894");
    page->findChild<QPushButton*>("readyAssistConnect")->click();
    ASSERT_TRUE(pumpUntil([&] { return service->session().state == "pending"; }));
    const std::string requestId = service->session().requestId;
    ASSERT_EQ(requestId.size(), 36u);
    // The request's id has reached the dialog once this text shows, so closing it can name the
    // request to withdraw.
    ASSERT_TRUE(pumpUntil([&] { return page->findChild<QLabel*>("readyAssistStatus")->text().startsWith("Waiting"); }));
    auto* button = page->findChild<QAbstractButton*>(closer);
    ASSERT_TRUE(button);
    // The icon has no text, so its tool tip is read instead; both ways out are called "Cancel".
    EXPECT_EQ(button->text().isEmpty() ? button->toolTip() : button->text(), "Cancel");
    button->click();
    ASSERT_TRUE(pumpUntil([&] { return count("/api/ready-assist/requests/" + requestId + "/cancel") == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return page->findChild<QLineEdit*>("readyAssistNumber") == nullptr; }));
    // Two poll intervals pass after the close, which would be enough for a poll that had been left
    // running.
    clock->advance(kReadyAssistPoll * 2);
    testing::pumpPosted();
    EXPECT_EQ(count("/api/ready-assist/requests/" + requestId), 0) << "no poll after the close";
  }
}

TEST_F(Page, AnApprovedHostUpdateMarksTheRowAtOnceAndARefreshFollows) {
  SharedCompleter<bool> approval(*scope);
  openHeldHostUpdate(approval);
  // Stops here when the helper failed, since its ASSERTs could only leave the helper itself.
  if (HasFatalFailure()) return;
  EXPECT_FALSE(page->busy()) << "the page stays usable under this dialog";
  // The refresh that follows waits until the test lets it through.
  std::atomic<bool> released{false};
  // Set after the sign-in, so that it holds the refresh after the approval and not the first list.
  service->handle("/api/devices", [&](const service::RecordedRequest& r) {
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return *service->management().answer(r);
  });
  const int before = count("/api/devices");
  approval.complete(true);
  auto button = [&] { return list()->findChild<QWidget*>("computer-dev-1")->findChild<QPushButton*>("computer-connect"); };
  // The service's list is still held, so this text can come from the page's own mark alone.
  ASSERT_TRUE(pumpUntil([&] { return button()->text() == "Updating"; }));
  EXPECT_FALSE(button()->isEnabled());
  EXPECT_EQ(child<QLabel>("technicianNotice")->text(),
            "Host update started for Reception desk. You can keep using Viewer.");
  // The request is counted while its answer is still held, so the refresh was started by the
  // approval and not by the clock, which has not moved.
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == before + 1; }));
  released = true;
  ASSERT_TRUE(pumpUntil([&] { return button()->text() == "Connect"; })) << "the service's state comes with the refresh";
  // The handler refers to the local `released`, so it is taken off before the test ends.
  service->handle("/api/devices", {});
}

// A background refresh that replaced the list while the dialog was open leaves the row to the next
// refresh, but the notice still says that the update started.
TEST_F(Page, TheHostUpdateNoticeShowsAlsoWhenARefreshReplacedTheList) {
  SharedCompleter<bool> approval(*scope);
  openHeldHostUpdate(approval);
  if (HasFatalFailure()) return;
  const int before = count("/api/devices");
  // A whole background refresh runs while the dialog is open, so the record that the dialog was
  // opened with is no longer the one in the list.
  clock->advance(kFleetRefreshInterval);
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == before + 1 && !page->refreshing(); }));
  approval.complete(true);
  ASSERT_TRUE(pumpUntil([&] { return child<QLabel>("technicianNotice")->isVisible(); }));
  EXPECT_EQ(child<QLabel>("technicianNotice")->text(),
            "Host update started for Reception desk. You can keep using Viewer.");
  EXPECT_EQ(list()->findChild<QWidget*>("computer-dev-1")->findChild<QPushButton*>("computer-connect")->text(),
            "Connect");
}

// The window's administration pages answer the header's Settings and the computer menu's Update Host.
TEST_F(Page, TheWindowsAdministrationOpensTheSettingsAndAComputersHostUpdate) {
  // No hostUpdate is set in this test, so the page was given no hook for it and turns to the
  // administration registered here.
  auto admin = std::make_shared<RecordedDialogs>();
  scope->locator().put<TechnicianAdministration>(admin);
  open();
  signInAsTech();
  child<QPushButton>("technicianSettings")->click();
  // One call, with the account reported as an administrator.
  EXPECT_EQ(admin->settings, std::vector<bool>{true});
  // Gives a copy of the computer's current record, or a null value when the list does not hold it.
  auto record = [&](const char* id) {
    for (const auto& d : page->devices())
      if (d["id"] == id) return d;
    return Json();
  };
  const int lists = count("/api/devices");
  menuOf(*page, *list(), "dev-1", "update");
  ASSERT_TRUE(pumpUntil([&] { return admin->updates.size() == 1u; }));
  EXPECT_EQ(admin->updates[0]["id"], "dev-1");
  // An approved update marks the record at once and a refresh brings the service's state.
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == lists + 1 && !page->refreshing(); }, 20000));
  // Closed without an approval: nothing is marked, the list is still refreshed.
  admin->approve = false;
  menuOf(*page, *list(), "dev-2", "update");
  ASSERT_TRUE(pumpUntil([&] { return admin->updates.size() == 2u; }));
  EXPECT_EQ(admin->updates[1]["id"], "dev-2");
  ASSERT_TRUE(pumpUntil([&] { return count("/api/devices") == lists + 2 && !page->refreshing(); }, 20000));
  EXPECT_TRUE(!record("dev-2").contains("hostUpdate") || record("dev-2")["hostUpdate"].is_null());
}

// Reconnect recovery asks the service through the page's client: lent while the page lives, and
// taken back at its end only when the bridge still holds that very client.
TEST_F(Page, ThePageLendsItsClientToTheRecoveryBridgeWhileItLives) {
  // The bridge belongs to the scope, so the page built on the same scope reaches this one.
  ZantorRemoteRecoveryBridge& bridge = ZantorRemoteRecoveryBridge::of(*scope);
  open();
  EXPECT_EQ(bridge.api(), &page->api());
  signInAsTech();
  const std::string peer = "111111111/r@127.0.0.1:21216?key=k";
  // 111111111 is the engine id of dev-1, a computer of this account, so the bridge can tell with
  // the page's session that it is a regular host.
  EXPECT_EQ(testing::runFlow(*scope, bridge.handle(kRecoveryInspectMethod, Json(peer))), (Json{{"regularHost", true}}));
  child<QPushButton>("technicianSignOut")->click();
  ASSERT_TRUE(pumpUntil([&] { return !page->api().hasSession(); }, 20000));
  // The client is still lent after signing out, but it has no session to ask with, so the recovery
  // is told to stop and to have the user sign in.
  EXPECT_EQ(testing::runFlow(*scope, bridge.handle(kRecoveryInspectMethod, Json(peer))),
            (Json{{"stop", true}, {"message", recovery_bridge_text::kSignIn}}));
  page.reset();
  EXPECT_EQ(bridge.api(), nullptr);
  // A later page lent its own client: the first page's end leaves it.
  open();
  ZantorRemoteApi later(*scope, config, store);
  // From here the bridge holds another client, so the end of the page must compare before it
  // clears.
  bridge.setApi(&later);
  page.reset();
  EXPECT_EQ(bridge.api(), &later);
  // `later` is a local of this test, so it is taken back before it goes out of scope.
  bridge.clearApi(&later);
}

}  // namespace
}  // namespace zr
