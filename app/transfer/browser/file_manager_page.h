#pragma once
// One tab of the file-transfer window: the session with one peer in file-transfer mode,
// the two browser panes side by side, the list of the session's jobs, and files dropped
// from the desktop on the remote pane sent as uploads. The session ends with the page,
// after the file model has saved both panes' folders.

#include "session/audit.h"
#include "transfer/job_controller.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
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

// The job list: one card per row of the job table, rebuilt on every change.
class FileJobList : public QWidget {
  Q_OBJECT
public:
  FileJobList(WindowScope& scope, FileTransferModels& model, QWidget* parent = nullptr);
  void rebuild();

private:
  QWidget* card(const JobRow& row, int index);
  WindowScope& scope_;
  FileTransferModels& model_;
  QVBoxLayout* rows_ = nullptr;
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
};

}  // namespace zr
