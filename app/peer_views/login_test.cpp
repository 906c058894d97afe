// Signing in over the API stand-in and the core stand-in: the password step, the
// verification code, an identity provider, the shared pending result, a cancel
// during a password request, and signing out.
#include "dialogs/manager/url_launcher.h"
#include "foundation/theme/my_theme.h"
#include "peer_views/login_dialog.h"
#include "peer_views/oidc_auth.h"
#include "peer_views/oidc_widgets.h"
#include "session/ffi.h"
#include "testing/models_fixture.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace zr {
namespace {

using testing::await;
using testing::coreControl;
using testing::ModelsTest;
using testing::pumpUntil;

// Each test drives the real widgets under a shown root and finds them by object name. Dialogs,
// requests and core answers arrive through the event loop, so the helpers pump it until a
// condition holds instead of looking once.
class SignIn : public ModelsTest {
protected:
  QWidget* root = nullptr;
  void SetUp() override {
    ModelsTest::SetUp();
    root = testing::showRoot(*scope, "root", 900, 700);
    // Registered before any test body runs, so code that looks up FFI in this window's locator
    // finds this one.
    scope->locator().put(std::make_shared<FFI>(*scope));
  }
  void TearDown() override {
    // The window's flows end first; then its root goes with everything laid in it.
    scope->close();
    delete root;
    root = nullptr;
    ModelsTest::TearDown();
  }
  // Hidden widgets of the same name are passed over, so the result is one the user could see, or
  // null.
  template <class T = QWidget>
  T* find(const char* name) {
    for (auto* w : root->findChildren<T*>(name))
      if (w->isVisible()) return w;
    return nullptr;
  }
  // Running out of time records a failure but does not stop the test, and the result is then null,
  // so callers check the pointer before using it.
  template <class T = QWidget>
  T* waitFor(const char* name) {
    T* found = nullptr;
    EXPECT_TRUE(pumpUntil([&] { return (found = find<T>(name)) != nullptr; })) << name;
    return found;
  }
  // The object name sits on a wrapper and the line edit is searched for among its descendants.
  // Null when either is absent.
  QLineEdit* field(const char* name) {
    QWidget* w = waitFor(name);
    return w ? w->findChild<QLineEdit*>() : nullptr;
  }
  // A failed assertion here leaves only this helper; the test body carries on.
  void type(const char* name, const QString& text) {
    QLineEdit* f = field(name);
    ASSERT_NE(f, nullptr);
    f->setText(text);
  }
  void click(const char* name) {
    auto* b = waitFor<QPushButton>(name);
    ASSERT_NE(b, nullptr);
    // Qt ignores click() on a disabled button, so without this check the failure would show up
    // only as a later wait running out.
    ASSERT_TRUE(b->isEnabled()) << name;
    b->click();
  }
  // Finds a button by its visible text. A wait that runs out records nothing here, so the caller
  // has to check for null; if several buttons match, the last one found wins.
  QPushButton* buttonWithText(const QString& text) {
    QPushButton* found = nullptr;
    pumpUntil([&] {
      for (auto* b : root->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == text) found = b;
      return found != nullptr;
    });
    return found;
  }
  // The sign-in dialog opened with one provider, whose sign-in is started and its address
  // shown (the status is asked every second on the window's clock). None when that does not happen.
  WidgetOP* startProviderSignIn(std::optional<CoreFuture<std::optional<bool>>>& done) {
    api.setLoginOptions({"oidc/github"});
    auto launcher = std::make_shared<UrlLauncher>();
    // Reports success without opening anything, so no real browser starts during the test.
    launcher->open = [](const std::string&) { return true; };
    scope->locator().put(launcher);
    // Handed back through the parameter, because the return value carries the provider button.
    done = loginDialog(*scope);
    // The cast is unchecked: it relies on the widget with this name being a WidgetOP.
    auto* provider = static_cast<WidgetOP*>(waitFor("provider github"));
    if (!provider) return nullptr;
    provider->findChild<QPushButton*>("providerButton")->click();
    // Every pass moves the window's clock on by one second, so the next status poll falls due
    // without a second of real waiting.
    const bool shown = pumpUntil([&] {
      clock->advance(std::chrono::milliseconds(1000));
      return !provider->url().empty();
    });
    return shown ? provider : nullptr;
  }
  // The outer optional is none when the future did not become ready in time. With a sign-in future
  // the value is itself optional, so a closed dialog reads as an outer value holding false, not as
  // an outer none.
  template <class T>
  std::optional<T> result(const CoreFuture<T>& f) {
    if (!pumpUntil([&] { return f.isReady(); })) return std::nullopt;
    return f.get();
  }
};

TEST_F(SignIn, APasswordSignInStoresTheTokenAndEveryCallerHearsTrue) {
  auto first = loginDialog(*scope);
  // Asked for while the first dialog is still pending, so this call should join it. The single
  // login request counted below shows that the two callers shared one sign-in.
  auto second = loginDialog(*scope);
  type("loginUsername", "ops");
  type("loginPassword", "pw");
  // Enter in the password field signs in.
  QTest::keyClick(field("loginPassword"), Qt::Key_Return);
  auto one = result(first);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, std::optional<bool>(true));
  // The first result is known to hold a value here, so a second future that never became ready
  // would fail this comparison too.
  EXPECT_EQ(result(second), one);
  EXPECT_FALSE(local("access_token").empty());
  EXPECT_EQ(Json::parse(local("user_info"))["name"], "ops");
  EXPECT_EQ(requestsTo("/api/login"), 1);
  // The other account models were pulled before the callers heard the answer.
  EXPECT_GE(requestsTo("/api/users"), 1);
}

// Under the window's theme, where buttons are filled blue: the close control stays a cross.
TEST_F(SignIn, TheCloseControlIsDrawnAsACrossNotAFilledButton) {
  applyTheme(root, MyTheme::lightTheme());
  auto done = loginDialog(*scope);
  auto* close = waitFor<QPushButton>("loginClose");
  ASSERT_TRUE(close);
  // Checks the rendered pixels, since a style sheet or property could look right while the button
  // is still painted filled.
  const QImage image = close->grab().toImage();
  int accent = 0, ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Counts strong blue with little red: rgb(0, 113, 255) counts, white does not, because its
      // red is 255.
      if (c.blue() > 200 && c.red() < 60) ++accent;
      // Counts dark pixels: black has lightness 0 and counts, white has 255 and does not.
      if (c.lightness() < 128) ++ink;
    }
  EXPECT_EQ(accent, 0) << "no filled button";
  EXPECT_GT(ink, 4) << "the cross is drawn";
  click("loginClose");
  EXPECT_EQ(result(done), std::optional<std::optional<bool>>(std::optional<bool>(false)));
}

TEST_F(SignIn, AnEmptyUserNameIsNamedAndNothingIsSent) {
  auto done = loginDialog(*scope);
  // Set explicitly, so the test does not depend on what the field holds when the dialog opens.
  type("loginUsername", "");
  click("loginButton");
  ASSERT_TRUE(pumpUntil([&] {
    // Looked up afresh on every pass, so no pointer is held across event handling that might
    // replace the field.
    auto* f = find("loginUsername");
    if (!f) return false;
    const auto labels = f->findChildren<QLabel*>();
    return std::any_of(labels.begin(), labels.end(),
                       [](QLabel* l) { return l->isVisible() && l->text() == "Username missed"; });
  }));
  // Checked after the message is visible, when the click has been handled; checked earlier, a
  // count of zero would prove little.
  EXPECT_EQ(requestsTo("/api/login"), 0);
  click("loginClose");
  EXPECT_EQ(result(done), std::optional<std::optional<bool>>(std::optional<bool>(false)));
}

// Two login requests are expected: the first is answered with a demand for a code, the second,
// carrying that code, with a token.
TEST_F(SignIn, ATwoFactorCodeCompletesTheSignInAndTheCallerHearsSuccess) {
  service::ApiStandIn::Script ask;
  ask.body = R"({"type":"email_check","tfa_type":"tfa_check","secret":"s3","user":{"name":"ops"}})";
  ask.times = 1;
  api.script("/api/login", ask);
  auto done = loginDialog(*scope);
  type("loginUsername", "ops");
  type("loginPassword", "pw");
  click("loginButton");
  QLineEdit* code = field("verificationCode");
  ASSERT_NE(code, nullptr);
  const std::string issued = api.issueToken("ops");
  service::ApiStandIn::Script token;
  token.body = QByteArray::fromStdString(
      Json{{"type", "access_token"}, {"access_token", issued}, {"user", {{"name", "ops"}}}}.dump());
  token.times = 1;
  // Scripted once the code field is showing, when the password request has already had its answer,
  // so this reply is left for the request with the code.
  api.script("/api/login", token);
  // No button is pressed afterwards: the request has to follow from typing the sixth digit.
  QTest::keyClicks(code, "123456");
  auto r = result(done);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, std::optional<bool>(true));
  EXPECT_EQ(local("access_token"), issued);
  Json sent;
  // Each match overwrites the one before, so what remains is the last login request, the one with
  // the code rather than the password.
  for (const auto& r : api.requests())
    if (r.path == "/api/login") sent = Json::parse(r.body.toStdString());
  EXPECT_EQ(sent["type"], "email_code");
  EXPECT_EQ(sent["tfaCode"], "123456");
  // The secret came with the first reply and has to be returned unchanged with the code.
  EXPECT_EQ(sent["secret"], "s3");
}

TEST_F(SignIn, AReplyThatArrivesAfterTheUserClosedStoresNoToken) {
  service::ApiStandIn::Script late;
  // The request is held open until releaseHeld, which lets the test close the dialog while the
  // answer is still due.
  late.neverAnswer = true;
  late.times = 1;
  api.script("/api/login", late);
  auto done = loginDialog(*scope);
  type("loginUsername", "ops");
  type("loginPassword", "pw");
  click("loginButton");
  ASSERT_TRUE(pumpUntil([&] { return requestsTo("/api/login") == 1; }));
  click("loginClose");
  EXPECT_EQ(result(done), std::optional<std::optional<bool>>(std::optional<bool>(false)));
  api.releaseHeld();
  // Lets the released reply run its course first; otherwise the token could be absent merely
  // because the reply had not been handled yet.
  ASSERT_TRUE(idle());
  EXPECT_TRUE(local("access_token").empty());
}

TEST_F(SignIn, AProviderSignInFinishesOnceTheBrowserOpensItsAddress) {
  api.setLoginOptions({"oidc/github"});
  api.setOidcUser("github", "ann");
  // Shared with the launcher, which stays in the locator until TearDown, after this test's local
  // variables are gone.
  auto opened = std::make_shared<std::vector<std::string>>();
  auto launcher = std::make_shared<UrlLauncher>();
  launcher->open = [opened](const std::string& url) {
    opened->push_back(url);
    return true;
  };
  scope->locator().put(launcher);
  auto done = loginDialog(*scope);
  QWidget* provider = waitFor("provider github");
  ASSERT_NE(provider, nullptr);
  auto* button = provider->findChild<QPushButton*>("providerButton");
  ASSERT_NE(button, nullptr);
  button->click();
  // The status is asked every second on the window's clock; the first address opens the browser.
  ASSERT_TRUE(pumpUntil([&] {
    clock->advance(std::chrono::milliseconds(1000));
    return !opened->empty();
  }));
  auto* widget = static_cast<WidgetOP*>(provider);
  // Opening the address does not end the sign-in; polling has to go on until the provider reports
  // an outcome.
  EXPECT_TRUE(widget->polling());
  EXPECT_EQ(opened->front(), widget->url());
  // A search from position 0 that must match at 0 is a starts-with test; the code after the prefix
  // is left open because it differs between sign-ins.
  EXPECT_EQ(opened->front().rfind(api.baseUrl().toStdString() + "/api/oidc/auth?op=github&code=", 0), 0u);
  EXPECT_NE(provider->findChild<QLabel*>("providerUrl"), nullptr);
  // The user signs in at the provider.
  QNetworkAccessManager net;
  // Plays the part of the browser visiting the address.
  QNetworkReply* visit = net.get(QNetworkRequest(QUrl(QString::fromStdString(opened->front()))));
  ASSERT_TRUE(pumpUntil([&] { return visit->isFinished(); }));
  EXPECT_EQ(visit->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  visit->deleteLater();
  // The clock has to keep moving here too, since the dialog learns of the provider's answer only
  // from a later poll.
  ASSERT_TRUE(pumpUntil([&] {
    clock->advance(std::chrono::milliseconds(1000));
    return done.isReady();
  }));
  EXPECT_EQ(done.get(), std::optional<bool>(true));
  // The core kept the token of the provider's sign-in; the account is ann's.
  EXPECT_FALSE(local("access_token").empty());
  ASSERT_TRUE(pumpUntil([&] { return user().userName() == "ann"; }));
  // Further polls ran after the address was known, and none of them opened the browser again.
  EXPECT_EQ(opened->size(), 1u);
}

TEST_F(SignIn, ClosingDuringAProviderSignInCancelsItInTheCore) {
  std::optional<CoreFuture<std::optional<bool>>> done;
  ASSERT_NE(startProviderSignIn(done), nullptr);
  click("loginClose");
  EXPECT_EQ(result(*done), std::optional<std::optional<bool>>(std::optional<bool>(false)));
  // An empty result shows that the core no longer holds a sign-in under way.
  EXPECT_EQ(await(bind().mainAccountAuthResult()), "");
}

// A provider button's status poll is the button's own flow: when the dialog goes while a
// poll waits on the core, the poll ends with the button and its late answer finds nobody.
TEST_F(SignIn, AStatusPollThatWaitsOnTheCoreEndsWithItsProviderButton) {
  std::optional<CoreFuture<std::optional<bool>>> done;
  // A QPointer turns null when its widget is deleted, which is how the test later proves that the
  // button went.
  QPointer<QWidget> provider = startProviderSignIn(done);
  ASSERT_NE(provider, nullptr);
  // Lets work already under way settle, so the call count read below grows because of the next
  // poll.
  ASSERT_TRUE(rest());
  // The core takes the call but gives no answer, which leaves the poll waiting.
  core.script("main_account_auth_result", {{"silent", true}});
  const int64_t asked = core.calls("main_account_auth_result");
  clock->advance(std::chrono::milliseconds(1000));
  ASSERT_TRUE(pumpUntil([&] { return core.calls("main_account_auth_result") > asked; }));
  // Kept so the answer can be posted by hand to the waiting call after the dialog has gone.
  const int64_t port = core.lastPort("main_account_auth_result");
  core.script("main_account_auth_result", nlohmann::json::object());
  click("loginClose");
  EXPECT_EQ(result(*done), std::optional<std::optional<bool>>(std::optional<bool>(false)));
  // Widgets released with deleteLater go only when deferred deletes are processed, so the null
  // check has to come after this.
  testing::flushDeletes();
  ASSERT_TRUE(provider.isNull()) << "the dialog went with its provider button";
  // False means that nobody listens on that port any more.
  EXPECT_FALSE(core.postFromCoreThread(port, nlohmann::json::array({0, ""})));
  EXPECT_TRUE(idle());
}

// Matching ignores case, as AZURE shows. For keycloak the label gains a capital while the icon key
// stays as given.
TEST_F(SignIn, ProviderNamesAreBranded) {
  EXPECT_EQ(oidcProviderBranding("AZURE").label, "Microsoft");
  EXPECT_EQ(oidcProviderBranding("AZURE").iconKey, "microsoft");
  EXPECT_EQ(oidcProviderBranding("gitlab").label, "GitLab");
  EXPECT_EQ(oidcProviderBranding("keycloak").label, "Keycloak");
  EXPECT_EQ(oidcProviderBranding("keycloak").iconKey, "keycloak");
}

TEST_F(SignIn, AServerIconIsDrawnOnlyWhenSmallAndValid) {
  auto curOP = std::make_shared<Observable<std::string>>();
  auto controller = std::make_shared<OidcAuthController>(*scope, curOP);
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><circle cx="10" cy="10" r="8"/></svg>)";
  struct Case {
    std::optional<std::string> icon;
    const char* shown;
  };
  // The second icon is the first one padded with spaces. The padding alone equals the limit, so
  // the total exceeds it whatever the drawing's length, and size is the only reason to refuse it.
  for (const Case& c : {Case{svg, "ownIcon"}, Case{svg + std::string(kMaxProviderIconBytes, ' '), "auth-default"},
                        Case{std::string("not svg"), "auth-default"}, Case{std::nullopt, "auth-default"}}) {
    WidgetOP w(*scope, ConfigOP{"keycloak", c.icon}, controller, {});
    auto* icon = w.findChild<QLabel*>(c.shown);
    ASSERT_NE(icon, nullptr) << c.shown;
    EXPECT_FALSE(icon->pixmap().isNull()) << c.shown;
  }
  // The built-in pictures come with the module; Azure shows the Microsoft one.
  for (const auto& [op, shown] : {std::pair{"GitHub", "auth-github"}, std::pair{"azure", "auth-microsoft"},
                                  std::pair{"OKTA", "auth-okta"}}) {
    // The names come in mixed case on purpose; each has to find its built-in picture all the same.
    WidgetOP w(*scope, ConfigOP{op, std::nullopt}, controller, {});
    auto* icon = w.findChild<QLabel*>(shown);
    ASSERT_NE(icon, nullptr) << op;
    EXPECT_FALSE(icon->pixmap().isNull()) << op;
  }
  WidgetOP known(*scope, ConfigOP{"GitHub", std::nullopt}, controller, {});
  EXPECT_EQ(known.findChild<QLabel*>("providerLabel")->text().toStdString(), "Continue with GitHub");
}

TEST_F(SignIn, SigningOutAsksFirst) {
  signIn("ops");
  // The model must know the account first, or the later wait for isLogin to turn false would prove
  // nothing.
  testing::runFlow(*scope, user().refresh());
  ASSERT_TRUE(user().isLogin());
  logOutConfirmDialog(*scope);
  QPushButton* ok = buttonWithText("OK");
  ASSERT_NE(ok, nullptr);
  ok->click();
  // Waits for both the model and the stored token to clear, as nothing here promises that they
  // change in the same step.
  ASSERT_TRUE(pumpUntil([&] { return !user().isLogin() && local("access_token").empty(); }));
  EXPECT_EQ(requestsTo("/api/logout"), 1);
}

}  // namespace
}  // namespace zr
