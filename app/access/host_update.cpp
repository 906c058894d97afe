/*
 * Shows the update state of one Host and lets the user approve the build that the service offers.
 * _refresh() asks for the state on opening and on timer ticks and leaves either a reply in _data
 * or a message in _error; render() derives the changing texts and buttons from these two and
 * _submitting. _approve() sends the offered build and holds _submitting meanwhile, so that no
 * refresh starts or overwrites the view during the request. The coroutines run in scope_, which
 * the destructor closes.
 */
#include "access/host_update.h"

#include "foundation/async/async.h"
#include "access/access_widgets.h"
#include "foundation/core/scope.h"
#include "workspace/service_config.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace zr {

namespace {

using access::plainLabel;
using access::textOf;
using Json = nlohmann::ordered_json;

// Points into `j`, so the result holds only until that JSON is replaced. A key with null or
// another non-object value counts as absent: {"pending": null} gives nullptr.
const Json* objectAt(const Json& j, const char* key) {
  return j.is_object() && j.contains(key) && j[key].is_object() ? &j[key] : nullptr;
}

}  // namespace

// device_ is declared ahead of _path, so the id in the path is read from the stored record after
// the move.
ZantorRemoteHostUpdate::ZantorRemoteHostUpdate(Scope& outer, ZantorRemoteApi& api, Json device, Close close,
                                               QWidget* parent)
    : QWidget(parent), scope_(std::make_unique<Scope>(outer, "host update dialog")), api_(api),
      device_(std::move(device)), close_(std::move(close)),
      _path("/api/devices/" + escapeSegment(textOf(device_, "id")) + "/update") {
  setObjectName("zantorRemoteHostUpdate");
  setFixedWidth(440);
  auto* root = new QVBoxLayout(this);
  auto* title = plainLabel("Update Host \u00b7 " + QString::fromStdString(textOf(device_, "siteName")),
                           "hostUpdateTitle");
  title->setStyleSheet("font-size: 16px; font-weight: bold;");
  root->addWidget(title);
  installed_ = plainLabel({}, "hostUpdateInstalled");
  latest_ = plainLabel({}, "hostUpdateLatest");
  state_ = plainLabel({}, "hostUpdateState");
  note_ = plainLabel({}, "hostUpdateNote");
  errorLine_ = plainLabel({}, "hostUpdateError");
  errorLine_->setStyleSheet("color: #d32f2f;");
  progress_ = new QProgressBar;
  progress_->setObjectName("hostUpdateProgress");
  // An empty range makes Qt show a busy bar, since no percentage is known here.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setMaximumHeight(4);
  for (QWidget* w : std::initializer_list<QWidget*>{installed_, latest_, state_, note_, errorLine_, progress_})
    root->addWidget(w);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  dismiss_ = new QPushButton("Cancel");
  dismiss_->setObjectName("hostUpdateDismiss");
  access::textButton(dismiss_);
  update_ = new QPushButton("Update Host");
  update_->setObjectName("hostUpdateApprove");
  update_->setDefault(true);
  buttons->addWidget(dismiss_);
  buttons->addWidget(update_);
  root->addLayout(buttons);
  connect(dismiss_, &QPushButton::clicked, this, [this] {
    if (close_) close_(std::nullopt);
  });
  connect(update_, &QPushButton::clicked, this, [this] {
    // Read again at the click, because a refresh may have replaced _data since the button was
    // drawn. The build goes to the coroutine by value: `release` points into _data and would not
    // outlive the next reply.
    const Json* release = available();
    if (!release || !release->contains("build") || !(*release)["build"].is_number_integer()) return;
    scope_->spawn(_approve((*release)["build"].get<int64_t>()), "host update approve");
  });
  // Draws the "Checking" state first; the refresh spawned next spares the user the wait for a
  // timer tick.
  render();
  scope_->spawn(_refresh(), "host update refresh");
  _timer = scope_->clock().periodic(kHostUpdateRefresh, [this] { scope_->spawn(_refresh(), "host update refresh"); });
}

ZantorRemoteHostUpdate::~ZantorRemoteHostUpdate() {
  // The timer goes first, so that no tick spawns a refresh into a closed scope.
  _timer.cancel();
  scope_->close();
}

// An "activity" object wins over a "pending" one; nullptr means that no job is known.
const Json* ZantorRemoteHostUpdate::job() const {
  if (!_data) return nullptr;
  if (const Json* activity = objectAt(*_data, "activity")) return activity;
  return objectAt(*_data, "pending");
}

const Json* ZantorRemoteHostUpdate::available() const { return _data ? objectAt(*_data, "available") : nullptr; }

// A job without a phase reads as queued, and a phase not listed here gets the general text instead
// of an error.
QString ZantorRemoteHostUpdate::phaseText(const Json& job) {
  const std::string phase = job.contains("phase") ? textOf(job, "phase") : "queued";
  if (phase == "queued") return "Update queued. Waiting for the Host.";
  if (phase == "downloading") return "Downloading the Host update.";
  if (phase == "ready") return "Download complete. Waiting to install.";
  if (phase == "installing") return "Installing the Host update.";
  if (phase == "verifying") return "Waiting for the Host to report its new version.";
  return "Host update in progress.";
}

QString ZantorRemoteHostUpdate::stateText() const { return state_->text(); }
QString ZantorRemoteHostUpdate::errorText() const { return _error ? QString::fromStdString(*_error) : QString(); }

QCoro::Task<> ZantorRemoteHostUpdate::_refresh() {
  // A tick that finds a request still out is dropped, so slow answers never pile up.
  if (_fetching || _submitting) co_return;
  _fetching = true;
  try {
    // Through this dialog's guard: a dialog closed meanwhile is never resumed.
    auto answer = guardedBy(*scope_, api_.request(_path));
    Json reply = co_await answer;
    // An approval that started meanwhile owns the view.
    if (!_submitting) {
      _data = std::move(reply);
      _error.reset();
    }
  } catch (const ZantorRemoteError& e) {
    if (!_submitting) {
      // The old reply goes too, which hides the offer: render() then says that the check failed,
      // and a later tick tries again.
      _data.reset();
      _error = e.message();
    }
  }
  _fetching = false;
  render();
}

// Sends the approval once; a second call during the request returns at once. On failure
// _submitting is cleared, so the user can retry and the ticks refresh again. The error then stays
// visible until a refresh succeeds or puts its own message there.
QCoro::Task<> ZantorRemoteHostUpdate::_approve(int64_t build) {
  if (_submitting) co_return;
  _submitting = true;
  _error.reset();
  render();
  Json body = Json::object();
  body["action"] = "install";
  body["build"] = build;
  try {
    auto approved = guardedBy(*scope_, api_.request(_path, std::move(body)));
    co_await approved;
  } catch (const ZantorRemoteError& e) {
    _error = e.message();
    _submitting = false;
    render();
    co_return;
  }
  // _submitting stays true after success, so the button remains disabled and no refresh starts
  // while the owner closes the dialog.
  if (close_) close_(true);
}

void ZantorRemoteHostUpdate::render() {
  // Only an explicit false counts as offline; a reply without "online" is treated like an online
  // Host.
  const bool offline = _data && _data->is_object() && _data->contains("online") && (*_data)["online"] == false;
  // The reply's version comes first, then the one from the device record, then "unknown". With no
  // reply yet and a record version of 1.4, the line reads "Installed version: 1.4".
  std::string version = _data ? textOf(*_data, "installedVersion") : std::string();
  if (version.empty()) version = textOf(device_, "version");
  if (version.empty()) version = "unknown";
  installed_->setText(QString(offline ? "Last known installed version" : "Installed version") + ": " +
                      QString::fromStdString(version));
  const Json* latest = _data ? objectAt(*_data, "latest") : nullptr;
  if (!latest) latest = available();
  latest_->setVisible(latest != nullptr);
  if (latest) latest_->setText("Latest version: " + QString::fromStdString(textOf(*latest, "version")));
  const Json* running = job();
  const Json* release = available();
  const bool current = _data && _data->is_object() && _data->contains("isCurrent") && (*_data)["isCurrent"] == true;
  QString state;
  // The order decides: a running job hides both "already latest" and "available", so a Host with a
  // job and an offer shows the job's phase.
  if (!_data && !_error)
    state = "Checking for updates\u2026";
  else if (!_data)
    state = "Could not check for updates.";
  else if (running)
    state = phaseText(*running);
  else if (current)
    state = "This computer already has the latest Host version. No update is needed.";
  else if (release)
    state = "A Host update is available.";
  else
    state = "No compatible update is currently available.";
  state_->setText(state);
  QString note;
  if (running)
    note = "You can continue using Viewer and update other computers. This Host will be available to connect after "
           "its update.";
  else if (release && offline)
    note = "This computer is offline. Its update will wait for it to come online. Update approval expires after one "
           "hour.";
  note_->setText(note);
  note_->setVisible(!note.isEmpty());
  errorLine_->setText(errorText());
  errorLine_->setVisible(_error.has_value());
  progress_->setVisible((!_data && !_error) || _submitting);
  dismiss_->setText(running ? "Run in background" : current ? "OK" : "Cancel");
  // A job hides the button even if a release is still offered, so the same Host is not approved
  // twice from here.
  update_->setVisible(release != nullptr && running == nullptr);
  update_->setEnabled(!_submitting);
  update_->setText(_submitting ? "Starting\u2026" : "Update Host");
}

}  // namespace zr
