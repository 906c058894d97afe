/*
 * Fills one column with a login button, a network-error view or the body a subclass builds, tested
 * in that order. Changes in the user's state, and in whatever a subclass listens to, go through
 * schedule() to a posted rebuild(). The peers view is made once and moved from body to body.
 */
#include "peer_views/account_panel.h"

#include "foundation/core/window_scope.h"
#include "peers/user_model.h"
#include "peer_views/ab_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace zr {

QLabel* panelText(const QString& text, const char* name) {
  auto* l = new QLabel(text);
  // Keeps Qt from reading markup in names and error texts.
  l->setTextFormat(Qt::PlainText);
  if (name) l->setObjectName(name);
  return l;
}

AccountPanel::AccountPanel(WindowScope& scope, QWidget* peers, const char* name, QWidget* parent)
    : QWidget(parent), scope_(scope), posts_(scope, "account panel") {
  setObjectName(name);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  peers_ = peers;
  peers_->setParent(this);
  peers_->hide();
  auto again = [this](const auto&) { schedule(); };
  UserModel& user = scope.get<UserModel>();
  subs_.push_back(user.userName.listen(again));
  subs_.push_back(user.networkError.listen(again));
}

// Several changes before the posted call share one rebuild. The flag is cleared as rebuild()
// starts, so later changes post again.
void AccountPanel::schedule() {
  if (pending_) return;
  pending_ = true;
  posts_.later([this] { rebuild(); });
}

void AccountPanel::rebuild() {
  pending_ = false;
  if (scope_.isClosed() || !scope_.locator().tryFind<UserModel>() || !hasModels()) return;
  // The peers view must leave the old body first, or it would be deleted with it.
  if (peers_) {
    peers_->hide();
    peers_->setParent(this);
  }
  if (shown_) {
    bodyGoes();
    column_->removeWidget(shown_);
    shown_->hide();
    shown_->deleteLater();
  }
  UserModel& user = scope_.get<UserModel>();
  if (!user.isLogin())
    shown_ = abLoginButton(scope_);
  else if (!user.networkError.value().empty())
    shown_ = netWorkErrorWidget(scope_);
  else
    shown_ = buildBody();
  column_->addWidget(shown_);
}

void AccountPanel::addBesidePeers(QVBoxLayout* col, QWidget* side) {
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  if (side) row->addWidget(side);
  if (peers_) {
    row->addWidget(peers_, 1);
    peers_->show();
  }
  col->addLayout(row, 1);
}

}  // namespace zr
