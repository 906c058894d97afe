#include "workspace/technician_admin.h"

#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "workspace/workspace_log.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace zr {

bool mayManageUsers(const std::optional<nlohmann::ordered_json>& me) {
  if (!me || !me->is_object() || !me->contains("capabilities")) return false;
  const auto& caps = (*me)["capabilities"];
  return caps.is_object() && caps.contains("manageUsers") && caps["manageUsers"] == true;
}

TechnicianAdminButtons::TechnicianAdminButtons(WindowScope& window, Scope& flows, ZantorRemoteApi& api,
                                               std::function<void(const QString&)> showError, QWidget* parent)
    : QWidget(parent), flows_(flows), api_(api), showError_(std::move(showError)),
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
  connect(manageUsers_, &QPushButton::clicked, this,
          [this] { flows_.spawn(openManageUsers(), "technician manage users"); });
  if (admin_) admin_->configure(&api_, false);
}

TechnicianAdminButtons::~TechnicianAdminButtons() { detach(); }

void TechnicianAdminButtons::detach() {
  if (admin_) admin_->configure(nullptr, false);
  admin_.reset();
}

void TechnicianAdminButtons::account(const std::optional<Json>& me, bool configure) {
  const bool allowed = mayManageUsers(me) && api_.hasSession();
  role_ = me && me->is_object() && me->contains("role") && (*me)["role"].is_string() ? (*me)["role"].get<std::string>()
                                                                                      : std::string();
  setVisible(admin_ && allowed);
  if (admin_ && configure) admin_->configure(&api_, allowed);
}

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
