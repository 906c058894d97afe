/*
 * Lets a user choose the groups one computer belongs to and, in a second dialog, create a new
 * group with that computer in it. Both views keep their state in members and redraw from it with
 * rebuild(). saving_ marks work in progress: while it is set the buttons are off and cancel() does
 * nothing. Saving runs as a coroutine on the view's scope and ends either in close_ with a result,
 * or in an error line with the dialog usable again. The first view gets new groups through
 * args_.createGroup, and the second closes with an entry in the form the first one reads.
 */
#include "workspace/device_groups.h"

#include "workspace/workspace_log.h"
#include "workspace/zantorremote_api.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

// Both the limit of the name field and the second number of its counter, so the two cannot
// disagree.
constexpr int kGroupNameMax = 100;
// These texts cover failures other than ZantorRemoteError, which brings its own message for the
// user; the details of the others go to the debug log.
constexpr const char* kGroupsNotSaved = "Could not save groups. Please try again.";
constexpr const char* kNotLoaded = "Could not load users and groups. Close and try again.";
constexpr const char* kNeedNameAndUsers = "Enter a group name and choose its users or a group to copy.";
constexpr const char* kNotConfirmed = "Could not confirm the new group. Refresh groups before retrying.";

// Callers run outside the signals of the rows they remove.
void clearLayout(QVBoxLayout* layout) {
  // takeAt() hands the item to the caller and returns null once the layout is empty, which ends
  // the loop. A layout item does not own its widget, so both have to be deleted.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

bool has(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Removing the id first keeps the list free of duplicates and puts a newly ticked id last: with
// [a, b], switching a on gives [b, a], and switching it off gives [b].
void toggle(std::vector<std::string>& ids, const std::string& id, bool on) {
  ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  if (on) ids.push_back(id);
}

Json idList(const std::vector<std::string>& ids) {
  // Starting from an explicit array makes an empty choice go out as [] and not as null.
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id);
  return out;
}

}  // namespace

// args_ is declared before groups_ in the class, so it is already filled when groups_ is copied
// from it. Groups that are not an array count as an empty list. The close function gets true after
// a successful save and no value when the user cancels.
ZantorRemoteDeviceGroups::ZantorRemoteDeviceGroups(Scope& outer, DeviceGroupsArgs args,
                                                   std::function<void(std::optional<bool>)> close)
    : WorkspaceDialogView(outer, "deviceGroups"), args_(std::move(args)), close_(std::move(close)),
      groups_(args_.groups.is_array() ? args_.groups : Json::array()) {
  titleLabel()->setText("Manage groups");
  // The initial choice follows the order of the list. The contains() test must come before the
  // lookup, because indexing a const object with a missing key is undefined; a "selected" that is
  // anything but the JSON value true leaves the group unticked.
  for (const auto& g : groups_)
    if (g.is_object() && g.contains("selected") && g["selected"] == true) selected_.push_back(jsonText(g, "id"));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  auto* intro = new QLabel(QString::fromStdString("Select the groups that " + args_.computer + " belongs to."));
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  v->addWidget(intro);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(list);
  v->addWidget(scroll, 1);
  // Without a createGroup function add_ stays null, which is why rebuild() tests it before use.
  if (args_.createGroup) {
    add_ = new QPushButton("+ Add Group");
    add_->setObjectName("groupsAdd");
    add_->setFlat(true);
    connect(add_, &QPushButton::clicked, this, [this] {
      if (!saving_) scope().spawn(addGroup(), "add group");
    });
    v->addWidget(add_, 0, Qt::AlignLeft);
  }
  none_ = new QLabel("Select at least one group.");
  none_->setObjectName("groupsNone");
  none_->setStyleSheet("color: #c62828;");
  v->addWidget(none_);
  v->addWidget(errorLine());
  cancel_ = addAction("Cancel", "groupsCancel", [this] { cancel(); }, true);
  // The same conditions switch the button off in rebuild(); testing them again here keeps a second
  // save from starting while one is running.
  confirm_ = addAction("Confirm", "groupsConfirm", [this] {
    if (!saving_ && !selected_.empty()) scope().spawn(confirm(), "save groups");
  });
  setMinimumWidth(420);
  rebuild();
}

// A save in progress cannot be called back, so the dialog stays open until its outcome is known.
void ZantorRemoteDeviceGroups::cancel() {
  if (!saving_) close_(std::nullopt);
}

// Builds the rows anew from groups_ and selected_ and sets the buttons to match, so each change of
// state needs only a call to this method. It deletes the existing check boxes and must not run
// inside one of their signals.
void ZantorRemoteDeviceGroups::rebuild() {
  clearLayout(rows_);
  // A computer's only group cannot be taken away.
  const bool fixed = saving_ || groups_.size() == 1;
  for (const auto& g : groups_) {
    const std::string id = jsonText(g, "id");
    auto* box = new QCheckBox(QString::fromStdString(jsonText(g, "name")));
    box->setObjectName(QString::fromStdString("group-" + id));
    box->setChecked(has(selected_, id));
    box->setEnabled(!fixed);
    // Connected after setChecked(), so restoring a tick does not count as a change by the user.
    connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
      toggle(selected_, id, on);
      setError({});
      // The box that sends this signal is itself deleted by rebuild(), so the call is queued until
      // the signal has returned. With this as its context, the queued call is dropped if the view
      // is gone by then.
      QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
    });
    rows_->addWidget(box);
  }
  none_->setVisible(selected_.empty());
  if (add_) add_->setEnabled(!saving_);
  cancel_->setEnabled(!saving_);
  confirm_->setEnabled(!saving_ && !selected_.empty());
  confirm_->setText(saving_ ? kSavingLabel : "Confirm");
}

// Holds saving_ for as long as the creation lasts, so the choice cannot be changed or confirmed
// meanwhile. No entry, or a failure, leaves groups and choice as they were.
QCoro::Task<> ZantorRemoteDeviceGroups::addGroup() {
  saving_ = true;
  rebuild();
  std::optional<Json> created;
  try {
    created = co_await args_.createGroup();
  } catch (const std::exception& e) {
    // The creation dialog showed its own failure.
    qCDebug(lcWorkspace) << "group creation ended:" << e.what();
  }
  if (created && created->is_object()) {
    // The new group joins the local list without a reload. For a computer with one group this
    // raises the size from 1 to 2, so the next rebuild() unlocks both boxes.
    groups_.push_back(*created);
    toggle(selected_, jsonText(*created, "id"), true);
    setError({});
  }
  saving_ = false;
  rebuild();
}

// Sends the whole choice, not the changes to it. On failure the ticks remain, and the user can
// confirm again.
QCoro::Task<> ZantorRemoteDeviceGroups::confirm() {
  saving_ = true;
  setError({});
  rebuild();
  QString failure;
  try {
    co_await args_.save(idList(selected_));
    // saving_ stays set on success, and the coroutine returns at once without touching the view
    // after it has been closed.
    close_(true);
    co_return;
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "groups not saved:" << e.what();
    failure = kGroupsNotSaved;
  }
  saving_ = false;
  setError(failure);
  rebuild();
}

// Builds all widgets first, then connects them, and last starts load(). Until that ends, loading_
// keeps the choices hidden behind the progress bar. The view holds a reference to api, which must
// outlive it.
ZantorRemoteCreateGroup::ZantorRemoteCreateGroup(Scope& outer, ZantorRemoteApi& api, std::string computerId,
                                                 const std::string& computerName,
                                                 std::function<void(std::optional<Json>)> close)
    : WorkspaceDialogView(outer, "createGroup"), api_(api), computerId_(std::move(computerId)),
      close_(std::move(close)) {
  titleLabel()->setText("Add Group");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  auto* intro = new QLabel(
      QString::fromStdString("Save Group creates the group immediately and adds " + computerName + " to it."));
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  v->addWidget(intro);
  v->addWidget(new QLabel("Group name"));
  name_ = new QLineEdit;
  name_->setObjectName("createGroupName");
  name_->setMaxLength(kGroupNameMax);
  v->addWidget(name_);
  counter_ = new QLabel;
  counter_->setAlignment(Qt::AlignRight);
  v->addWidget(counter_);
  progress_ = new QProgressBar;
  // An equal minimum and maximum of 0 makes Qt show a busy indicator with no percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(4);
  v->addWidget(progress_);

  choices_ = new QWidget;
  auto* c = new QVBoxLayout(choices_);
  c->setContentsMargins(0, 0, 0, 0);
  pick_ = new QRadioButton("Select users");
  pick_->setObjectName("createGroupPick");
  inherit_ = new QRadioButton("Inherit users from another group");
  inherit_->setObjectName("createGroupInherit");
  // Matches the initial copy_ of false; the handler is connected further down, so this does not
  // trigger a rebuild().
  pick_->setChecked(true);
  c->addWidget(pick_);
  c->addWidget(inherit_);
  inheritPanel_ = new QWidget;
  auto* ip = new QVBoxLayout(inheritPanel_);
  ip->setContentsMargins(0, 0, 0, 0);
  ip->addWidget(new QLabel("Copy users from group"));
  inheritFrom_ = new QComboBox;
  inheritFrom_->setObjectName("createGroupFrom");
  ip->addWidget(inheritFrom_);
  auto* copyNote = new QLabel("Copies the group\u2019s current active users. Later membership changes are managed "
                              "separately.");
  copyNote->setWordWrap(true);
  ip->addWidget(copyNote);
  c->addWidget(inheritPanel_);
  pickPanel_ = new QWidget;
  auto* pp = new QVBoxLayout(pickPanel_);
  pp->setContentsMargins(0, 0, 0, 0);
  searchField_ = new QLineEdit;
  searchField_->setObjectName("createGroupSearch");
  searchField_->setPlaceholderText("Search users");
  pp->addWidget(searchField_);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(220);
  auto* users = new QWidget;
  userRows_ = new QVBoxLayout(users);
  userRows_->setAlignment(Qt::AlignTop);
  scroll->setWidget(users);
  pp->addWidget(scroll);
  c->addWidget(pickPanel_);
  auto* access = new QLabel("Administrators and users with access to all computers already have access to this group.");
  access->setWordWrap(true);
  c->addWidget(access);
  v->addWidget(choices_);
  v->addWidget(errorLine());
  cancel_ = addAction("Cancel", "createGroupCancel", [this] { cancel(); }, true);
  save_ = addAction("Save Group", "createGroupSave", [this] {
    if (ready_ && !loading_ && !saving_) scope().spawn(save(), "create group");
  });

  connect(name_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  // The two radio buttons share a parent and exclude each other, so listening to one of them
  // reports both directions.
  connect(pick_, &QRadioButton::toggled, this, [this](bool on) {
    copy_ = !on;
    rebuild();
  });
  // activated comes from the user's choice only, not from changes made in code, so filling the
  // list in load() cannot set inheritId_.
  connect(inheritFrom_, &QComboBox::activated, this, [this](int index) {
    inheritId_ = inheritFrom_->itemData(index).toString().toStdString();
  });
  connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& text) {
    search_ = text.toLower();
    rebuildUsers();
  });
  setMinimumWidth(480);
  rebuild();
  scope().spawn(load(), "group choices");
}

void ZantorRemoteCreateGroup::cancel() {
  if (!saving_) close_(std::nullopt);
}

// Adjusts the existing widgets and leaves the user rows in place, so it can run on each keystroke
// in the name field. The rows themselves are made by rebuildUsers().
void ZantorRemoteCreateGroup::rebuild() {
  counter_->setText(QString("%1/%2").arg(name_->text().size()).arg(kGroupNameMax));
  name_->setEnabled(!saving_);
  progress_->setVisible(loading_);
  choices_->setVisible(!loading_);
  pick_->setEnabled(!saving_);
  inherit_->setEnabled(!saving_);
  inheritPanel_->setVisible(copy_);
  pickPanel_->setVisible(!copy_);
  inheritFrom_->setEnabled(!saving_);
  searchField_->setEnabled(!saving_);
  // findChildren() searches the whole tree below the view and so reaches the user rows inside the
  // scroll area.
  for (auto* box : findChildren<QCheckBox*>()) box->setEnabled(!saving_);
  cancel_->setEnabled(!saving_);
  save_->setEnabled(ready_ && !loading_ && !saving_);
  save_->setText(saving_ ? kSavingLabel : "Save Group");
}

// Called from the search field's signal and from load(), never from a row's own signal, so the
// rows can be deleted at once.
void ZantorRemoteCreateGroup::rebuildUsers() {
  clearLayout(userRows_);
  // Filtering hides rows; the choice stays.
  for (const auto& u : users_) {
    const std::string id = jsonText(u, "id");
    const QString hay = QString::fromStdString(jsonText(u, "name") + " " + jsonText(u, "email")).toLower();
    if (!hay.contains(search_)) continue;
    auto* box = new QCheckBox(QString::fromStdString(jsonText(u, "name") + "\n" + jsonText(u, "email")));
    box->setObjectName(QString::fromStdString("user-" + id));
    box->setChecked(has(selected_, id));
    box->setEnabled(!saving_);
    connect(box, &QCheckBox::toggled, this, [this, id](bool on) { toggle(selected_, id, on); });
    userRows_->addWidget(box);
  }
}

// Runs once, from the constructor. ready_ is set only when both lists have arrived in the expected
// form; after a failure Save Group stays off until the dialog is opened anew.
QCoro::Task<> ZantorRemoteCreateGroup::load() {
  QString failure;
  try {
    // Both at once, awaited together.
    auto users = api_.request("/api/admin/sharing/users");
    auto groups = api_.request("/api/admin/groups");
    std::exception_ptr first;
    Json u;
    Json g;
    try {
      u = co_await users;
    } catch (const std::exception&) {
      first = std::current_exception();
    }
    // Awaited even when the users failed, so neither request is left running behind the dialog. If
    // both fail, the error of the users is the one reported.
    try {
      g = co_await groups;
    } catch (const std::exception&) {
      if (!first) first = std::current_exception();
    }
    if (first) std::rethrow_exception(first);
    if (!u.contains("users") || !u["users"].is_array() || !g.contains("groups") || !g["groups"].is_array())
      throw std::runtime_error("the user or group list is missing");
    users_ = u["users"];
    groups_ = g["groups"];
    ready_ = true;
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "group choices not loaded:" << e.what();
    failure = kNotLoaded;
  }
  loading_ = false;
  inheritFrom_->clear();
  for (const auto& g : groups_)
    inheritFrom_->addItem(QString::fromStdString(jsonText(g, "name")), QString::fromStdString(jsonText(g, "id")));
  // A combo box selects its first entry when it is filled. Clearing that keeps the display in step
  // with inheritId_, which is still unset.
  inheritFrom_->setCurrentIndex(-1);
  setError(failure);
  rebuildUsers();
  rebuild();
}

// Creates the group and closes with its entry; input errors are answered before anything is sent.
QCoro::Task<> ZantorRemoteCreateGroup::save() {
  const std::string name = name_->text().trimmed().toStdString();
  // The name is already trimmed, so one made of spaces counts as empty. Copying also needs a
  // source group.
  if (name.empty() || (copy_ && !inheritId_)) {
    setError(kNeedNameAndUsers);
    co_return;
  }
  saving_ = true;
  setError({});
  rebuild();
  QString failure;
  try {
    Json body = Json::object();
    body["name"] = name;
    body["deviceIds"] = Json::array({computerId_});
    // The request carries either the group to copy from or the picked users, never both; ticks
    // made before switching to copying are left out.
    if (copy_) body["inheritGroupId"] = *inheritId_;
    else body["userIds"] = idList(selected_);
    const Json reply = co_await api_.request("/api/admin/groups", std::move(body));
    if (!reply.contains("id") || !reply["id"].is_string()) throw std::runtime_error("the new group has no id");
    Json entry = Json::object();
    entry["id"] = reply["id"];
    // The id comes from the reply, the name is the trimmed one that was sent.
    entry["name"] = name;
    entry["selected"] = true;
    saving_ = false;
    close_(std::move(entry));
    co_return;
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "group not created:" << e.what();
    // The request may have reached the service before the failure, or its reply had no usable id.
    // The group may therefore exist, and the text asks for a refresh before another try.
    failure = kNotConfirmed;
  }
  saving_ = false;
  setError(failure);
  rebuild();
}

// The factory copies args but refers to outer, which must stay alive as long as the factory or the
// view can use it.
CoreFuture<std::optional<bool>> showDeviceGroups(OverlayDialogManager& dialogs, Scope& outer, DeviceGroupsArgs args) {
  std::function<ZantorRemoteDeviceGroups*(std::function<void(std::optional<bool>)>)> make =
      [&outer, args](std::function<void(std::optional<bool>)> close) {
        return new ZantorRemoteDeviceGroups(outer, args, std::move(close));
      };
  return showWorkspaceDialog<bool, ZantorRemoteDeviceGroups>(dialogs, make, true, 420);
}

CoreFuture<std::optional<Json>> showCreateGroup(OverlayDialogManager& dialogs, Scope& outer, ZantorRemoteApi& api,
                                                std::string computerId, std::string computerName) {
  // The id and name are copied into the factory; outer and api are references and must outlive the
  // dialog.
  std::function<ZantorRemoteCreateGroup*(std::function<void(std::optional<Json>)>)> make =
      [&outer, &api, computerId, computerName](std::function<void(std::optional<Json>)> close) {
        return new ZantorRemoteCreateGroup(outer, api, computerId, computerName, std::move(close));
      };
  return showWorkspaceDialog<Json, ZantorRemoteCreateGroup>(dialogs, make, false, 480);
}

}  // namespace zr
