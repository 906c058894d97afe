/*
 * Puts the technician page together: the given content or a plain title, a version label below it,
 * and an update driver behind both. The next turn of the loop, a periodic timer and the label all
 * start the same check, each with its own options, from which the driver decides how much the user
 * sees. Without an FFI in the window's locator there is no dialog manager, so the result has
 * neither label nor checks.
 */
#include "admin/viewer_update_page.h"

#include "admin/version_label.h"
#include "admin/zantorremote_updates.h"
#include "foundation/core/window_scope.h"
#include "session/ffi.h"

#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace zr {

namespace {

constexpr std::chrono::milliseconds kBackgroundInterval{14400 * 1000};

class ViewerUpdatePage : public QWidget {
public:
  ViewerUpdatePage(WindowScope& window, OverlayDialogManager& dialogs, QWidget* content)
      : scope_(window, "viewer updates"),
        updates_(std::make_unique<ZantorRemoteUpdates>(window, dialogs, kProductTechnician)) {
    auto* layout = new QVBoxLayout(this);
    if (content) {
      setObjectName("technicianUpdates");
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(content, 1);
    } else {
      setObjectName("technicianPage");
      auto* label = new QLabel("ZantorRemoteTechnician");
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignCenter);
      layout->addWidget(label, 1);
    }
    // Options left at their defaults mark a check the user asked for, so its result and its
    // failures get a dialog.
    layout->addWidget(new ZantorRemoteVersionLabel(window, {.onCheck = [this] { check({}); }, .compact = true}), 0,
                      Qt::AlignRight | Qt::AlignBottom);
    // After the first frame: the loop's next turn.
    scope_.later([this] { check({.startup = true}); });
    timer_ = scope_.clock().periodic(kBackgroundInterval, [this] {
      // A tick that falls while the page is hidden is dropped, not made up later: the next tick is
      // one interval on.
      if (isVisible()) check({.background = true});
    });
  }
  ~ViewerUpdatePage() override {
    timer_.cancel();
    updates_.reset();
    scope_.close();
  }

private:
  void check(UpdateCheckOptions options) {
    scope_.spawn(updates_->check(options), "viewer update check");
  }

  Scope scope_;
  std::unique_ptr<ZantorRemoteUpdates> updates_;
  TimerHandle timer_;
};

}  // namespace

QWidget* buildViewerUpdatePage(WindowScope& window, QWidget* content) {
  auto global = window.locator().tryFind<FFI>();
  if (!global) {
    if (content) return content;
    auto* page = new QLabel("ZantorRemoteTechnician");
    page->setObjectName("technicianPage");
    return page;
  }
  return new ViewerUpdatePage(window, global->dialogManager(), content);
}

}  // namespace zr
