/*
 * Runs a dialog that shares one computer, or a whole group, with a single recipient through the
 * remote API. The constructor builds the widgets once; after that, handlers and coroutines change
 * the state fields and call rebuild(), which derives visibility, texts and enabled states from
 * them. Control runs from load(), which fetches the computer and its groups, to loadRecipients(),
 * which runs again on each group choice, and then to save(), which posts the share. The outcome
 * leaves through close_, or the dialog stays open to show a setup link. User rows are the
 * exception to the one-time build: rebuildUsers() recreates them.
 */
#include "workspace/share_dialog.h"

#include "foundation/core/clock.h"
#include "workspace/workspace_log.h"
#include "workspace/zantorremote_api.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kNameMax = 100;
constexpr int kEmailMax = 254;
constexpr std::chrono::milliseconds kCopiedNotice{4'000};
constexpr const char* kOptionsNotLoaded = "Could not load sharing options. Close and try again.";
constexpr const char* kMembersNotLoaded = "Could not load group members. Close and try again.";
constexpr const char* kNotConfirmed =
    "Could not confirm sharing. Ask an administrator to check the activity log before retrying.";

// Callers run outside the signals of the rows they remove.
void clearLayout(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

// Plain text format matters because names from the service and the typed e-mail end up in these
// labels: markup characters in them are shown literally instead of being rendered.
QLabel* wrapped(const QString& text = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  return l;
}

// Starts hidden; save() shows or hides it on each validation of the new user fields.
QLabel* fieldError() {
  auto* l = wrapped();
  l->setStyleSheet("color: #c62828;");
  l->hide();
  return l;
}

// Turns a JSON count into display text: 12 gives "12", 2.5 gives "2.5" through dump(), and a
// string passes through unchanged. Null and other types give an empty string, so a missing count
// leaves a gap in the warning instead of throwing.
std::string numberText(const Json& j) {
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  if (j.is_number()) return j.dump();
  return j.is_string() ? j.get<std::string>() : std::string();
}

}  // namespace

bool shareEmailValid(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
  return pattern.match(text.trimmed()).hasMatch();
}

std::string formQueryValue(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type is needed: a byte above 127 held in a signed char would be negative, which
  // std::isalnum does not accept and which would index outside the hex table.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high four bits come first, then the low four: byte 0xC3 gives 12 and 3, so "%C3". As a
      // whole, "a b&c" becomes "a+b%26c".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Builds every panel up front, including those this mode will not show, so rebuild() can touch any
// widget without null checks. The api reference is kept for later requests and must outlive the
// dialog.
ZantorRemoteShareDialog::ZantorRemoteShareDialog(Scope& outer, ZantorRemoteApi& api, std::string computerId,
                                                 bool wholeGroup, std::function<void(std::optional<bool>)> close)
    : WorkspaceDialogView(outer, "shareDialog"), api_(api), computerId_(std::move(computerId)),
      wholeGroup_(wholeGroup), close_(std::move(close)) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  progress_ = new QProgressBar;
  // An empty range makes Qt draw a busy indicator instead of a percentage, as the length of the
  // load is unknown.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  v->addWidget(progress_);

  form_ = new QWidget;
  auto* f = new QVBoxLayout(form_);
  f->setContentsMargins(0, 0, 0, 0);
  groupPanel_ = new QWidget;
  auto* gp = new QVBoxLayout(groupPanel_);
  gp->setContentsMargins(0, 0, 0, 0);
  noGroup_ = wrapped("No group is available to share. Access to this computer alone does not grant access to its "
                     "entire group.");
  gp->addWidget(noGroup_);
  gp->addWidget(new QLabel("Group to share"));
  groupChoice_ = new QComboBox;
  groupChoice_->setObjectName("shareGroup");
  gp->addWidget(groupChoice_);
  warning_ = wrapped();
  warning_->setObjectName("shareWarning");
  warning_->setStyleSheet("background: #FDE7E9; color: #8C1D18; font-weight: 600; padding: 8px;");
  gp->addWidget(warning_);
  f->addWidget(groupPanel_);
  single_ = wrapped();
  single_->setObjectName("shareComputer");
  f->addWidget(single_);
  kind_ = new QWidget;
  auto* k = new QHBoxLayout(kind_);
  k->setContentsMargins(0, 0, 0, 0);
  existing_ = new QRadioButton("Existing user");
  existing_->setObjectName("shareExisting");
  create_ = new QRadioButton("Create a new user");
  create_->setObjectName("shareNewUser");
  k->addWidget(existing_);
  k->addWidget(create_);
  f->addWidget(kind_);
  createOnly_ = new QLabel("Create a new user");
  createOnly_->setObjectName("shareCreateOnly");
  f->addWidget(createOnly_);

  newPanel_ = new QWidget;
  auto* np = new QVBoxLayout(newPanel_);
  np->setContentsMargins(0, 0, 0, 0);
  np->addWidget(new QLabel("Name"));
  name_ = new QLineEdit;
  name_->setObjectName("shareName");
  // Qt cuts typed or pasted text at this length, so the counter below cannot pass its limit.
  // Surrounding blanks count here even though save() trims them.
  name_->setMaxLength(kNameMax);
  np->addWidget(name_);
  nameError_ = fieldError();
  nameError_->setObjectName("shareNameError");
  np->addWidget(nameError_);
  nameCounter_ = new QLabel;
  nameCounter_->setAlignment(Qt::AlignRight);
  np->addWidget(nameCounter_);
  np->addWidget(new QLabel("Email"));
  email_ = new QLineEdit;
  email_->setObjectName("shareEmail");
  email_->setMaxLength(kEmailMax);
  email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
  np->addWidget(email_);
  emailError_ = fieldError();
  emailError_->setObjectName("shareEmailError");
  np->addWidget(emailError_);
  emailCounter_ = new QLabel;
  emailCounter_->setAlignment(Qt::AlignRight);
  np->addWidget(emailCounter_);
  np->addWidget(wrapped("New users receive the End-User level with no management or sharing privileges. We\u2019ll "
                        "email a private link to choose a password of at least 12 characters. Two-factor and passkey "
                        "requirements are off by default. You can also copy the link after saving."));
  f->addWidget(newPanel_);

  existingPanel_ = new QWidget;
  auto* ep = new QVBoxLayout(existingPanel_);
  ep->setContentsMargins(0, 0, 0, 0);
  searchField_ = new QLineEdit;
  searchField_->setObjectName("shareSearch");
  searchField_->setPlaceholderText("Search users by name or email");
  ep->addWidget(searchField_);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(180);
  auto* users = new QWidget;
  userRows_ = new QVBoxLayout(users);
  userRows_->setAlignment(Qt::AlignTop);
  scroll->setWidget(users);
  ep->addWidget(scroll);
  f->addWidget(existingPanel_);
  understand_ = new QCheckBox;
  understand_->setObjectName("shareUnderstand");
  f->addWidget(understand_);
  v->addWidget(form_);

  resultPanel_ = new QWidget;
  auto* rp = new QVBoxLayout(resultPanel_);
  rp->setContentsMargins(0, 0, 0, 0);
  sent_ = wrapped();
  sent_->setObjectName("shareSent");
  rp->addWidget(sent_);
  rp->addWidget(wrapped("Access starts after the recipient sets a strong password. This link expires in 24 hours and "
                        "works once."));
  rp->addWidget(new QLabel("Private password setup link"));
  link_ = new QPlainTextEdit;
  link_->setObjectName("shareLink");
  link_->setReadOnly(true);
  link_->setFixedHeight(link_->fontMetrics().lineSpacing() * 3 + 12);
  rp->addWidget(link_);
  auto* copy = new QPushButton("Copy link");
  copy->setObjectName("shareCopy");
  rp->addWidget(copy, 0, Qt::AlignLeft);
  copied_ = new QLabel("Link copied");
  copied_->setObjectName("shareCopied");
  copied_->hide();
  rp->addWidget(copied_);
  v->addWidget(resultPanel_);
  v->addWidget(errorLine());

  // The same button serves as Cancel and, once result_ is set, as Done. It reports true only when
  // an invitation was created, otherwise false.
  cancel_ = addAction("Cancel", "shareCancel", [this] {
    if (saving_) return;
    close_(result_ ? std::optional<bool>(true) : std::optional<bool>(false));
  }, true);
  save_ = addAction("Share Computer", "shareSave", [this] {
    // save() does not test saving_ itself, so this check is what keeps a second share from
    // starting while one is in flight: rebuild() disables the button as soon as saving_ is set.
    if (save_->isEnabled()) scope().spawn(save(), "share");
  });

  // activated fires for a user's choice only, so filling the combo box in load() does not start a
  // request here.
  connect(groupChoice_, &QComboBox::activated, this, [this](int index) {
    groupId_ = groupChoice_->itemData(index).toString().toStdString();
    // The confirmation belongs to the group whose name and count were on screen, so choosing again
    // withdraws it, even if the same group is picked.
    confirmed_ = false;
    scope().spawn(loadRecipients(), "share recipients");
  });
  // clicked is not emitted by setChecked(), so the updates made in rebuild() do not come back into
  // this handler.
  connect(existing_, &QRadioButton::clicked, this, [this] {
    newUser_ = false;
    setError({});
    rebuild();
  });
  connect(create_, &QRadioButton::clicked, this, [this] {
    newUser_ = true;
    setError({});
    rebuild();
  });
  // Each edit goes through rebuild() to refresh the character counters; validity is not judged
  // until save().
  connect(name_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(email_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  // textEdited ignores programmatic changes, which is why loadRecipients() resets search_ itself
  // next to clearing the field. Only the rows depend on the search, so a full rebuild() is not
  // needed.
  connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) {
    search_ = text.toLower();
    rebuildUsers();
  });
  connect(understand_, &QCheckBox::toggled, this, [this](bool on) {
    confirmed_ = on;
    rebuild();
  });
  connect(copy, &QPushButton::clicked, this, [this] {
    if (!copyToClipboard(link_->toPlainText())) {
      setError("Select the link and copy it manually.");
      return;
    }
    copied_->show();
    TimerHandle hide = scope().clock().singleShot(kCopiedNotice, [this] { copied_->hide(); });
    hide.release();
  });
  setMinimumWidth(500);
  // Puts the widgets into their loading state before the request starts. load() comes last because
  // it uses widgets, handlers and state set up above.
  rebuild();
  scope().spawn(load(), "share options");
}

// Reports nullopt, unlike the Cancel button, which answers with true or false.
void ZantorRemoteShareDialog::cancel() {
  // Nothing closes it while a share is in flight.
  if (!saving_) close_(std::nullopt);
}

// Looks the chosen id up on each call instead of storing a pointer, since load() replaces groups_.
// The result points into groups_ and is null when nothing is chosen or the id is not in the list.
const nlohmann::ordered_json* ZantorRemoteShareDialog::group() const {
  if (!groupId_) return nullptr;
  for (const auto& g : groups_)
    if (jsonText(g, "id") == *groupId_) return &g;
  return nullptr;
}

// Brings the widgets in line with the state fields. It starts no request and changes no state, so
// it may be called after any change; code that alters a field shown here must call it for the
// change to appear.
void ZantorRemoteShareDialog::rebuild() {
  titleLabel()->setText(result_ ? "Invitation created" : wholeGroup_ ? "Share Group" : "Share Computer");
  progress_->setVisible(loading_);
  resultPanel_->setVisible(result_.has_value());
  // After a failed load, computer_ is still empty, so the form stays hidden and only the error
  // line and Cancel remain.
  form_->setVisible(!loading_ && !result_ && computer_.has_value());
  const Json* g = group();
  groupPanel_->setVisible(wholeGroup_);
  noGroup_->setVisible(groups_.empty());
  groupChoice_->setEnabled(!saving_);
  warning_->setVisible(wholeGroup_ && g);
  understand_->setVisible(wholeGroup_ && g);
  understand_->setEnabled(!saving_);
  if (g) {
    const std::string name = jsonText(*g, "name");
    const std::string count = numberText(g->contains("count") ? (*g)["count"] : Json());
    warning_->setText(QString::fromStdString(
        "WARNING: You are about to share the ENTIRE GROUP \"" + name + "\" containing " + count +
        " computers. The recipient will be able to remotely control every computer in this group, including "
        "computers added later. Be very careful: review the group and recipient before continuing."));
    understand_->setText(
        QString::fromStdString("I understand this shares all " + count + " computers in \"" + name + "\" and future additions."));
    // The checkbox reports through toggled, which setChecked() does emit; without the blocker,
    // clearing it after a group change would call rebuild() from within itself.
    const QSignalBlocker quiet(understand_);
    understand_->setChecked(confirmed_);
  }
  single_->setVisible(!wholeGroup_ && computer_);
  if (computer_)
    single_->setText(QString::fromStdString("Share " + jsonText(*computer_, "name") + " (" +
                                            jsonText(*computer_, "pcName") + ") with one user."));
  kind_->setVisible(canSelectExisting_);
  createOnly_->setVisible(!canSelectExisting_);
  existing_->setEnabled(!saving_);
  create_->setEnabled(!saving_);
  {
    const QSignalBlocker a(existing_);
    const QSignalBlocker b(create_);
    // The two buttons mirror newUser_, which may have been changed by loadRecipients() and not by
    // a click.
    existing_->setChecked(!newUser_);
    create_->setChecked(newUser_);
  }
  newPanel_->setVisible(newUser_);
  existingPanel_->setVisible(!newUser_);
  name_->setEnabled(!saving_);
  email_->setEnabled(!saving_);
  searchField_->setEnabled(!saving_);
  // Covers rows that already exist when saving starts or ends; rows created later take the same
  // state in rebuildUsers().
  for (auto* r : existingPanel_->findChildren<QRadioButton*>()) r->setEnabled(!saving_);
  nameCounter_->setText(QString("%1/%2").arg(name_->text().size()).arg(kNameMax));
  emailCounter_->setText(QString("%1/%2").arg(email_->text().size()).arg(kEmailMax));
  cancel_->setText(result_ ? "Done" : "Cancel");
  cancel_->setEnabled(!saving_);
  save_->setVisible(!result_);
  save_->setText(saving_ ? kSavingLabel
                 : newUser_ ? "Send invitation"
                 : wholeGroup_ ? "Share Group"
                               : "Share Computer");
  // Missing fields do not disable the button, since save() reports them with a message. A group
  // share also needs a group found in groups_ and the ticked confirmation; for a single computer
  // both are ignored.
  save_->setEnabled(!loading_ && !recipientsLoading_ && !saving_ && computer_ && (!wholeGroup_ || (g && confirmed_)));
}

// Recreates the rows from users_, filtered by search_. The selection lives in userId_, not in the
// buttons, so it survives the rebuild and also a search that hides the selected row.
void ZantorRemoteShareDialog::rebuildUsers() {
  clearLayout(userRows_);
  // The old buttons are already gone at this point. On the first call the pointer is null, which
  // delete accepts.
  delete userGroup_;
  userGroup_ = new QButtonGroup(this);
  if (users_.empty()) {
    auto* none = new QLabel("No existing users are available.");
    none->setObjectName("shareNoUsers");
    userRows_->addWidget(none);
    return;
  }
  for (const auto& u : users_) {
    const std::string id = jsonText(u, "id");
    const QString hay = QString::fromStdString(jsonText(u, "name") + " " + jsonText(u, "email")).toLower();
    if (!hay.contains(search_)) continue;
    auto* choice = new QRadioButton(QString::fromStdString(jsonText(u, "name") + "\n" + jsonText(u, "email")));
    choice->setObjectName(QString::fromStdString("share-user-" + id));
    choice->setChecked(userId_ && *userId_ == id);
    choice->setEnabled(!saving_);
    userGroup_->addButton(choice);
    // Captures the id by value because the loop variable is gone by the time of a click.
    connect(choice, &QRadioButton::clicked, this, [this, id] {
      userId_ = id;
      setError({});
    });
    userRows_->addWidget(choice);
  }
}

// Checks the whole reply before storing any of it, so an incomplete one leaves computer_ and
// groups_ untouched. Service errors show their own message; other exceptions are logged and
// replaced by a general text.
QCoro::Task<> ZantorRemoteShareDialog::load() {
  QString failure;
  bool loaded = false;
  try {
    const Json reply = co_await api_.request("/api/sharing/computers/" + computerId_);
    if (!reply.contains("computer") || !reply["computer"].is_object() || !reply.contains("groups") ||
        !reply["groups"].is_array())
      throw std::runtime_error("the sharing options are incomplete");
    const Json& groups = reply["groups"];
    // A sole group is selected without asking, so it must have a string id. With several groups
    // nothing is preselected and this check does not apply.
    if (groups.size() == 1 && !(groups[0].is_object() && groups[0].contains("id") && groups[0]["id"].is_string()))
      throw std::runtime_error("the only group has no id");
    computer_ = reply["computer"];
    groups_ = groups;
    if (groups_.size() == 1) groupId_ = groups_[0]["id"].get<std::string>();
    loading_ = false;
    groupChoice_->clear();
    for (const auto& g : groups_)
      groupChoice_->addItem(QString::fromStdString(jsonText(g, "name")), QString::fromStdString(jsonText(g, "id")));
    // Adding the first item makes Qt select it. Resetting to -1 shows that no group is chosen yet,
    // in step with the empty groupId_.
    groupChoice_->setCurrentIndex(groupId_ ? 0 : -1);
    loaded = true;
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "sharing options not loaded:" << e.what();
    failure = kOptionsNotLoaded;
  }
  if (!loaded) {
    loading_ = false;
    setError(failure);
    rebuild();
    co_return;
  }
  rebuild();
  co_await loadRecipients();
}

// Drops the previous recipients and selection before asking for new ones, so users offered for one
// target cannot be submitted for another. It falls back to new user mode, which also remains in
// force if the request fails.
QCoro::Task<> ZantorRemoteShareDialog::loadRecipients() {
  // Numbers the loads so that late replies can be told apart. If group A starts load 1 and group B
  // load 2 before A's reply arrives, 1 no longer equals 2 and A's reply is dropped.
  const int number = ++recipientRequest_;
  recipientsLoading_ = true;
  users_ = Json::array();
  userId_.reset();
  search_.clear();
  searchField_->clear();
  canSelectExisting_ = false;
  newUser_ = true;
  setError({});
  rebuildUsers();
  rebuild();
  // Empty only in group mode with nothing chosen; then no request is sent and the loading flag is
  // simply cleared below.
  const std::optional<std::string> target = wholeGroup_ ? groupId_ : std::optional<std::string>(computerId_);
  if (target) {
    QString failure;
    Json reply;
    try {
      const std::string path = "/api/sharing/users?kind=" + std::string(wholeGroup_ ? "group" : "computer") +
                               "&targetId=" + formQueryValue(*target);
      reply = co_await api_.request(path);
    } catch (const ZantorRemoteError& e) {
      failure = QString::fromStdString(e.message());
    } catch (const std::exception& e) {
      qCDebug(lcWorkspace) << "recipients not loaded:" << e.what();
      failure = kMembersNotLoaded;
    }
    // A load that is no longer the latest changes nothing.
    if (number != recipientRequest_) co_return;
    if (failure.isEmpty()) {
      // Only a JSON boolean true counts; a missing field, 1 or "true" leaves the dialog offering
      // new users only.
      canSelectExisting_ = reply.is_object() && reply.contains("canSelectExisting") && reply["canSelectExisting"] == true;
      newUser_ = !canSelectExisting_;
      users_ = canSelectExisting_ && reply.contains("users") && reply["users"].is_array() ? reply["users"] : Json::array();
    } else {
      setError(failure);
    }
  }
  if (number != recipientRequest_) co_return;
  recipientsLoading_ = false;
  rebuildUsers();
  rebuild();
}

// Validates, builds the request from the current state, then sends it. There is no suspension
// before saving_ is set, so the fields cannot change between the checks and the request.
QCoro::Task<> ZantorRemoteShareDialog::save() {
  if (newUser_) {
    const bool nameOk = !name_->text().trimmed().isEmpty();
    const bool emailOk = shareEmailValid(email_->text());
    nameError_->setText(nameOk ? QString() : "Enter a name.");
    nameError_->setVisible(!nameOk);
    emailError_->setText(emailOk ? QString() : "Enter a valid email address.");
    // Both fields are checked before returning, so the user sees both problems at once. A
    // corrected field also loses its old message here.
    emailError_->setVisible(!emailOk);
    if (!nameOk || !emailOk) co_return;
  } else if (!userId_) {
    setError("Select a user.");
    co_return;
  }
  // Points into groups_ and is used only before the request is awaited.
  const Json* g = group();
  if (wholeGroup_ && (!g || !confirmed_)) co_return;
  Json body = Json::object();
  body["kind"] = wholeGroup_ ? "group" : "computer";
  body["targetId"] = wholeGroup_ ? (*g)["id"] : Json(computerId_);
  if (wholeGroup_) {
    // Sends back the name, count and revision as load() received them, along with the confirmation
    // the user gave for that name and count. Fields the group lacks go out as null.
    Json confirmation = Json::object();
    confirmation["name"] = g->contains("name") ? (*g)["name"] : Json();
    confirmation["count"] = g->contains("count") ? (*g)["count"] : Json();
    confirmation["revision"] = g->contains("revision") ? (*g)["revision"] : Json();
    body["confirmation"] = std::move(confirmation);
  }
  if (newUser_) {
    Json user = Json::object();
    user["name"] = name_->text().trimmed().toStdString();
    user["email"] = email_->text().trimmed().toStdString();
    body["newUser"] = std::move(user);
  } else {
    body["userId"] = *userId_;
  }
  saving_ = true;
  setError({});
  rebuild();
  QString failure;
  try {
    const Json reply = co_await api_.request("/api/shares", std::move(body));
    if (reply.is_object() && reply.contains("setupUrl") && reply["setupUrl"].is_string()) {
      // Setting result_ is what makes rebuild() swap the form for the link panel. The dialog stays
      // open because the link has yet to be copied.
      result_ = reply;
      link_->setPlainText(QString::fromStdString(reply["setupUrl"].get<std::string>()));
      const bool sent = reply.contains("invitationEmail") && reply["invitationEmail"].is_object() &&
                        jsonText(reply["invitationEmail"], "status") == "sent";
      // The e-mail field has been disabled since the request was sent, so its text is still the
      // address that was submitted.
      sent_->setText(sent ? "The password invitation was emailed to " + email_->text().trimmed() + "."
                          : "The email could not be sent. Copy this private link, or ask an administrator to resend "
                            "it from Users on the website.");
    } else {
      // Without a setup link there is nothing left to show, so the dialog closes as successful.
      // saving_ is cleared first, and no member is used after close_, which may end the dialog's
      // life.
      saving_ = false;
      close_(true);
      co_return;
    }
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "share not confirmed:" << e.what();
    // This kind of failure does not tell whether the share was made, so the text asks for a check
    // before a retry that could share twice.
    failure = kNotConfirmed;
  }
  saving_ = false;
  // On success the text is empty and clears the error line; on failure the form keeps its input
  // for another try.
  setError(failure);
  rebuild();
}

CoreFuture<std::optional<bool>> showShareDialog(OverlayDialogManager& dialogs, Scope& outer, ZantorRemoteApi& api,
                                                std::string computerId, bool wholeGroup) {
  // The id is copied into the factory, but outer and api are held by reference and must still
  // exist when the dialog is created.
  std::function<ZantorRemoteShareDialog*(std::function<void(std::optional<bool>)>)> make =
      [&outer, &api, computerId, wholeGroup](std::function<void(std::optional<bool>)> close) {
        return new ZantorRemoteShareDialog(outer, api, computerId, wholeGroup, std::move(close));
      };
  return showWorkspaceDialog<bool, ZantorRemoteShareDialog>(dialogs, make, false, 500);
}

}  // namespace zr
