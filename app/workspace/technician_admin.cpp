/*
 * Reads an account record for what it may do, and builds two widgets that depend on it: a list of
 * invite links and the header's administration buttons. The checks answer false for a record that
 * is missing or has an unexpected shape. The list fetches its rows through a scope of its own,
 * while the buttons hand their work to the window's TechnicianAdministration, if one is
 * registered. account() must run after each change of account, and detach() before the client
 * goes.
 */
#include "workspace/technician_admin.h"

#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "workspace/workspace_log.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

using Json = nlohmann::ordered_json;

// Only a JSON true grants the capability: a missing entry, the text "true" or the number 1 gives
// false. contains() goes first because operator[] on a const object needs a key that exists.
bool accountCan(const std::optional<nlohmann::ordered_json>& me, const char* name) {
  if (!me || !me->is_object() || !me->contains("capabilities")) return false;
  const auto& caps = (*me)["capabilities"];
  return caps.is_object() && caps.contains(name) && caps[name] == true;
}

// The capability alone is not enough. With it, userLevel "end_user_admin" passes whatever the
// role, while role "admin" without it fails. accountCan() also rules out an empty `me`, which the
// lambda dereferences.
bool mayManageUsers(const std::optional<nlohmann::ordered_json>& me) {
  if (!accountCan(me, "manageUsers")) return false;
  const auto is = [&me](const char* key, const char* value) {
    return me->contains(key) && (*me)[key].is_string() && (*me)[key].get<std::string>() == value;
  };
  return is("role", "admin") || is("userLevel", "end_user_admin");
}

void TechnicianAdministration::openSettings(ZantorRemoteApi&, bool) {}

QCoro::Task<bool> TechnicianAdministration::openHostUpdate(ZantorRemoteApi&, nlohmann::ordered_json) {
  co_return false;
}

InviteLinkList::InviteLinkList(WindowScope& window, ZantorRemoteApi& api, QWidget* parent)
    : QWidget(parent), scope_(std::make_unique<Scope>(window, "invite links")), api_(api) {
  setObjectName("inviteLinkList");
  auto* v = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  auto* title = new QLabel("Invite Links");
  title->setStyleSheet("font-size: 16px; font-weight: bold;");
  auto* refresh = new QPushButton("Refresh");
  refresh->setObjectName("inviteLinksRefresh");
  top->addWidget(title, 1);
  top->addWidget(refresh);
  v->addLayout(top);
  error_ = new QLabel;
  error_->setObjectName("inviteLinksError");
  error_->setTextFormat(Qt::PlainText);
  error_->setWordWrap(true);
  v->addWidget(error_);
  list_ = new QListWidget;
  list_->setObjectName("inviteLinks");
  v->addWidget(list_, 1);
  connect(refresh, &QPushButton::clicked, this, [this] { scope_->spawn(load(), "invite links load"); });
  // Comes last, since load() starts by clearing error_ and later fills list_.
  scope_->spawn(load(), "invite links load");
}

// Closing the scope ends a load still waiting, before the labels it would write to are destroyed.
InviteLinkList::~InviteLinkList() { scope_->close(); }

// Counts the placeholder too: an account without links gives 1 after loading, not 0.
int InviteLinkList::rows() const { return list_->count(); }
QString InviteLinkList::errorText() const { return error_->text(); }

QCoro::Task<> InviteLinkList::load() {
  error_->clear();
  try {
    // Through this list's guard: a list that went meanwhile is never resumed.
    auto answer = guardedBy(*scope_, api_.request("/api/host-invites"));
    const Json reply = co_await answer;
    // Cleared only once the answer is here, so a failed load keeps the earlier rows beside the
    // error.
    list_->clear();
    // Times are milliseconds since 1970, shown in local time. A missing or non-integer value
    // becomes a dash.
    const auto when = [](const Json& invite, const char* key) {
      return invite.contains(key) && invite[key].is_number_integer()
                 ? QDateTime::fromMSecsSinceEpoch(invite[key].get<int64_t>()).toString("yyyy-MM-dd HH:mm")
                 : QString("\u2014");
    };
    if (reply.contains("invites") && reply["invites"].is_array())
      for (const auto& invite : reply["invites"])
        list_->addItem("Created " + when(invite, "createdAt") + " \u00b7 expires " + when(invite, "expiresAt"));
    if (list_->count() == 0) list_->addItem("No invite links yet.");
  } catch (const ZantorRemoteError& e) {
    error_->setText(QString::fromStdString(e.message()));
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "invite links not loaded:" << e.what();
    error_->setText("The invite links could not be loaded.");
  }
}

TechnicianAdminButtons::TechnicianAdminButtons(WindowScope& window, Run run, ZantorRemoteApi& api,
                                               std::function<void(const QString&)> showError, QWidget* parent)
    : QWidget(parent),
      run_(std::move(run)),
      api_(api),
      showError_(std::move(showError)),
      admin_(window.locator().tryFind<TechnicianAdministration>()) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  activity_ = new QPushButton("Activity and access");
  activity_->setObjectName("technicianActivity");
  manageUsers_ = new QPushButton("Manage Users");
  manageUsers_->setObjectName("technicianManageUsers");
  row->addWidget(activity_);
  row->addWidget(manageUsers_);
  setVisible(false);
  connect(activity_, &QPushButton::clicked, this, [this] {
    if (admin_) admin_->openActivity(api_, role_);
  });
  connect(manageUsers_, &QPushButton::clicked, this, [this] { run_([this] { return openManageUsers(); }); });
  if (admin_) admin_->configure(&api_, false);
}

TechnicianAdminButtons::~TechnicianAdminButtons() { detach(); }

// May run twice, from the page's destructor and from this one's: the second call finds admin_
// empty.
void TechnicianAdminButtons::detach() {
  if (admin_) admin_->configure(nullptr, false);
  admin_.reset();
}

void TechnicianAdminButtons::account(const std::optional<Json>& me, bool configure) {
  const bool allowed = mayManageUsers(me) && api_.hasSession();
  role_ = me && me->is_object() && me->contains("role") && (*me)["role"].is_string() ? (*me)["role"].get<std::string>()
                                                                                      : std::string();
  const bool signedIn = me.has_value() && api_.hasSession();
  activity_->setVisible(allowed);
  manageUsers_->setVisible(allowed);
  // The row follows the sign-in, the buttons follow `allowed`: an account without the right gets
  // an empty row.
  setVisible(admin_ && signedIn);
  if (admin_ && configure) admin_->configure(&api_, allowed);
}

void TechnicianAdminButtons::setBusy(bool busy) {
  activity_->setEnabled(!busy);
  manageUsers_->setEnabled(!busy);
}

// Errors end here as a shown message, so the page's runner sees a normal finish and leaves that
// message standing.
QCoro::Task<> TechnicianAdminButtons::openManageUsers() {
  if (!admin_) co_return;
  try {
    co_await admin_->openManageUsers();
  } catch (const ZantorRemoteError& e) {
    showError_(QString::fromStdString(e.message()));
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "Manage Users did not open:" << e.what();
    showError_("Manage Users could not be opened. Please try again.");
  }
}

}  // namespace zr
