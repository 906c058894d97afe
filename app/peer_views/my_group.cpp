/*
 * Shows the device groups and users an account can reach as a searchable list beside the peers
 * view, where a click on a row chooses it. The search text and the choice live in GroupModel, not
 * in the widgets: typing and clicking only write to the model, and its listeners bring the change
 * back to the screen. Changes to loading, error or peers schedule a rebuild of the panel, while
 * changes to groups, users, search or choice refill just the rows, so the search field stays in
 * place while someone types.
 */
#include "peer_views/my_group.h"

#include "peer_views/elide_label.h"
#include "dialogs/manager/dialog_icons.h"

#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/util/helpers.h"
#include "peers/group_model.h"
#include "peers/user_model.h"
#include "peer_views/ab_panel.h"
#include "peer_views/peer_filters.h"
#include "peer_views/peers_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

// A name made only of spaces counts as blank, just like an empty one.
bool blank(const std::string& s) { return trimmed(s).empty(); }

// A disc with a letter on it, standing before a user's name. Its width of 20 matches the width
// given to the device group icon, so the labels of both kinds line up.
class Initial : public QWidget {
public:
  Initial(QColor color, QString letter) : color_(color), letter_(std::move(letter)) { setFixedSize(20, 20); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without this the disc would get an outline; the text then needs a pen of its own, set below.
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, letter_);
  }

private:
  QColor color_;
  QString letter_;
};

// A list row: its click chooses it.
class ItemRow : public QFrame {
public:
  // The selected look is fixed at construction, so a change of choice is shown by building new
  // rows.
  ItemRow(std::function<void()> onTap, bool selected) : onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setProperty("selected", selected);
    setStyleSheet(selected ? "ItemRow, QFrame { background: rgba(0, 113, 255, 0.15); border-radius: 4px; }" : "");
  }

protected:
  // Acts on release and only with the pointer still inside, so a press can be called off by
  // dragging away from the row.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

private:
  std::function<void()> onTap_;
};

}  // namespace

// The search may match inside either the user name or the shown name, ignoring case: "OPS" finds a
// user named "devops".
bool myGroupUserMatches(const UserPayload& user, const std::string& search) {
  if (search.empty()) return true;
  const std::string needle = lowerCase(search);
  return lowerCase(user.name).find(needle) != std::string::npos ||
         lowerCase(user.displayNameOrName()).find(needle) != std::string::npos;
}

bool myGroupDeviceGroupMatches(const DeviceGroupPayload& group, const std::string& search) {
  return search.empty() || lowerCase(group.name).find(lowerCase(search)) != std::string::npos;
}

// Adds the user name when a shown name is not unique. The count includes the user itself, so 2
// means somebody else shares it: users ops1 and ops2, both shown as "Ops", become "Ops (@ops1)"
// and "Ops (@ops2)". Only the matching users are counted, so a search that leaves one of them
// drops the addition. A user with a blank display name keeps the plain label.
std::string myGroupUserLabel(const UserPayload& user, const std::vector<UserPayload>& matching) {
  const std::string shown = user.displayNameOrName();
  const auto same = std::count_if(matching.begin(), matching.end(),
                                  [&](const UserPayload& u) { return u.displayNameOrName() == shown; });
  if (same >= 2 && !blank(user.displayName)) return user.displayName + " (@" + user.name + ")";
  return shown;
}

void myGroupChoose(WindowScope& scope, bool isDeviceGroup, const std::string& name) {
  GroupModel& m = scope.get<GroupModel>();
  // The kind is set before the name, so a listener woken by the name already reads the right kind.
  m.isSelectedDeviceGroup.set(isDeviceGroup);
  // Choosing the name that is already chosen clears the choice.
  m.selectedAccessibleItemName.set(m.selectedAccessibleItemName.value() == name ? std::string() : name);
}

MyGroup::MyGroup(WindowScope& scope, QWidget* parent)
    : AccountPanel(scope, buildMyGroupPeerView(scope), "myGroupPanel", parent) {
  auto again = [this](const auto&) { schedule(); };
  GroupModel& m = scope.get<GroupModel>();
  subs_.push_back(m.groupLoading.listen(again));
  subs_.push_back(m.groupLoadError.listen(again));
  subs_.push_back(m.peers.listen(again));
  // Several changes in a row lead to one refill: a click sets both the kind and the name, but the
  // second finds the refill already pending.
  auto list = [this](const auto&) {
    if (listPending_) return;
    listPending_ = true;
    // Queued, so the row whose click caused the change can finish its handler before the rows are
    // replaced. With the panel as context, Qt drops the call if the panel is destroyed first.
    QMetaObject::invokeMethod(this, [this] { rebuildList(); }, Qt::QueuedConnection);
  };
  subs_.push_back(m.deviceGroups.listen(list));
  subs_.push_back(m.users.listen(list));
  subs_.push_back(m.isSelectedDeviceGroup.listen(list));
  subs_.push_back(m.selectedAccessibleItemName.listen(list));
  subs_.push_back(m.searchAccessibleItemNameText.listen(list));
  rebuild();
}

bool MyGroup::hasModels() const { return scope_.locator().tryFind<GroupModel>() != nullptr; }

// list_ points into the body, so it must not outlive it; while it is null, rebuildList leaves the
// rows alone.
void MyGroup::bodyGoes() { list_ = nullptr; }

QWidget* MyGroup::buildBody() {
  GroupModel& m = scope_.get<GroupModel>();
  // The spinner stands in only while there is nothing to show; loading again with groups, users or
  // peers present keeps them on screen.
  if (m.groupLoading.value() && m.deviceGroups.value().empty() && m.users.value().empty() &&
      m.peers.value()->empty()) {
    auto* spinner = panelText(translateUi(scope_, "Loading") + "...", "myGroupSpinner");
    spinner->setAlignment(Qt::AlignCenter);
    return spinner;
  }
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(0, 0, 0, 0);
  GroupModel* gm = &m;
  if (auto* banner = buildErrorBanner(scope_, m.groupLoading.value(), m.groupLoadError.value(),
                                      [gm] { gm->groupLoadError.set({}); })) {
    banner->setObjectName("groupBanner");
    col->addWidget(banner);
  }
  addBesidePeers(col, buildListColumn());
  return body;
}

QWidget* MyGroup::buildListColumn() {
  auto* frame = new QFrame;
  frame->setObjectName("myGroupList");
  frame->setFixedWidth(150);
  // Selecting by object name keeps the border off the child widgets.
  frame->setStyleSheet("#myGroupList { border: 1px solid palette(mid); border-radius: 12px; }");
  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(0, 0, 0, 0);
  auto* search = new QLineEdit;
  search->setObjectName("myGroupSearch");
  search->setFrame(false);
  search->setPlaceholderText(QString::fromUtf8("\xE2\x8C\x95 ") + translateUi(scope_, "Search"));
  QFont f = search->font();
  f.setPointSize(14);
  search->setFont(f);
  GroupModel& m = scope_.get<GroupModel>();
  // The model keeps the text, so a panel built again shows what was typed.
  search->setText(QString::fromStdString(m.searchAccessibleItemNameText.value()));
  WindowScope* s = &scope_;
  // Connected after the stored text is set, so restoring it does not count as typing, which would
  // clear the choice below.
  QObject::connect(search, &QLineEdit::textChanged, search, [s](const QString& text) {
    GroupModel& model = s->get<GroupModel>();
    model.searchAccessibleItemNameText.set(text.toStdString());
    // A new search may hide the chosen row, so the choice is dropped with every change of text.
    model.selectedAccessibleItemName.set({});
  });
  col->addWidget(search);
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setFrameShape(QFrame::NoFrame);
  auto* inner = new QWidget;
  list_ = new QVBoxLayout(inner);
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(0);
  // Qt wants the layout in place before the widget is handed to the scroll area.
  area->setWidget(inner);
  col->addWidget(area, 1);
  // Needs list_, set just above, and fills the rows at once instead of waiting for a model change.
  rebuildList();
  return frame;
}

void MyGroup::rebuildList() {
  // Cleared before the early return; left set, it would keep later changes from ever queuing a
  // refill.
  listPending_ = false;
  // A queued call can arrive after the body or the window's models have gone.
  if (!list_ || scope_.isClosed() || !scope_.locator().tryFind<GroupModel>()) return;
  // takeAt hands over the layout item but leaves its widget alive. The widget is hidden at once
  // because deleteLater acts only later, and old rows would otherwise show among the new ones.
  while (QLayoutItem* item = list_->takeAt(0)) {
    if (item->widget()) {
      item->widget()->hide();
      item->widget()->deleteLater();
    }
    delete item;
  }
  GroupModel& m = scope_.get<GroupModel>();
  const std::string search = m.searchAccessibleItemNameText.value();
  const std::string selected = m.selectedAccessibleItemName.value();
  const bool groupSelected = m.isSelectedDeviceGroup.value();
  WindowScope* s = &scope_;
  auto addRow = [&](QWidget* lead, const QString& label, bool isSelected, std::function<void()> tap, bool me,
                    const QString& name) {
    auto* row = new ItemRow(std::move(tap), isSelected);
    row->setObjectName(name);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 4, 12, 4);
    h->setSpacing(4);
    h->addWidget(lead);
    // The name gives way to the badge: it is cut to the room left, never scrolled.
    auto* text = new ElideLabel(label);
    text->setObjectName("myGroupRowLabel");
    text->setToolTip(label);
    h->addWidget(text, 1);
    if (me) {
      auto* badge = panelText(translateUi(*s, "Me"), "myGroupMe");
      badge->setStyleSheet("color: #0071FF; background: rgba(0,113,255,0.1); border: 1px solid #0071FF;"
                           " border-radius: 2px; font-size: 12pt; padding: 0 2px;");
      h->addSpacing(1);
      h->addWidget(badge);
    }
    list_->addWidget(row);
  };
  for (const DeviceGroupPayload& g : m.deviceGroups.value()) {
    if (!myGroupDeviceGroupMatches(g, search)) continue;
    auto* icon = new GlyphLabel(Glyph::deviceGroups, 14);
    icon->setFixedWidth(20);
    icon->setStyleSheet("color: #0071FF;");
    // The tap keeps its own copy of the name, since it runs long after this loop and the model's
    // list may have changed by then.
    const std::string name = g.name;
    addRow(icon, QString::fromStdString(name), groupSelected && selected == name,
           [s, name] { myGroupChoose(*s, true, name); }, false, QString::fromStdString("group:" + name));
  }
  // Collected first, because a label depends on all the matching users and not just on its own.
  std::vector<UserPayload> matching;
  for (const UserPayload& u : m.users.value())
    if (myGroupUserMatches(u, search)) matching.push_back(u);
  const std::string me = scope_.get<UserModel>().userName.value();
  for (const UserPayload& u : matching) {
    const QString label = QString::fromStdString(myGroupUserLabel(u, matching));
    const std::string name = u.name;
    // The colour follows the user name and the letter follows the label, so a changed display name
    // leaves the colour as it was.
    auto* initial = new Initial(str2color(QString::fromStdString(name), 0xAF), label.left(1).toUpper());
    addRow(initial, label, !groupSelected && selected == name, [s, name] { myGroupChoose(*s, false, name); },
           name == me, QString::fromStdString("user:" + name));
  }
  // Takes up the spare height, so a few rows stay at the top instead of spreading out. It has no
  // widget, which is why the clearing loop checks for one.
  list_->addStretch(1);
}

}  // namespace zr
