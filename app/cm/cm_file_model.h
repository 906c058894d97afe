#pragma once
// The connection manager's log of what each connection's peer did to this computer's
// files: transfers with their progress and speed, deletes, new folders and renames. One
// log per connection; new rows count as unread on the connection's tab with its chat.

#include "foundation/core/observable.h"
#include "session/job_state.h"
#include "session/placeholder_models.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zr {

class FFI;
class WindowScope;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };
std::string cmFileActionName(CmFileAction a);

struct CmFileLog {
  JobState state = JobState::none;
  int id = 0;
  double speed = 0;
  int64_t finishedSize = 0;
  int64_t totalSize = 0;
  CmFileAction action = CmFileAction::none;
  std::string fileName;
  std::string err;
  int64_t lastTransferredSize = 0;

  std::string display(WindowScope& scope) const;
  bool isTransfer() const { return action == CmFileAction::remoteToLocal || action == CmFileAction::localToRemote; }
};
using CmFileLogRow = std::shared_ptr<CmFileLog>;
// One connection's log; notified on every refresh.
using CmFileLogTable = Observable<std::vector<CmFileLogRow>>;

class CmFileLogModel : public CmFileEvents {
public:
  static constexpr int64_t kSpeedSampleMs = 1000;
  explicit CmFileLogModel(FFI& ffi);

  // The log shown: the selected connection's (an empty one at start).
  Observable<std::shared_ptr<CmFileLogTable>> currentJobTable;

  void onFileTransferLog(const OJson& evt) override;
  void updateCurrentClientId(int id);
  // The log of a connection, none until it was first selected.
  std::shared_ptr<CmFileLogTable> table(int connId) const;

private:
  void handleTransfer(const std::string& text);
  void handleRemove(const std::string& text);
  void handleCreateDir(const std::string& text);
  void handleRename(const std::string& text);
  bool sidePageShowsConnection(int connId) const;
  void addUnread(int connId);
  // Appends a finished row to the connection's log and counts it unread.
  void appendDone(int connId, std::shared_ptr<CmFileLog> row);
  void refresh(const std::shared_ptr<CmFileLogTable>& table);

  FFI& ffi_;
  std::map<int, std::shared_ptr<CmFileLogTable>> jobTables_;
  bool stopwatchRunning_ = false;
  int64_t stopwatchStart_ = 0;
  int64_t lastElapsed_ = 0;
  // What a posted switch of the shown log checks first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The log of a session object, none before it is installed.
CmFileLogModel* cmFileLogOf(FFI& ffi);
// Every session object of this window gets its log from now on.
void installCmFileLog(WindowScope& scope);

}  // namespace zr
