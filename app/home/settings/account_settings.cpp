#include "home/settings/account_settings.h"

#include "dialogs/manager/dialog_text.h"
#include "dialogs/settings/setting_controls.h"
#include "foundation/core/window_scope.h"
#include "home/settings/general_settings.h"
#include "home/settings/settings_log.h"
#include "peers/models/user_model.h"
#include "session/ffi.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace zr {

namespace {

std::shared_ptr<UserModel> userOf(WindowScope& scope) {
  auto global = scope.locator().tryFind<FFI>();
  return global ? global->userModel : nullptr;
}

QCoro::Task<> signIn(WindowScope* scope) {
  auto login = scope->locator().tryFind<SettingsLoginDialog>();
  if (!login || !login->show) co_return;
  const bool signedIn = co_await login->show(*scope);
  qCDebug(lcHomeSettings) << "sign-in from the account tab:" << signedIn;
}

QLabel* line(const QString& text, int pointSize, bool semiBold) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont f = label->font();
  f.setPointSize(pointSize);
  if (semiBold) f.setWeight(QFont::DemiBold);
  label->setFont(f);
  return label;
}

}  // namespace

AccountSettings::AccountSettings(WindowScope& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), column_(new QVBoxLayout(this)) {
  setObjectName("accountSettings");
  column_->setContentsMargins(0, 0, 0, 15);
  column_->addStretch(1);
  if (auto user = userOf(scope)) {
    QPointer<AccountSettings> self(this);
    auto again = [self](const std::string&) {
      if (self) self->rebuild();
    };
    subs_.push_back(user->userName.listen(again));
    subs_.push_back(user->displayName.listen(again));
  }
  rebuild();
}

void AccountSettings::rebuild() {
  if (card_) {
    // Out of the tree at once, so nothing finds the old card before it goes.
    card_->hide();
    card_->setParent(nullptr);
    card_->deleteLater();
    card_ = nullptr;
  }
  auto user = userOf(scope_);
  const std::string name = user ? user->userName() : std::string();
  WindowScope* s = &scope_;
  std::vector<QWidget*> rows;
  if (name.empty()) {
    rows.push_back(settingButton(scope_, "Login", [s] { s->spawn(signIn(s), "account tab sign-in"); }));
  } else {
    const std::string label = translate(scope_, "Logout") + " (" + user->accountLabelWithHandle() + ")";
    rows.push_back(settingButton(scope_, label, [s] {
      if (auto login = s->locator().tryFind<SettingsLoginDialog>(); login && login->logOut) login->logOut(*s);
    }));
    // The names in their own panel: display name (or user name) over "@" and the user name.
    auto* panel = new QWidget;
    panel->setObjectName("accountUserPanel");
    auto* names = new QVBoxLayout(panel);
    names->setContentsMargins(18, 16, 0, 0);
    names->setSpacing(2);
    auto* shown = line(QString::fromStdString(user->displayNameOrUserName()), 16, true);
    shown->setObjectName("accountDisplayName");
    auto* handle = line(QString::fromStdString("@" + name), 13, false);
    handle->setObjectName("accountUserName");
    names->addWidget(shown);
    names->addWidget(handle);
    rows.push_back(panel);
  }
  card_ = settingsCard(scope_, "Account", rows);
  column_->insertWidget(0, card_);
}

}  // namespace zr
