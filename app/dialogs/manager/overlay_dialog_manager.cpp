/*
 * Dialogs are drawn here as mask layers on a page or window overlay, and each one's awaited result
 * is settled when it goes. Showing one goes through `present`, which registers the entry under a
 * tag, builds its layer and view, and adds a back interceptor. However a dialog ends, its entry
 * leaves `registry_` and loses its `manager_` pointer before it completes, because completion can
 * resume a flow that calls straight back into the manager. The layer is then hidden at once and
 * deleted later. The loading box and the mobile actions flag rest on the same manager.
 */
#include "dialogs/manager/overlay_dialog_manager.h"

#include "dialogs/manager/back_interceptors.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/dialog_focus.h"
#include "dialogs/manager/dialog_text.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/theme/theme_controller.h"
#include "foundation/ui/global_key.h"

#include <QEvent>
#include <algorithm>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace zr {

Q_LOGGING_CATEGORY(lcDialogs, "zr.dialogs")

namespace {

// Keeps a layer the size of the view it lies over.
class FillFollower : public QObject {
public:
  // The first geometry is set by hand, since a host that already has its size sends no resize
  // event.
  FillFollower(QWidget* layer, QWidget* host) : QObject(layer), layer_(layer) {
    host->installEventFilter(this);
    layer->setGeometry(host->rect());
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // The layer is the host's child, so the host's `rect()` fits unchanged: a page resized to 500
    // by 320 gives the layer (0, 0, 500, 320).
    if (e->type() == QEvent::Resize) layer_->setGeometry(static_cast<QWidget*>(watched)->rect());
    // A view added later must not cover the layer.
    if (e->type() == QEvent::ChildAdded) layer_->raise();
    // The host still has to handle these events itself, so the filter only watches.
    return false;
  }

private:
  QWidget* layer_;  // its parent: the follower goes with it
};

// The mask of one dialog and the dialog's view centred on it.
class DialogLayer : public QWidget {
public:
  // The layer shares ownership of the entry, so an entry dropped from the registry lives on until
  // the deferred delete of its layer. There is no ownership cycle, because the entry refers back
  // through a `QPointer`.
  DialogLayer(std::shared_ptr<detail::DialogEntry> entry, QColor mask, bool clickMaskDismiss,
              std::function<void()> dismiss)
      : entry_(std::move(entry)), mask_(mask), clickMaskDismiss_(clickMaskDismiss), dismiss_(std::move(dismiss)) {
    setObjectName("dialogLayer");
    setAttribute(Qt::WA_NoMousePropagation);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 16);
  }
  // A null view leaves a bare mask.
  void setView(QWidget* view) {
    if (view) static_cast<QGridLayout*>(layout())->addWidget(view, 0, 0, Qt::AlignCenter);
  }
  // The layout lets go of a view that is deleted: none then.
  QWidget* view() const {
    QLayoutItem* item = layout()->itemAt(0);
    return item ? item->widget() : nullptr;
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), mask_);
  }
  // The mask takes every pointer event: nothing under a dialog can be clicked.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* e) override { e->accept(); }
  void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
  void wheelEvent(QWheelEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    // A release inside the dialog's view never dismisses it.
    QWidget* shown = view();
    // Both the view's geometry and the event position are in layer coordinates. With no view
    // nothing counts as inside, so a release anywhere on the mask may dismiss.
    const bool inner = shown && shown->geometry().contains(e->position().toPoint());
    if (!inner && clickMaskDismiss_ && dismiss_) dismiss_();
  }

private:
  std::shared_ptr<detail::DialogEntry> entry_;
  QColor mask_;
  bool clickMaskDismiss_;
  std::function<void()> dismiss_;
};

// Without a registered theme controller the window counts as light.
bool isDark(WindowScope& scope) {
  auto theme = scope.locator().tryFind<ThemeController>();
  return theme && theme->currentThemeMode() == ThemeMode::dark;
}

}  // namespace

// A mounted page wins over the root overlay. If the page is deleted, `page_` reads as null and the
// root takes over again.
QWidget* OverlayKeyState::state() const {
  if (page_) return page_;
  if (auto* root = globalKey(*scope_).overlay()) return root->host();
  return nullptr;
}

bool OverlayKeyState::insert(QWidget* layer) const {
  if (page_) {
    // `setParent` hides the widget, so the `show` below is needed even for a layer that was
    // visible before.
    layer->setParent(page_);
    new FillFollower(layer, page_);
    layer->show();
    layer->raise();
    return true;
  }
  if (auto* root = globalKey(*scope_).overlay()) {
    root->insert(layer, true);
    return true;
  }
  return false;
}

void detail::DialogEntry::rebuild(const std::function<void()>& change) {
  // The change runs even when the layer is already gone, and the layer is checked afterwards
  // because the change itself may close the dialog.
  if (change) change();
  if (!layer_) return;
  // Iterates over a copy: a refresher may call `addRebuilder`, which can reallocate the vector.
  auto rebuilders = rebuilders_;
  for (auto& f : rebuilders) f();
  for (auto* dialog : layer_->findChildren<CustomAlertDialog*>()) dialog->rebuilt();
  focusDialogField(layer_);
}

void detail::DialogEntry::removeLayer() {
  if (!layer_) return;
  QWidget* layer = layer_;
  // Cleared first, so a second call returns early.
  layer_.clear();
  // Deletion waits for the event loop; hiding takes the dialog off screen now.
  layer->hide();
  // Its own button may be what runs this.
  layer->deleteLater();
}

OverlayDialogManager::OverlayDialogManager(WindowScope& scope, QObject* parent)
    : OverlayDialogManager(scope, scope, parent) {}

OverlayDialogManager::OverlayDialogManager(WindowScope& scope, Scope& flows, QObject* parent)
    : QObject(parent), scope_(&scope), keyState_(std::make_shared<OverlayKeyState>(scope)),
      flows_(flows, "dialogs of " + flows.name()) {}

OverlayDialogManager::~OverlayDialogManager() {
  // Set before any completion: a flow resumed below may show another dialog, and `present` then
  // gives it no pointer to this dying manager.
  leaving_ = true;
  auto registry = std::move(registry_);
  registry_.clear();
  // All pointers are cleared before the first completion, since a resumed flow may close another
  // dialog of this list.
  for (auto& [tag, entry] : registry) entry->manager_ = nullptr;
  // Without its window there is nothing left to tell: the window's flows ended with it.
  if (!scope_) return;
  for (auto& [tag, entry] : registry) {
    backInterceptors(*scope_).remove(tag);
    entry->completeNone();
  }
}

bool OverlayDialogManager::present(const EntryPtr& entry, std::optional<std::string> tag, bool clickMaskDismiss,
                                   bool backDismiss, const std::function<QWidget*()>& build) {
  // Checked before `nextTag`, so a failed show uses up no number.
  if (!keyState_->state()) return false;
  const std::string t = tag ? *tag : nextTag();
  // A tag names one dialog: the one shown before under it closes rather than stay
  // on screen where no dismissal reaches it.
  auto it = std::find_if(registry_.begin(), registry_.end(), [&](const auto& e) { return e.first == t; });
  if (it != registry_.end()) {
    EntryPtr earlier = std::move(it->second);
    registry_.erase(it);
    // Without its manager pointer, a late close of the earlier dialog cannot unregister the new
    // one.
    earlier->manager_ = nullptr;
    earlier->completeNone();
  }
  entry->tag_ = t;
  registry_.emplace_back(t, entry);
  entry->manager_ = leaving_ ? nullptr : this;

  // The back interceptor stores this closure too, and a strong pointer there would keep the entry
  // alive.
  std::weak_ptr<detail::DialogEntry> weak = entry;
  auto dismiss = [weak] {
    auto d = weak.lock();
    if (!d) return;
    release(*d);
    d->completeNone();
  };
  // The alpha is 115 of 255 in dark mode, about 45 percent, and 31 of 255 in light mode, about 12
  // percent.
  const QColor mask(0, 0, 0, isDark(*scope_) ? 0x73 : 0x1F);
  auto* layer = new DialogLayer(entry, mask, clickMaskDismiss, dismiss);
  entry->layer_ = layer;
  QWidget* view = build();
  layer->setView(view);
  keyState_->insert(layer);
  // Typing goes to the dialog's field from its first key on.
  if (view) {
    focusDialogField(view);
    keepDialogFocus(view);
  }

  // Returns true even when back does not dismiss, so the action never passes through to what lies
  // under the dialog.
  backInterceptors(*scope_).add(t, [backDismiss, dismiss] {
    if (backDismiss) dismiss();
    return true;
  });
  return true;
}

void OverlayDialogManager::release(detail::DialogEntry& entry) {
  if (entry.manager_) entry.manager_->unregister(&entry);
}

void OverlayDialogManager::unregister(detail::DialogEntry* entry) {
  // Looks for the entry itself rather than its tag, which may name a newer dialog by now.
  auto it = std::find_if(registry_.begin(), registry_.end(), [&](const auto& e) { return e.second.get() == entry; });
  if (it == registry_.end()) return;
  // Copied, because the erase destroys the string in the registry.
  const std::string tag = it->first;
  registry_.erase(it);
  entry->manager_ = nullptr;
  backInterceptors(*scope_).remove(tag);
}

void OverlayDialogManager::dismissAll() {
  // A flow that a completion resumes may show new dialogs: they stay registered.
  auto registry = std::move(registry_);
  // A moved-from vector has no specified content, so it is emptied explicitly.
  registry_.clear();
  for (auto& [tag, entry] : registry) entry->manager_ = nullptr;
  for (auto& [tag, entry] : registry) {
    // The interceptor goes before the completion, which may show a new dialog under this same tag
    // and add its own.
    backInterceptors(*scope_).remove(tag);
    entry->completeNone();
  }
}

void OverlayDialogManager::dismissByTag(const std::string& tag) {
  auto it = std::find_if(registry_.begin(), registry_.end(), [&](const auto& e) { return e.first == tag; });
  if (it == registry_.end()) return;
  // Moved out so that the entry outlives the erase. An unknown tag has already returned.
  EntryPtr entry = std::move(it->second);
  registry_.erase(it);
  entry->manager_ = nullptr;
  backInterceptors(*scope_).remove(tag);
  entry->completeNone();
}

bool OverlayDialogManager::existing(const std::string& tag) const {
  return std::any_of(registry_.begin(), registry_.end(), [&](const auto& e) { return e.first == tag; });
}

std::vector<std::string> OverlayDialogManager::tags() const {
  std::vector<std::string> out;
  for (const auto& [tag, entry] : registry_) out.push_back(tag);
  return out;
}

QWidget* OverlayDialogManager::layerOf(const std::string& tag) const {
  for (const auto& [t, entry] : registry_)
    if (t == tag) return entry->layer();
  return nullptr;
}

void OverlayDialogManager::setOverlayState(std::shared_ptr<OverlayKeyState> state) {
  // Null is ignored, so `keyState_` is never null. Dialogs already shown stay on their old
  // overlay.
  if (state) keyState_ = std::move(state);
}

std::string OverlayDialogManager::showLoading(const std::string& text, std::function<void()> onCancel) {
  const std::string tag = nextTag();
  // The loading box reaches its manager through its own entry, while the manager holds it.
  auto shown = std::make_shared<std::weak_ptr<detail::DialogEntry>>();
  // Cancelling closes all dialogs of the manager, not just this box, and then tells the caller. If
  // the box is no longer registered, only `onCancel` runs.
  auto cancel = [shown, onCancel] {
    if (auto d = shown->lock(); d && d->manager_) d->manager_->dismissAll();
    if (onCancel) onCancel();
  };
  auto future = show<bool>(
      [this, text, cancel](DialogContext<bool>&) -> QWidget* {
        auto* content = new QWidget;
        content->setMaximumWidth(240);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addSpacing(30);
        auto* progress = new QProgressBar;
        progress->setObjectName("loadingProgress");
        // An empty range makes the bar a busy indicator with no percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(120);
        column->addWidget(progress, 0, Qt::AlignHCenter);
        column->addSpacing(20);
        auto* label = new QLabel(qtranslate(*scope_, text));
        label->setObjectName("loadingText");
        // Text that contains markup is shown literally.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignCenter);
        QFont f = label->font();
        f.setPixelSize(15);
        label->setFont(f);
        column->addWidget(label);
        column->addSpacing(20);
        column->addWidget(dialogButton(*scope_, "Cancel", cancel), 0, Qt::AlignHCenter);
        return new CustomAlertDialog(*scope_, {.content = content, .onCancel = cancel});
      },
      false, false, tag);
  // Fills the weak pointer that `cancel` reads. Without an overlay nothing matches and it stays
  // empty, yet the tag is still returned.
  for (const auto& [t, entry] : registry_)
    if (t == tag) *shown = entry;
  future.onComplete([] {});
  return tag;
}

void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (store) {
    if (auto ffi = scope_->locator().tryFind<PlatformFFI>(); ffi && ffi->hasBind())
      spawnCall(*scope_, ffi->bind().setLocalFrondOption("showMobileActions", visible ? "Y" : "N"),
                "setLocalFrondOption");
  }
  // Takes effect at once, without waiting for the spawned write.
  mobileActionsOverlayVisible.set(visible);
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  std::string v;
  if (auto ffi = scope_->locator().tryFind<PlatformFFI>(); ffi && ffi->hasBind())
    v = ffi->bind().getLocalFrondOption("showMobileActions");
  // Only an exact "N" hides the bar. With no binding `v` stays empty, which reads as visible.
  mobileActionsOverlayVisible.set(v != "N");
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
  // With no entry the visible flag and the stored option are left as they are.
  if (!mobileActionsEntry_) return;
  QWidget* entry = mobileActionsEntry_;
  mobileActionsEntry_.clear();
  entry->hide();
  entry->deleteLater();
  setMobileActionsOverlayVisible(false, store);
}

}  // namespace zr
