/*
 * Shows recent activity, signed-in sessions and technicians in three tabs and lets access be ended
 * from the rows. A load asks the service for the three lists one after another and stores them
 * only when all have arrived; render() then rebuilds every row from that stored state. A revoke
 * asks for confirmation, posts, and loads again instead of editing rows itself. One flag keeps
 * loads from overlapping, and the page's own scope bounds the life of its coroutines.
 */
#include "access/admin_page.h"

#include "access/access_widgets.h"
#include "foundation/core/scope.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace zr {

namespace {
using access::plainLabel;
using access::textIn;
using access::textOf;
using Json = nlohmann::ordered_json;

// A missing key or a value that is no list counts as an empty list, so such a reply leaves a tab
// empty instead of throwing.
Json listOf(const Json& reply, const char* key) {
  return reply.is_object() && reply.contains(key) && reply[key].is_array() ? reply[key] : Json::array();
}
}  // namespace

ZantorRemoteAdmin::ZantorRemoteAdmin(Scope& outer, ZantorRemoteApi& api, AccessPageHooks hooks, QWidget* parent)
    : QWidget(parent), scope_(std::make_unique<Scope>(outer, "administration page")), api_(api),
      hooks_(std::move(hooks)) {
  setObjectName("zantorRemoteAdmin");
  resize(950, 650);
  auto* root = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  auto* title = plainLabel("Activity and access", "adminTitle", false);
  title->setStyleSheet("font-size: 18px; font-weight: bold;");
  refresh_ = new QPushButton("Refresh");
  refresh_->setObjectName("adminRefresh");
  auto* close = new QPushButton("Close");
  close->setObjectName("adminClose");
  header->addWidget(title, 1);
  header->addWidget(refresh_);
  header->addWidget(close);
  root->addLayout(header);
  progress_ = new QProgressBar;
  progress_->setObjectName("adminProgress");
  // A range of 0 to 0 makes Qt show a moving busy bar, as the length of a load is not known.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  root->addWidget(progress_);
  errorLabel_ = plainLabel({}, "adminError");
  root->addWidget(errorLabel_);
  auto* tabs = new QTabWidget;
  activity_ = new access::RowList("adminActivity");
  signIns_ = new access::RowList("adminSessions");
  people_ = new access::RowList("adminTechnicians");
  tabs->addTab(activity_, "Activity");
  tabs->addTab(signIns_, "Signed-in sessions");
  tabs->addTab(people_, "Technicians");
  root->addWidget(tabs, 1);
  connect(refresh_, &QPushButton::clicked, this, [this] { scope_->spawn(_load(false), "administration load"); });
  connect(close, &QPushButton::clicked, this, [this] {
    if (hooks_.close) hooks_.close();
  });
  // render() uses the header widgets and the three lists, so it and the first load come after all
  // of them are built.
  render();
  scope_->spawn(_load(false), "administration load");
}

// The scope is closed before the members are destroyed, because suspended loads and revokes still
// refer to this page.
ZantorRemoteAdmin::~ZantorRemoteAdmin() { scope_->close(); }

QString ZantorRemoteAdmin::errorText() const { return error_ ? QString::fromStdString(*error_) : QString(); }

// Reads milliseconds since the epoch and writes local time. Only integers count: null gives an
// empty text, while 0 gives a date.
QString ZantorRemoteAdmin::_time(const Json& value) {
  if (!value.is_number_integer()) return {};
  return QDateTime::fromMSecsSinceEpoch(value.get<int64_t>()).toLocalTime().toString("yyyy-MM-dd HH:mm:ss.zzz");
}

QCoro::Task<> ZantorRemoteAdmin::_load(bool older) {
  // A load asked for during another one is dropped, not queued.
  if (busy_) co_return;
  busy_ = true;
  error_.reset();
  render();
  try {
    std::string audit = "/api/audit";
    if (older && cursor_) audit += "?before=" + std::to_string(*cursor_);
    // The replies stay in locals until the third is in. If any request fails, the catch below is
    // reached with the old rows and cursor untouched.
    const Json a = co_await api_.request(audit);
    const Json s = co_await api_.request("/api/sessions");
    const Json t = co_await api_.request("/api/technicians");
    // An older page goes behind the rows already held, so 5 and 5 make 10; any other load starts
    // empty.
    Json events = older ? events_ : Json::array();
    for (const auto& e : listOf(a, "events")) events.push_back(e);
    events_ = std::move(events);
    // The last page names no next cursor. Without the reset the old one would stay and its page
    // could be appended again.
    cursor_.reset();
    if (a.is_object() && a.contains("nextBefore") && a["nextBefore"].is_number_integer())
      cursor_ = a["nextBefore"].get<int64_t>();
    sessions_ = listOf(s, "sessions");
    technicians_ = listOf(t, "technicians");
  } catch (const ZantorRemoteError& e) {
    error_ = e.message();
  }
  busy_ = false;
  render();
}

// The arguments are taken by value, since the coroutine goes on after the click handler that made
// them has returned.
QCoro::Task<> ZantorRemoteAdmin::_revoke(std::string path, std::string name, Json body) {
  const QString text = QString::fromStdString("End access for " + name +
                                              "? Active support sessions will stop at their next authorization check.");
  bool yes = false;
  // Without a confirm hook the answer stays no, and nothing is sent.
  if (hooks_.confirm) yes = co_await hooks_.confirm(*scope_, "Revoke access?", text);
  if (!yes) co_return;
  try {
    co_await api_.request(path, std::move(body));
  } catch (const ZantorRemoteError& e) {
    // The rows stay as they were and only the message is drawn.
    error_ = e.message();
    render();
    co_return;
  }
  co_await _load(false);
}

void ZantorRemoteAdmin::render() {
  refresh_->setEnabled(!busy_);
  progress_->setVisible(busy_);
  errorLabel_->setVisible(error_.has_value());
  errorLabel_->setText(errorText());

  activity_->clear();
  for (const auto& e : events_) {
    // The name in the details comes first, and the actor field stands in when it is empty.
    std::string who = textIn(e, "details", "name");
    if (who.empty()) who = textOf(e, "actor");
    const QString first = QString::fromStdString(who + " · " + textOf(e, "event"));
    const QString second = _time(e.contains("time") ? e["time"] : Json()) + "\n" +
                           QString::fromStdString(textIn(e, "details", "email") + " " + textIn(e, "details", "site_name") +
                                                  " " + textIn(e, "details", "pc_name") + " " +
                                                  textIn(e, "details", "reason"));
    activity_->add(access::twoLineRow(first, second, "adminEvent"));
  }
  // The button is the last row of the list, so it is removed and made again with the rows, and it
  // exists only while there is a cursor.
  if (cursor_) {
    auto* older = new QPushButton("Older activity");
    older->setObjectName("adminOlder");
    older->setEnabled(!busy_);
    connect(older, &QPushButton::clicked, this, [this] { scope_->spawn(_load(true), "administration older"); });
    activity_->add(older);
  }
  activity_->finish();

  signIns_->clear();
  for (const auto& s : sessions_) {
    const std::string name = textOf(s, "name");
    const QString first = QString::fromStdString(name + " · " + textOf(s, "email"));
    const QString second = QString(textOf(s, "method") == "emergency_mfa" ? "Emergency administrator · " : "") +
                           "Signed in " + _time(s.contains("created") ? s["created"] : Json());
    auto* revoke = new QPushButton("Revoke login");
    revoke->setObjectName("adminRevokeLogin");
    // The id is escaped to stay one path segment: s/13 becomes s%2F13 and cannot split the path.
    const std::string path = "/api/sessions/" + escapeSegment(textOf(s, "id")) + "/revoke";
    // Path and name are copied into the handler, because the next load replaces the list they came
    // from.
    connect(revoke, &QPushButton::clicked, this, [this, path, name] {
      scope_->spawn(_revoke(path, name, Json::object()), "administration revoke");
    });
    signIns_->add(access::twoLineRow(first, second, "adminSession", {revoke}));
  }
  signIns_->finish();

  people_->clear();
  for (const auto& t : technicians_) {
    const std::string name = textOf(t, "name");
    // Compares with the number 1; a JSON true is not equal to it.
    const bool disabled = t.contains("disabled") && t["disabled"] == 1;
    // The first match decides: a revoked technician reads so even when also an emergency
    // administrator or linked to an outside account.
    QString second;
    if (disabled)
      second = "Access revoked";
    else if (t.contains("emergencyAdministrator") && t["emergencyAdministrator"] == 1)
      second = "Emergency administrator · independent MFA";
    else if (t.contains("quellmarkId") && !t["quellmarkId"].is_null())
      second = QString::fromStdString("Quellmark account " + textOf(t, "quellmarkId"));
    else
      second = "Local account";
    const std::string path = "/api/technicians/" + escapeSegment(textOf(t, "id")) + "/revoke";
    // Both buttons post to the same path, and the disable field alone tells ending the logins from
    // shutting the technician out.
    auto* all = new QPushButton("Revoke all logins");
    all->setObjectName("adminRevokeAll");
    connect(all, &QPushButton::clicked, this, [this, path, name] {
      scope_->spawn(_revoke(path, name, Json{{"disable", false}}), "administration revoke");
    });
    auto* disable = new QPushButton("Disable access");
    disable->setObjectName("adminDisable");
    disable->setEnabled(!disabled);
    connect(disable, &QPushButton::clicked, this, [this, path, name] {
      scope_->spawn(_revoke(path, name, Json{{"disable", true}}), "administration revoke");
    });
    people_->add(
        access::twoLineRow(QString::fromStdString(name + " · " + textOf(t, "email")), second, "adminTechnician",
                           {all, disable}));
  }
  people_->finish();
}

}  // namespace zr
