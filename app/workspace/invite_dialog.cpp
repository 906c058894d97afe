/*
 * Shows two views on invitation links: a dialog that creates one, and a list that copies, revokes
 * and reloads them. Both follow one pattern: a coroutine spawned in a scope sets a state flag,
 * waits for the API, stores the JSON reply or an error text, and calls rebuild(), which derives
 * what the widgets show from the stored fields. Handlers therefore change the state first and call
 * rebuild() after it. The list opens the dialog through showInviteDialog() and fetches the
 * invitations again when that ends, so it takes its rows from the server's reply and not from the
 * dialog's result.
 */
#include "workspace/invite_dialog.h"

#include "workspace/workspace_log.h"
#include "workspace/zantorremote_api.h"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNoGroup = "Your account needs access to a group before creating an invitation.";
constexpr const char* kDaysRange = "Enter a whole number from 1 to 30 days.";
constexpr const char* kGroupsNotLoaded = "Could not load groups.";
constexpr const char* kNotCreated = "Could not create the invitation. Check Invite Links before trying again.";
// Years 1 to 9999: what a date line can show.
constexpr double kLatestMs = 253402300799999.0;
// Both bounds are whole milliseconds below 2^53 in size, so a double holds them exactly and the
// comparison in inviteDate() has no rounding at the edges.
constexpr double kEarliestMs = -62135596800000.0;

// Callers run outside the signals of the rows they remove.
void clearLayout(QVBoxLayout* layout) {
  // takeAt() hands over the item but not its widget, so both are deleted here. A nested layout
  // does not own its widgets either, which is why they are deleted one by one before the layout
  // itself goes as `item`. Only one level of nesting is handled; the list adds plain widgets to
  // its rows.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    if (QLayout* l = item->layout()) {
      while (QLayoutItem* inner = l->takeAt(0)) {
        delete inner->widget();
        delete inner;
      }
    }
    delete item;
  }
}

QProgressBar* thinBar() {
  auto* bar = new QProgressBar;
  // An empty range makes Qt draw a moving busy indicator instead of a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  return bar;
}

// Group names, computer names and server messages pass through these labels. Plain text format
// keeps Qt from detecting markup in them and rendering it as rich text.
QLabel* plainLabel(const QString& text = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// Any status not named here, "pending" included, reads as "Not yet installed". The buttons of a
// row depend on "pending" itself, so an unknown status gets this label but no buttons.
QString statusLabel(const std::string& status) {
  if (status == "installed") return "Installed";
  if (status == "expired") return "Expired";
  if (status == "revoked") return "Revoked";
  return "Not yet installed";
}

}  // namespace

// For example, 1700000000000 in UTC gives "2023-11-14 22:13": the seconds are dropped, not
// rounded. A string holding the same digits is not a JSON number and gives the dash.
QString inviteDate(const Json& value, const QTimeZone& zone) {
  if (!value.is_number()) return QString::fromUtf8("\u2014");
  const double ms = std::trunc(value.get<double>());
  // Written as a negated "inside the range" so that NaN, for which every comparison is false, is
  // rejected too. The check must come before the cast below, because converting a double that does
  // not fit into int64_t is undefined.
  if (!(ms >= kEarliestMs && ms <= kLatestMs)) return QString::fromUtf8("\u2014");
  const int64_t whole = value.is_number_integer() ? value.get<int64_t>() : static_cast<int64_t>(ms);
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(whole, zone);
  const QDate d = at.date();
  const QTime t = at.time();
  return QString("%1-%2-%3 %4:%5")
      .arg(d.year())
      .arg(d.month(), 2, 10, QChar('0'))
      .arg(d.day(), 2, 10, QChar('0'))
      .arg(t.hour(), 2, 10, QChar('0'))
      .arg(t.minute(), 2, 10, QChar('0'));
}

// Builds the widgets of all states at once; rebuild() then only shows, hides and fills them.
// load() is spawned last because it writes to the combo box, the error line and the buttons, which
// must exist by then.
ZantorRemoteInviteDialog::ZantorRemoteInviteDialog(Scope& outer, ZantorRemoteApi& api,
                                                   std::function<void(std::optional<bool>)> close)
    : WorkspaceDialogView(outer, "inviteDialog"), api_(api), close_(std::move(close)) {
  titleLabel()->setText("Add Computer");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  progress_ = thinBar();
  v->addWidget(progress_);
  form_ = new QWidget;
  auto* f = new QVBoxLayout(form_);
  f->setContentsMargins(0, 0, 0, 0);
  f->addWidget(plainLabel("Create a link to invite one computer to receive remote support. The person installing "
                          "Host will not need to sign in."));
  groupPanel_ = new QWidget;
  auto* gp = new QVBoxLayout(groupPanel_);
  gp->setContentsMargins(0, 0, 0, 0);
  gp->addWidget(new QLabel("Group"));
  groupChoice_ = new QComboBox;
  groupChoice_->setObjectName("inviteGroup");
  gp->addWidget(groupChoice_);
  f->addWidget(groupPanel_);
  oneGroup_ = plainLabel();
  oneGroup_->setObjectName("inviteOneGroup");
  oneGroup_->setStyleSheet("font-weight: 600;");
  f->addWidget(oneGroup_);
  f->addWidget(new QLabel("Invitation valid for (days)"));
  days_ = new QLineEdit("7");
  days_->setObjectName("inviteDays");
  days_->setMaxLength(2);
  // The validator limits typing to two digits but still lets through an empty field, "0" and "99".
  // The range of 1 to 30 is checked in create().
  days_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), days_));
  days_->setInputMethodHints(Qt::ImhDigitsOnly);
  f->addWidget(days_);
  auto* hint = new QLabel(QString::fromUtf8("1\u201330 days \u00b7 Default: 7"));
  hint->setStyleSheet("color: palette(mid);");
  f->addWidget(hint);
  v->addWidget(form_);

  created_ = new QWidget;
  auto* c = new QVBoxLayout(created_);
  c->setContentsMargins(0, 0, 0, 0);
  createdGroup_ = plainLabel();
  createdGroup_->setObjectName("inviteCreatedGroup");
  createdGroup_->setStyleSheet("font-weight: 600;");
  c->addWidget(createdGroup_);
  expires_ = plainLabel();
  expires_->setObjectName("inviteExpires");
  c->addWidget(expires_);
  url_ = plainLabel();
  url_->setObjectName("inviteUrl");
  url_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  c->addWidget(url_);
  copy_ = new QPushButton;
  copy_->setObjectName("inviteCopy");
  c->addWidget(copy_, 0, Qt::AlignLeft);
  c->addWidget(plainLabel(QString::fromUtf8(
      "Share this link privately. You can view or revoke it in Settings \u2192 Invite Links.")));
  v->addWidget(created_);
  v->addWidget(errorLine());

  // The button does nothing while a create is running, unlike cancel(), which closes regardless.
  // Closing with no value means cancelled, and with true that a link was made.
  cancel_ = addAction("Cancel", "inviteCancel", [this] {
    if (!busy_) close_(std::nullopt);
  }, true);
  create_ = addAction("Create link", "inviteCreate", [this] {
    if (create_->isEnabled()) scope().spawn(create(), "create invitation");
  });
  ok_ = addAction("OK", "inviteOk", [this] { close_(true); });
  // `activated` fires only when the user picks an entry, not when load() clears and refills the
  // box, so refilling cannot overwrite the group chosen there.
  connect(groupChoice_, &QComboBox::activated, this, [this](int index) {
    groupId_ = groupChoice_->itemData(index).toString().toStdString();
    rebuild();
  });
  connect(copy_, &QPushButton::clicked, this, [this] { copy(); });
  setMinimumWidth(480);
  rebuild();
  scope().spawn(load(), "invitation groups");
}

void ZantorRemoteInviteDialog::cancel() {
  // Escape closes it at any time, also while a create is in flight.
  close_(std::nullopt);
}

// Follows the same condition as the button, so Enter cannot start a second create while one runs
// or before a group is known.
void ZantorRemoteInviteDialog::submit() {
  if (invite_) close_(true);
  else if (create_->isEnabled()) scope().spawn(create(), "create invitation");
}

// Shows one of three states: the progress bar while groups load, the form, or the created link.
// The group appears as a combo box for two or more groups, as plain text for one, and not at all
// for none. Call it after any change to loading_, busy_, invite_, copied_, groups_ or groupId_.
void ZantorRemoteInviteDialog::rebuild() {
  progress_->setVisible(loading_);
  form_->setVisible(!loading_ && !invite_);
  created_->setVisible(invite_.has_value());
  groupPanel_->setVisible(groups_.size() >= 2);
  oneGroup_->setVisible(groups_.size() == 1);
  if (groups_.size() == 1) oneGroup_->setText(QString::fromStdString("Group: " + jsonText(groups_[0], "name")));
  groupChoice_->setEnabled(!busy_);
  days_->setEnabled(!busy_);
  if (invite_) {
    createdGroup_->setText(QString::fromStdString("Group: " + jsonText(*invite_, "groupName")));
    expires_->setText("One installation \u00b7 Expires " +
                      inviteDate(invite_->contains("expiresAt") ? (*invite_)["expiresAt"] : Json()));
    url_->setText(QString::fromStdString(jsonText(*invite_, "url")));
    copy_->setText(copied_ ? "Copied" : "Copy link");
    copy_->setIcon(style()->standardIcon(copied_ ? QStyle::SP_DialogApplyButton : QStyle::SP_FileDialogNewFolder));
  }
  cancel_->setVisible(!invite_);
  cancel_->setEnabled(!busy_);
  create_->setVisible(!invite_);
  create_->setText(busy_ ? "Creating\u2026" : "Create link");
  // create() dereferences groupId_ without a check of its own, so this condition is what
  // guarantees that it holds a value. It stays empty when loading failed or the account has no
  // group.
  create_->setEnabled(!busy_ && !loading_ && groupId_.has_value());
  ok_->setVisible(invite_.has_value());
}

// Runs once per dialog. Whatever the outcome, loading_ ends and the form appears; after a failure
// groups_ is still empty, so "Create link" stays disabled beneath the error.
QCoro::Task<> ZantorRemoteInviteDialog::load() {
  QString failure;
  try {
    const Json reply = co_await api_.request("/api/groups");
    // operator[] on a const JSON object requires the key to exist, so contains() has to come
    // first. The exception thrown here ends in the general handler below, which shows
    // kGroupsNotLoaded.
    if (!reply.contains("groups") || !reply["groups"].is_array()) throw std::runtime_error("no group list");
    groups_ = reply["groups"];
    groupId_.reset();
    // Preselects the first group named "Zantor", else the first in the list. With "A", "Zantor",
    // "B" the second is chosen; with "A", "B" it is "A".
    for (const auto& g : groups_)
      if (jsonText(g, "name") == "Zantor") {
        groupId_ = jsonText(g, "id");
        break;
      }
    if (!groupId_ && !groups_.empty()) groupId_ = jsonText(groups_[0], "id");
    if (groups_.empty()) failure = kNoGroup;
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "invitation groups not loaded:" << e.what();
    failure = kGroupsNotLoaded;
  }
  loading_ = false;
  groupChoice_->clear();
  int chosen = -1;
  for (const auto& g : groups_) {
    // The count before adding is the index this entry is about to get.
    if (groupId_ && jsonText(g, "id") == *groupId_) chosen = groupChoice_->count();
    groupChoice_->addItem(QString::fromStdString(jsonText(g, "name")), QString::fromStdString(jsonText(g, "id")));
  }
  // Qt selects the first entry by itself when an empty box is filled, so the index is set after
  // the loop. With -1 nothing is selected.
  groupChoice_->setCurrentIndex(chosen);
  setError(failure);
  rebuild();
}

QCoro::Task<> ZantorRemoteInviteDialog::create() {
  bool ok = false;
  const QString typed = days_->text().trimmed();
  const int days = typed.toInt(&ok, 10);
  // An empty field fails in toInt(), "0" and "31" fail the range, and "07" passes as 7. Nothing
  // has changed yet at this point, so returning leaves the form usable.
  if (!ok || days < 1 || days > 30) {
    setError(kDaysRange);
    co_return;
  }
  // Set before the first wait, and shown by rebuild(), so that the button and Enter are blocked
  // for as long as the request runs.
  busy_ = true;
  setError({});
  rebuild();
  QString failure;
  try {
    Json body = Json::object();
    body["groupId"] = *groupId_;
    body["validDays"] = days;
    invite_ = co_await api_.request("/api/host-invites", std::move(body));
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "invitation not created:" << e.what();
    // A failure at this point does not prove that the server made no link, hence a text that sends
    // the user to the list first.
    failure = kNotCreated;
  }
  // On success invite_ is set and rebuild() switches to the link. On failure it is still empty, so
  // the form returns with the typed days and the group kept for another try.
  busy_ = false;
  setError(failure);
  rebuild();
}

void ZantorRemoteInviteDialog::copy() {
  if (!invite_) return;
  if (copyToClipboard(QString::fromStdString(jsonText(*invite_, "url")))) copied_ = true;
  else setError("Could not copy the link. Select and copy it below.");
  rebuild();
}

ZantorRemoteInviteHistory::ZantorRemoteInviteHistory(Scope& outer, ZantorRemoteApi& api,
                                                     OverlayDialogManager& dialogs, QWidget* parent)
    : QWidget(parent), scope_(std::make_unique<Scope>(outer, "invite links")), api_(api), dialogs_(dialogs) {
  setObjectName("inviteHistory");
  auto* v = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  auto* title = new QLabel("Invite Links");
  title->setStyleSheet("font-size: 20px; font-weight: 600;");
  header->addWidget(title, 1);
  refresh_ = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QString());
  refresh_->setObjectName("inviteHistoryRefresh");
  refresh_->setToolTip("Refresh invitations");
  header->addWidget(refresh_);
  create_ = new QPushButton(style()->standardIcon(QStyle::SP_FileLinkIcon), "Create");
  create_->setObjectName("inviteHistoryCreate");
  header->addWidget(create_);
  v->addLayout(header);
  v->addWidget(plainLabel("Links created by your account. Each link can register one computer."));
  progress_ = thinBar();
  v->addWidget(progress_);
  error_ = plainLabel();
  error_->setObjectName("inviteHistoryError");
  error_->setStyleSheet("color: #c62828;");
  error_->hide();
  v->addWidget(error_);
  empty_ = new QLabel("No invitation links yet.");
  empty_->setObjectName("inviteHistoryEmpty");
  empty_->setAlignment(Qt::AlignCenter);
  v->addWidget(empty_, 1);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  rows_ = new QVBoxLayout(list);
  rows_->setAlignment(Qt::AlignTop);
  scroll->setWidget(list);
  v->addWidget(scroll, 1);
  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (!busy_) scope_->spawn(load(), "invite links");
  });
  connect(create_, &QPushButton::clicked, this, [this] {
    if (!busy_) scope_->spawn(createLink(), "invite links create");
  });
  rebuild();
  scope_->spawn(load(), "invite links");
}

// Closes the scope while the members still exist: the coroutines spawned in it use `this` and its
// widgets.
ZantorRemoteInviteHistory::~ZantorRemoteInviteHistory() { scope_->close(); }

QString ZantorRemoteInviteHistory::errorText() const { return error_->text(); }

void ZantorRemoteInviteHistory::setError(const QString& message) {
  error_->setText(message);
  error_->setVisible(!message.isEmpty());
}

// Throws all rows away and builds them again from invites_, so no pointer to a row's widget may be
// kept across a call.
void ZantorRemoteInviteHistory::rebuild() {
  refresh_->setEnabled(!busy_);
  create_->setEnabled(!busy_);
  progress_->setVisible(busy_);
  empty_->setVisible(invites_.empty() && !busy_);
  clearLayout(rows_);
  bool first = true;
  for (const auto& invite : invites_) {
    if (!first) {
      auto* line = new QFrame;
      line->setFrameShape(QFrame::HLine);
      line->setFixedHeight(20);
      rows_->addWidget(line);
    }
    first = false;
    const std::string id = jsonText(invite, "id");
    const std::string status = jsonText(invite, "status");
    auto* row = new QWidget;
    row->setObjectName(QString::fromStdString("invite-" + id));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* text = new QVBoxLayout;
    auto* head = plainLabel(QString::fromStdString(jsonText(invite, "groupName")) + " \u00b7 " + statusLabel(status));
    head->setObjectName("inviteHead");
    head->setStyleSheet("font-weight: 600;");
    text->addWidget(head);
    // A missing key becomes a JSON null, which inviteDate() shows as a dash.
    auto at = [&](const char* key) { return inviteDate(invite.contains(key) ? invite[key] : Json()); };
    text->addWidget(plainLabel("Created " + at("createdAt")));
    text->addWidget(plainLabel("Expires " + at("expiresAt")));
    if (status == "installed") {
      const std::string computer = jsonText(invite, "computerName");
      auto* installed =
          plainLabel(QString::fromStdString(computer.empty() ? "Computer" : computer) + " \u00b7 " + at("installedAt"));
      installed->setObjectName("inviteInstalled");
      text->addWidget(installed);
    }
    h->addLayout(text, 1);
    if (status == "pending") {
      const bool copied = copied_ && *copied_ == id;
      auto* copy = new QToolButton;
      copy->setObjectName("inviteCopy");
      copy->setIcon(style()->standardIcon(copied ? QStyle::SP_DialogApplyButton : QStyle::SP_FileDialogNewFolder));
      copy->setToolTip(copied ? "Copied" : "Copy link");
      copy->setEnabled(!busy_);
      // copy() and revoke() call rebuild(), which deletes the very button that was clicked. The
      // queued call lets the click signal finish first. The invitation is captured by value
      // because invites_ may be replaced before the call arrives.
      connect(copy, &QToolButton::clicked, this, [this, invite] {
        QMetaObject::invokeMethod(this, [this, invite] { this->copy(invite); }, Qt::QueuedConnection);
      });
      auto* revoke = new QPushButton("Revoke");
      revoke->setObjectName("inviteRevoke");
      revoke->setFlat(true);
      revoke->setEnabled(!busy_);
      connect(revoke, &QPushButton::clicked, this, [this, invite] {
        QMetaObject::invokeMethod(this, [this, invite] {
          // Checked again on arrival, since another request may have started after the click was
          // queued.
          if (!busy_) scope_->spawn(this->revoke(invite), "revoke invitation");
        }, Qt::QueuedConnection);
      });
      h->addWidget(copy);
      h->addWidget(revoke);
    }
    rows_->addWidget(row);
  }
}

QCoro::Task<> ZantorRemoteInviteHistory::load() {
  busy_ = true;
  setError({});
  rebuild();
  QString failure;
  try {
    const Json reply = co_await api_.request("/api/host-invites");
    if (!reply.contains("invites") || !reply["invites"].is_array()) throw std::runtime_error("no invitation list");
    // Replaced only once the reply has proved usable, so a failed refresh keeps the earlier rows
    // under the error.
    invites_ = reply["invites"];
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "invitations not loaded:" << e.what();
    failure = "Could not load invitation links.";
  }
  busy_ = false;
  setError(failure);
  rebuild();
}

// Takes the invitation by value: the coroutine outlives the click handler and the row whose copy
// it was given.
QCoro::Task<> ZantorRemoteInviteHistory::revoke(Json invite) {
  busy_ = true;
  setError({});
  rebuild();
  QString failure;
  bool revoked = false;
  try {
    co_await api_.request("/api/host-invites/" + jsonText(invite, "id") + "/revoke", Json::object());
    revoked = true;
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "invitation not revoked:" << e.what();
    failure = "Could not revoke this link.";
  }
  // load() clears busy_ and sets its own error text. The error is written below only if revoking
  // failed, so a failed reload after a successful revoke stays visible.
  if (revoked) co_await load();
  busy_ = false;
  if (!revoked) setError(failure);
  rebuild();
}

QCoro::Task<> ZantorRemoteInviteHistory::createLink() {
  auto shown = showInviteDialog(dialogs_, *scope_, api_);
  try {
    co_await shown;
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "invitation dialog ended:" << e.what();
  }
  // Reloads however the dialog ended. Even a cancelled one may have made a link, as Escape closes
  // it while a create is in flight.
  co_await load();
}

void ZantorRemoteInviteHistory::copy(const Json& invite) {
  // Remembers one id, so copying a second link moves the "Copied" mark from the first row to that
  // one.
  if (copyToClipboard(QString::fromStdString(jsonText(invite, "url")))) copied_ = jsonText(invite, "id");
  else setError("Could not copy this link.");
  rebuild();
}

// The factory keeps references to `outer` and `api`, so both must outlive the dialog. The result
// is true after "OK" and empty after a cancel.
CoreFuture<std::optional<bool>> showInviteDialog(OverlayDialogManager& dialogs, Scope& outer, ZantorRemoteApi& api) {
  std::function<ZantorRemoteInviteDialog*(std::function<void(std::optional<bool>)>)> make =
      [&outer, &api](std::function<void(std::optional<bool>)> close) {
        return new ZantorRemoteInviteDialog(outer, api, std::move(close));
      };
  return showWorkspaceDialog<bool, ZantorRemoteInviteDialog>(dialogs, make, true, 480);
}

}  // namespace zr
