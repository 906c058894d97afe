#pragma once
// The update of an installed program from the home page's card: the core verifies
// the release and names the download, the download dialog follows the core's
// downloader, and a complete file is handed to the core's updater after the user
// agreed (or the agreement's countdown ran out).

#include "bridge/core_future.h"
#include "foundation/async/async.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class WindowScope;

// Shared by the download dialog and its progress view.
struct UpdateHolders {
  // The core's downloader id; empty until the core has named it.
  std::string downloadId;
  // The view's own cancel step (stops its poll).
  std::function<void()> onCanceled = [] {};
  // The user cancelled: a downloader named after this is cancelled on arrival.
  bool cancelled = false;
};

// Verification, then the download dialog; completes once that dialog is open or the
// update ended early. Never fails towards the caller.
QCoro::Task<> handleUpdate(WindowScope& scope, std::string releasePageUrl);

// The verification's value, or none when the waiting dialog closed first; a failed
// verification fails the result.
template <class T, class D>
QCoro::Task<std::optional<T>> waitForUpdateVerification(Scope& scope, CoreFuture<T> verification,
                                                         CoreFuture<D> dialogClosed) {
  SharedCompleter<std::optional<T>> done(scope);
  verification.onSettled([done](const CoreFuture<T>& verification) mutable {
    if (verification.hasError())
      done.completeError(verification.error());
    else
      done.complete(std::optional<T>(verification.get()));
  });
  dialogClosed.onComplete([done]() mutable { done.complete(std::optional<T>()); });
  co_return co_await done.future();
}

// The failure box of an update, with the release page as its link.
void showUpdateError(WindowScope& scope, const std::string& releasePageUrl, const std::string& error);

// The download's progress bar; it follows the core's downloader record every 300 ms.
class UpdateProgress : public QWidget {
public:
  UpdateProgress(WindowScope& scope, std::string releasePageUrl, std::string downloadUrl,
                 std::shared_ptr<UpdateHolders> holders, QWidget* parent = nullptr);
  ~UpdateProgress() override;

  // The dialog closed: stop polling and let go of the event handlers (once).
  void dispose();
  void cancelQueryTimer();
  void handleDownloadNewVersion(const nlohmann::ordered_json& evt);
  // One read of the downloader record.
  void updateDownloadData();
  // 0..1 as drawn.
  double value() const;
  int failedReads() const { return getDataFailedCount_; }
  bool isDisposed() const { return disposed_; }
  bool isPolling() const { return timer_.has_value(); }

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  void onError(const std::string& error);
  void updateMsgBox();

  WindowScope& scope_;
  const std::string releasePageUrl_, downloadUrl_;
  std::shared_ptr<UpdateHolders> holders_;
  std::optional<TimerHandle> timer_;
  std::optional<int64_t> totalSize_;
  int64_t downloadedSize_ = 0;
  bool downloadFinished_ = false;
  int getDataFailedCount_ = 0;
  bool disposed_ = false;
};

}  // namespace zr
