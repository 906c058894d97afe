/*
 * Shows one page of group activity in two tabs, one for connections and one for user access, both
 * drawn from JSON kept in fields. The opening load, the timer, Refresh and the older-rows button
 * all go through _load(), which empties the fields, asks the server, fills them again and calls
 * render(). The busy_ flag lets one load run at a time, so a call that comes during another
 * returns without a request. Drawing reads just the fields, so a change to them shows after the
 * next render(). Each tab is rebuilt from nothing by clear(), then add() per row, then finish().
 */
#include "access/group_activity_page.h"

#include "access/access_widgets.h"
#include "foundation/core/scope.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

using access::plainLabel;
using access::textOf;
using Json = nlohmann::ordered_json;

// Shown when the reply has an unexpected form or another standard exception ends the load; a
// ZantorRemoteError brings its own message instead.
constexpr const char* kMalformed = "Could not load group activity. Please try Refresh.";

// Gives a copy that is an array in every case: a missing key, a null or a value of another type
// becomes an empty one. Callers can loop over it and test empty() without checks of their own.
Json listAt(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_array() ? object[key] : Json::array();
}

}  // namespace

ZantorRemoteGroupActivity::ZantorRemoteGroupActivity(Scope& outer, ZantorRemoteApi& api, AccessPageHooks hooks,
                                                     QWidget* parent)
    : QWidget(parent), scope_(std::make_unique<Scope>(outer, "group activity page")), api_(api),
      hooks_(std::move(hooks)) {
  setObjectName("zantorRemoteGroupActivity");
  resize(950, 650);
  auto* root = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  auto* title = plainLabel("Activity and access", "groupActivityTitle", false);
  title->setStyleSheet("font-size: 18px; font-weight: bold;");
  titles->addWidget(title);
  titles->addWidget(plainLabel("Your assigned groups", {}, false));
  header->addLayout(titles, 1);
  refresh_ = new QPushButton("↻");
  refresh_->setObjectName("groupActivityRefresh");
  refresh_->setToolTip("Refresh");
  auto* close = new QPushButton("✕");
  close->setObjectName("groupActivityClose");
  close->setToolTip("Close");
  header->addWidget(refresh_);
  header->addWidget(close);
  root->addLayout(header);
  progress_ = new QProgressBar;
  // A range of 0 to 0 makes Qt draw a moving bar with no percentage, which suits a request of
  // unknown length.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  root->addWidget(progress_);
  errorLabel_ = plainLabel({}, "groupActivityError");
  errorLabel_->setStyleSheet("color: #d32f2f;");
  root->addWidget(errorLabel_);
  auto* tabs = new QTabWidget;
  activity_ = new access::RowList("groupActivityConnections");
  access_ = new access::RowList("groupActivityAccess");
  tabs->addTab(activity_, "Activity");
  tabs->addTab(access_, "Access");
  root->addWidget(tabs, 1);
  // Spawning in scope_ ties the load to the page, whose destructor closes that scope; the
  // coroutine uses fields and widgets of the page after it resumes.
  connect(refresh_, &QPushButton::clicked, this, [this] { scope_->spawn(_load(false), "group activity load"); });
  connect(close, &QPushButton::clicked, this, [this] {
    if (hooks_.close) hooks_.close();
  });
  render();
  scope_->spawn(_load(false), "group activity load");
  // A tick asks for the first page, so rows added through the older-rows button give way to the
  // newest page. A tick during a running load does nothing, because _load() returns on busy_.
  timer_ = scope_->clock().periodic(kGroupActivityRefresh,
                                    [this] { scope_->spawn(_load(false), "group activity refresh"); });
}

// The timer goes first, so that no tick can spawn a load into a scope that is being closed.
ZantorRemoteGroupActivity::~ZantorRemoteGroupActivity() {
  timer_.cancel();
  scope_->close();
}

QString ZantorRemoteGroupActivity::errorText() const {
  return error_ ? QString::fromStdString(*error_) : QString();
}

// Takes milliseconds since the epoch. A null, a string or a fraction gives an empty text rather
// than an exception. The year is left out: with an English locale in UTC, 0 gives "Thu, Jan 1"
// followed by the locale's short time.
QString ZantorRemoteGroupActivity::_time(const Json& value) {
  if (!value.is_number_integer()) return {};
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(value.get<int64_t>()).toLocalTime();
  const QLocale locale;
  return locale.toString(t.date(), "ddd, MMM d") + " " + locale.toString(t.time(), QLocale::ShortFormat);
}

// Loads the first page, or with `older` the page before cursor_. Every path past the busy_ check
// ends with busy_ cleared and a render(), whether the request succeeds or fails with one of the
// exceptions caught below.
QCoro::Task<> ZantorRemoteGroupActivity::_load(bool older) {
  if (busy_) co_return;
  // These copies are taken before the fields are emptied below. An older page needs the earlier
  // rows to append to and the earlier revision to compare with.
  const Json keptConnections = connections_;
  const std::optional<std::string> keptRevision = scopeRevision_;
  // When there is no cursor, a call with `older` set turns into a plain load of the first page.
  const std::optional<int64_t> sentCursor = older ? cursor_ : std::nullopt;
  // Set before render() and before the first co_await: the buttons are drawn disabled, and a
  // second call made while this one is suspended stops at the check above.
  busy_ = true;
  error_.reset();
  groups_ = Json::array();
  connections_ = Json::array();
  cursor_.reset();
  scopeRevision_.reset();
  render();
  try {
    std::string path = "/api/group-activity";
    // A cursor of 1200 gives "/api/group-activity?before=1200".
    if (sentCursor) path += "?before=" + std::to_string(*sentCursor);
    Json reply = co_await api_.request(path);
    // A missing or non-string revision counts as none. Two replies without one compare equal, so
    // their pages are still joined.
    auto revisionOf = [](const Json& r) -> std::optional<std::string> {
      if (r.is_object() && r.contains("scopeRevision") && r["scopeRevision"].is_string())
        return r["scopeRevision"].get<std::string>();
      return std::nullopt;
    };
    bool append = false;
    if (sentCursor) {
      if (revisionOf(reply) == keptRevision) {
        append = true;
      } else {
        // The scope changed while paging: the first page of the new scope, not a mix of both.
        reply = co_await api_.request("/api/group-activity");
      }
    }
    // The form is checked before a field is assigned, so a bad reply cannot leave groups of one
    // answer beside connections of another. The exception is caught below and becomes kMalformed.
    if (!reply.is_object() || !reply.contains("groups") || !reply["groups"].is_array() ||
        !reply.contains("connections") || !reply["connections"].is_array())
      throw std::runtime_error("the group activity reply has another form");
    // Older rows go after those already held: 50 kept and 50 received make 100, with the kept ones
    // first. Without append the reply's rows stand alone.
    Json connections = append ? keptConnections : Json::array();
    for (const auto& c : reply["connections"]) connections.push_back(c);
    groups_ = reply["groups"];
    connections_ = std::move(connections);
    scopeRevision_ = revisionOf(reply);
    // Without an integer here cursor_ stays empty, and _activity() then draws no button for older
    // rows.
    if (reply.contains("nextBefore") && reply["nextBefore"].is_number_integer())
      cursor_ = reply["nextBefore"].get<int64_t>();
  } catch (const ZantorRemoteError& e) {
    error_ = e.message();
  } catch (const std::exception&) {
    error_ = kMalformed;
  }
  // The kept copies are not put back after a failure. With the cursor gone too, the next load
  // starts again at the first page.
  if (error_) {
    groups_ = Json::array();
    connections_ = Json::array();
    cursor_.reset();
    scopeRevision_.reset();
  }
  // Cleared before render(), which would otherwise leave Refresh disabled and the progress bar
  // showing.
  busy_ = false;
  render();
}

// Brings all widgets in line with the fields. It is called on both sides of a request, so the
// first call shows the loading state and the second the outcome.
void ZantorRemoteGroupActivity::render() {
  refresh_->setEnabled(!busy_);
  progress_->setVisible(busy_);
  errorLabel_->setVisible(error_.has_value());
  errorLabel_->setText(errorText());
  _activity();
  _access();
}

void ZantorRemoteGroupActivity::_activity() {
  activity_->clear();
  activity_->add(plainLabel("Recent connections to computers in your assigned groups.", "groupActivityIntro"));
  // The text claims that nothing exists, so it waits for a finished load without error. While
  // loading or after a failure the list is empty for another reason, which the progress bar or the
  // error line tells.
  if (!busy_ && !error_ && connections_.empty())
    activity_->add(plainLabel("No connection activity is available.", "groupActivityEmpty"));
  for (const auto& c : connections_) {
    auto* card = new QFrame;
    card->setObjectName("groupActivityConnection");
    card->setFrameShape(QFrame::StyledPanel);
    auto* h = new QHBoxLayout(card);
    auto* computer = new QLabel;
    computer->setObjectName("connectionIcon");
    computer->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(24, 24));
    h->addWidget(computer, 0, Qt::AlignTop);
    auto* v = new QVBoxLayout;
    auto* name = plainLabel(QString::fromStdString(textOf(c, "computerName")), "connectionComputer");
    name->setStyleSheet("font-weight: 600;");
    v->addWidget(name);
    // An absent, null or non-string name becomes empty here and is shown as "Support user" below.
    const std::string user = c.contains("userName") && c["userName"].is_string() ? c["userName"].get<std::string>() : "";
    // "files" is the one mode with its own wording; other values, a missing one included, read
    // "Remote desktop".
    v->addWidget(plainLabel(QString::fromStdString((user.empty() ? "Support user" : user) + " · " +
                                                   (textOf(c, "mode") == "files" ? "File transfer" : "Remote desktop")),
                            "connectionWho"));
    // A connection that was requested but has no start time shows the time of the request. With
    // neither time, _time() gets a null and the label is empty.
    const bool started = c.contains("startedAt") && !c["startedAt"].is_null();
    v->addWidget(plainLabel(_time(started ? c["startedAt"] : (c.contains("requestedAt") ? c["requestedAt"] : Json())),
                            "connectionStarted"));
    if (c.contains("endedAt") && !c["endedAt"].is_null())
      v->addWidget(plainLabel("Ended " + _time(c["endedAt"]), "connectionEnded"));
    h->addLayout(v, 1);
    h->addWidget(plainLabel(QString::fromStdString(textOf(c, "status")), "connectionStatus", false));
    activity_->add(card);
  }
  // _load() resets the cursor before it draws, so the button is gone while a page loads and
  // returns if the reply names a further page.
  if (cursor_) {
    auto* older = new QPushButton("Older activity");
    older->setObjectName("groupActivityOlder");
    older->setEnabled(!busy_);
    connect(older, &QPushButton::clicked, this, [this] { scope_->spawn(_load(true), "group activity older"); });
    activity_->add(older);
  }
  activity_->finish();
}

void ZantorRemoteGroupActivity::_access() {
  access_->clear();
  access_->add(plainLabel("Current user access within your assigned groups. Use Manage Users to change access.",
                          "groupAccessIntro"));
  if (!busy_ && !error_ && groups_.empty())
    access_->add(plainLabel("No groups are assigned to your account.", "groupAccessEmpty"));
  for (const auto& g : groups_) {
    auto* card = new QFrame;
    card->setObjectName("groupAccessCard");
    card->setFrameShape(QFrame::StyledPanel);
    auto* v = new QVBoxLayout(card);
    auto* heading = new QHBoxLayout;
    auto* folder = new QLabel;
    folder->setObjectName("groupIcon");
    folder->setPixmap(style()->standardIcon(QStyle::SP_DirIcon).pixmap(20, 20));
    heading->addWidget(folder);
    auto* name = plainLabel(QString::fromStdString(textOf(g, "name")), "groupName");
    name->setStyleSheet("font-weight: 600;");
    heading->addWidget(name, 1);
    v->addLayout(heading);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    v->addWidget(line);
    // Both lists are tested on their own, so a group with neither computers nor users shows both
    // notes.
    const Json computers = listAt(g, "computers");
    const Json users = listAt(g, "users");
    if (computers.empty()) v->addWidget(plainLabel("No computers are available in this group.", "groupNoComputers"));
    if (users.empty()) v->addWidget(plainLabel("No users are assigned to this group.", "groupNoUsers"));
    for (const auto& u : users) {
      // Holds for a JSON true alone; a number 1 or the text "true" does not mark the user as
      // disabled.
      const bool disabled = u.contains("disabled") && u["disabled"] == true;
      auto* who = plainLabel(QString::fromStdString(textOf(u, "name") + (disabled ? " · Access disabled" : "")),
                             "groupUserName");
      who->setStyleSheet("font-weight: 600;");
      v->addWidget(who);
      auto* mail = plainLabel(QString::fromStdString(textOf(u, "email")), "groupUserEmail");
      mail->setStyleSheet("font-size: 11px;");
      v->addWidget(mail);
      const Json ids = listAt(u, "computerIds");
      QString reach;
      // No ids at all is told in words. Otherwise the names are looked up among the computers of
      // this group.
      if (ids.empty()) {
        reach = "No computer access";
      } else {
        // The order follows the group's computers, not the user's ids, and ids from outside the
        // group are left out. With computers A, B, C and ids C, A, X the text is "A, C", using
        // their names.
        QStringList names;
        for (const auto& c : computers)
          if (c.contains("id") && std::find(ids.begin(), ids.end(), c["id"]) != ids.end())
            names << QString::fromStdString(textOf(c, "name"));
        reach = names.join(", ");
      }
      v->addWidget(plainLabel(reach, "groupUserComputers"));
    }
    access_->add(card);
  }
  access_->finish();
}

}  // namespace zr
