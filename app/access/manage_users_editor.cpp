/*
 * Edits which users may reach which computers, one grid per group, and stores the edits together
 * on Save. _load() fetches the groups and a revision, and _content() builds a card for each group.
 * A toggled box runs from the delegate through the model's setData() to _change(), which records
 * the difference from the loaded state in pending_; the grids read it back through _allowed().
 * _save() sends pending_ with the revision. The flags loading_, saving_, stale_ and saved_ decide
 * what can be edited, and _actions() must run after they or pending_ change.
 */
#include "access/manage_users_editor.h"

#include "foundation/async/async.h"
#include "access/access_widgets.h"
#include "foundation/core/scope.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcManageUsers, "zr.admin.access")

using access::plainLabel;
using access::textOf;
using Json = nlohmann::ordered_json;

// Ids may be texts or numbers: both are written as they are.
std::string idText(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Returns a copy, and an empty array for a missing or mistyped list, so callers can loop and count
// without checks.
Json listAt(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_array() ? object[key] : Json::array();
}

// Needs the JSON value true: a missing key, 1 or the text "true" all give false.
bool flag(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key] == true;
}

// Keeps the alpha in the text (#AARRGGBB), which the translucent hover tint of the grid's footer
// needs.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

}  // namespace

// Blends the text colour into the base colour: 0 gives the surface, 1 the text. Deriving shades
// from the palette makes them follow light and dark themes. With black on white, 0.11 gives 255 -
// 28.05 = 226.95 per channel, cut to 226.
QColor _accessShade(const QWidget& context, double amount) {
  const QPalette& p = context.palette();
  const QColor on = p.color(QPalette::WindowText);
  const QColor surface = p.color(QPalette::Base);
  auto mix = [amount](int a, int b) { return static_cast<int>(b + (a - b) * amount); };
  return QColor(mix(on.red(), surface.red()), mix(on.green(), surface.green()), mix(on.blue(), surface.blue()));
}

namespace access {

// Presents one group as a table with a row per computer and a column per user. It holds its own
// copy of the group's records but no check states: these are asked from the editor at each paint,
// so pending changes made in another grid show up as soon as refresh() is called.
class AccessGridModel : public QAbstractTableModel {
public:
  AccessGridModel(ZantorRemoteManageUsers& editor, Json group, QObject* parent)
      : QAbstractTableModel(parent), editor_(editor), group_(std::move(group)), users_(listAt(group_, "users")),
        computers_(listAt(group_, "computers")) {}

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(computers_.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(users_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Json& user = users_[static_cast<std::size_t>(index.column())];
    const Json& computer = computers_[static_cast<std::size_t>(index.row())];
    switch (role) {
      case Qt::CheckStateRole:
        // Computed on demand from pending and loaded access, so there is no second copy of the
        // state to keep in step.
        return editor_._allowed(user, computer) ? Qt::Checked : Qt::Unchecked;
      case Qt::AccessibleTextRole:
        return QString::fromStdString(textOf(user, "name") + " access to " + textOf(computer, "name"));
      case Qt::BackgroundRole:
        return index.row() % 2 ? QVariant(_accessShade(editor_, 0.035)) : QVariant();
      default:
        return {};
    }
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Json& user = users_[static_cast<std::size_t>(index.column())];
    // Without ItemIsEnabled the delegate draws the box disabled and ignores clicks and keys, and
    // setData() refuses the change. Because editable() also looks at the editor's save state, a
    // running save locks every cell.
    return editor_.editable(user) ? Qt::ItemIsUserCheckable | Qt::ItemIsEnabled : Qt::ItemIsUserCheckable;
  }

  bool setData(const QModelIndex& index, const QVariant& value, int role) override {
    if (!index.isValid() || role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsEnabled)) return false;
    const Json& user = users_[static_cast<std::size_t>(index.column())];
    const Json& computer = computers_[static_cast<std::size_t>(index.row())];
    // No dataChanged here: _change() refreshes all grids, this one included, since the same user
    // and computer may appear in several groups.
    editor_._change(group_, user, computer, value.toInt() == Qt::Checked);
    return true;
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (section < 0) return {};
    if (orientation == Qt::Horizontal && section < static_cast<int>(users_.size())) {
      const Json& user = users_[static_cast<std::size_t>(section)];
      if (role == Qt::DisplayRole)
        return QString::fromStdString(textOf(user, "name") + (flag(user, "disabled") ? " (disabled)" : ""));
      if (role == Qt::ToolTipRole) {
        std::string tip = textOf(user, "email");
        // The lock reason, if there is one, gets its own line below the address, to tell why the
        // column cannot be edited.
        if (!textOf(user, "lockedReason").empty()) tip += "\n" + textOf(user, "lockedReason");
        return QString::fromStdString(tip);
      }
    }
    if (orientation == Qt::Vertical && section < static_cast<int>(computers_.size())) {
      const Json& computer = computers_[static_cast<std::size_t>(section)];
      if (role == Qt::DisplayRole) return QString::fromStdString(textOf(computer, "name"));
      if (role == Qt::ToolTipRole) return QString::fromStdString(textOf(computer, "computerName"));
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
  }

  void refresh() {
    // An empty table is skipped, as its last row or column would be -1 and give an invalid index.
    if (rowCount({}) > 0 && columnCount({}) > 0) emit dataChanged(index(0, 0), index(rowCount({}) - 1, columnCount({}) - 1));
  }

private:
  ZantorRemoteManageUsers& editor_;
  // Must stay declared before users_ and computers_, whose initialisers read it after the
  // constructor argument has been moved away.
  Json group_;
  Json users_;
  Json computers_;
};

// Draws each cell's box in the middle of the cell, where a click or Space toggles it.
class CentredCheckDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    // The cell without its box, then the box alone in the middle.
    opt.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    QStyleOptionViewItem box = option;
    box.rect = boxRect(option);
    // The focus mark belongs to the cell and was drawn with it; the box starts without it and then
    // takes its on, off and disabled state from the model.
    box.state = option.state & ~QStyle::State_HasFocus;
    box.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
    if (!(index.flags() & Qt::ItemIsEnabled)) box.state &= ~QStyle::State_Enabled;
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, opt.widget);
  }

  // Toggles on a left release inside the box or on Space or Select. Returning false leaves the
  // event to the view, for example for a click beside the box. The new state is the opposite of
  // what the model reports now, so pending changes are taken into account.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    if (!(index.flags() & Qt::ItemIsEnabled) || !(index.flags() & Qt::ItemIsUserCheckable)) return false;
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !boxRect(option).contains(mouse->position().toPoint())) return false;
    } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      // Taken, so that a double click toggles once per release.
      return boxRect(option).contains(static_cast<QMouseEvent*>(event)->position().toPoint());
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
    } else {
      return false;
    }
    const bool on = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }

  // Used for both painting and hit testing, so the clickable area is the drawn box. A 16 x 16
  // indicator in a 100 x 30 cell starts 42 px from the left and 7 px from the top.
  static QRect boxRect(const QStyleOptionViewItem& option) {
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget);
    return QStyle::alignedRect(option.direction, Qt::AlignCenter, QSize(w, h), option.rect);
  }
};

}  // namespace access

// ---- grid

_AccessGrid::_AccessGrid(ZantorRemoteManageUsers& editor, Json group, int maxHeight, QWidget* parent)
    : QFrame(parent), group_(std::move(group)), computers_(static_cast<int>(listAt(group_, "computers").size())) {
  // Set before setHover() runs, which builds its style selector from this name.
  setObjectName(QString::fromStdString("access-table-" + idText(group_["id"])));
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(1, 1, 1, 1);
  v->setSpacing(0);
  model_ = new access::AccessGridModel(editor, group_, this);
  table_ = new QTableView;
  table_->setObjectName(QString::fromStdString("computers-list-" + idText(group_["id"])));
  table_->setModel(model_);
  table_->setItemDelegate(new access::CentredCheckDelegate(table_));
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setFocusPolicy(Qt::TabFocus);
  // Both scrollbars always show, each for its own axis; the header row and the computer column stay put.
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  table_->verticalScrollBar()->setObjectName(QString::fromStdString("computer-scrollbar-" + idText(group_["id"])));
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Rows have one fixed height, so only the visible ones are ever laid out or painted.
  auto* rows = table_->verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(kComputerRowHeight);
  rows->setFixedWidth(kComputerColumnWidth);
  rows->setStyleSheet(QString("QHeaderView::section { background: %1; border-right: 1.5px solid %2; padding-left: 6px; }")
                          .arg(css(_accessShade(editor, 0.055)), css(_accessShade(editor, 0.36))));
  auto* columns = table_->horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Fixed);
  columns->setDefaultSectionSize(kUserColumnWidth);
  columns->setFixedHeight(kHeaderRowHeight);
  columns->setTextElideMode(Qt::ElideRight);
  columns->setStyleSheet(QString("QHeaderView::section { background: %1; }").arg(css(_accessShade(editor, 0.11))));
  v->addWidget(table_);
  corner_ = plainLabel("Computer / User", "accessCorner", true);
  // A child of the table but in no layout: it lies over the corner where the two headers meet, and
  // resizeEvent() has to place it.
  corner_->setParent(table_);
  corner_->setStyleSheet(QString("background: %1; padding-left: 6px; font-weight: 600;").arg(css(_accessShade(editor, 0.11))));
  footer_ = plainLabel("Scroll inside: computers ↕   ·   users ↔", "accessFooter", false);
  footer_->setContentsMargins(8, 4, 8, 4);
  v->addWidget(footer_);
  setMaxHeight(maxHeight);
  setHover(false);
}

// As tall as the header and rows need, plus 16 px, but never above maxHeight. A small group thus
// gets a short table, and a large one scrolls inside.
int _AccessGrid::heightFor(int computers, int maxHeight) {
  return std::min(maxHeight, kHeaderRowHeight + kComputerRowHeight * computers + 16);
}

void _AccessGrid::setMaxHeight(int maxHeight) { table_->setFixedHeight(heightFor(computers_, maxHeight)); }

void _AccessGrid::refresh() {
  // The model announces the change first; the viewport update then repaints even where the model
  // had nothing to announce.
  model_->refresh();
  table_->viewport()->update();
}

void _AccessGrid::enterEvent(QEnterEvent* e) {
  setHover(true);
  QFrame::enterEvent(e);
}

void _AccessGrid::leaveEvent(QEvent* e) {
  setHover(false);
  QFrame::leaveEvent(e);
}

void _AccessGrid::resizeEvent(QResizeEvent* e) {
  QFrame::resizeEvent(e);
  // The corner's coordinates are those of the table, frame included, so it is moved in by the
  // frame width to cover exactly the header row and the computer column.
  const int frame = table_->frameWidth();
  corner_->setGeometry(frame, frame, kComputerColumnWidth, kHeaderRowHeight);
  corner_->raise();
}

void _AccessGrid::setHover(bool hover) {
  const QColor primary = palette().color(QPalette::Highlight);
  const QColor neutral = _accessShade(*this, 0.36);
  // The #name selector limits the border to this frame; a bare rule would also reach the child
  // widgets.
  setStyleSheet(QString("#%1 { border: 1.5px solid %2; }").arg(objectName(), css(hover ? primary : neutral)));
  QColor tint = primary;
  tint.setAlphaF(0.12);
  footer_->setStyleSheet(QString("background: %1; color: %2;")
                             .arg(css(hover ? tint : _accessShade(*this, 0.07)),
                                  css(hover ? palette().color(QPalette::WindowText) : _accessShade(*this, 0.6))));
}

// ---- editor

ZantorRemoteManageUsers::ZantorRemoteManageUsers(Scope& outer, ZantorRemoteApi& client, CloseCallback onClose,
                                                 QWidget* parent)
    : QWidget(parent), scope_(std::make_unique<Scope>(outer, "access editor")), client_(client),
      onClose_(std::move(onClose)) {
  setObjectName("zantorRemoteManageUsers");
  auto* root = new QVBoxLayout(this);
  auto* title = plainLabel("Manage Users", "manageUsersTitle", false);
  title->setStyleSheet("font-size: 20px; font-weight: bold;");
  root->addWidget(title);
  root->addWidget(plainLabel("Check a box to allow access. Uncheck it to remove access to that computer, including "
                             "access through other groups. Changes apply only when you click Save."));
  root->addWidget(plainLabel("Admins always have full access. Ask an Admin to change your own access. Removing access "
                             "ends connections that are no longer allowed."));
  auto* heading = new QHBoxLayout;
  auto* groups = plainLabel("Groups", {}, false);
  groups->setStyleSheet("font-weight: 600;");
  heading->addWidget(groups);
  heading->addWidget(plainLabel("Scroll outside a table to move between groups.", {}, false), 1);
  root->addLayout(heading);
  progress_ = new QProgressBar;
  progress_->setObjectName("manageUsersLoading");
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  root->addWidget(progress_, 1);
  list_ = new QScrollArea;
  list_->setObjectName("groups-list");
  list_->setWidgetResizable(true);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->verticalScrollBar()->setObjectName("groups-scrollbar");
  auto* body = new QWidget;
  cards_ = new QVBoxLayout(body);
  list_->setWidget(body);
  // The viewport's size limits the height of the grids, so its resizes are watched in
  // eventFilter().
  list_->viewport()->installEventFilter(this);
  list_->setStyleSheet(QString("QScrollArea#groups-list { background: %1; }").arg(css(_accessShade(*this, 0.035))));
  root->addWidget(list_, 1);
  errorLabel_ = plainLabel({}, "manageUsersError");
  errorLabel_->setStyleSheet("color: #d32f2f;");
  root->addWidget(errorLabel_);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("manageUsersCancel");
  save_ = new QPushButton("Save");
  save_->setObjectName("manageUsersSave");
  save_->setDefault(true);
  actions->addWidget(cancel_);
  actions->addWidget(save_);
  root->addLayout(actions);
  connect(cancel_, &QPushButton::clicked, this, [this] { scope_->spawn(requestClose(), "access editor cancel"); });
  connect(save_, &QPushButton::clicked, this, [this] {
    // _save() itself checks neither loading_ nor an empty pending_; the enabled state set by
    // _actions() covers both.
    if (save_->isEnabled()) scope_->spawn(_save(), "access editor save");
  });
  _content();
  scope_->spawn(_load(), "access editor load");
}

// Closing the scope comes before the members go, so a load or save still waiting does not resume
// on a destroyed editor.
ZantorRemoteManageUsers::~ZantorRemoteManageUsers() { scope_->close(); }

QString ZantorRemoteManageUsers::errorText() const { return error_ ? QString::fromStdString(*error_) : QString(); }

// A pending change overrides the loaded list. The key joins both ids: user 7 and computer "pc-2"
// give "7:pc-2". The group is not part of it, so a change made in one group shows in every grid
// with that pair.
bool ZantorRemoteManageUsers::_allowed(const Json& user, const Json& computer) const {
  const std::string key = idText(user["id"]) + ":" + idText(computer["id"]);
  for (const auto& [k, change] : pending_)
    if (k == key) return change["allowed"] == true;
  const Json ids = listAt(user, "computerIds");
  // Compares JSON values, so the types must match as well: the number 7 does not equal the text
  // "7".
  return std::find(ids.begin(), ids.end(), computer["id"]) != ids.end();
}

bool ZantorRemoteManageUsers::editable(const Json& user) const {
  return !saving_ && !stale_ && !saved_ && !flag(user, "locked") && !flag(user, "disabled");
}

// Keeps in pending_ just the pairs that differ from the loaded access. Unchecking a loaded box
// adds an entry with allowed false; checking it again erases that entry, and with none left Save
// is disabled again.
void ZantorRemoteManageUsers::_change(const Json& group, const Json& user, const Json& computer, bool allowed) {
  const std::string key = idText(user["id"]) + ":" + idText(computer["id"]);
  const Json ids = listAt(user, "computerIds");
  const bool loaded = std::find(ids.begin(), ids.end(), computer["id"]) != ids.end();
  auto at = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == key; });
  if (allowed == loaded) {
    if (at != pending_.end()) pending_.erase(at);
  } else {
    Json entry{{"groupId", group["id"]}, {"userId", user["id"]}, {"computerId", computer["id"]}, {"allowed", allowed}};
    if (at != pending_.end())
      at->second = std::move(entry);
    else
      pending_.emplace_back(key, std::move(entry));
  }
  refreshGrids();
  _actions();
}

QCoro::Task<> ZantorRemoteManageUsers::_load() {
  try {
    // Through this editor's guard: an editor that went meanwhile is never resumed.
    auto answer = guardedBy(*scope_, client_.request("/api/group-user-access"));
    const Json reply = co_await answer;
    // The reply is checked in full before anything is stored, so a malformed one leaves groups_
    // and revision_ untouched.
    if (!reply.is_object() || !reply.contains("groups") || !reply["groups"].is_array() || !reply.contains("revision") ||
        !reply["revision"].is_string())
      throw std::runtime_error("the access snapshot has another form");
    groups_ = reply["groups"];
    revision_ = reply["revision"].get<std::string>();
  } catch (const ZantorRemoteError& e) {
    error_ = e.message();
  } catch (const std::exception& e) {
    qCDebug(lcManageUsers) << "access load failed:" << e.what();
    // A ZantorRemoteError is shown with its own message; any other failure goes to the log, and
    // the user sees a fixed text.
    error_ = kLoadFailed;
  }
  loading_ = false;
  _content();
}

QCoro::Task<> ZantorRemoteManageUsers::_save() {
  // Blocks a second save during the first, after a success and after a failure.
  if (saving_ || saved_ || stale_) co_return;
  saving_ = true;
  error_.reset();
  refreshGrids();
  _actions();
  // Remembered so that the close is awaited outside the try block: an exception from onClose_
  // would otherwise be taken for a failed save and mark the editor stale.
  bool saved = false;
  try {
    Json changes = Json::array();
    for (const auto& [key, change] : pending_) changes.push_back(change);
    // The revision from the load goes back with the changes, which ties them to the snapshot that
    // the user was editing.
    Json body{{"revision", revision_ ? Json(*revision_) : Json()}, {"changes", std::move(changes)}};
    auto stored = guardedBy(*scope_, client_.request("/api/group-user-access", std::move(body)));
    co_await stored;
    saved = true;
    saved_ = true;
  } catch (const ZantorRemoteError& e) {
    error_ = e.message();
    // After a failed save the editor is not opened again: cells and Save stay disabled, pending_
    // still shows what was asked for, and Cancel is the way out.
    stale_ = true;
  } catch (const std::exception& e) {
    qCDebug(lcManageUsers) << "access save failed:" << e.what();
    error_ = kSaveUnconfirmed;
    stale_ = true;
  }
  // Cleared before the redraw, or Cancel would stay disabled and requestClose() would keep
  // returning early.
  saving_ = false;
  refreshGrids();
  _actions();
  if (saved) co_await _finish(true);
}

QCoro::Task<> ZantorRemoteManageUsers::_finish(bool saved) {
  if (onClose_) co_await onClose_(saved);
}

QCoro::Task<> ZantorRemoteManageUsers::requestClose() {
  // No close in the middle of a save, whoever asks; the answer must arrive first.
  if (saving_) co_return;
  co_await _finish(false);
}

void ZantorRemoteManageUsers::_content() {
  progress_->setVisible(loading_);
  list_->setVisible(!loading_);
  if (!loading_) _groupList();
  _actions();
}

void ZantorRemoteManageUsers::_actions() {
  errorLabel_->setVisible(error_.has_value());
  errorLabel_->setText(errorText());
  cancel_->setEnabled(!saving_);
  save_->setText(saving_ ? "Saving…" : "Save");
  // Needs at least one real difference, so an untouched or fully reverted editor has nothing to
  // save.
  save_->setEnabled(!loading_ && !saving_ && !stale_ && !saved_ && !pending_.empty());
}

// Leaves 126 px of the viewport around a grid, but never goes below 156 px: a viewport of 600
// gives 474, one of 200 gives 156 instead of 74.
int ZantorRemoteManageUsers::gridMaxHeight() const { return std::max(156, list_->viewport()->height() - 126); }

void ZantorRemoteManageUsers::_groupList() {
  // A layout item does not own its widget, so both are released: the card later through the event
  // loop, the item at once. The stretch at the end has no widget.
  while (QLayoutItem* item = cards_->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  // These are bare pointers to grids inside the old cards, so they must be dropped before anything
  // refreshes them.
  grids_.clear();
  // revision_ is set by a good load, which tells a truly empty answer from a failed one, where the
  // error line speaks instead.
  if (groups_.empty() && revision_)
    cards_->addWidget(plainLabel("No assigned groups are available.", "manageUsersNoGroups"));
  for (const auto& g : groups_) cards_->addWidget(_group(g));
  cards_->addStretch(1);
}

QWidget* ZantorRemoteManageUsers::_group(const Json& group) {
  auto* card = new QFrame;
  card->setObjectName(QString::fromStdString("group-card-" + idText(group["id"])));
  card->setFrameShape(QFrame::StyledPanel);
  auto* v = new QVBoxLayout(card);
  auto* band = new QWidget;
  band->setAutoFillBackground(true);
  band->setStyleSheet(QString("background: %1;").arg(css(_accessShade(*this, 0.07))));
  auto* h = new QHBoxLayout(band);
  auto* name = plainLabel(QString::fromStdString(textOf(group, "name")), "groupCardName", false);
  name->setStyleSheet("font-weight: 600;");
  h->addWidget(name, 1);
  const Json users = listAt(group, "users");
  const Json computers = listAt(group, "computers");
  h->addWidget(plainLabel(QString::number(computers.size()) + " computers · " + QString::number(users.size()) + " users",
                          "groupCardCounts", false));
  v->addWidget(band);
  // Users are checked first, so a group with neither users nor computers shows the message about
  // users. A grid is built when both lists have entries.
  if (users.empty())
    v->addWidget(plainLabel("No users are assigned to this group.", "groupCardNoUsers"));
  else if (computers.empty())
    v->addWidget(plainLabel("No computers are available in this group.", "groupCardNoComputers"));
  else {
    auto* grid = new _AccessGrid(*this, group, gridMaxHeight());
    // Registered for refreshes and height changes; the card owns the grid through its layout.
    grids_.push_back(grid);
    v->addWidget(grid);
  }
  return card;
}

void ZantorRemoteManageUsers::refreshGrids() {
  for (auto* g : grids_) g->refresh();
}

// Refits the grids when the list's viewport is resized, then passes the event on so that the
// scroll area still handles it.
bool ZantorRemoteManageUsers::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::Resize)
    for (auto* g : grids_) g->setMaxHeight(gridMaxHeight());
  return QWidget::eventFilter(watched, event);
}

}  // namespace zr
