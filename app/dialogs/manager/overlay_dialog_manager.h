#pragma once
// Every dialog of a window is a layer over an overlay of the window (a session
// page's overlay, else the window's root overlay): a mask that takes the
// pointer and the dialog's view on it. Dialogs are kept by text tag so that
// any code can close one, or all; their result is awaited, never run in a
// nested loop.

#include "foundation/async/async.h"
#include "foundation/core/observable.h"
#include "foundation/core/window_scope.h"
#include "bridge/core_future.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcDialogs)

inline constexpr const char* kNoOverlayError =
    "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first";

// Where a manager draws: the page overlay mounted under its own key, else the
// window's root overlay, else nowhere.
class OverlayKeyState {
public:
  explicit OverlayKeyState(WindowScope& scope) : scope_(&scope) {}
  virtual ~OverlayKeyState() = default;

  // A page puts its overlay view under this key; it stays the page's.
  void mount(QWidget* pageOverlay) { page_ = pageOverlay; }
  void unmount() { page_.clear(); }
  QWidget* mounted() const { return page_; }

  // The view that dialogs go into, or none.
  QWidget* state() const;
  // Lays `layer` over the whole overlay, on top of what is there; false when there is none.
  bool insert(QWidget* layer) const;

private:
  WindowScope* scope_;
  QPointer<QWidget> page_;
};

class OverlayDialogManager;

namespace detail {
// One shown dialog, whatever its result type.
class DialogEntry {
public:
  virtual ~DialogEntry() = default;
  virtual void completeNone() = 0;
  bool isCompleted() const { return completed_; }
  QWidget* layer() const { return layer_; }
  const std::string& tag() const { return tag_; }

  // Runs `change`, then refreshes this dialog's view.
  void rebuild(const std::function<void()>& change);
  void addRebuilder(std::function<void()> f) { rebuilders_.push_back(std::move(f)); }
  // Keeps what the dialog's view refers to for as long as the dialog exists.
  void keep(std::shared_ptr<void> p) { kept_.push_back(std::move(p)); }

protected:
  void removeLayer();
  bool completed_ = false;

private:
  friend class zr::OverlayDialogManager;
  // Its overlay's child: the page that owns the overlay may delete it first.
  QPointer<QWidget> layer_;
  // The manager while the dialog is registered with it; a manager unregisters every dialog
  // before it goes, so this never outlives it.
  zr::OverlayDialogManager* manager_ = nullptr;
  std::string tag_;
  std::vector<std::function<void()>> rebuilders_;
  std::vector<std::shared_ptr<void>> kept_;
};
}  // namespace detail

// What a dialog's builder gets: the rebuild trigger, the close function and the overlay's view.
template <class T>
struct DialogContext {
  // Runs the change, then rebuilds the dialog's view (every refresher given to onRebuild).
  std::function<void(std::function<void()> change)> setState;
  // Closes the dialog with a result; a second close changes nothing.
  std::function<void(std::optional<T> result)> close;
  // Registers a refresher that the rebuild trigger runs; it runs only while the dialog is
  // shown, so it may hold the dialog's widgets by plain pointer.
  std::function<void(std::function<void()>)> onRebuild;
  QWidget* overlay = nullptr;
  WindowScope* scope = nullptr;
};

template <class T>
class Dialog : public detail::DialogEntry {
public:
  explicit Dialog(Scope& scope) : completer_(scope) {}
  // Completes once; the layer goes in every case.
  void complete(std::optional<T> result) {
    if (!completer_.isCompleted()) {
      completed_ = true;
      try {
        completer_.complete(std::move(result));
      } catch (const std::exception& e) {
        qCDebug(lcDialogs).noquote() << "Dialog complete catch error:" << e.what();
      }
    }
    removeLayer();
  }
  void completeNone() override { complete(std::nullopt); }
  CoreFuture<std::optional<T>> future() const { return completer_.future(); }

private:
  SharedCompleter<std::optional<T>> completer_;
};

class OverlayDialogManager : public QObject {
  Q_OBJECT
public:
  explicit OverlayDialogManager(WindowScope& scope, QObject* parent = nullptr);
  // A manager of a scope inside the window (a session's): the flows that await its
  // dialogs resume through `flows`, and end when it closes.
  OverlayDialogManager(WindowScope& scope, Scope& flows, QObject* parent = nullptr);
  // Dialogs still shown go with their manager.
  ~OverlayDialogManager() override;

  WindowScope& scope() const { return *scope_; }
  // The flows that drive this manager's dialogs: inside the scope it was made for,
  // closed when the manager goes. A dialog's handlers and such flows never outlive
  // the manager, so they hold it by plain reference.
  Scope& flows() { return flows_.get(); }

  template <class T>
  using Builder = std::function<QWidget*(DialogContext<T>& context)>;

  // The dialog's result, none when it closes without one or is dismissed. Fails at once
  // when the manager has no overlay.
  template <class T>
  CoreFuture<std::optional<T>> show(Builder<T> builder, bool clickMaskDismiss = false, bool backDismiss = false,
                                    std::optional<std::string> tag = std::nullopt);

  void dismissAll();
  void dismissByTag(const std::string& tag);
  bool existing(const std::string& tag) const;
  // Shows the loading box and answers its tag.
  std::string showLoading(const std::string& text, std::function<void()> onCancel = {});
  void setOverlayState(std::shared_ptr<OverlayKeyState> state);
  const std::shared_ptr<OverlayKeyState>& overlayState() const { return keyState_; }

  Observable<bool> mobileActionsOverlayVisible{true};
  void setMobileActionsOverlayVisible(bool visible, bool store = true);
  void loadMobileActionsOverlayVisible();
  void hideMobileActionsOverlay(bool store = true);
  // The manager's own bar entry; the session pages keep theirs in their own overlay.
  void setMobileActionsEntry(QWidget* entry) { mobileActionsEntry_ = entry; }

  // Registered tags in the order they were shown, and the layer of one of them.
  std::vector<std::string> tags() const;
  QWidget* layerOf(const std::string& tag) const;

private:
  using EntryPtr = std::shared_ptr<detail::DialogEntry>;
  // Registers and draws a dialog; false when there is no overlay.
  bool present(const EntryPtr& entry, std::optional<std::string> tag, bool clickMaskDismiss, bool backDismiss,
               const std::function<QWidget*()>& build);
  // What a dialog's own close function does before it completes: unregisters it from the
  // manager that holds it, if one still does.
  static void release(detail::DialogEntry& entry);
  void unregister(detail::DialogEntry* entry);
  std::string nextTag() { return std::to_string(tagCounter_++); }
  // Where a dialog's result resolves: the scope the manager was made for, while it lasts.
  Scope& resultScope() {
    Scope* outer = flows_->outer();
    return outer ? *outer : flows_.get();
  }

  // A page may let its session object go after its window has gone.
  QPointer<WindowScope> scope_;
  std::shared_ptr<OverlayKeyState> keyState_;
  std::vector<std::pair<std::string, EntryPtr>> registry_;
  int64_t tagCounter_ = 0;
  QPointer<QWidget> mobileActionsEntry_;
  // Set while the manager goes: a dialog shown from then on is not registered with it.
  bool leaving_ = false;
  // Last: closes first, after the dialogs still shown have been told.
  OwnedScope flows_;
};

template <class T>
CoreFuture<std::optional<T>> OverlayDialogManager::show(Builder<T> builder, bool clickMaskDismiss, bool backDismiss,
                                                        std::optional<std::string> tag) {
  auto dialog = std::make_shared<Dialog<T>>(resultScope());
  auto context = std::make_shared<DialogContext<T>>();
  std::weak_ptr<Dialog<T>> weak = dialog;
  dialog->keep(context);
  context->scope = scope_;
  context->close = [weak](std::optional<T> result) {
    auto d = weak.lock();
    if (!d) return;
    release(*d);
    d->complete(std::move(result));
  };
  context->setState = [weak](std::function<void()> change) {
    if (auto d = weak.lock()) d->rebuild(change);
  };
  context->onRebuild = [weak](std::function<void()> f) {
    if (auto d = weak.lock()) d->addRebuilder(std::move(f));
  };
  const bool shown = present(dialog, std::move(tag), clickMaskDismiss, backDismiss, [&]() -> QWidget* {
    context->overlay = keyState_->state();
    return builder(*context);
  });
  if (!shown) {
    SharedCompleter<std::optional<T>> failed(resultScope());
    failed.completeError(std::make_exception_ptr(std::runtime_error(kNoOverlayError)));
    return failed.future();
  }
  return dialog->future();
}

}  // namespace zr
