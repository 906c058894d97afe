/*
 * Builds the Account and About tabs as cards that are thrown away and rebuilt whenever their data
 * changes. The account tab listens to the user model and derives its button, names and picture
 * from it on each rebuild, while the About tab starts empty and rebuilds once when the core has
 * given all four values. The scope a flow runs on decides its life: work that touches a card's
 * widgets ends with the cards, and sign-in and the avatar's request belong to the window.
 */
#include "home/settings/account_settings.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/url_launcher.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/http/http_service.h"
#include "foundation/ui/avatar.h"
#include "foundation/util/helpers.h"
#include "home/settings/general_settings.h"
#include "home/settings/settings_log.h"
#include "peers/user_model.h"
#include "session/ffi.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

namespace {

QCoro::Task<> signIn(WindowScope* scope) {
  // The local pointer keeps the dialog's function alive while it is awaited. With no dialog
  // registered the click does nothing.
  auto dialog = scope->locator().tryFind<SettingsLoginDialog>();
  if (!dialog || !dialog->show) co_return;
  co_await dialog->show(*scope);
}

// A flow of the window, which owns its request to the end.
QCoro::Task<std::optional<HttpResponse>> fetchAvatarBytes(WindowScope* scope, QUrl url) {
  std::optional<HttpResponse> reply;
  // A timeout, an oversized body and a failed connection all end as an empty reply, so the caller
  // has one failure case to handle.
  try {
    // The body stops at the avatar's limit while it arrives.
    HttpService service(*scope, kAvatarMaxBytes);
    auto limited = withTimeout(*scope, service.sendRequest(url, HttpMethod::get, HttpHeaders{}), kAvatarTimeout);
    reply = co_await std::move(limited);
  } catch (const std::exception&) {
    qCDebug(lcHomeSettings) << "avatar fetch failed";
  }
  co_return reply;
}

// On the cards' scope: it ends when a rebuild replaces the view.
QCoro::Task<> fetchAvatar(WindowScope* scope, Scope* cards, AvatarView* view, QUrl url) {
  // Only the waiting is tied to the cards. Once a rebuild closes them, the code below no longer
  // runs and cannot touch the deleted view.
  const std::optional<HttpResponse> reply = co_await guardedBy(*cards, fetchAvatarBytes(scope, std::move(url)));
  // Only the 2xx codes carry a picture: 204 passes, 304 and 404 do not. A missing reply is logged
  // as status 0.
  if (!reply || reply->statusCode < 200 || reply->statusCode >= 300) {
    // The address may carry a token: only the outcome is logged.
    qCDebug(lcHomeSettings) << "avatar not shown, status:" << (reply ? reply->statusCode : 0);
    view->showImage(QByteArray());
    co_return;
  }
  view->showImage(reply->bodyBytes);
}

// The "#" in the markup is only there to make the text clickable: the label reports the click and
// the handler opens the real address. The translated text is escaped because the label reads it as
// rich text.
QLabel* link(WindowScope& scope, const std::string& label, const char* url, const char* name) {
  auto* l = new QLabel("<a href=\"#\">" + qtranslate(scope, label).toHtmlEscaped() + "</a>");
  l->setObjectName(name);
  l->setTextFormat(Qt::RichText);
  l->setCursor(Qt::PointingHandCursor);
  WindowScope* s = &scope;
  // Copied into a string, so that the handler does not depend on the caller's pointer.
  const std::string target = url;
  QObject::connect(l, &QLabel::linkActivated, l, [s, target](const QString&) { launchUrl(*s, target); });
  return l;
}

}  // namespace

AccountSettings::AccountSettings(WindowScope& scope, QWidget* parent) : SettingsTab(scope, parent) {
  setObjectName("accountSettings");
  // The tab follows sign-in and sign-out while it is shown.
  if (auto user = scope.get<FFI>().userModel) {
    // A sign-in that changes all three values rebuilds the tab up to three times, so build() must
    // cope with a user model that is only partly filled.
    auto again = [this](const std::string&) { rebuild(); };
    subs_.push_back(user->userName.listen(again));
    subs_.push_back(user->displayName.listen(again));
    subs_.push_back(user->avatar.listen(again));
  }
  // Called here and not left to the base constructor, where the call would not yet reach this
  // class's build().
  rebuild();
}

std::vector<QWidget*> AccountSettings::build() {
  // useInfo() gives null while nobody is signed in, so the card's list may hold a null entry.
  return {settingsCard(scope_, "Account", {accountAction(), useInfo()})};
}

QWidget* AccountSettings::accountAction() {
  auto user = scope_.get<FFI>().userModel;
  WindowScope* s = &scope_;
  // Fixed when the row is built, so a click does what the label says. A change of the user name
  // rebuilds the row with the other action. Without a user model the tab reads as signed out.
  const bool signedOut = !user || user->userName().empty();
  const std::string label =
      signedOut ? std::string("Login") : translate(scope_, "Logout") + " (" + user->accountLabelWithHandle() + ")";
  auto* row = settingButton(scope_, label, [s, signedOut] {
    if (signedOut) {
      // Runs on the window and not on the cards: signing in changes the user name, which rebuilds
      // this tab and would end a flow of the cards halfway.
      s->spawn(signIn(s), "settings login");
      return;
    }
    if (auto dialog = s->locator().tryFind<SettingsLogOutDialog>(); dialog && dialog->show) dialog->show(*s);
  });
  // Looked up again on each build, since the previous button goes with its row.
  button_ = row->findChild<QPushButton*>("settingButton");
  if (button_) button_->setProperty("accountLabel", QString::fromStdString(label));
  return row;
}

QWidget* AccountSettings::useInfo() {
  auto user = scope_.get<FFI>().userModel;
  if (!user || user->userName().empty()) {
    // Cleared so that userPanel() does not hand out the panel of a user who has signed out.
    panel_ = nullptr;
    return nullptr;
  }
  auto* panel = new QWidget;
  panel->setObjectName("accountUserPanel");
  panel_ = panel;
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(18, 16, 0, 0);
  row->setSpacing(12);
  if (QWidget* avatar = buildUserAvatar()) row->addWidget(avatar);
  auto* lines = new QVBoxLayout;
  auto* name = settingsPlainLabel(QString::fromStdString(user->displayNameOrUserName()), false);
  name->setObjectName("accountDisplayName");
  QFont nf = name->font();
  nf.setPointSize(16);
  nf.setWeight(QFont::DemiBold);
  name->setFont(nf);
  lines->addWidget(name);
  auto* handle = settingsPlainLabel("@" + QString::fromStdString(user->userName()), false);
  handle->setObjectName("accountHandle");
  handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont hf = handle->font();
  hf.setPointSize(13);
  handle->setFont(hf);
  lines->addWidget(handle);
  row->addLayout(lines, 1);
  return panel;
}

// The resolved address decides between three outcomes: a picture contained in the address itself
// is shown at once, a web address gives an empty view that fetchAvatar() fills later, and anything
// else gives null, so the panel starts with the names.
QWidget* AccountSettings::buildUserAvatar() {
  auto user = scope_.get<FFI>().userModel;
  const QString resolved = QString::fromStdString(bindOf(scope_).mainResolveAvatarUrl(user->avatar()));
  const AvatarSource source = avatarSource(resolved);
  if (source.bytes) return buildAvatarWidget(resolved, 44);
  if (!source.url) return nullptr;
  // Fetched through the module's HTTP helper, with its deadline and a size cap.
  auto* view = new AvatarView(44, std::nullopt, nullptr);
  view->setObjectName("accountAvatar");
  // The view and this flow share the cards' life, which is what makes the plain pointer to the
  // view valid inside the flow.
  cards().spawn(fetchAvatar(&scope_, &cards(), view, QUrl(*source.url)), "account avatar");
  return view;
}

// All or nothing: the answers are gathered in a local list and handed over only when the fourth is
// in. If one call fails, the tab stays empty and nothing asks again.
QCoro::Task<> loadAbout(WindowScope* scope, AboutSettings* self) {
  Corvidex& bind = bindOf(*scope);
  // The tab's own scope guards each wait, so after the tab is gone the flow does not go on to use
  // self.
  Scope& flows = self->flows();
  std::vector<std::pair<std::string, std::string>> values;
  try {
    // One after the other: each waits for the answer before it.
    std::string version = co_await guardedBy(flows, bind.mainGetVersion());
    values.emplace_back("version", std::move(version));
    std::string buildDate = co_await guardedBy(flows, bind.mainGetBuildDate());
    values.emplace_back("buildDate", std::move(buildDate));
    std::string fingerprint = co_await guardedBy(flows, bind.mainGetFingerprint());
    values.emplace_back("fingerprint", std::move(fingerprint));
    std::string myId = co_await guardedBy(flows, bind.mainGetMyId());
    values.emplace_back("myId", std::move(myId));
  } catch (const std::exception& e) {
    qCDebug(lcHomeSettings).noquote() << "about values:" << e.what();
    co_return;
  }
  // Stored before the rebuild, because build() returns no rows unless it finds four values.
  self->values_ = std::move(values);
  self->rebuild();
}

AboutSettings::AboutSettings(WindowScope& scope, QWidget* parent) : SettingsTab(scope, parent) {
  setObjectName("aboutSettings");
  rebuild();
  flows().spawn(loadAbout(&scope, this), "about values");
}

// Finds the label by the name build() gave it, "version" becoming "about_version". The result is
// empty before the values arrive and for an unknown key.
QString AboutSettings::line(const std::string& key) const {
  if (!content()) return {};
  auto* l = content()->findChild<QLabel*>(QString("about_%1").arg(QString::fromStdString(key)));
  return l ? l->text() : QString();
}

std::vector<QWidget*> AboutSettings::build() {
  // Labels and values are paired by position alone: the fourth value, myId, stands beside "ID".
  // The order here must therefore match the order of the calls in loadAbout().
  if (values_.size() != 4) return {};
  const std::array<const char*, 4> kLabels{"Version", "Build Date", "Fingerprint", "ID"};
  std::vector<QWidget*> rows;
  for (size_t i = 0; i < 4; ++i) {
    auto* l = settingsPlainLabel(qtranslate(scope_, kLabels[i]) + ": " + QString::fromStdString(values_[i].second));
    l->setObjectName(QString("about_%1").arg(QString::fromStdString(values_[i].first)));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows.push_back(l);
  }
  rows.push_back(link(scope_, "Privacy Statement", kPrivacyStatementUrl, "aboutPrivacyLink"));
  rows.push_back(link(scope_, "Website", kWebsiteUrl, "aboutWebsiteLink"));
  auto* slogan = settingsPlainLabel(qtranslate(scope_, "Slogan_tip"));
  slogan->setObjectName("aboutSlogan");
  slogan->setStyleSheet("background-color: #0071FF; color: white; font-weight: 800; padding: 18px 12px;");
  rows.push_back(slogan);
  return {settingsCard(scope_, "About Corvidex", rows)};
}

}  // namespace zr
