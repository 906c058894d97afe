#pragma once
// One tab of the file-transfer window: the session with one peer in file-transfer mode,
// the two browser panes side by side, the list of the session's jobs, and files dropped
// from the desktop on the remote pane sent as uploads. The session ends with the page,
// after the file model has saved both panes' folders.

#include "foundation/core/clock.h"
#include "foundation/core/scope.h"
#include "session/audit.h"
#include "transfer/job_controller.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QVBoxLayout;

namespace zr {

class DesktopTabController;
class FFI;
class FileManagerView;
class FileTransferModels;
class WindowScope;

struct FileManagerPageParams {
  std::string id;
  std::optional<std::string> password;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<std::string> connToken;
  std::optional<std::vector<std::string>> initialDroppedFiles;
  std::shared_ptr<DesktopTabController> tabController;
};

// The job list: one card per row of the job table, kept and updated in place. Changes of the
// table are gathered and applied at most about ten times a second, and only while the list is
// shown, so that a stream of progress reports costs one row's update per repaint.
class FileJobList : public QWidget {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kRepaintEvery{100};

  FileJobList(WindowScope& scope, FileTransferModels& model, QWidget* parent = nullptr);
  ~FileJobList() override;
  // Brings the cards in line with the job table now.
  void sync();

protected:
  void showEvent(QShowEvent* e) override;

private:
  struct Card;
  void schedule();
  Card* makeCard(const JobRow& row);
  void update(Card& card);
  void reorder(const std::vector<JobRow>& table);

  WindowScope& scope_;
  FileTransferModels& model_;
  QVBoxLayout* rows_ = nullptr;
  QWidget* empty_ = nullptr;
  std::unordered_map<const JobProgress*, std::unique_ptr<Card>> cards_;
  // The rows in the order the layout shows them.
  std::vector<const JobProgress*> order_;
  TimerHandle timer_;
  int64_t lastSyncMs_ = 0;
  bool dirty_ = false;
  Subscription sub_;
};

class FileManagerPage : public QWidget, public SessionObjectPage {
  Q_OBJECT
public:
  FileManagerPage(WindowScope& scope, FileManagerPageParams params, QWidget* parent = nullptr);
  ~FileManagerPage() override;

  const std::shared_ptr<FFI>& ffi() const override { return ffi_; }
  FileTransferModels* model() const;
  FileManagerView* localPane() const { return local_; }
  FileManagerView* remotePane() const { return remote_; }
  FileJobList* jobList() const { return jobs_; }
  const FileManagerPageParams& params() const { return params_; }

  // Files of the desktop dropped on a pane: the remote pane sends them into its folder.
  void handleDragDone(std::vector<std::string> paths, bool isLocal);

protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void endSession();

  QPointer<WindowScope> scope_;
  FileManagerPageParams params_;
  std::shared_ptr<FFI> ffi_;
  std::string uniqueKey_;
  Subscription connected_;
  FileManagerView* local_ = nullptr;
  FileManagerView* remote_ = nullptr;
  FileJobList* jobs_ = nullptr;
  // The page's own work, inside its window's scope: closed first when the page goes.
  OwnedScope flows_;
};

}  // namespace zr
