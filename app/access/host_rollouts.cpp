/*
 * Lets the user pick Hosts, start a rollout for them, follow its results and stop what remains.
 * The last answer is kept in _data, and the device list, the rollout and the running state are
 * worked out from it on demand, so they cannot drift apart. _refresh(), _start() and _stop() each
 * send one request, share _busy so that they do not overlap, and end in render(). Selection
 * methods change _selected or _group and call render() too, which rebuilds the widgets. While it
 * does so, rendering_ keeps the widgets' own signals from being taken for user input.
 */
#include "access/host_rollouts.h"

#include "access/access_widgets.h"
#include "foundation/core/scope.h"
#include "workspace/service_config.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {
// A clock face: the mark of a Host that waits for its turn.
QIcon clockIcon(const QColor& ink) {
  // The circle starts 3 pixels in from the edge of the 32 pixel square. Half of the 2.5 wide pen
  // falls outside it, which still leaves 1.75 pixels, so the ring is not cut off.
  QPixmap face(32, 32);
  // A new QPixmap holds undefined pixels until it is filled.
  face.fill(Qt::transparent);
  QPainter p(&face);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, 2.5));
  p.drawEllipse(QRectF(3, 3, 26, 26));
  p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
  // Both hands start at the centre, 16,16: one goes 8 up, the other 6 right and 3 down.
  p.drawLine(QPointF(16, 16), QPointF(16, 8));
  p.drawLine(QPointF(16, 16), QPointF(22, 19));
  return QIcon(face);
}
}  // namespace

namespace {

using access::plainLabel;
using access::textOf;
using Json = nlohmann::ordered_json;

// The item text shows names, so the device id travels with the item under this role and comes back
// in the itemChanged handler.
constexpr int kIdRole = Qt::UserRole + 1;

// Strict on purpose of use: a missing key, a null, a 1 or the text "true" all count as false, so a
// Host is eligible only when the reply says so with a JSON true.
bool isTrue(const Json& j, const char* key) { return j.is_object() && j.contains(key) && j[key] == true; }

// A device without a groups array belongs to no group; it then shows up only under "All groups".
bool inGroup(const Json& device, const std::string& group) {
  if (!device.contains("groups") || !device["groups"].is_array()) return false;
  for (const auto& g : device["groups"])
    if (textOf(g, "id") == group) return true;
  return false;
}

// One takes the singular and everything else the plural: 1 gives "1 Host", 0 gives "0 Hosts". The
// caller passes the whole word, so the title of the question can carry its question mark in it.
QString count(std::size_t n, const char* one, const char* many) {
  return QString("%1 %2").arg(n).arg(n == 1 ? one : many);
}

}  // namespace

ZantorRemoteHostRollouts::ZantorRemoteHostRollouts(Scope& outer, ZantorRemoteApi& api, HostRolloutHooks hooks,
                                                   QWidget* parent)
    : QWidget(parent), scope_(std::make_unique<Scope>(outer, "host rollouts dialog")), api_(api),
      hooks_(std::move(hooks)) {
  setObjectName("zantorRemoteHostRollouts");
  setFixedSize(860, 520);
  auto* root = new QVBoxLayout(this);
  auto* title = plainLabel("Update Hosts", "rolloutTitle", false);
  title->setStyleSheet("font-size: 16px; font-weight: bold;");
  root->addWidget(title);
  root->addWidget(plainLabel("Safe rollout: one Host at a time. Stops on failure; skips offline or busy Hosts."));
  auto* modes = new QHBoxLayout;
  choose_ = new QPushButton("Choose Hosts");
  choose_->setObjectName("rolloutChoose");
  access::textButton(choose_);
  latest_ = new QPushButton("Latest results");
  latest_->setObjectName("rolloutLatest");
  access::textButton(latest_);
  refresh_ = new QToolButton;
  refresh_->setObjectName("rolloutRefresh");
  refresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  refresh_->setToolTip("Refresh Hosts");
  modes->addWidget(choose_);
  modes->addWidget(latest_);
  modes->addStretch();
  modes->addWidget(refresh_);
  root->addLayout(modes);
  errorLine_ = plainLabel({}, "rolloutError");
  errorLine_->setStyleSheet("color: #d32f2f;");
  root->addWidget(errorLine_);
  progress_ = new QProgressBar;
  progress_->setObjectName("rolloutProgress");
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  root->addWidget(progress_);

  // The order of the two addWidget calls on this stack matters: render() picks index 0 for
  // choosing and index 1 for results.
  views_ = new QStackedWidget;
  auto* selection = new QWidget;
  auto* sv = new QVBoxLayout(selection);
  sv->setContentsMargins(0, 0, 0, 0);
  auto* tools = new QHBoxLayout;
  filter_ = new QComboBox;
  filter_->setObjectName("rolloutFilter");
  filter_->setToolTip("Filter by group");
  selectAll_ = new QPushButton("Select all eligible");
  selectAll_->setObjectName("rolloutSelectAll");
  selectGroup_ = new QPushButton("Select group");
  selectGroup_->setObjectName("rolloutSelectGroup");
  clear_ = new QPushButton("Clear");
  clear_->setObjectName("rolloutClear");
  tools->addWidget(plainLabel("Filter by group", {}, false));
  tools->addWidget(filter_);
  tools->addWidget(selectAll_);
  tools->addWidget(selectGroup_);
  tools->addWidget(clear_);
  tools->addStretch();
  sv->addLayout(tools);
  counts_ = plainLabel({}, "rolloutCounts");
  runningNote_ = plainLabel("A rollout is running. Open Latest results to follow it or stop remaining updates.",
                            "rolloutRunning");
  hosts_ = new QListWidget;
  hosts_->setObjectName("rolloutHosts");
  // Each row is built as two lines of text, so the view may measure one and use that height for
  // the rest, which helps with long lists.
  hosts_->setUniformItemSizes(true);
  emptyHosts_ = plainLabel("No Hosts in this list.", "rolloutNoHosts");
  sv->addWidget(counts_);
  sv->addWidget(runningNote_);
  sv->addWidget(hosts_, 1);
  sv->addWidget(emptyHosts_);
  views_->addWidget(selection);
  auto* outcome = new QWidget;
  auto* ov = new QVBoxLayout(outcome);
  ov->setContentsMargins(0, 0, 0, 0);
  status_ = plainLabel({}, "rolloutStatus");
  status_->setStyleSheet("font-weight: bold;");
  message_ = plainLabel({}, "rolloutMessage");
  tally_ = plainLabel({}, "rolloutTally");
  items_ = new QListWidget;
  items_->setObjectName("rolloutItems");
  ov->addWidget(status_);
  ov->addWidget(message_);
  ov->addWidget(tally_);
  ov->addWidget(items_, 1);
  views_->addWidget(outcome);
  root->addWidget(views_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* close = new QPushButton("Close");
  close->setObjectName("rolloutClose");
  access::textButton(close);
  stop_ = new QPushButton("Stop remaining updates");
  stop_->setObjectName("rolloutStop");
  access::outlineButton(stop_);
  // Made without a text, because render() writes the number of selected Hosts into it.
  start_ = new QPushButton;
  start_->setObjectName("rolloutStart");
  start_->setDefault(true);
  buttons->addWidget(close);
  buttons->addWidget(stop_);
  buttons->addWidget(start_);
  root->addLayout(buttons);

  // Switching between the two views sends no request; both are drawn from the _data already held.
  connect(choose_, &QPushButton::clicked, this, [this] {
    _results = false;
    render();
  });
  connect(latest_, &QPushButton::clicked, this, [this] {
    _results = true;
    render();
  });
  connect(refresh_, &QToolButton::clicked, this, [this] { scope_->spawn(_refresh(false), "rollout refresh"); });
  // render() clears and refills this box, which emits the same signal as a user's choice. Without
  // the guard the refill would overwrite _group and call render() from inside itself. An index of
  // -1 means that the box has no current entry.
  connect(filter_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (rendering_ || index < 0) return;
    chooseGroup(filter_->itemData(index).toString().toStdString());
  });
  connect(selectAll_, &QPushButton::clicked, this, [this] { selectAllEligible(); });
  connect(selectGroup_, &QPushButton::clicked, this, [this] { selectGroup(); });
  connect(clear_, &QPushButton::clicked, this, [this] { clearSelection(); });
  // Check marks set by render() must not come back as clicks, hence the guard. The row's stored id
  // is handed on, not its position, since the positions change with the filter.
  connect(hosts_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    if (rendering_) return;
    toggle(item->data(kIdRole).toString().toStdString(), item->checkState() == Qt::Checked);
  });
  connect(close, &QPushButton::clicked, this, [this] {
    if (hooks_.close) hooks_.close();
  });
  connect(stop_, &QPushButton::clicked, this, [this] { scope_->spawn(_stop(), "rollout stop"); });
  connect(start_, &QPushButton::clicked, this, [this] { scope_->spawn(_start(), "rollout start"); });

  // Drawn once before the first request, so the start button has its text and the widgets that
  // depend on state are already shown or hidden.
  render();
  // This is the one call with `initial` set, so a rollout found running on opening can bring up
  // its results.
  scope_->spawn(_refresh(true), "rollout refresh");
  // A tick that falls into a running request is dropped by the _busy check in _refresh(); the next
  // one tries again.
  _timer = scope_->clock().periodic(kRolloutRefresh, [this] { scope_->spawn(_refresh(false), "rollout refresh"); });
}

// With the timer cancelled first, no tick can spawn a refresh into the closing scope.
ZantorRemoteHostRollouts::~ZantorRemoteHostRollouts() {
  _timer.cancel();
  scope_->close();
}

// Returns a fresh copy holding just the entries that are objects, and an empty array before the
// first answer. A caller that keeps pointers into it must keep the copy as well.
Json ZantorRemoteHostRollouts::_devices() const {
  Json out = Json::array();
  if (!_data || !_data->is_object() || !_data->contains("devices") || !(*_data)["devices"].is_array()) return out;
  for (const auto& d : (*_data)["devices"])
    if (d.is_object()) out.push_back(d);
  return out;
}

// Empty when there is no answer yet, or when the "rollout" value is missing or null; _start() and
// _stop() store a null there when their reply has none.
std::optional<Json> ZantorRemoteHostRollouts::_rollout() const {
  if (_data && _data->is_object() && _data->contains("rollout") && (*_data)["rollout"].is_object())
    return (*_data)["rollout"];
  return std::nullopt;
}

// A rollout that is stopping still counts as running, so choosing and starting stay locked until
// its status changes to something else.
bool ZantorRemoteHostRollouts::_running() const {
  const auto r = _rollout();
  if (!r) return false;
  const std::string status = textOf(*r, "status");
  return status == "running" || status == "stopping";
}

// The pointers lead into `devices`, which must outlive the result. That is why callers first put
// _devices() into a local instead of passing the temporary.
std::vector<const Json*> ZantorRemoteHostRollouts::_visible(const Json& devices) const {
  std::vector<const Json*> out;
  for (const auto& d : devices)
    if (_group.empty() || inGroup(d, _group)) out.push_back(&d);
  return out;
}

bool ZantorRemoteHostRollouts::isSelected(const std::string& id) const {
  return std::find(_selected.begin(), _selected.end(), id) != _selected.end();
}

// Replaces the selection rather than adding to it, and ignores the group filter. When more Hosts
// are eligible than kRolloutLimit, the first ones in the order of the reply are taken.
void ZantorRemoteHostRollouts::selectAllEligible() {
  if (_running() || _error) return;
  _selected.clear();
  for (const auto& d : _devices()) {
    if (_selected.size() == kRolloutLimit) break;
    if (isTrue(d, "eligible")) _selected.push_back(textOf(d, "id"));
  }
  render();
}

// Like selectAllEligible(), but limited to the filtered group. Hosts chosen earlier from other
// groups are dropped, and with no group chosen nothing happens.
void ZantorRemoteHostRollouts::selectGroup() {
  if (_group.empty() || _running() || _error) return;
  const Json devices = _devices();
  _selected.clear();
  for (const Json* d : _visible(devices)) {
    if (_selected.size() == kRolloutLimit) break;
    if (isTrue(*d, "eligible")) _selected.push_back(textOf(*d, "id"));
  }
  render();
}

void ZantorRemoteHostRollouts::clearSelection() {
  _selected.clear();
  render();
}

// Every path ends in render(). The widget has already changed its check mark by then, so a change
// that is refused is undone on screen by redrawing from _selected.
void ZantorRemoteHostRollouts::toggle(const std::string& id, bool checked) {
  if (_running() || _error) return render();
  // Stays false for an id that the current answer does not list, so such an id is refused.
  bool eligible = false;
  for (const auto& d : _devices())
    if (textOf(d, "id") == id) eligible = isTrue(d, "eligible");
  if (!eligible) return render();
  // At the limit a further tick is not stored, and the redraw takes the mark away again. Removing
  // is possible at any count.
  if (!checked)
    _selected.erase(std::remove(_selected.begin(), _selected.end(), id), _selected.end());
  else if (!isSelected(id) && _selected.size() < kRolloutLimit)
    _selected.push_back(id);
  render();
}

// The selection is left as it is, so Hosts hidden by the filter still count in the total and are
// still sent by _start().
void ZantorRemoteHostRollouts::chooseGroup(const std::string& id) {
  _group = id;
  render();
}

// Fetches the state and then trims the selection and the filter to what the new answer still
// supports.
QCoro::Task<> ZantorRemoteHostRollouts::_refresh(bool initial) {
  if (_busy) co_return;
  _busy = true;
  render();
  try {
    Json reply = co_await api_.request(kRolloutPath);
    // A reply that is not an object is stored as an empty one. It counts as an answer without
    // devices or rollout, so the first-load progress bar goes away.
    if (!reply.is_object()) reply = Json::object();
    _data = std::move(reply);
    _error.reset();
    const Json devices = _devices();
    // Keeps the chosen ids that are still eligible, in the order they were chosen. With A, B, C
    // selected and B no longer eligible, A and C remain. The break keeps an id from being added
    // twice when two entries carry it.
    std::vector<std::string> kept;
    for (const auto& id : _selected)
      for (const auto& d : devices)
        if (textOf(d, "id") == id && isTrue(d, "eligible")) {
          kept.push_back(id);
          break;
        }
    _selected = std::move(kept);
    // When no device belongs to the filtered group any more, the filter falls back to all groups;
    // otherwise the list would be empty under a group that the box no longer offers.
    if (!_group.empty()) {
      bool known = false;
      for (const auto& d : devices) known = known || inGroup(d, _group);
      if (!known) _group.clear();
    }
    // Later refreshes leave the view alone, so a user who went back to choosing is not moved away
    // by the timer.
    if (initial && _running()) _results = true;
  } catch (const ZantorRemoteError& e) {
    // The old data and selection stay on screen, but selecting and starting are refused until a
    // request clears the error. Stopping is still possible.
    _error = e.message();
  }
  _busy = false;
  render();
}

// Asks first, then sends the chosen ids. The conditions here match those that enable the button in
// render().
QCoro::Task<> ZantorRemoteHostRollouts::_start() {
  if (_busy || _selected.empty() || _running() || _error) co_return;
  // What is sent is what was chosen now: refreshes during the question change nothing.
  const std::vector<std::string> ids = _selected;
  const QString title = "Update " + count(ids.size(), "Host?", "Hosts?");
  const QStringList text = {
      "Hosts will update one at a time. Each Host must report the new version and come back online before the next "
      "starts.",
      "Offline Hosts and computers in active support sessions are skipped. A failure or a 20-minute timeout stops the "
      "rollout. Host services restart during installation.",
      "You can close this window while updates continue. Signing out ends your approval."};
  // Without a confirm hook this stays false and nothing is sent.
  bool go = false;
  if (hooks_.confirm) go = co_await hooks_.confirm(*scope_, title, text, "Start updates");
  if (!go) co_return;
  // Checked again because a timer refresh may have begun while the question was open. Two requests
  // at once would share _busy, and the first to finish would clear it for both.
  if (_busy) co_return;
  _busy = true;
  render();
  Json body = Json::object();
  body["deviceIds"] = ids;
  try {
    const Json reply = co_await api_.request(kRolloutPath, std::move(body));
    // Just the rollout part is replaced, so the device list of the last refresh stays in place. A
    // reply without a rollout stores null, which _rollout() reads as none.
    if (!_data || !_data->is_object()) _data = Json::object();
    (*_data)["rollout"] = reply.is_object() && reply.contains("rollout") ? reply["rollout"] : Json(nullptr);
    // Moves to the results of the new rollout and empties the selection, so the same Hosts are not
    // still chosen when the user returns to the list.
    _results = true;
    _selected.clear();
    _error.reset();
  } catch (const ZantorRemoteError& e) {
    _error = e.message();
  }
  _busy = false;
  render();
}

// Works while an error is showing, unlike _start(), so a running rollout can be stopped after a
// failed refresh.
QCoro::Task<> ZantorRemoteHostRollouts::_stop() {
  if (_busy || !_running()) co_return;
  // The value is present here, because _running() is true only when _rollout() gives one.
  const std::string id = textOf(*_rollout(), "id");
  _busy = true;
  render();
  try {
    // The id is passed through escapeSegment() as it becomes one part of the path: an id of 7
    // gives kRolloutPath followed by "/7/stop".
    const Json reply = co_await api_.request(std::string(kRolloutPath) + "/" + escapeSegment(id) + "/stop",
                                             Json::object());
    if (!_data || !_data->is_object()) _data = Json::object();
    (*_data)["rollout"] = reply.is_object() && reply.contains("rollout") ? reply["rollout"] : Json(nullptr);
    _error.reset();
  } catch (const ZantorRemoteError& e) {
    _error = e.message();
  }
  _busy = false;
  render();
}

// Rebuilds the widgets from the fields. rendering_ is true from the first line to the last, so an
// early return in between would leave the filter and the check boxes deaf to the user.
void ZantorRemoteHostRollouts::render() {
  rendering_ = true;
  const Json devices = _devices();
  const auto rollout = _rollout();
  const bool running = _running();
  // _busy is left out, so the periodic refresh does not grey out the list each time it runs.
  const bool blocked = running || _error.has_value();
  latest_->setVisible(rollout.has_value());
  refresh_->setEnabled(!_busy);
  errorLine_->setText(errorText());
  errorLine_->setVisible(_error.has_value());
  // Visible only until the first answer or failure; later refreshes run without a bar.
  progress_->setVisible(!_data && !_error);
  views_->setCurrentIndex(_results ? 1 : 0);

  // The group filter: every group met, one per id (the last name wins), by name.
  std::vector<std::pair<std::string, std::string>> groups;  // id, name
  for (const auto& d : devices) {
    if (!d.contains("groups") || !d["groups"].is_array()) continue;
    for (const auto& g : d["groups"]) {
      const std::string id = textOf(g, "id");
      auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& p) { return p.first == id; });
      if (it == groups.end())
        groups.emplace_back(id, textOf(g, "name"));
      else
        it->second = textOf(g, "name");
    }
  }
  // Upper and lower case are treated alike, and groups whose names are then equal keep the order
  // in which they were met.
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
    return QString::fromStdString(a.second).toLower() < QString::fromStdString(b.second).toLower();
  });
  filter_->clear();
  filter_->addItem("All groups", QString());
  for (const auto& [id, name] : groups) filter_->addItem(QString::fromStdString(name), QString::fromStdString(id));
  // findData() gives -1 for an id that is not in the box, and the maximum with 0 turns that into
  // the first entry, "All groups".
  filter_->setCurrentIndex(std::max(0, filter_->findData(QString::fromStdString(_group))));
  selectAll_->setEnabled(!blocked);
  selectGroup_->setEnabled(!_group.empty() && !blocked);

  // Counted over all devices, not just the filtered ones; each bool adds 0 or 1.
  std::size_t eligible = 0;
  for (const auto& d : devices) eligible += isTrue(d, "eligible");
  counts_->setText(QString("%1 selected \u00b7 %2 eligible \u00b7 up to 500 per rollout")
                       .arg(_selected.size())
                       .arg(eligible));
  runningNote_->setVisible(running);
  const auto visible = _visible(devices);
  hosts_->clear();
  for (const Json* d : visible) {
    const std::string id = textOf(*d, "id");
    // The dash stands in when the device has no object under "available".
    std::string available = "\u2014";
    if (d->contains("available") && (*d)["available"].is_object()) available = textOf((*d)["available"], "version");
    const QString line = QString::fromStdString(textOf(*d, "name") + " \u00b7 " + textOf(*d, "computerName"));
    const QString sub =
        QString::fromStdString(textOf(*d, "installedVersion") + " \u2192 " + available + " \u00b7 " + textOf(*d, "reason"));
    auto* item = new QListWidgetItem(line + "\n" + sub);
    item->setData(kIdRole, QString::fromStdString(id));
    // Without Qt::ItemIsEnabled the row is greyed and its box cannot be clicked, yet its mark
    // still shows. This is how ineligible Hosts look, and the whole list while a rollout runs or
    // an error stands.
    Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
    if (isTrue(*d, "eligible") && !blocked) flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
    item->setCheckState(isSelected(id) ? Qt::Checked : Qt::Unchecked);
    hosts_->addItem(item);
  }
  hosts_->setVisible(!visible.empty());
  emptyHosts_->setVisible(visible.empty());

  status_->setText("Rollout: " + (rollout ? QString::fromStdString(textOf(*rollout, "status")) : QString("No rollout")));
  message_->setText(rollout ? QString::fromStdString(textOf(*rollout, "message")) : QString());
  // Items with other statuses enter none of the three sums. With 2 completed, 1 failed and 2 still
  // waiting the line reads 2 updated, 0 skipped, 1 failed, although five rows are listed.
  std::size_t completed = 0, skipped = 0, failed = 0;
  items_->clear();
  if (rollout && rollout->contains("items") && (*rollout)["items"].is_array()) {
    for (const auto& item : (*rollout)["items"]) {
      const std::string status = textOf(item, "status");
      completed += status == "completed";
      skipped += status == "skipped";
      failed += status == "failed";
      // The clock is the default, and the three statuses below replace it; a status unknown to
      // this code therefore still gets an icon.
      QIcon icon = clockIcon(palette().color(QPalette::Text));  // waiting
      if (status == "completed") icon = style()->standardIcon(QStyle::SP_DialogApplyButton);
      if (status == "failed") icon = style()->standardIcon(QStyle::SP_MessageBoxCritical);
      if (status == "updating") icon = style()->standardIcon(QStyle::SP_BrowserReload);
      std::string version = textOf(item, "version");
      if (version.empty()) version = "\u2014";
      const QString line = QString::fromStdString(textOf(item, "name") + " \u00b7 " + status);
      const QString sub =
          QString::fromStdString(textOf(item, "fromVersion") + " \u2192 " + version + " \u00b7 " + textOf(item, "message"));
      auto* row = new QListWidgetItem(icon, line + "\n" + sub);
      // Enabled but not selectable or checkable, so the rows read normally and take no input.
      row->setFlags(Qt::ItemIsEnabled);
      items_->addItem(row);
    }
  }
  tally_->setText(QString("%1 updated \u00b7 %2 skipped \u00b7 %3 failed").arg(completed).arg(skipped).arg(failed));

  stop_->setVisible(running);
  // Once the rollout is stopping the button stays visible but disabled, so the request is not sent
  // a second time.
  stop_->setEnabled(!_busy && !(rollout && textOf(*rollout, "status") == "stopping"));
  // Shown just in the choosing view, since the results view has no selection to act on.
  start_->setVisible(!running && !_results);
  start_->setText("Update " + count(_selected.size(), "Host", "Hosts"));
  start_->setEnabled(!_busy && !_selected.empty() && !_error);
  // Comes after the filter and the Host list are filled, as both emit signals while that happens.
  rendering_ = false;
}

}  // namespace zr
