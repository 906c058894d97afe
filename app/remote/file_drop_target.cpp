/*
 * Turns file drags over a session view into a request that the main window open a file transfer,
 * and dims the view meanwhile. Drag events reach eventFilter, which raises dragging_; a drop
 * passes its local paths to drop, which raises opening_ and starts dropFlow on the object's own
 * scope. dropFlow waits for the answer up to kFileDropAnswerLimit, lowers opening_ and shows a
 * toast when there is an error text. The overlay depends on both flags, so a change of either is
 * followed by update.
 */
#include "remote/file_drop_target.h"

#include "dialogs/manager/toast.h"
#include "foundation/async/async.h"
#include "foundation/core/scope.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/main_call_handler.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/window/desktop_multi_window.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <utility>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

QCoro::Task<Json> askMain(DesktopMultiWindow* windows, Json request) {
  co_return co_await windows->invokeMethod(kMainWindowId, kFileDropMethod, std::move(request));
}

// The error of the main window's answer, empty when the transfer opened.
std::string errorOf(const Json& answer) {
  if (!answer.is_object()) return drop_target_text::kTryAgain;
  // The key is looked up before it is read, since reading a missing key of a const object is
  // undefined. Only the JSON value true counts as opened; {"opened": false, "message": "Busy"}
  // gives "Busy", and an object with neither key gives kTryAgain.
  if (answer.contains("opened") && answer["opened"] == true) return {};
  if (answer.contains("message") && answer["message"].is_string()) return answer["message"].get<std::string>();
  return drop_target_text::kTryAgain;
}

}  // namespace

ZantorRemoteFileDropTarget::ZantorRemoteFileDropTarget(WindowScope& window, std::string peer, bool enabled,
                                                       QWidget* child)
    : window_(window), scope_(std::make_unique<Scope>(window, "file drop")), peer_(std::move(peer)),
      enabled_(enabled), child_(child) {
  setObjectName("fileDropTarget");
  child->setAcceptDrops(enabled_);
  child->installEventFilter(this);
  auto* dim = new QWidget(child);
  dim->setObjectName("fileDropOverlay");
  // The pointer goes on to the view below.
  dim->setAttribute(Qt::WA_TransparentForMouseEvents);
  dim->setAttribute(Qt::WA_StyledBackground);
  dim->setStyleSheet("#fileDropOverlay{background:rgba(0,0,0,138);}");
  auto* column = new QVBoxLayout(dim);
  auto* card = new QWidget(dim);
  card->setObjectName("fileDropCard");
  card->setAttribute(Qt::WA_StyledBackground);
  card->setStyleSheet("#fileDropCard{background:palette(window);border-radius:12px;}");
  auto* inCard = new QVBoxLayout(card);
  inCard->setContentsMargins(24, 18, 24, 18);
  auto* icon = new QLabel("\u2B73", card);
  icon->setObjectName("fileDropIcon");
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet("font-size:32px;color:#0071FF;");
  inCard->addWidget(icon);
  text_ = new QLabel(card);
  text_->setObjectName("fileDropText");
  text_->setAlignment(Qt::AlignCenter);
  inCard->addWidget(text_);
  column->addStretch(1);
  column->addWidget(card, 0, Qt::AlignCenter);
  column->addStretch(1);
  overlay_ = dim;
  // Both flags are still false here, so this sets the first text and hides the overlay.
  update();
}

ZantorRemoteFileDropTarget::~ZantorRemoteFileDropTarget() {
  // The drop's flow ends before the overlay it writes to goes.
  scope_->close();
  // The child outlives this object and may still be resized, so the filter goes before the overlay
  // that its Resize case uses.
  child_->removeEventFilter(this);
  delete std::exchange(overlay_, nullptr);
}

// Derives the overlay and the drop acceptance from the two flags. While opening_ is set its text
// wins and the view takes no new drops.
void ZantorRemoteFileDropTarget::update() {
  const bool shown = dragging_ || opening_;
  text_->setText(opening_ ? drop_target_text::kOpening : drop_target_text::kDropHere);
  overlay_->setGeometry(child_->rect());
  overlay_->setVisible(shown);
  if (shown) overlay_->raise();
  child_->setAcceptDrops(enabled_ && !opening_);
}

bool ZantorRemoteFileDropTarget::eventFilter(QObject* watched, QEvent* e) {
  if (watched != child_) return false;
  switch (e->type()) {
    case QEvent::Resize:
      overlay_->setGeometry(child_->rect());
      return false;
    case QEvent::DragEnter: {
      auto* de = static_cast<QDragEnterEvent*>(e);
      // A refused drag leaves dragging_ false, so the moves that follow are passed on to the view
      // as well.
      if (!enabled_ || opening_ || !de->mimeData()->hasUrls()) return false;
      de->acceptProposedAction();
      dragging_ = true;
      update();
      return true;
    }
    case QEvent::DragMove: {
      auto* de = static_cast<QDragMoveEvent*>(e);
      if (!dragging_) return false;
      de->acceptProposedAction();
      return true;
    }
    case QEvent::DragLeave:
      dragging_ = false;
      update();
      return false;
    case QEvent::Drop: {
      auto* de = static_cast<QDropEvent*>(e);
      std::vector<std::string> paths;
      for (const QUrl& url : de->mimeData()->urls())
        if (url.isLocalFile()) paths.push_back(QDir::toNativeSeparators(url.toLocalFile()).toStdString());
      de->acceptProposedAction();
      drop(std::move(paths));
      return true;
    }
    default:
      return false;
  }
}

// A drop that comes while a transfer is opening just ends the drag; its paths are discarded.
void ZantorRemoteFileDropTarget::drop(std::vector<std::string> paths) {
  dragging_ = false;
  if (opening_) {
    update();
    return;
  }
  // Set before the flow starts, so a second drop cannot start another.
  opening_ = true;
  update();
  scope_->spawn(dropFlow(std::move(paths)), "file drop");
}

QCoro::Task<> ZantorRemoteFileDropTarget::dropFlow(std::vector<std::string> paths) {
  Json request{{"peer", peer_}, {"paths", paths}};
  std::string error;
  try {
    // Looked up inside the try, so a failure here also ends in the kSignIn text and opening_ is
    // still cleared.
    auto* windows = &window_.get<DesktopMultiWindow>();
    auto asked = withTimeout(*scope_, askMain(windows, std::move(request)), kFileDropAnswerLimit);
    const std::optional<Json> answer = co_await asked;
    // A main window that does not answer in time failed the call.
    error = answer ? errorOf(*answer) : std::string(drop_target_text::kSignIn);
  } catch (const std::exception&) {
    error = drop_target_text::kSignIn;
  }
  opening_ = false;
  update();
  if (!error.empty()) {
    ToastOptions bottom;
    bottom.error = true;
    showToast(window_, error, bottom);
  }
}

}  // namespace zr
