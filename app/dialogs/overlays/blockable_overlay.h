#pragma once
// The overlay that every session page puts around its content: the page, a middle
// layer that can swallow every pointer event, and the dialogs and chat window above.

#include "foundation/core/observable.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace zr {

class BlockableOverlay;
class BlockableOverlayState;

// What a session object lets its page's overlay serve: its dialogs and its chat window.
class OverlaySession {
public:
  virtual ~OverlaySession() = default;
  // The session's dialog manager draws into this overlay from now on.
  virtual void setDialogOverlay(BlockableOverlayState& state) = 0;
  // The chat model watches the block, to take the chat window's focus away when it ends.
  virtual void setChatOverlayState(BlockableOverlayState& state) = 0;
};

class BlockableOverlayState {
public:
  explicit BlockableOverlayState(std::string key = "blockable-overlay") : key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  bool middleBlocked() const { return middleBlocked_.value(); }
  void setMiddleBlocked(bool blocked) { middleBlocked_.set(blocked); }
  [[nodiscard]] Subscription addMiddleBlockedListener(std::function<void(bool)> f) {
    return middleBlocked_.listen([f = std::move(f)](const bool& v) { f(v); });
  }
  std::function<void()> middleLayerClick;
  void applyFfi(OverlaySession& session);
  // The overlay that this state keys; none before it is built.
  BlockableOverlay* overlay() const { return overlay_; }

private:
  friend class BlockableOverlay;
  std::string key_;
  Observable<bool> middleBlocked_{false};
  // Set by the overlay that this state keys and cleared when it goes; the overlay holds the state.
  BlockableOverlay* overlay_ = nullptr;
};

class BlockableOverlay : public QWidget {
  Q_OBJECT
public:
  BlockableOverlay(QWidget* underlying, std::shared_ptr<BlockableOverlayState> state, QWidget* parent = nullptr);
  ~BlockableOverlay() override;
  BlockableOverlayState& state() const { return *state_; }
  QWidget* underlying() const { return underlying_; }
  QWidget* middleLayer() const { return middle_; }
  // A layer over the whole overlay (a dialog with its mask), above the ones before.
  void insertLayer(QWidget* layer);
  // A view that places itself (the chat window, the phone bar), above the layers before.
  void insertFloating(QWidget* view);

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  // Others delete the layers (a dialog's manager, the chat window's owner): each leaves the lists when it goes.
  void track(QWidget* layer, bool fullSize);

  QWidget* underlying_;
  QWidget* middle_;
  std::shared_ptr<BlockableOverlayState> state_;
  std::vector<QWidget*> layers_;    // above the middle layer, in order
  std::vector<QWidget*> fullSize_;  // the layers that cover the whole overlay
  Subscription sub_;
};

}  // namespace zr
