/*
 * Wraps a widget in a region that switches it off while a shared flag is true. Entering the region
 * starts shouldBeBlocked, which sets the flag from the time of the last reported mouse move;
 * leaving sets it to false. A listener on the flag passes its value on to the child and the
 * optional mask.
 */
#include "foundation/util/remote_block.h"

#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "bridge/corvidex.h"
#include "foundation/options/options.h"

#include <QEvent>
#include <QStackedLayout>
#include <QWidget>

namespace zr {

QCoro::Task<> shouldBeBlocked(WindowScope& scope, Corvidex& bind, std::shared_ptr<Observable<bool>> block,
                              std::function<QCoro::Task<bool>()> use) {
  bool usable = true;
  if (use) usable = co_await use();
  if (!usable) {
    block->set(false);
    co_return;
  }
  const int64_t entered = scope.clock().nowMs();
  co_await bind.mainCheckMouseTime();
  co_await sleepFor(scope, std::chrono::milliseconds(120));
  const double last = co_await bind.mainGetMouseTime();
  // Compares with the time noted on entry, so the wait itself does not count. Entered at 10000, a
  // move at 9950 gives 50 and blocks, one at 9800 gives 200 and does not; a move during the wait
  // gives a negative number and blocks.
  block->set(static_cast<double>(entered) - last < 120);
}

QCoro::Task<bool> canBeBlocked(Corvidex& bind) {
  // This answer goes first; only when it is neither true nor false do the access mode and then the
  // single option decide.
  const std::string common = co_await bind.mainGetCommon("is-remote-modify-enabled-by-control-permissions");
  if (common == "true") co_return false;
  if (common == "false") co_return true;
  const std::string mode = bind.mainGetOptionSync("access-mode");
  if (mode == "view") co_return true;
  if (mode == "full") co_return false;
  co_return !option2bool("allow-remote-config-modification",
                         bind.mainGetOptionSync("allow-remote-config-modification"));
}

void preventMouseKey(QWidget* child, bool block) {
  child->setAttribute(Qt::WA_TransparentForMouseEvents, block);
  child->setEnabled(!block);
}

namespace {
class BlockRegion : public QWidget {
public:
  BlockRegion(WindowScope& scope, QWidget* child, Corvidex& bind, std::shared_ptr<Observable<bool>> block, bool mask,
              std::function<QCoro::Task<bool>()> use)
      : scope_(scope), bind_(bind), block_(std::move(block)), use_(std::move(use)) {
    auto* layout = new QStackedLayout(this);
    // StackAll keeps the child visible under the mask; the default mode shows one layer at a time.
    layout->setStackingMode(QStackedLayout::StackAll);
    layout->addWidget(child);
    child_ = child;
    if (mask) {
      mask_ = new QWidget(this);
      mask_->setStyleSheet("background-color: rgba(0, 0, 0, 128);");
      mask_->setAttribute(Qt::WA_TransparentForMouseEvents);
      layout->addWidget(mask_);
    }
    sub_ = block_->listen([this](const bool&) { apply(); });
    // The flag may already be true when the region is built, so its value is applied once without
    // waiting for a change.
    apply();
  }

protected:
  void enterEvent(QEnterEvent*) override {
    scope_.spawn(shouldBeBlocked(scope_, bind_, block_, use_), "shouldBeBlocked");
  }
  void leaveEvent(QEvent*) override { block_->set(false); }

private:
  void apply() {
    preventMouseKey(child_, block_->value());
    if (mask_) {
      mask_->setVisible(block_->value());
      if (block_->value()) mask_->raise();
    }
  }
  WindowScope& scope_;
  Corvidex& bind_;
  std::shared_ptr<Observable<bool>> block_;
  std::function<QCoro::Task<bool>()> use_;
  QWidget* child_ = nullptr;
  QWidget* mask_ = nullptr;
  Subscription sub_;
};
}  // namespace

QWidget* buildRemoteBlock(WindowScope& scope, QWidget* child, Corvidex& bind, std::shared_ptr<Observable<bool>> block,
                          bool mask, std::function<QCoro::Task<bool>()> use) {
  return new BlockRegion(scope, child, bind, std::move(block), mask, std::move(use));
}

}  // namespace zr
