/*
 * Keeps a local copy of the service status, the ID, the one-time password and their options, and
 * signals changes. Data flows one way: setters write only to the core, and the fields change when
 * an update reads the options back. A periodic tick reads the status, lets the connection list
 * compare its clients, and then starts the password update as a separate task. Values are stored
 * as the core gave them, and getters replace unknown ones by a default.
 */
#include "cm/server_model.h"

#include "bridge/outside_json.h"
#include "cm/connection_list.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/options/options.h"
#include "foundation/util/id_format.h"
#include "foundation/util/log_line.h"
#include "session/ffi.h"

namespace zr {

namespace {

// These wrappers hold only a reference, so the model must outlive the session tasks that run them.
QCoro::Task<> runTick(CmServerModel& model) { co_await model.timerCallback(); }
QCoro::Task<> runPasswordUpdate(CmServerModel& model) { co_await model.updatePasswordModel(); }

QCoro::Task<> firstUpdate(CmServerModel& model, Corvidex& bind) {
  auto synced = bind.optionSynced();
  // Runs nothing if the options did not get synced; the periodic tick does not depend on this.
  if (co_await synced) co_await model.timerCallback();
}

// Booleans of the server store: "allow-" and "stop-service" are true only when "Y".
QCoro::Task<bool> readBool(Corvidex& bind, std::string key) {
  const std::string value = co_await bind.mainGetOption(key);
  co_return option2bool(key, value);
}

}  // namespace

CmServerModel::CmServerModel(FFI& parent) : parent_(parent) {
  const std::string generating = qtranslate(parent.scope(), "Generating ...").toStdString();
  // assign() sets the value without telling listeners; notify() does that separately, as
  // updatePasswordModel() shows.
  serverId.assign(generating);
  serverPasswd.assign(generating);
}

std::string CmServerModel::verificationMethod() const {
  if (verificationMethod_ == "use-temporary-password" || verificationMethod_ == "use-permanent-password" ||
      verificationMethod_ == "use-both-passwords")
    return verificationMethod_;
  // Covers an empty option as well as an unknown one such as "abc". The stored field stays raw, so
  // changes are still detected against what the core holds.
  return "use-both-passwords";
}

std::string CmServerModel::temporaryPasswordLength() const {
  if (temporaryPasswordLength_ == "6" || temporaryPasswordLength_ == "8" || temporaryPasswordLength_ == "10")
    return temporaryPasswordLength_;
  // Only 6, 8 and 10 are accepted; "12" reads as "6".
  return "6";
}

void CmServerModel::setShowElevation(bool show) {
  if (showElevation_ == show) return;
  showElevation_ = show;
  // There may be no connection list attached, in which case only the signal goes out.
  if (connections_) connections_->showElevationChanged();
  emit changed();
}

void CmServerModel::startTimer() {
  // A second call while the timer runs does nothing, so ticks are not doubled.
  if (timer_.isActive()) return;
  SessionScope& session = parent_.sessionScope();
  Corvidex& bind = parent_.bind();
  // Posted with no delay so that the first update need not wait 500 ms, yet still runs outside
  // this call.
  session.clock().post(std::chrono::milliseconds(0),
                       [this, &session, &bind] { session.spawn(firstUpdate(*this, bind), "first server update"); });
  timer_ = session.clock().periodic(std::chrono::milliseconds(500),
                                    [this, &session] { session.spawn(runTick(*this), "server tick"); });
}

QCoro::Task<> CmServerModel::timerCallback() {
  Corvidex& bind = parent_.bind();
  // A status that is not understood ends this tick; the next one tries again.
  const OJson status = parseOutsideJson(co_await bind.mainGetConnectStatus());
  if (!status.is_object()) co_return;
  auto num = status.find("status_num");
  if (num == status.end() || !num->is_number_integer()) co_return;
  int value = 0;
  // An integer that integerArgument() rejects ends the tick like any other status that is not
  // understood.
  try {
    value = integerArgument<int>(*num, "status_num");
  } catch (const BadArgument&) {
    co_return;
  }
  if (value != connectStatus_) {
    connectStatus_ = value;
    emit changed();
  }
  if (parent_.scope().desktopType == DesktopType::cm)
    if (auto* list = dynamic_cast<ConnectionList*>(connections_.get())) co_await list->checkClients();
  // Started as its own task, so the tick ends without waiting for the option reads.
  parent_.sessionScope().spawn(runPasswordUpdate(*this), "updatePasswordModel");
}

QCoro::Task<> CmServerModel::fetchID() {
  const std::string id = co_await parent_.bind().mainGetMyId();
  // Keeps the raw ID for comparison and publishes only the formatted one, so an unchanged ID
  // causes no signal.
  if (id == id_) co_return;
  id_ = id;
  serverId.set(formatID(QString::fromStdString(id)).toStdString());
  emit changed();
}

QCoro::Task<> CmServerModel::updatePasswordModel() {
  Corvidex& bind = parent_.bind();
  const std::string temporary = co_await bind.mainGetTemporaryPassword();
  const std::string method = co_await bind.mainGetOption("verification-method");
  const std::string length = co_await bind.mainGetOption("temporary-password-length");
  const std::string approve = co_await bind.mainGetOption("approve-mode");
  const bool numeric = co_await readBool(bind, "allow-numeric-one-time-password");
  bool update = false;
  // Stored before the password is decided below, which tests the new approval mode.
  if (approve != approveMode_) {
    approveMode_ = approve;
    update = true;
  }
  const bool stopped = co_await readBool(bind, "stop-service");
  const std::string old = serverPasswd();
  // A stopped service, the permanent password alone or approval by click shows no one-time password.
  if (stopped || method == "use-permanent-password" || approveMode_ == "click") {
    serverPasswd.assign("-");
  } else if (!temporary.empty() && temporary != serverPasswd()) {
    serverPasswd.assign(temporary);
  }
  // Compared with the value before both branches, so assigning "-" over "-" does not count as a
  // change.
  const bool passwordChanged = serverPasswd() != old;
  update = update || passwordChanged;
  if (method != verificationMethod_) {
    verificationMethod_ = method;
    update = true;
  }
  if (length != temporaryPasswordLength_) {
    // The first read only learns the length; a later change asks for a password of the new length.
    if (!temporaryPasswordLength_.empty()) spawnCall(parent_.sessionScope(), bind.mainUpdateTemporaryPassword(), "mainUpdateTemporaryPassword");
    temporaryPasswordLength_ = length;
    update = true;
  }
  if (numeric != allowNumericOneTimePassword_) {
    allowNumericOneTimePassword_ = numeric;
    update = true;
  }
  // Listeners are told only now, when the other fields are up to date too, so they do not see a
  // new password beside an old method or length.
  if (passwordChanged) serverPasswd.notify();
  if (update) emit changed();
}

// Like the other setters, leaves the local field alone; getters show the new value after the next
// update.
QCoro::Task<> CmServerModel::setVerificationMethod(std::string method) {
  co_await parent_.bind().mainSetOption("verification-method", method);
}

QCoro::Task<> CmServerModel::setTemporaryPasswordLength(std::string length) {
  co_await parent_.bind().mainSetOption("temporary-password-length", length);
}

QCoro::Task<> CmServerModel::setApproveMode(std::string mode) {
  co_await parent_.bind().mainSetOption("approve-mode", mode);
}

QCoro::Task<> CmServerModel::switchAllowNumericOneTimePassword() {
  const char* key = "allow-numeric-one-time-password";
  // Flips the value last read, so two calls without an update between them write the same value
  // twice.
  const bool next = !allowNumericOneTimePassword_;
  auto options = parent_.scope().locator().tryFind<Options>();
  // Falls back to the free function when the scope has no Options object.
  const std::string text = options ? options->bool2option(key, next) : bool2option(key, next, false);
  co_await parent_.bind().mainSetOption(key, text);
}

void installServerModel(WindowScope& scope) {
  // The factory must be in the locator before an FFI is built for that FFI to get this model.
  scope.locator().put(std::make_shared<ServerModelFactory>(
      ServerModelFactory{[](FFI& ffi) -> std::unique_ptr<ServerModel> { return std::make_unique<CmServerModel>(ffi); }}));
}

}  // namespace zr
