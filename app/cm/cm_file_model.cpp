/*
 * Turns the core's file events into log rows, one table per connection. onFileTransferLog picks
 * the handler by the event's key; the handler parses the nested text, reads the fields with the
 * checking helpers and updates or appends rows in the table of the record's connection. That table
 * exists once updateCurrentClientId has run for the connection, and until then its records are
 * dropped. Handlers report bad input by throwing, which onFileTransferLog catches and logs. New
 * rows raise the connection's unread count unless its side page is in view, and observers are
 * notified after the rows have changed.
 */
#include "cm/cm_file_model.h"
#include "bridge/outside_json.h"

#include "cm/chat_model.h"
#include "cm/connection_list.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/core/window_scope.h"
#include "session/ffi.h"

#include <algorithm>
#include <stdexcept>

namespace zr {

namespace {

// A value of the record's own kind, or the default when absent; another kind fails the record.
int64_t integer(const OJson& j, const char* key) {
  // The contains check must come first: on a const object the library's operator[] may not be used
  // with a missing key.
  if (!j.contains(key) || j[key].is_null()) return 0;
  if (!j[key].is_number_integer())
    throw std::runtime_error(std::string("[json.exception.type_error] ") + key + " is not an integer");
  return j[key].get<int64_t>();
}
bool flag(const OJson& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return false;
  if (!j[key].is_boolean())
    throw std::runtime_error(std::string("[json.exception.type_error] ") + key + " is not a boolean");
  return j[key].get<bool>();
}
std::string text(const OJson& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return "";
  if (!j[key].is_string())
    throw std::runtime_error(std::string("[json.exception.type_error] ") + key + " is not a text");
  return j[key].get<std::string>();
}
// The job id: an integer, or a text holding one; 0 otherwise.
int jobId(const OJson& j) {
  if (!j.contains("id")) return 0;
  const OJson& v = j["id"];
  if (v.is_number_integer()) return int(v.get<int64_t>());
  if (v.is_string()) {
    const std::string t = v.get<std::string>();
    try {
      size_t used = 0;
      int id = std::stoi(t, &used);
      // stoi stops at the first character that doesn't fit, so the whole text must have been used:
      // "7" gives 7, while "7a" uses one of two characters and gives 0. Text without a number or
      // out of int's range throws and gives 0 as well.
      return used == t.size() ? id : 0;
    } catch (const std::exception&) {
      return 0;
    }
  }
  if (v.is_null()) return 0;
  throw std::runtime_error("[json.exception.type_error] id is not an integer");
}

// True for a path below the folder, at any depth and with either separator. For the folder C:\a,
// both C:\a\x and C:\a/y match; C:\ab shares the prefix but goes on with b, and C:\a itself isn't
// longer than the folder.
bool inside(const std::string& path, const std::string& folder) {
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  const char next = path[folder.size()];
  return next == '/' || next == '\\';
}

}  // namespace

std::string cmFileActionName(CmFileAction a) {
  switch (a) {
    case CmFileAction::none:
      return "CmFileAction.none";
    case CmFileAction::remoteToLocal:
      return "CmFileAction.remoteToLocal";
    case CmFileAction::localToRemote:
      return "CmFileAction.localToRemote";
    case CmFileAction::remove:
      return "CmFileAction.remove";
    case CmFileAction::createDir:
      return "CmFileAction.createDir";
    case CmFileAction::rename:
      return "CmFileAction.rename";
  }
  return {};
}

std::string CmFileLog::display(WindowScope& scope) const {
  if (state == JobState::done && err == "skipped") return translate(scope, "Skipped");
  return jobStateDisplay(scope, state);
}

// The starting empty table isn't entered in jobTables_, so currentJobTable holds a table from the
// start while table() still finds none for any connection.
CmFileLogModel::CmFileLogModel(FFI& ffi) : ffi_(ffi) { currentJobTable.assign(std::make_shared<CmFileLogTable>()); }

std::shared_ptr<CmFileLogTable> CmFileLogModel::table(int connId) const {
  auto it = jobTables_.find(connId);
  return it == jobTables_.end() ? nullptr : it->second;
}

void CmFileLogModel::updateCurrentClientId(int id) {
  auto& t = jobTables_[id];
  if (!t) t = std::make_shared<CmFileLogTable>();
  std::weak_ptr<CmFileLogTable> weak = t;
  std::weak_ptr<bool> alive = alive_;
  // The shown log follows a turn later; records that arrive meanwhile are kept already.
  ffi_.scope().clock().post(std::chrono::milliseconds(0), [this, weak, alive] {
    // alive_ belongs to the model, so an expired pointer means the model is gone and its members
    // must not be touched.
    if (alive.expired()) return;
    if (auto shown = weak.lock()) {
      currentJobTable.assign(shown);
      currentJobTable.notify();
    }
  });
}

void CmFileLogModel::onFileTransferLog(const OJson& evt) {
  if (!evt.is_object()) return;
  // The first key with a non-null value decides and the loop ends there: an event with both
  // transfer and remove is handled as a transfer.
  for (const char* key : {"transfer", "remove", "create_dir", "rename"}) {
    if (!evt.contains(key) || evt[key].is_null()) continue;
    const OJson& value = evt[key];
    const std::string k = key;
    try {
      if (!value.is_string()) throw std::runtime_error("the record is not a text");
      const std::string record = value.get<std::string>();
      if (k == "transfer") handleTransfer(record);
      if (k == "remove") handleRemove(record);
      if (k == "create_dir") handleCreateDir(record);
      if (k == "rename") handleRename(record);
    } catch (const std::exception& e) {
      if (k == "transfer")
        qCDebug(lcCm).noquote() << "onFileTransferLog:" << e.what();
      else
        qCDebug(lcCm).noquote() << e.what();
    }
    return;
  }
}

bool CmFileLogModel::sidePageShowsConnection(int connId) const {
  Chat* chat = chatOf(ffi_);
  ConnectionList* list = connectionListOf(ffi_);
  if (!chat || !list || !chat->isShowCMSidePage()) return false;
  const auto& state = list->tabController().state();
  if (state.selected < 0 || state.selected >= int(state.tabs.size())) return false;
  return state.tabs[size_t(state.selected)].key == std::to_string(connId);
}

void CmFileLogModel::addUnread(int connId) {
  if (sidePageShowsConnection(connId)) return;
  ConnectionList* list = connectionListOf(ffi_);
  if (!list) return;
  if (auto client = list->find(connId)) client->unreadChatMessageCount.set(client->unreadChatMessageCount() + 1);
}

void CmFileLogModel::refresh(const std::shared_ptr<CmFileLogTable>& t) {
  if (t) t->notify();
}

void CmFileLogModel::handleTransfer(const std::string& record) {
  OJson j = parseOutsideJson(record);
  const int64_t now = ffi_.scope().clock().steadyMs();
  // One stopwatch serves all jobs and connections. It starts with the first record, whose elapsed
  // time is thus 0 and takes no sample. Records at 0, 400, 1100 and 2100 ms sample at 1100 and
  // 2100, as 400 - 0 is below 1000 and 2100 - 1100 reaches it.
  if (!stopwatchRunning_) {
    stopwatchRunning_ = true;
    stopwatchStart_ = now;
  }
  const int64_t elapsed = now - stopwatchStart_;
  const bool sample = elapsed - lastElapsed_ >= kSpeedSampleMs;
  if (sample) lastElapsed_ = elapsed;
  std::vector<OJson> records;
  if (j.is_array())
    for (auto& r : j) records.push_back(r);
  else
    records.push_back(j);
  for (const auto& r : records) {
    if (!r.is_object()) throw std::runtime_error("[json.exception.type_error] a transfer record is not an object");
    // All fields are read before a row is looked up or changed, so a value of the wrong kind
    // leaves the record's row untouched.
    const int connId = int(integer(r, "connId"));
    const int id = jobId(r);
    const std::string path = text(r, "dataSource");
    const bool isRemote = flag(r, "isRemote");
    const int64_t total = integer(r, "totalSize");
    const int64_t finished = integer(r, "finishedSize");
    const int64_t transferred = integer(r, "transferred");
    const bool done = flag(r, "done");
    const bool cancel = flag(r, "cancel");
    const std::string error = text(r, "error");
    auto t = table(connId);
    if (!t) {
      qCDebug(lcCm) << "jobTable should not be null";
      continue;
    }
    // A copy of the list whose pointers still lead to the shared rows: changing an existing row
    // shows in the table at once, while a new row needs the assign below.
    auto rows = (*t)();
    CmFileLogRow row;
    for (const auto& existing : rows)
      if (existing->id == id) row = existing;
    if (!row) {
      row = std::make_shared<CmFileLog>();
      rows.push_back(row);
      t->assign(rows);
      addUnread(connId);
    }
    row->id = id;
    row->action = isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
    row->fileName = path;
    row->totalSize = total;
    // Held to the total: 140 of 100 becomes 100 and counts as done. At 0 the state stays as it
    // was, so progress alone doesn't finish an empty file.
    row->finishedSize = std::min(finished, total);
    if (row->finishedSize > 0) row->state = row->finishedSize < row->totalSize ? JobState::inProgress : JobState::done;
    // These flags override the state worked out from the sizes, and done wins over cancel and
    // error.
    if (done) {
      row->state = JobState::done;
    } else if (cancel || error == "skipped") {
      row->state = JobState::done;
      row->err = "skipped";
    } else if (!error.empty()) {
      row->state = JobState::error;
      row->err = error;
    }
    if (sample) {
      // Apart as reals: a peer's counts may lie anywhere in the integers' range.
      row->speed = double(transferred) - double(row->lastTransferredSize);
      row->lastTransferredSize = transferred;
    }
    refresh(t);
  }
  currentJobTable.notify();
}

void CmFileLogModel::handleRemove(const std::string& record) {
  OJson j = parseOutsideJson(record);
  if (!j.is_object()) throw std::runtime_error("[json.exception.type_error] a remove record is not an object");
  const int connId = int(integer(j, "connId"));
  const int id = int(integer(j, "id"));
  const std::string path = text(j, "path");
  const bool dir = flag(j, "dir");
  auto t = table(connId);
  if (!t) {
    qCDebug(lcCm) << "jobTable should not be null";
    return;
  }
  auto rows = (*t)();
  int dropped = 0;
  // Deleting a folder replaces the delete rows of what lay below it. Transfer rows stay, and so
  // does an earlier row for the folder itself, as inside is false for equal paths.
  if (dir) {
    const auto before = rows.size();
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const CmFileLogRow& r) {
                                return r->action == CmFileAction::remove && inside(r->fileName, path);
                              }),
               rows.end());
    dropped = int(before - rows.size());
  }
  auto row = std::make_shared<CmFileLog>();
  row->id = id;
  row->fileName = path;
  row->action = CmFileAction::remove;
  row->state = JobState::done;
  rows.push_back(row);
  t->assign(std::move(rows));
  if (!sidePageShowsConnection(connId))
    if (ConnectionList* list = connectionListOf(ffi_))
      if (auto client = list->find(connId)) {
        int unread = client->unreadChatMessageCount();
        // Dropped rows leave the unread count before the new one is added: 5 unread with 2 dropped
        // gives 3, then 4. The check keeps the count from going below zero.
        if (unread >= dropped) unread -= dropped;
        client->unreadChatMessageCount.set(unread + 1);
      }
  refresh(t);
}

void CmFileLogModel::handleCreateDir(const std::string& record) {
  OJson j = parseOutsideJson(record);
  if (!j.is_object()) throw std::runtime_error("[json.exception.type_error] a folder record is not an object");
  const int connId = int(integer(j, "connId"));
  const int id = int(integer(j, "id"));
  const std::string path = text(j, "path");
  // Read for its check alone: a dir of the wrong kind throws here, before a row is added.
  flag(j, "dir");
  auto row = std::make_shared<CmFileLog>();
  row->id = id;
  row->fileName = path;
  row->action = CmFileAction::createDir;
  appendDone(connId, std::move(row));
}

void CmFileLogModel::handleRename(const std::string& record) {
  OJson j = parseOutsideJson(record);
  if (!j.is_object()) throw std::runtime_error("[json.exception.type_error] a rename record is not an object");
  const int connId = int(integer(j, "connId"));
  const std::string path = text(j, "path");
  const std::string newName = text(j, "newName");
  auto row = std::make_shared<CmFileLog>();
  // No id is read from a rename record, so the row keeps id 0.
  row->fileName = path + " -> " + newName;
  row->action = CmFileAction::rename;
  appendDone(connId, std::move(row));
}

void CmFileLogModel::appendDone(int connId, std::shared_ptr<CmFileLog> row) {
  auto t = table(connId);
  if (!t) {
    qCDebug(lcCm) << "jobTable should not be null";
    return;
  }
  row->state = JobState::done;
  auto rows = (*t)();
  rows.push_back(std::move(row));
  t->assign(std::move(rows));
  addUnread(connId);
  refresh(t);
}

CmFileLogModel* cmFileLogOf(FFI& ffi) { return dynamic_cast<CmFileLogModel*>(ffi.cmFileModel->events()); }

void installCmFileLog(WindowScope& scope) {
  // The factory runs per session object, and the model keeps a reference to it, so the model must
  // not outlive that object.
  scope.locator().put(std::make_shared<CmFileEventsFactory>(CmFileEventsFactory{
      [](FFI& ffi) -> std::unique_ptr<CmFileEvents> { return std::make_unique<CmFileLogModel>(ffi); }}));
}

}  // namespace zr
