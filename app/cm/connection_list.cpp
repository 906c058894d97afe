/*
 * Keeps this window's copy of the core's connections in step with the core. Events change single
 * entries in place, while checkClients compares the counts and, where they differ, has
 * updateClientState drop the entries and tabs and build them anew. The client vector and the tab
 * controller run in parallel, since removal and jumping use one index for both, so a change to one
 * must be matched in the other. Cards share the client records by pointer and redraw on the
 * changed signal, which is therefore emitted after the records are altered. Running seconds are
 * kept by id, apart from the records, and so survive a refresh.
 */
#include "cm/connection_list.h"

#include "cm/server_model.h"

#include "bridge/outside_json.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/services/window_services.h"
#include "foundation/util/log_line.h"
#include "session/ffi.h"

#include <QWidget>

namespace zr {

Q_LOGGING_CATEGORY(lcCm, "zr.cm")

namespace {

// A missing key and a value of another type both throw. The event handlers catch that and log it,
// so a malformed event does not reach their caller.
std::string textOf(const OJson& evt, const char* key) {
  auto it = evt.find(key);
  if (it == evt.end() || !it->is_string()) throw BadClientRecord(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

// stoll stops at the first character that is no digit, so the used length is compared too: "12a"
// uses 2 of 3 characters and is refused. Empty text and numbers out of range throw from stoll
// itself.
int64_t parseId(const std::string& text) {
  size_t used = 0;
  const long long v = std::stoll(text, &used);
  if (used != text.size()) throw std::invalid_argument("not a decimal id");
  return v;
}

// The connection events carry outside text: what a log line says of them is redacted.
void logFailure(const std::string& what, const std::exception& e) { logLine(lcCm, what + redactText(e.what())); }

QCoro::Task<> runRefresh(ConnectionList& list) { co_await list.updateClientState(); }

}  // namespace

ConnectionList::ConnectionList(FFI& ffi)
    : ffi_(ffi), tabs_(std::make_shared<DesktopTabController>(ffi.scope(), DesktopTabType::cm)) {}

ConnectionList::~ConnectionList() = default;

// Without a global session the window counts as not hidden.
bool ConnectionList::hideCm() const {
  auto global = ffi_.scope().locator().tryFind<GlobalSession>();
  return global && global->hideCm();
}

bool ConnectionList::isConnectionManager() const { return ffi_.scope().desktopType == DesktopType::cm; }

std::shared_ptr<Client> ConnectionList::find(int64_t id) const {
  for (const auto& c : clients_)
    if (c->id == id) return c;
  return nullptr;
}

// The index is also the tab's index, which is what jumpTo and removeAt rely on.
int ConnectionList::indexOf(int64_t id) const {
  for (size_t i = 0; i < clients_.size(); ++i)
    if (clients_[i]->id == id) return int(i);
  return -1;
}

void ConnectionList::cancelMinimize() {
  if (!cmHiddenTimer_.isActive()) return;
  cmHiddenTimer_.cancel();
  logLine(lcCm, "CM hidden timer has been canceled");
}

void ConnectionList::startTicks() {
  // The server model's update compares the counts on each of its ticks.
  if (ffi_.serverModel) ffi_.serverModel->startTimer();
  // The first refresh does not wait for a tick, so connections the core already holds appear at
  // once.
  ffi_.sessionScope().spawn(runRefresh(*this), "updateClientState");
}

// Only counts are compared, so a tick is cheap. A tick that finds a mismatch starts a refresh and
// neither advances nor resets the count of empty ticks.
QCoro::Task<> ConnectionList::checkClients() {
  const auto mismatch = co_await ffi_.bind().cmCheckClientsLength(clients_.size());
  if (mismatch) {
    logLine(lcCm, "clients not match!");
    ffi_.sessionScope().spawn(runRefresh(*this), "updateClientState");
  } else if (clients_.empty()) {
    if (window.hide) window.hide();
    // The old value is compared: the first empty tick yields 0 and the thirteenth 12. Because the
    // test is for equality, a run of empty ticks asks for the close once and not again on each
    // later tick.
    const int counted = zeroCounter_++;
    if (counted == kEmptyTicksBeforeClose && window.close) window.close();
  } else {
    zeroCounter_ = 0;
    if (!hideCm() && window.show) window.show();
  }
}

QCoro::Task<> ConnectionList::updateClientState() {
  const std::string answer = co_await ffi_.bind().cmGetClientsState();
  OJson list;
  try {
    // Parsed into a local first, so an answer that is too malformed to read leaves the present
    // list and tabs untouched.
    list = parseOutsideJson(answer, kLargeJsonBytes);
    if (!list.is_array()) throw std::invalid_argument("not a list");
  } catch (const std::exception& e) {
    logLine(lcCm, "Failed to decode clientsJson: '" + redactText(answer) + "', error " + redactText(e.what()));
    co_return;
  }
  // No wait follows from here on, so no other flow of this loop gets a turn while the list is half
  // filled.
  const size_t before = clients_.size();
  clients_.clear();
  tabs_->clear();
  for (const auto& element : list) {
    // Each record has its own try: a bad one is logged and skipped, and the rest still get their
    // tabs.
    try {
      std::shared_ptr<Client> c = parseClient(element);
      if (find(c->id)) continue;  // one entry per connection id
      clients_.push_back(c);
      addTab(c);
    } catch (const std::exception& e) {
      logLine(lcCm, "Failed to decode clientJson '" + redactText(element.dump()) + "', error " + redactText(e.what()));
    }
  }
  // Running times of connections that are gone go with them.
  std::erase_if(runningSeconds_, [this](const auto& entry) { return !find(entry.first); });
  if (isConnectionManager()) {
    if (clients_.empty()) {
      if (window.hide) window.hide();
    } else if (!hideCm() && window.show) {
      window.show();
    }
  }
  // Compares counts only. If two clients are replaced by two others no signal is sent, but their
  // cards were already built from the new records in addTab.
  if (clients_.size() != before) emit changed();
}

void ConnectionList::addTab(const std::shared_ptr<Client>& client) {
  TabInfo tab;
  tab.key = std::to_string(client->id);
  tab.label = QString::fromStdString(client->name);
  tab.closable = false;
  if (cardBuilder) tab.page = cardBuilder(client);
  // Asked before add, since afterwards the answer would no longer tell a new tab from an earlier
  // one.
  const bool existed = tabs_->indexOf(tab.key) >= 0;
  tabs_->add(std::move(tab));
  if (existed) tabs_->jumpToByKey(std::to_string(client->id));
  if (!hideCm() && window.toFront) window.toFront();
  if (client->authorized) {
    // An accepted connection needs no more attention, so the window gets out of the way after the
    // delay. hideCm is asked again when the timer fires, as it may have changed by then.
    cmHiddenTimer_ = ffi_.sessionScope().clock().singleShot(kMinimizeAfter, [this] {
      if (!hideCm() && window.minimize) window.minimize();
      cmHiddenTimer_ = TimerHandle();
    });
  }
  ffi_.chatModel->changeCurrentKey(client->peerId, int(client->id));
}

void ConnectionList::removeAt(int index) {
  if (index < 0 || size_t(index) >= clients_.size()) return;
  // The id is read from the entry, so the running time has to go before the entry does.
  runningSeconds_.erase(clients_[index]->id);
  clients_.erase(clients_.begin() + index);
  // The removal callback may close the window: the list is already in step.
  tabs_->remove(index);
}

// A known client keeps its record and takes over the privacy mode. If it was waiting and the event
// says authorized, it is marked so and its tab is added again; otherwise the handler stops after
// the signal. An unknown client is appended, authorized or not.
void ConnectionList::addConnection(const OJson& evt) {
  try {
    std::shared_ptr<Client> client = parseClient(textOf(evt, "client"));
    if (client->authorized) {
      // The login dialog of this id, "LOGIN7" for id 7, has been answered and must not stay open.
      ffi_.dialogManager().dismissByTag("LOGIN" + std::to_string(client->id));
      if (auto kept = find(client->id)) {
        kept->privacyMode = client->privacyMode;
        if (kept->authorized) {
          emit changed();
          return;
        }
        kept->authorized = true;
        // Goes on with the record already in the list, because existing cards hold that same
        // object; the event's copy is dropped.
        client = kept;
      } else {
        clients_.push_back(client);
      }
    } else {
      if (auto kept = find(client->id)) {
        kept->privacyMode = client->privacyMode;
        emit changed();
        return;
      }
      clients_.push_back(client);
    }
    addTab(client);
    // A peer that comes again replaces its ended connection.
    for (size_t i = 0; i < clients_.size(); ++i)
      if (clients_[i]->disconnected && clients_[i]->peerId == client->peerId) {
        // Removal shifts the later indexes, so the loop ends here. A second ended connection of
        // the same peer stays.
        removeAt(int(i));
        break;
      }
    if (isConnectionManager() && !hideCm() && window.show) window.show();
    emit changed();
  } catch (const std::exception& e) {
    logFailure("Failed to call loginRequest,error:", e);
  }
}

void ConnectionList::onClientRemove(const OJson& evt) {
  try {
    const int64_t id = parseId(textOf(evt, "id"));
    // Both fields are read before anything changes, so an event lacking one alters nothing.
    // Without "true" the entry stays, marked as disconnected, and its card offers "Close".
    const bool drop = textOf(evt, "close") == "true";
    const int index = indexOf(id);
    if (index >= 0) {
      if (drop)
        removeAt(index);
      else
        clients_[size_t(index)]->disconnected = true;
      ffi_.dialogManager().dismissByTag("LOGIN" + std::to_string(id));
    }
    if (isConnectionManager() && clients_.empty() && window.hide) window.hide();
    emit changed();
  } catch (const std::exception& e) {
    logFailure("onClientRemove failed,error:", e);
  }
}

// Only the two call flags are copied from the event's record; permissions and the rest stay as
// they are. An unknown id is ignored.
void ConnectionList::updateVoiceCallState(const OJson& evt) {
  try {
    auto record = parseClient(textOf(evt, "client"));
    auto kept = find(record->id);
    if (!kept) return;
    kept->inVoiceCall = record->inVoiceCall;
    kept->incomingVoiceCall = record->incomingVoiceCall;
    // An incoming call shows even a hidden connection manager.
    if (kept->incomingVoiceCall && window.toFront) window.toFront();
    emit changed();
  } catch (const std::exception& e) {
    logFailure("updateVoiceCallState failed: ", e);
  }
}

// The field is set without waiting for the core. When the core later reports the same client as
// authorized, addConnection finds it so already and adds no tab again.
void ConnectionList::sendLoginResponse(Client& client, bool res) {
  spawnCall(ffi_.sessionScope(), ffi_.bind().cmLoginRes(int32_t(client.id), res), "cmLoginRes");
  client.authorized = res;
  emit changed();
}

QCoro::Task<> ConnectionList::closeAll() {
  // The calls are gathered before the first wait, because an event handled during a wait may
  // change the vector being walked. A failed call is logged, and the list is emptied all the same.
  std::vector<CoreFuture<void>> closing;
  for (const auto& c : clients_) closing.push_back(ffi_.bind().cmCloseConnection(int32_t(c->id)));
  for (auto& f : closing) {
    try {
      co_await std::move(f);
    } catch (const std::exception& e) {
      logFailure("cmCloseConnection failed: ", e);
    }
  }
  clients_.clear();
  tabs_->clear();
  emit changed();
}

void ConnectionList::jumpTo(int64_t id) {
  const int index = indexOf(id);
  if (index >= 0) tabs_->jumpTo(index);
}

QCoro::Task<bool> ConnectionList::switchPermission(std::shared_ptr<Client> client, std::string name, bool enabled) {
  // This points into the record. The shared pointer taken by value keeps it valid over the wait,
  // even if a refresh drops the client from the list. On failure the field stays and no signal is
  // sent, so the caller has to show it.
  bool* field = client->permission(name);
  if (!field) co_return false;
  try {
    co_await ffi_.bind().cmSwitchPermission(int32_t(client->id), name, enabled);
  } catch (const std::exception& e) {
    logFailure("cmSwitchPermission failed: ", e);
    co_return false;
  }
  *field = enabled;
  emit changed();
  co_return true;
}

// Gives null when there is no server model or when its event receiver is of another type, so
// callers must test the answer.
ConnectionList* connectionListOf(FFI& ffi) {
  return ffi.serverModel ? dynamic_cast<ConnectionList*>(ffi.serverModel->connections()) : nullptr;
}

void installConnectionList(WindowScope& scope) {
  // The list lives in the server model: one without the other hears no events.
  if (!scope.locator().isRegistered<ServerModelFactory>()) installServerModel(scope);
  scope.locator().put(std::make_shared<ConnectionEventsFactory>(ConnectionEventsFactory{
      [](FFI& ffi) -> std::unique_ptr<ConnectionEvents> { return std::make_unique<ConnectionList>(ffi); }}));
}

}  // namespace zr
