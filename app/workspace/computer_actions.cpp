/*
 * Works out from the account record and a device record which menu entries a computer shows, and
 * runs the rename and delete dialogs. The permission tests are plain functions of the records and
 * the caller's online flag, with no state kept, so the menu is as current as its arguments. Each
 * dialog is a view that reports through a close callback, and the matching show function hands the
 * result on as a future. A cancelled dialog gives none in both cases.
 */
#include "workspace/computer_actions.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

// Both the input limit of the field and the right-hand number of the counter.
constexpr int kNameMax = 100;

// Only a JSON true counts: the text "true", the number 1 and a missing key do not.
bool isTrue(const Json& j, const char* key) { return j.is_object() && j.contains(key) && j[key] == true; }
// A missing key is not false, so a test with !isFalse lets a record without the key pass.
bool isFalse(const Json& j, const char* key) { return j.is_object() && j.contains(key) && j[key] == false; }

// Save and the Return key meet in submit(), so both follow the same rule for blank names.
class RenameView : public WorkspaceDialogView {
public:
  RenameView(Scope& outer, const Json& device, std::function<void(std::optional<std::string>)> close)
      : WorkspaceDialogView(outer, "renameComputer"), close_(std::move(close)) {
    titleLabel()->setText("Rename computer");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(new QLabel("Name"));
    field_ = new QLineEdit(QString::fromStdString(jsonText(device, "siteName")));
    field_->setObjectName("renameName");
    // Set after the text is filled in, so a stored name of more than 100 characters is cut to the
    // limit.
    field_->setMaxLength(kNameMax);
    v->addWidget(field_);
    counter_ = new QLabel;
    counter_->setObjectName("renameCounter");
    counter_->setAlignment(Qt::AlignRight);
    v->addWidget(counter_);
    addAction("Cancel", "renameCancel", [this] { cancel(); }, true);
    addAction("Save", "renameSave", [this] { submit(); });
    connect(field_, &QLineEdit::textChanged, this, [this] { recount(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    // The field was filled before textChanged was connected, so the first count is made by hand:
    // "Office" shows 6/100.
    recount();
    field_->setFocus();
  }
  void cancel() override { close_(std::nullopt); }
  void showEvent(QShowEvent* e) override {
    WorkspaceDialogView::showEvent(e);
    // Repeated after the base class has handled the show, so that the name field has the last word
    // on the focus.
    field_->setFocus(Qt::OtherFocusReason);
  }
  void submit() override {
    // A blank name does nothing and the dialog stays open. The counter includes outer blanks, so "
    // Lab " counts 6 but is saved as "Lab".
    const QString name = field_->text().trimmed();
    if (!name.isEmpty()) close_(name.toStdString());
  }

private:
  void recount() { counter_->setText(QString("%1/%2").arg(field_->text().size()).arg(kNameMax)); }
  std::function<void(std::optional<std::string>)> close_;
  QLineEdit* field_ = nullptr;
  QLabel* counter_ = nullptr;
};

// Only the Delete button reports true. Cancelling gives none and not false, so a caller should
// test for true.
class DeleteView : public WorkspaceDialogView {
public:
  DeleteView(Scope& outer, const Json& device, std::function<void(std::optional<bool>)> close)
      : WorkspaceDialogView(outer, "deleteComputer"), close_(std::move(close)) {
    titleLabel()->setText("Delete computer?");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(QString::fromStdString("Remove " + jsonText(device, "siteName") +
                                                   " and revoke its access? The Host must be enrolled again to "
                                                   "reconnect. Activity records are retained."));
    // Plain text, so that a name such as "<b>Lab</b>" is shown as typed and not rendered as
    // markup.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    v->addWidget(text);
    addAction("Cancel", "deleteCancel", [this] { cancel(); }, true);
    addAction("Delete", "deleteConfirm", [this] { close_(true); });
  }
  void cancel() override { close_(std::nullopt); }

private:
  std::function<void(std::optional<bool>)> close_;
};

}  // namespace

bool accountCan(const Json& me, const char* capability) {
  // A record without a capabilities object grants nothing.
  return me.is_object() && me.contains("capabilities") && me["capabilities"].is_object() &&
         isTrue(me["capabilities"], capability);
}

bool computerAllowed(const Json& me, const Json& device, bool thisComputer) {
  // Whatever stands in hostUpdate counts as a running update, even an empty object; only null or a
  // missing key does not.
  const bool updating = device.contains("hostUpdate") && !device["hostUpdate"].is_null();
  // The two remoteEnabled flags are read differently: the account's must be true, while the
  // device's must only not be false, so a device that lacks it is allowed.
  return !thisComputer && isTrue(me, "remoteEnabled") && !isTrue(device, "paused") &&
         !isFalse(device, "remoteEnabled") && !updating;
}

bool computerMayWake(const Json& me, const Json& device, bool online, bool thisComputer) {
  // A Host update does not rule out waking, though it does rule out computerAllowed.
  return !online && !thisComputer && isTrue(me, "remoteEnabled") && jsonText(device, "platform") == "windows" &&
         !isTrue(device, "paused") && !isFalse(device, "remoteEnabled");
}

std::vector<ComputerMenuEntry> computerMenuEntries(const Json& me, const Json& device, bool online,
                                                   bool thisComputer) {
  std::vector<ComputerMenuEntry> out;
  // Added without a condition, so the menu is never empty.
  out.push_back({"wan-ip", "Get WAN IP"});
  if (computerMayWake(me, device, online, thisComputer)) out.push_back({"wake", "Wake PC"});
  if (accountCan(me, "updateHost")) out.push_back({"update", "Update Host"});
  if (accountCan(me, "shareComputer")) out.push_back({"share-computer", "Share Computer"});
  if (accountCan(me, "shareGroup")) out.push_back({"share-group", "Share Group"});
  if (isTrue(device, "canManageGroups")) out.push_back({"groups", "Groups"});
  if (jsonText(me, "userLevel") != "end_user") {
    // The entry shows even when it cannot be used. An offline computer whose Host supports
    // transfers has a disabled "Transfer File"; without that support the label asks for an update,
    // online or not.
    const bool files = isTrue(device, "fileTransferAvailable");
    out.push_back({"files", files ? "Transfer File" : "Transfer File (update Host first)",
                   online && computerAllowed(me, device, thisComputer) && files});
  }
  if (accountCan(me, "renameComputer")) out.push_back({"rename", "Rename"});
  // Two gates: the capability makes the entry show, the admin role enables it.
  if (accountCan(me, "deleteComputer")) out.push_back({"delete", "Delete", jsonText(me, "role") == "admin"});
  return out;
}

CoreFuture<std::optional<std::string>> showRenameComputer(OverlayDialogManager& dialogs, Scope& outer,
                                                          const Json& device) {
  // The device is copied into the factory, so it does not depend on the caller's reference. The
  // scope is only referenced and must outlive the factory's use.
  std::function<RenameView*(std::function<void(std::optional<std::string>)>)> make =
      [&outer, device](std::function<void(std::optional<std::string>)> close) {
        return new RenameView(outer, device, std::move(close));
      };
  return showWorkspaceDialog<std::string, RenameView>(dialogs, make, true, 420);
}

CoreFuture<std::optional<bool>> showDeleteComputer(OverlayDialogManager& dialogs, Scope& outer, const Json& device) {
  std::function<DeleteView*(std::function<void(std::optional<bool>)>)> make =
      [&outer, device](std::function<void(std::optional<bool>)> close) {
        return new DeleteView(outer, device, std::move(close));
      };
  return showWorkspaceDialog<bool, DeleteView>(dialogs, make, true, 420);
}

}  // namespace zr
