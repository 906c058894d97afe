/*
 * Runs an update from verification to installation. handleUpdate shows a waiting dialog while the
 * core verifies the release, then opens the download dialog. Its UpdateProgress view starts the
 * download, receives the downloader's id through an event and polls the core with that id until
 * the file is complete or an error ends it. A completed download leads to a box whose submit runs
 * startUpdate. The view, the cancel flow and the event handler share one UpdateHolders, which
 * keeps the id and the cancelled flag beyond the view's life.
 */
#include "home/update_progress.h"
#include "bridge/outside_json.h"

#include "bridge/corvidex.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_text.h"
#include "dialogs/manager/msgbox.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/manager/url_launcher.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"
#include "home/home_log.h"
#include "session/ffi.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

using OJson = nlohmann::ordered_json;

// Each event name is passed twice, as the event and as the handler's key; registering and
// unregistering must use the same pair.
constexpr const char* kEventDownloadNewVersion = "download-new-version";
constexpr const char* kEventUpdateMe = "update-me";
constexpr const char* kVerifyingTag = "verifying-update";
// cancelDownload compares the whole answer with this text; any other error does not count as the
// downloader being gone.
constexpr const char* kNotFound = "error:Downloader not found";
constexpr auto kPollInterval = std::chrono::milliseconds(300);
constexpr int kCancelPolls = 10;
constexpr auto kCancelAcceptLimit = std::chrono::seconds(3);

// Falls back to asking the core when the scope has no ClientInfo.
std::string appNameOf(WindowScope& scope) {
  if (auto info = scope.locator().tryFind<ClientInfo>()) return info->appName();
  return bindOf(scope).mainGetAppNameSync();
}

OverlayDialogManager& dialogs(WindowScope& scope) { return scope.get<FFI>().dialogManager(); }

// The waiting dialog while the core verifies; its future completes when it closes.
CoreFuture<std::optional<bool>> showVerifyingUpdate(WindowScope& scope) {
  // Dialogs still open go first, so a retry does not stack the waiting dialog on an older one.
  auto& dm = dialogs(scope);
  dm.dismissAll();
  WindowScope* s = &scope;
  OverlayDialogManager::Builder<bool> builder = [s](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto* bar = new QProgressBar;
    bar->setObjectName("verifyingProgress");
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    auto* title = new QLabel(qtranslate(*s, "Preparing for installation ..."));
    title->setTextFormat(Qt::PlainText);
    CustomAlertDialogOptions o;
    o.title = title;
    o.content = bar;
    auto* closeButton = dialogButton(*s, "Close", [close] { close(std::nullopt); }, true);
    closeButton->setObjectName("verifyingClose");
    o.actions = {closeButton};
    o.onCancel = [close] { close(std::nullopt); };
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("verifyingUpdateDialog");
    return frame;
  };
  return dm.show<bool>(std::move(builder), false, true, std::string(kVerifyingTag));
}

// Cancel of the download dialog: stop the poll, have the core drop the downloader, and
// wait up to ten polls for it to be gone.
QCoro::Task<> cancelDownload(WindowScope* s, std::shared_ptr<UpdateHolders> holders,
                             std::function<void(std::optional<bool>)> close) {
  // The flag is set before anything is awaited: an id event that arrives during the waits below
  // must already find it, or the view would start polling a cancelled download.
  holders->cancelled = true;
  // The view's constructor set this callback, and the Cancel button exists only after that, so it
  // is not empty here. It does nothing once the view is gone.
  holders->onCanceled();
  Corvidex& bind = bindOf(*s);
  {
    // A core that never accepts must not keep the dialog open: at most 3 s.
    auto accepted = bind.mainSetCommon("cancel-downloader", holders->downloadId);
    // The wait ends with the core's answer or the timer, whichever comes first. A failed request
    // completes it too, since the dialog has to close either way. If the id has not come yet, an
    // empty one is sent here, and onDownloadNewVersion sends the cancel with the real id later.
    SharedCompleter<bool> done(*s);
    accepted.onSettled([done](const auto& accepted) mutable {
      if (accepted.hasError()) qCDebug(lcHome) << "cancel-downloader failed";
      done.complete(true);
    });
    TimerHandle limit = s->clock().singleShot(kCancelAcceptLimit, [done]() mutable { done.complete(false); });
    auto finished = done.future();
    co_await finished;
  }
  // Ten sleeps of 300 ms add about 3 s to the 3 s above, so the dialog closes after roughly 6 s at
  // the latest. The sleep comes first to give the core time to drop the downloader.
  for (int i = 0; i < kCancelPolls; ++i) {
    co_await sleepFor(*s, kPollInterval);
    const std::string data = bind.mainGetCommonSync("download-data-" + holders->downloadId);
    if (data == kNotFound) break;
  }
  close(std::nullopt);
}

QCoro::Task<> handleUpdateMe(WindowScope* s, std::string releasePageUrl, OJson evt) {
  // The handler serves one event: it is removed before the event is looked at. An event without
  // "error" shows nothing.
  s->get<PlatformFFI>().unregisterEventHandler(kEventUpdateMe, kEventUpdateMe);
  if (evt.contains("error")) {
    const OJson& e = evt["error"];
    showUpdateError(*s, releasePageUrl, e.is_string() ? e.get<std::string>() : e.dump());
  }
  co_return;
}

QCoro::Task<> startUpdate(WindowScope* s, std::string releasePageUrl, std::string downloadUrl) {
  qCDebug(lcHome).noquote() << "Downloaded, update to new version now";
  auto& ffi = s->get<PlatformFFI>();
  // Registered before the command is sent, so that an event the core raises right away is not
  // missed.
  ffi.registerEventHandler(
      kEventUpdateMe, kEventUpdateMe,
      [s, releasePageUrl](const EventMap& e) { return handleUpdateMe(s, releasePageUrl, e); }, true);
  std::string failure;
  try {
    auto started = bindOf(*s).mainSetCommon("update-me", downloadUrl);
    co_await started;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // A command that failed will bring no event to wait for, so the handler is removed here and the
  // failure is shown directly.
  if (!failure.empty()) {
    ffi.unregisterEventHandler(kEventUpdateMe, kEventUpdateMe);
    showUpdateError(*s, releasePageUrl, failure);
  }
}

// The "download-new-version" handler: the view's while it lives; after a cancel that came
// before the downloader's id, it cancels the downloader as soon as its id arrives.
QCoro::Task<> onDownloadNewVersion(WindowScope* s, std::shared_ptr<UpdateHolders> holders,
                                   QPointer<UpdateProgress> view, OJson evt) {
  // This path uses only the holders and the window's scope, because the view may already be
  // destroyed. dispose left the handler registered for this event, so it is unregistered here. An
  // event without a string id, such as a failed start, leaves nothing to cancel.
  if (holders->cancelled) {
    s->get<PlatformFFI>().unregisterEventHandler(kEventDownloadNewVersion, kEventDownloadNewVersion);
    if (evt.contains("id") && evt["id"].is_string()) {
      auto cancelled = bindOf(*s).mainSetCommon("cancel-downloader", evt["id"].get<std::string>());
      co_await cancelled;
    }
    co_return;
  }
  // The QPointer is null once the view is deleted; isDisposed covers a view whose dialog has
  // closed but which still exists.
  if (view && !view->isDisposed()) view->handleDownloadNewVersion(evt);
}

void showDownloadDialog(WindowScope& scope, const std::string& releasePageUrl, const std::string& downloadUrl) {
  // Each dialog gets fresh holders, so the cancelled flag or id of an earlier attempt cannot
  // affect a retry.
  auto holders = std::make_shared<UpdateHolders>();
  auto& dm = dialogs(scope);
  dm.dismissAll();
  WindowScope* s = &scope;
  const std::string title = translate(scope, "Downloading {" + appNameOf(scope) + "}");
  // The builder creates the view, while the completion callback below needs it; this shared slot
  // carries it from one to the other.
  auto view = std::make_shared<QPointer<UpdateProgress>>();
  OverlayDialogManager::Builder<bool> builder = [s, holders, releasePageUrl, downloadUrl, title,
                                                 view](DialogContext<bool>& ctx) -> QWidget* {
    auto close = ctx.close;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 12, 8, 0);
    auto* progress = new UpdateProgress(*s, releasePageUrl, downloadUrl, holders);
    column->addWidget(progress);
    *view = progress;
    auto* label = new QLabel(QString::fromStdString(title));
    label->setTextFormat(Qt::PlainText);
    CustomAlertDialogOptions o;
    o.title = label;
    o.content = content;
    // The cancel flow can take seconds while the button stays clickable. The flag makes later
    // clicks do nothing, so only one cancelDownload runs. It is shared because the click handler
    // may be copied.
    auto busy = std::make_shared<bool>(false);
    auto* cancel = dialogButton(
        *s, "Cancel",
        [s, holders, close, busy] {
          if (*busy) return;
          *busy = true;
          s->spawn(cancelDownload(s, holders, close), "cancel update download");
        },
        true);
    cancel->setObjectName("downloadCancel");
    o.actions = {cancel};
    // No cancel key: only the button closes the dialog from the user's side.
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("downloadUpdateDialog");
    return frame;
  };
  auto shown = dm.show<bool>(std::move(builder));
  // However the dialog goes (its Cancel, a dismissal), the view stops at once; it may have gone with
  // its layer before.
  shown.onComplete([view] {
    if (*view) (*view)->dispose();
  });
}

}  // namespace

// Closes whatever step is showing, the waiting or the download dialog, before its own box opens.
void showUpdateError(WindowScope& scope, const std::string& releasePageUrl, const std::string& error) {
  qCDebug(lcHome).noquote() << "Update error: " + QString::fromStdString(error);
  auto& dm = dialogs(scope);
  dm.dismissAll();
  msgBox(scope.get<FFI>().sessionId, "custom-nocancel-nook-hasclose", "Error", error, releasePageUrl, dm);
}

QCoro::Task<> handleUpdate(WindowScope& scope, std::string releasePageUrl) {
  // The dialog opens before the core is asked, so its closing can end the wait below at any time.
  auto closed = showVerifyingUpdate(scope);
  std::optional<std::string> verified;
  try {
    auto verification = bindOf(scope).mainGetCommon("verified-download-url-" + releasePageUrl);
    verified = co_await waitForUpdateVerification(scope, verification, closed);
  } catch (const std::exception& e) {
    showUpdateError(scope, releasePageUrl, e.what());
    co_return;
  }
  // The user gave up while the core verified: a later answer is ignored.
  if (!verified) co_return;
  // The core reports failure inside the answer: "error:no asset" shows "no asset", the six
  // characters of the prefix being cut off. Any other answer is taken as the download URL.
  if (verified->rfind("error:", 0) == 0) {
    showUpdateError(scope, releasePageUrl, verified->substr(6));
    co_return;
  }
  showDownloadDialog(scope, releasePageUrl, *verified);
}

UpdateProgress::UpdateProgress(WindowScope& scope, std::string releasePageUrl, std::string downloadUrl,
                               std::shared_ptr<UpdateHolders> holders, QWidget* parent)
    : QWidget(parent), scope_(scope), releasePageUrl_(std::move(releasePageUrl)), downloadUrl_(std::move(downloadUrl)),
      holders_(std::move(holders)) {
  setObjectName("updateProgress");
  setFixedHeight(20);
  setMinimumWidth(300);
  // The holders go on with the dialog's cancel flow, which may outlive the view.
  QPointer<UpdateProgress> self(this);
  // Holds the view weakly, as the cancel flow may call this after the view is gone.
  holders_->onCanceled = [self] {
    if (self) self->cancelQueryTimer();
  };
  WindowScope* s = &scope_;
  auto holders2 = holders_;
  // The handler must stand before the command below, since the id arrives only through this event.
  // It owns a share of the holders so that it can still read the cancelled flag when the view no
  // longer exists.
  scope_.get<PlatformFFI>().registerEventHandler(
      kEventDownloadNewVersion, kEventDownloadNewVersion,
      [s, holders2, self](const EventMap& e) { return onDownloadNewVersion(s, holders2, self, e); }, true);
  spawnCall(scope_, bindOf(scope_).mainSetCommon("download-new-version", downloadUrl_), "download-new-version");
}

// Covers a view destroyed before its dialog's completion callback has run; after that callback,
// disposed_ makes this do next to nothing.
UpdateProgress::~UpdateProgress() { dispose(); }

void UpdateProgress::dispose() {
  cancelQueryTimer();
  // The handlers are removed once only. A destructor running late would otherwise unregister what
  // a retry or startUpdate has since registered under the same names. With the scope closed, its
  // services are not touched.
  if (disposed_ || scope_.isClosed()) return;
  disposed_ = true;
  auto& ffi = scope_.get<PlatformFFI>();
  // A cancel that came before the downloader's id keeps the handler until the id arrives.
  if (!(holders_->cancelled && holders_->downloadId.empty()))
    ffi.unregisterEventHandler(kEventDownloadNewVersion, kEventDownloadNewVersion);
  ffi.unregisterEventHandler(kEventUpdateMe, kEventUpdateMe);
}

// Does nothing when no poll runs, for example before the id has arrived, so every path that ends
// the download can call it.
void UpdateProgress::cancelQueryTimer() {
  if (timer_) timer_->cancel();
  timer_.reset();
}

// An event carries an id on success or an error on failure; with neither, the whole event becomes
// the error text. A numeric id such as 7 is kept as "7". The id is stored before the timer starts,
// because each poll builds its key from it.
void UpdateProgress::handleDownloadNewVersion(const OJson& evt) {
  if (evt.contains("id")) {
    const OJson& id = evt["id"];
    holders_->downloadId = id.is_string() ? id.get<std::string>() : id.dump();
    // The destructor cancels the timer.
    timer_ = scope_.clock().periodic(kPollInterval, [this] { updateDownloadData(); });
  } else if (evt.contains("error")) {
    const OJson& e = evt["error"];
    onError(e.is_string() ? e.get<std::string>() : e.dump());
  } else {
    onError(evt.dump());
  }
}

// One poll. The answer is either an "error:" text, which ends the download at once, or a JSON
// record whose fields update the members; a field missing from the record keeps its earlier value.
void UpdateProgress::updateDownloadData() {
  std::string error;
  const std::string answer = bindOf(scope_).mainGetCommonSync("download-data-" + holders_->downloadId);
  if (answer.rfind("error:", 0) == 0) {
    error = answer.substr(6);
  } else {
    std::string failure;
    const OJson record = parseOutsideJsonOrDiscard(answer);
    if (!record.is_object()) failure = "the download record is not an object";
    if (failure.empty()) {
      for (const auto& [key, value] : record.items()) {
        if (key == "total_size") {
          // A total that is not an integer is passed over and stays unknown, unlike the two fields
          // below, where a wrong type fails the poll.
          if (value.is_number_integer()) totalSize_ = value.get<int64_t>();
        } else if (key == "downloaded_size") {
          if (!value.is_number_integer()) {
            failure = "downloaded_size is not an integer";
            break;
          }
          downloadedSize_ = value.get<int64_t>();
        } else if (key == "finished") {
          if (!value.is_boolean()) {
            failure = "finished is not a boolean";
            break;
          }
          downloadFinished_ = value.get<bool>();
        } else if (key == "error") {
          // A null error means none.
          if (!value.is_null()) error = value.is_string() ? value.get<std::string>() : value.dump();
        }
      }
    }
    if (!failure.empty()) {
      ++getDataFailedCount_;
      qCDebug(lcHome).noquote() << QString::fromStdString("Failed to get download data " + downloadUrl_ + ", error " +
                                                          failure);
      // Three unreadable records are only logged; the fourth makes the count exceed 3 and ends the
      // download. A good poll in between does not reset the count.
      if (getDataFailedCount_ > 3) error = failure;
    }
  }
  // onError closes the dialog and with it this view, so every path that calls it returns straight
  // after.
  if (!error.empty()) {
    onError(error);
    return;
  }
  if (downloadFinished_ && !totalSize_) {
    // A finished download of unknown size would be polled forever.
    cancelQueryTimer();
    spawnCall(scope_, bindOf(scope_).mainSetCommon("remove-downloader", holders_->downloadId), "remove-downloader");
    onError("The download finished without a known size.");
    return;
  }
  // Both conditions are needed: with 990 of 1000 bytes and finished set, the poll goes on. The
  // timer stops first, so no further poll asks for a downloader that is being removed.
  if (downloadFinished_ && totalSize_ && downloadedSize_ >= *totalSize_) {
    cancelQueryTimer();
    spawnCall(scope_, bindOf(scope_).mainSetCommon("remove-downloader", holders_->downloadId), "remove-downloader");
    // A total of 0 gets here because 0 >= 0 holds, but there is no file to install.
    if (*totalSize_ == 0) {
      onError("The download file size is 0.");
      return;
    }
    update();
    updateMsgBox();
    return;
  }
  update();
}

// The filled part of the bar, from 0 to 1: 50 of 200 bytes give 0.25, and 250 of 200 are clamped
// to 1. An unknown total leaves the bar empty; a total of 0 is answered before the division.
double UpdateProgress::value() const {
  if (!totalSize_) return 0;
  if (*totalSize_ == 0) return 1;
  return std::clamp(static_cast<double>(downloadedSize_) / static_cast<double>(*totalSize_), 0.0, 1.0);
}

void UpdateProgress::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the antialiased edge inside the widget. At a width of 300 the track
  // is 299 wide, and a value of 0.25 fills 74.75 of it.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath clip;
  clip.addRoundedRect(track, 5, 5);
  // The clip rounds the corners of track and fill alike, so both can be drawn as plain rectangles.
  p.setClipPath(clip);
  p.fillRect(track, QColor(0xE0, 0xE0, 0xE0));
  QRectF fill = track;
  fill.setWidth(track.width() * value());
  p.fillRect(fill, QColor(0x21, 0x96, 0xF3));
}

void UpdateProgress::onError(const std::string& error) {
  cancelQueryTimer();
  // The error text goes only to the log; the dialog below shows a general tip.
  qCDebug(lcHome).noquote() << "Download new version error: " + QString::fromStdString(error);
  // Copies and pointers to longer-lived objects are taken while the view still exists; the
  // buttons' handlers use these and never the view.
  WindowScope* s = &scope_;
  const std::string releasePageUrl = releasePageUrl_;
  auto& dm = dialogs(scope_);
  // This closes the download dialog and so ends this view: nothing of it is used below.
  dm.dismissAll();
  const std::string type = "custom-nocancel-nook-hasclose";
  OverlayDialogManager::Builder<bool> builder = [s, type, releasePageUrl](DialogContext<bool>&) -> QWidget* {
    auto dismiss = [s] { dialogs(*s).dismissAll(); };
    auto* download = dialogButton(*s, "Download", [s, releasePageUrl, dismiss] {
      launchUrl(*s, releasePageUrl);
      dismiss();
    });
    download->setObjectName("updateErrorDownload");
    // Starts over from verification, not from the old download URL. Dismissing comes first, so
    // that it cannot close the waiting dialog the retry opens.
    auto* retry = dialogButton(*s, "Retry", [s, releasePageUrl, dismiss] {
      dismiss();
      s->spawn(handleUpdate(*s, releasePageUrl), "retry update");
    });
    retry->setObjectName("updateErrorRetry");
    auto* close = dialogButton(*s, "Close", dismiss);
    close->setObjectName("updateErrorClose");
    CustomAlertDialogOptions o;
    o.content = msgboxContent(*s, type, "Error", "download-new-version-failed-tip");
    o.actions = {download, retry, close};
    o.onCancel = dismiss;
    auto* frame = new CustomAlertDialog(*s, std::move(o));
    frame->setObjectName("downloadErrorDialog");
    return frame;
  };
  auto shown = dm.show<bool>(std::move(builder), false, false, type + "-Error-Error");
  shown.onComplete([] {});
}

// Runs as the last step of a completed poll. The texts are copied first because submit runs after
// the view has gone. The view's dispose also drops any "update-me" handler, so startUpdate
// registers its own only once the user submits.
void UpdateProgress::updateMsgBox() {
  WindowScope* s = &scope_;
  const std::string appName = appNameOf(scope_);
  const std::string releasePageUrl = releasePageUrl_, downloadUrl = downloadUrl_;
  auto submit = [s, releasePageUrl, downloadUrl] {
    s->spawn(startUpdate(s, releasePageUrl, downloadUrl), "update-me");
  };
  // The box dismisses every other dialog first, and with it this view.
  msgBox(scope_.get<FFI>().sessionId, "custom-nocancel", "{" + appName + "} Update", "{" + appName + "}-to-update-tip",
         "", dialogs(scope_), {}, std::nullopt, submit, 5);
}

}  // namespace zr
