#include "remote/remote_page.h"

#include "remote/file_drop_target.h"
#include "foundation/options/options.h"

#include "remote/toolbar_display_toggles.h"

#include "foundation/async/async.h"
#include "render/canvas_model.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "render/cursor_model.h"
#include "session/ffi_model.h"
#include "render/image_model.h"
#include "remote/image_paint.h"
#include "input/image_input.h"
#include "input/input_model.h"
#include "input/kb_layout_chooser.h"
#include "foundation/multiwindow/connect.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "dialogs/overlays/blockable_overlay.h"
#include "session/peer_info.h"
#include "remote/remote_log.h"
#include "session/remote_session.h"
#include "session/adapters/session_shortcut_actions.h"
#include "remote/mobile_actions.h"
#include "dialogs/manager/msgbox.h"
#include "remote/remote_toolbar.h"
#include "remote/clipboard_status.h"
#include "foundation/state/shared_states.h"
#include "foundation/state/state_global.h"
#include "session/state_models.h"
#include "render/texture_model.h"
#include "remote/toolbar_display_entries.h"
#include "remote/toolbar_entries.h"
#include "remote/toolbar_state.h"
#include "remote/wayland_consent.h"
#include "remote/zantorremote_recovery.h"
#include "foundation/util/wakelock.h"

#include <QChildEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QUuid>

#include <utility>

namespace zr {

namespace {

constexpr auto kPointerLockCenterDebounce = std::chrono::milliseconds(100);
constexpr auto kEdgeScrollTick = std::chrono::milliseconds(16);

// The image stack: while the pointer is over it, system keys reach the peer.
class ImageStack : public QWidget {
public:
  ImageStack(WindowScope& scope, QWidget* parent) : QWidget(parent), scope_(scope) { setObjectName("imageStack"); }
  std::function<void()> place;

protected:
  void enterEvent(QEnterEvent*) override { stopPropagate(false); }
  void leaveEvent(QEvent*) override { stopPropagate(true); }
  void resizeEvent(QResizeEvent*) override {
    if (place) place();
  }

private:
  void stopPropagate(bool stopped) {
    spawnCall(scope_, scope_.get<PlatformFFI>().bind().hostStopSystemKeyPropagate(stopped),
              "hostStopSystemKeyPropagate");
  }
  WindowScope& scope_;
};

// Lays every child over the whole of it; `place` then positions the ones that float.
class Stage : public QWidget {
public:
  explicit Stage(QWidget* parent) : QWidget(parent) { setObjectName("remoteStage"); }
  std::function<void()> place;

protected:
  void resizeEvent(QResizeEvent*) override {
    if (place) place();
  }
};

// A camera page's canvas: it hears the pointer enter, leave and press over the image
// (and whatever lies inside it), takes no keyboard focus and passes no key on.
class CameraCanvas : public QWidget {
public:
  CameraCanvas(RemotePage& page, QWidget* parent) : QWidget(parent), page_(page) {
    setObjectName("cameraCanvas");
    setFocusPolicy(Qt::NoFocus);
    track(this);
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::ChildAdded:
        if (auto* c = static_cast<QChildEvent*>(e)->child(); c && c->isWidgetType()) track(static_cast<QWidget*>(c));
        break;
      // Moving between the image's own widgets is no entering or leaving of it.
      case QEvent::Enter:
        if (watched == this) page_.enterView();
        break;
      case QEvent::Leave:
        if (watched == this) page_.leaveView(mapTo(window(), mapFromGlobal(QCursor::pos())).toPointF());
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
        page_.onPointerDownImage();
        break;
      default:
        break;
    }
    return false;
  }
  void resizeEvent(QResizeEvent*) override {
    for (QObject* c : children())
      if (auto* w = qobject_cast<QWidget*>(c); w && w->objectName() == "imageStack") w->setGeometry(rect());
  }

private:
  void track(QWidget* w) {
    w->setMouseTracking(true);
    w->installEventFilter(this);
    for (QObject* c : w->children())
      if (c->isWidgetType()) track(static_cast<QWidget*>(c));
  }
  RemotePage& page_;
};

// The session's dialogs draw into the page's overlay.
class PageOverlaySession : public OverlaySession {
public:
  PageOverlaySession(FFI& ffi, QWidget* host) : ffi_(ffi), host_(host) {}
  void setDialogOverlay(BlockableOverlayState&) override { ffi_.dialogManager().overlayState()->mount(host_); }
  // The chat window floats in this overlay.
  void setChatOverlayState(BlockableOverlayState& state) override { ffi_.chatModel->setOverlayState(state); }

private:
  FFI& ffi_;
  QWidget* host_;
};

QCoro::Task<> releaseTextures(std::shared_ptr<FFI> ffi, bool closeSession) {
  co_await ffi->textureModel->onRemotePageDispose(closeSession);
}

// The part of the teardown that waits: the session's close, then what it registered.
QCoro::Task<> finishDisposal(WindowScope* scope, std::shared_ptr<FFI> ffi, std::string peer, bool closeSession,
                             std::string uniqueKey) {
  co_await ffi->close(closeSession);
  ffi->dialogManager().dismissAll();
  if (auto wakelock = scope->locator().tryFind<WakelockManager>()) wakelock->disable(uniqueKey);
  // A newer page of the same peer keeps what it registered.
  auto registered = scope->locator().tryFind<FFI>(peer);
  if (registered == ffi || !registered) {
    if (registered) scope->locator().remove<FFI>(peer);
    removeSharedStates(scope->locator(), peer);
  }
}

}  // namespace

CloseSessionOnDispose& CloseSessionOnDispose::of(WindowScope& scope, bool camera) {
  const std::string tag = camera ? "viewCamera" : "";
  auto found = scope.locator().tryFind<CloseSessionOnDispose>(tag);
  if (!found) found = scope.locator().put(std::make_shared<CloseSessionOnDispose>(), tag);
  return *found;
}

// A flow of the page: the page's scope closing with it ends the flow at its await.
QCoro::Task<> RemotePage::normalizeWaylandKeyboardModeIfNeeded() {
  if (disposed_ || waylandNormalized_ || waylandNormalizing_) co_return;
  waylandNormalizing_ = true;
  std::shared_ptr<FFI> ffi = ffi_;
  try {
    const PeerInfo& pi = ffi->pi();
    if (pi.platform == "Linux" && pi.isWayland()) {
      Corvidex& bind = ffi->bind();
      const Uuid sid = ffi->sessionId;
      if (bind.sessionIsKeyboardModeSupported(sid, "map")) {
        auto read = guardedBy(*flows_, bind.sessionGetKeyboardMode(sid));
        const std::optional<std::string> mode = co_await read;
        if (mode == "map") {
          waylandNormalized_ = true;
        } else {
          auto set = guardedBy(*flows_, bind.sessionSetKeyboardMode(sid, "map"));
          co_await set;
          auto update = guardedBy(*flows_, ffi->inputModel->updateKeyboardMode());
          co_await update;
          waylandNormalized_ = true;
        }
      }
    }
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "Failed to normalize Wayland keyboard mode: " +
                                       QString::fromStdString(exceptionText(e));
  }
  waylandNormalizing_ = false;
}

QCoro::Task<> RemotePage::cancelFileClipboard() {
  std::shared_ptr<FFI> ffi = ffi_;
  ffi->ffiModel->zantorRemoteFileClipboard.set("cancelling");
  try {
    auto toggled = guardedBy(*flows_, ffi->bind().sessionToggleOption(ffi->sessionId, "zantorremote-cancel-file-clipboard"));
    co_await toggled;
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "cancel file clipboard failed: " + QString::fromStdString(exceptionText(e));
    ffi->ffiModel->zantorRemoteFileClipboard.set("failed");
  }
}

RemotePage::RemotePage(WindowScope& scope, RemotePageParams params, QWidget* parent)
    : QWidget(parent),
      scope_(scope),
      params_(std::move(params)),
      uniqueKey_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      overlayState_(std::make_shared<BlockableOverlayState>()),
      flows_(scope, "remote page") {
  setObjectName("remotePage");
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet("#remotePage{background:#000000;}");
  auto& l = scope.locator();
  initSharedStates(l, params_.id);
  zoomCursor_ = &PeerBoolOption::find(l, params_.id, "zoom-cursor");
  showRemoteCursor_ = &ShowRemoteCursorState::find(l, params_.id);
  keyboardEnabled_ = &KeyboardEnabledState::find(l, params_.id);
  remoteCursorMoved_ = &RemoteCursorMovedState::find(l, params_.id);
  start();
  // A closing window ends the session while the window's objects still exist.
  connect(&scope, &WindowScope::closing, this, &RemotePage::dispose);
}

RemotePage::~RemotePage() {
  dispose();
  fileDrop_.reset();
  // The views over the session object go before the page lets go of it. The overlay holds the
  // stage, the stage every other layer; all pointers are nulled before any of them goes.
  BlockableOverlay* overlay = std::exchange(overlay_, nullptr);
  QWidget* stage = std::exchange(stage_, nullptr);
  const bool stageInOverlay = stage && overlay && stage->parentWidget() == overlay;
  emptyOverlay_ = nullptr;
  mobileActions_ = nullptr;
  focusNode_ = nullptr;
  canvas_ = nullptr;
  imageStack_ = nullptr;
  imagePaint_ = nullptr;
  cursorPaint_ = nullptr;
  qualityMonitor_ = nullptr;
  toolbar_ = nullptr;
  clipboardStatus_ = nullptr;
  delete overlay;
  if (!stageInOverlay) delete stage;
}

std::optional<int> RemotePage::currentDisplay() const {
  if (!ffi_ || !ffi_->pi().isSet()) return std::nullopt;
  return ffi_->pi().currentDisplay;
}

void RemotePage::start() {
  ffi_ = std::make_shared<FFI>(scope_, params_.sessionId);
  sessionId_ = ffi_->sessionId;
  FFI& ffi = *ffi_;
  scope_.locator().put<FFI>(ffi_, params_.id);
  // The hooks the page puts into the session's models are taken out again when it is disposed.
  ffi.imageModel->callbacksOnFirstImage[uniqueKey_] = [this](const std::string&) { onFirstImage(); };
  // A camera is not scrolled at its edges.
  if (!params_.camera) ffi.canvasModel->initializeEdgeScrollFallback([this](bool run) {
    if (!run) return edgeScrollTicker_.cancel();
    const int64_t started = flows_->clock().nowMs();
    edgeScrollTicker_ = flows_->clock().periodic(kEdgeScrollTick, [this, started] {
      if (auto* fallback = ffi_->canvasModel->fallback())
        fallback->emitTick(std::chrono::milliseconds(flows_->clock().nowMs() - started));
    });
  });

  // The views exist before the session's first events can reach them.
  stage_ = new Stage(this);
  if (params_.camera) {
    canvas_ = new CameraCanvas(*this, stage_);
  } else {
    focusNode_ = new KeyFocusScope(*this, stage_);
    canvas_ = focusNode_;
  }
  auto* stack = new ImageStack(scope_, canvas_);
  imageStack_ = stack;
  // The stage and the stack are the page's children: they go before the page does.
  stack->place = [this] { placeLayers(); };
  static_cast<Stage*>(stage_)->place = [this] { placeLayers(); };
  viewStyleUpdater_ = new ViewStyleUpdater(stack, ffi);
  // Touch gestures over the image, when the input layer put its regions in this window.
  if (auto input = scope_.locator().tryFind<RemoteImageInput>()) input->attach(*canvas_, ffi_, params_.camera);
  emptyOverlay_ = new BlockableOverlay(nullptr, overlayState_, stage_);
  emptyOverlay_->setObjectName("emptyOverlay");
  overlay_ = new BlockableOverlay(stage_, overlayState_, this);
  overlay_->setGeometry(rect());
  auto* quality = new QualityMonitor(quality_, stack);
  qualityMonitor_ = quality;
  auto syncQuality = [this] {
    QualityMonitorData d = ffi_->qualityMonitorModel->data();
    d.show = ffi_->qualityMonitorModel->show();
    quality_.set(d);
  };
  connect(ffi.qualityMonitorModel.get(), &QualityMonitorModel::changed, this, syncQuality);

  // The hook is in place before the session's first message box can arrive.
  if (!params_.camera) startRecovery();
  ffi.start(params_.id, params_.start);
  afterFirstFrame([this] {
    if (!ffi_->pi().isSet())
      ffi_->dialogManager().showLoading(translateUi(scope_, "Connecting...").toStdString(),
                                        [scope = &scope_] { closeConnection(*scope); });
  });
  if (auto wakelock = scope_.locator().tryFind<WakelockManager>()) wakelock->enable(uniqueKey_);
  ffi.ffiModel->updateEventListener(sessionId_, params_.id);
  scope_.spawn(ffi.qualityMonitorModel->checkShowQualityMonitor(sessionId_), "checkShowQualityMonitor");
  ffi.dialogManager().loadMobileActionsOverlayVisible();
  if (!params_.camera) afterFirstFrame([this] {
    Corvidex& bind = ffi_->bind();
    showRemoteCursor_->set(bind.sessionGetToggleOptionSync(sessionId_, "show-remote-cursor"));
    zoomCursor_->set(bind.sessionGetToggleOptionSync(sessionId_, "zoom-cursor"));
  });
  if (auto windows = scope_.locator().tryFind<DesktopMultiWindow>()) {
    windows->addListener(this);
    listening_ = true;
  }
  PageOverlaySession attach(ffi, dialogHost());
  overlayState_->applyFfi(attach);
  afterFirstFrame([this] {
    auto& tc = params_.tabController;
    if (tc && tc->onSelected) tc->onSelected(params_.id);
  });
  if (!params_.camera) {
    ffi.inputModel->onRelativeMouseModeDisabled = [this] { cancelPointerLockCenterDebounceTimer(); };
    isSetSub_ = ffi.pi().isSet.listen([this](const bool& set) {
      if (set) flows_->spawn(normalizeWaylandKeyboardModeIfNeeded(), "wayland keyboard mode");
    });
    if (ffi.pi().isSet()) flows_->spawn(normalizeWaylandKeyboardModeIfNeeded(), "wayland keyboard mode");
  }

  // What the body follows.
  connect(ffi.ffiModel.get(), &FfiModel::changed, this, &RemotePage::rebuild);
  // The subscriptions are the page's members: none outlives it.
  subs_.push_back(ffi.pi().isSet.listen([this](const bool&) { rebuild(); }));
  subs_.push_back(ffi.ffiModel->waitForFirstImage.listen([this](const bool&) { rebuild(); }));
  subs_.push_back(ffi.dialogManager().mobileActionsOverlayVisible.listen([this](const bool&) { rebuild(); }));
  // What the session cannot do (a display that cannot be taken over) is said, not left blank.
  subs_.push_back(ffi.ffiModel->notice.listen([this](const std::optional<SessionNotice>& n) {
    if (!n || disposed_) return;
    FFI& f = *ffi_;
    msgBox(f.sessionId, n->type, n->title, n->text, "", f.dialogManager());
  }));
  if (ffi.ffiModel->notice())
    afterFirstFrame([this] {
      const auto& n = ffi_->ffiModel->notice();
      if (n) msgBox(sessionId_, n->type, n->title, n->text, "", ffi_->dialogManager());
    });
  auto strip = [this](const auto&) { rebuildClipboardStatus(); };
  subs_.push_back(ffi.ffiModel->zantorRemoteFileClipboard.listen(strip));
  subs_.push_back(ffi.ffiModel->zantorRemoteFileClipboardPercent.listen(strip));
  auto cursorLayer = [this](const bool&) { rebuild(); };
  subs_.push_back(showRemoteCursor_->listen(cursorLayer));
  subs_.push_back(remoteCursorMoved_->listen(cursorLayer));
  // Deferred: the toolbar's own menu switches the mode, and the rebuild deletes the toolbar.
  subs_.push_back(ffi.inputModel->relativeMouseMode.listen([this](const bool&) { flows_->later([this] { rebuild(); }); }));
  subs_.push_back(CurrentDisplayState::find(scope_.locator(), params_.id).listen([this](const int& display) {
    if (imagePaint_) ffi_->textureModel->updateCurrentDisplay(display);
  }));
  if (auto state = scope_.locator().tryFind<StateGlobal>())
    subs_.push_back(state->relativeMouseModeState.listen([this](const auto&) { rebuild(); }));
  emptyOverlay_->show();
  rebuild();
  afterFirstFrame([this] {
    if (isSelectedTab()) requestFocus();
  });
}

void RemotePage::afterFirstFrame(std::function<void()> f) {
  // On the page's clock: a page disposed or gone first drops it.
  flows_->clock().post(std::chrono::milliseconds(0), std::move(f));
}

void RemotePage::onFirstImage() {
  if (disposed_) return;
  if (params_.camera) {
    showKBLayoutTypeChooserIfNeeded(scope_, ffi_->pi().platform, ffi_->dialogManager());
    ffi_->recordingModel->updateStatus(ffi_->bind().sessionGetIsRecording(sessionId_));
    return;
  }
  ffi_->canvasModel->activateLocalCursor();
  showKBLayoutTypeChooserIfNeeded(scope_, ffi_->pi().platform, ffi_->dialogManager());
  ffi_->recordingModel->updateStatus(ffi_->bind().sessionGetIsRecording(sessionId_));
  // Global shortcuts work before any toolbar menu was opened. The toolbar's
  // control entries join here once they exist.
  std::shared_ptr<ToolbarState> toolbar = params_.toolbarState;
  const Uuid sid = sessionId_;
  ShortcutToolbarActions actions;
  actions.switchHide = [toolbar, sid] { toolbar->switchHide(sid); };
  actions.switchPin = [toolbar] { toolbar->switchPin(); };
  registerSessionShortcutActions(*ffi_, params_.tabController.get(), std::move(actions));
  // The Control entries' shortcuts work before the menu was ever opened, on the state of the moment.
  toolbarControls(params_.id, ffi_);
  registerToolbarShortcuts(this, params_.id, ffi_);
}

bool RemotePage::isImageReady() const {
  return ffi_ && ffi_->pi().isSet() && !ffi_->ffiModel->waitForFirstImage();
}

bool RemotePage::isSelectedTab() const {
  const auto& tc = params_.tabController;
  if (!tc) return true;
  const auto& s = tc->state();
  return s.selected >= 0 && s.selected < int(s.tabs.size()) && s.tabs[size_t(s.selected)].key == params_.id;
}

bool RemotePage::windowsCanFocusRemoteInput() const { return isSelectedTab() && !overlayState_->middleBlocked(); }

QWidget* RemotePage::dialogHost() const {
  if (isImageReady() && overlay_) return overlay_;
  return emptyOverlay_;
}

void RemotePage::rebuild() {
  if (disposed_ || !ffi_) return;
  FFI& ffi = *ffi_;
  const PeerInfo& pi = ffi.pi();
  const bool piSet = pi.isSet();
  const bool ready = isImageReady();

  // The image, once the peer's displays are known.
  if (piSet && !imagePaint_) {
    ffi.textureModel->updateCurrentDisplay(CurrentDisplayState::find(scope_.locator(), params_.id)());
    imagePaint_ = new ImagePaint(ffi, params_.id, *zoomCursor_, cursorOverImage_, *keyboardEnabled_,
                                 *remoteCursorMoved_, imageStack_);
    if (params_.camera) imagePaint_->setCamera(true);
    imagePaint_->show();
  }
  if (imagePaint_) imagePaint_->setVisible(piSet);

  // The peer's cursor, painted only while the frames do not carry it.
  const bool embedded = ffi.canvasModel->cursorEmbedded() || params_.camera;
  if (piSet && !embedded && !cursorPaint_) {
    cursorPaint_ = new CursorPaint(ffi, params_.id, *zoomCursor_, imageStack_);
  } else if (embedded && cursorPaint_) {
    delete std::exchange(cursorPaint_, nullptr);
  }
  if (cursorPaint_) cursorPaint_->setVisible((*showRemoteCursor_)() && (*remoteCursorMoved_)());

  // The toolbar: none while relative mouse mode holds the pointer (a camera's stays).
  const bool relative = ffi.inputModel->relativeMouseMode() && !params_.camera;
  if (!relative && !toolbar_) {
    // The toolbar is the page's child: its hooks run while the page exists.
    toolbar_ = new RemoteToolbar(
        params_.id, ffi, *params_.toolbarState,
        [this](int instanceId, std::function<void(bool)> callback) {
          toolbarInstanceId_ = instanceId;
          onEnterOrLeaveImage4Toolbar_ = std::move(callback);
        },
        [this](int instanceId) {
          if (toolbarInstanceId_ != instanceId) return;
          toolbarInstanceId_.reset();
          onEnterOrLeaveImage4Toolbar_ = nullptr;
        },
        [this] { rebuild(); }, stage_);
  } else if (relative && toolbar_) {
    delete std::exchange(toolbar_, nullptr);
  }
  // A rebuild may follow an option change that moves the toolbar's dock.
  if (toolbar_) toolbar_->pageRebuilt();

  // Where dialogs draw, and what blocks what.
  const bool wasReady = readyShown_;
  readyShown_ = ready;
  if (ready && !wasReady) {
    // Privacy mode switched just now brings the image back: its dialogs stay.
    if (!withinPrivacyModeToggleWindow(ffi.scope())) ffi.dialogManager().dismissAll();
    overlayState_ = std::make_shared<BlockableOverlayState>();
    if (overlay_) {
      // The stage leaves the old overlay first: it would go with it.
      stage_->setParent(this);
      delete std::exchange(overlay_, nullptr);
    }
    overlay_ = new BlockableOverlay(stage_, overlayState_, this);
    overlay_->setGeometry(rect());
    stage_->setGeometry(overlay_->rect());
    stage_->show();
    overlay_->show();
    emptyOverlay_->hide();
    PageOverlaySession attach(ffi, overlay_);
    overlayState_->applyFfi(attach);
  } else if (!ready && wasReady) {
    emptyOverlay_->show();
    PageOverlaySession attach(ffi, emptyOverlay_);
    overlayState_->applyFfi(attach);
  }
  // An Android peer's phone bar, while its dialog manager shows it.
  const bool phoneBar = ready && pi.platform == "Android" && ffi.dialogManager().mobileActionsOverlayVisible();
  if (phoneBar && !mobileActions_) {
    // The bar's own button hides it: the rebuild that deletes the bar runs on the page's next turn.
    mobileActions_ = makeMobileActionsOverlayEntry(
        [this] { flows_->later([this] { ffi_->dialogManager().setMobileActionsOverlayVisible(false); }); },
        ffi_, stage_);
    mobileActions_->show();
  } else if (!phoneBar && mobileActions_) {
    delete std::exchange(mobileActions_, nullptr);
  }
  // The technician drops files on the image to copy them to the computer's Desktop.
  auto client = scope_.locator().tryFind<ClientInfo>();
  const bool dropTarget =
      ready && !params_.camera && focusNode_ && client && client->appName() == "ZantorRemoteTechnician";
  if (dropTarget && !fileDrop_)
    fileDrop_ = std::make_unique<ZantorRemoteFileDropTarget>(scope_, params_.id, true, focusNode_);
  else if (!dropTarget && fileDrop_)
    fileDrop_.reset();
  rebuildClipboardStatus();
  placeLayers();
}

void RemotePage::rebuildClipboardStatus() {
  if (disposed_ || !ffi_ || !stage_ || params_.camera) return;
  FfiModel& m = *ffi_->ffiModel;
  if (!clipboardStatus_) {
    // The strip is the page's child: its buttons act while the page exists.
    clipboardStatus_ = new ZantorRemoteClipboardStatus(
        scope_, [this] { ffi_->ffiModel->zantorRemoteFileClipboard.set(""); },
        [this] { flows_->spawn(cancelFileClipboard(), "cancel file clipboard"); }, stage_);
    clipboardStatus_->show();
  }
  clipboardStatus_->setValues(m.zantorRemoteFileClipboard(), m.zantorRemoteFileClipboardPercent());
  placeLayers();
}

void RemotePage::resizeEvent(QResizeEvent*) {
  if (overlay_) overlay_->setGeometry(rect());
  if (stage_ && stage_->parentWidget() == this) stage_->setGeometry(rect());
  placeLayers();
}

void RemotePage::placeLayers() {
  if (!stage_) return;
  const QRect all = stage_->rect();
  if (canvas_) canvas_->setGeometry(all);
  if (imageStack_) {
    const QRect area = imageStack_->rect();
    if (imagePaint_) imagePaint_->setGeometry(area);
    if (cursorPaint_) {
      cursorPaint_->setGeometry(area);
      cursorPaint_->raise();
    }
    if (qualityMonitor_) {
      qualityMonitor_->adjustSize();
      const QSize q = qualityMonitor_->size();
      qualityMonitor_->move(area.width() - 10 - q.width(), 10);
      qualityMonitor_->raise();
    }
  }
  const bool piSet = ffi_ && ffi_->pi().isSet();
  if (toolbar_) toolbar_->placeInParent();
  // Bottom to top: image, (empty overlay while the first image is awaited), toolbar,
  // (empty overlay while connecting), strip.
  if (emptyOverlay_) emptyOverlay_->setGeometry(all);
  if (canvas_) canvas_->lower();
  if (piSet) {
    if (emptyOverlay_) emptyOverlay_->raise();
    if (toolbar_) toolbar_->raise();
  } else {
    if (toolbar_) toolbar_->raise();
    if (emptyOverlay_) emptyOverlay_->raise();
  }
  if (clipboardStatus_) {
    const QSize c = clipboardStatus_->sizeHint().expandedTo(clipboardStatus_->minimumSize());
    const int w = std::min(c.width(), std::max(0, all.width() - 32));
    clipboardStatus_->setGeometry((all.width() - w) / 2, all.height() - 16 - c.height(), w, c.height());
    clipboardStatus_->raise();
  }
}

void RemotePage::requestFocus() {
  if (focusNode_) focusNode_->setFocus(Qt::OtherFocusReason);
}

void RemotePage::onFocusChange(bool focused) {
  // The node's focus going with the page is no news for the session.
  if (disposed_) return;
  qCDebug(lcRemote).noquote() << QString("onFocusChange(window active:%1) %2")
                                     .arg(isWindowBlur_ ? "false" : "true")
                                     .arg(focused ? "true" : "false");
  bool state = focused;
  if (isWindowBlur_ && focused) {
    state = false;
    // Queued to the page itself: a page that goes first drops it.
    QMetaObject::invokeMethod(
        this,
        [this] {
          if (focusNode_) focusNode_->clearFocus();
        },
        Qt::QueuedConnection);
  }
  if (ffi_) ffi_->inputModel->enterOrLeave(state);
}

void RemotePage::enterView() {
  if (!ffi_) return;
  if (!params_.camera) ffi_->canvasModel->rearmEdgeScroll();
  cursorOverImage_.set(true);
  if (onEnterOrLeaveImage4Toolbar_) {
    try {
      onEnterOrLeaveImage4Toolbar_(true);
    } catch (const std::exception&) {
    }
  }
  if (!params_.camera && !isWindowBlur_ && windowsCanFocusRemoteInput() && focusNode_ && !focusNode_->hasFocus())
    requestFocus();
}

void RemotePage::leaveView(QPointF at) {
  if (!ffi_) return;
  if (!params_.camera) ffi_->canvasModel->disableEdgeScroll();
  if (ffi_->ffiModel->keyboard()) ffi_->inputModel->tryMoveEdgeOnExit(at);
  cursorOverImage_.set(false);
  if (onEnterOrLeaveImage4Toolbar_) {
    try {
      onEnterOrLeaveImage4Toolbar_(false);
    } catch (const std::exception&) {
    }
  }
}

void RemotePage::onPointerDownImage() {
  if (isWindowBlur_) {
    qCDebug(lcRemote) << "Unexpected status: onPointerDown is triggered while the remote window is in blur status";
    isWindowBlur_ = false;
  }
  if (focusNode_ && !focusNode_->hasFocus()) requestFocus();
}

void RemotePage::onWindowBlur() {
  isWindowBlur_ = true;
  if (params_.camera) {
    if (auto state = scope_.locator().tryFind<StateGlobal>()) state->isFocused.set(false);
    return;
  }
  if (focusNode_) focusNode_->clearFocus();
  if (auto state = scope_.locator().tryFind<StateGlobal>()) state->isFocused.set(false);
  if (ffi_ && ffi_->inputModel->relativeMouseMode()) ffi_->inputModel->onWindowBlur();
}

void RemotePage::onWindowFocus() {
  isWindowBlur_ = false;
  if (auto state = scope_.locator().tryFind<StateGlobal>()) state->isFocused.set(true);
  if (params_.camera) return;
  if (cursorOverImage_() && windowsCanFocusRemoteInput() && focusNode_ && !focusNode_->hasFocus()) requestFocus();
  if (ffi_ && ffi_->inputModel->relativeMouseMode()) {
    if (windowsCanFocusRemoteInput()) requestFocus();
    ffi_->inputModel->onWindowFocus();
  }
}

void RemotePage::onWindowMinimize() {
  if (auto wakelock = scope_.locator().tryFind<WakelockManager>()) wakelock->disable(uniqueKey_);
  if (ffi_ && ffi_->inputModel->relativeMouseMode()) ffi_->inputModel->onWindowBlur();
}

void RemotePage::onWindowRestore() {
  isWindowBlur_ = false;
  if (auto wakelock = scope_.locator().tryFind<WakelockManager>()) wakelock->enable(uniqueKey_);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowMaximize() {
  if (auto wakelock = scope_.locator().tryFind<WakelockManager>()) wakelock->enable(uniqueKey_);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowResize() { updatePointerLockCenterIfNeeded(); }
void RemotePage::onWindowMove() { updatePointerLockCenterIfNeeded(); }

void RemotePage::updatePointerLockCenterIfNeeded() {
  if (!ffi_ || !ffi_->inputModel->relativeMouseMode()) return;
  cancelPointerLockCenterDebounceTimer();
  // The timer goes with the page.
  pointerLockTimer_ = scope_.clock().singleShot(kPointerLockCenterDebounce, [this] {
    if (disposed_ || !ffi_ || !ffi_->inputModel->relativeMouseMode()) return;
    scope_.spawn(ffi_->inputModel->updatePointerLockCenter(), "updatePointerLockCenter");
  });
}

void RemotePage::startRecovery() {
  auto info = scope_.locator().tryFind<ClientInfo>();
  if (!info || info->appName() != "ZantorRemoteTechnician") return;
  // The recovery is the page's own and is disposed with it, so its hooks never outlive the page;
  // only the tab's closing runs later, on the window's scope, and needs the window alone.
  ZantorRemoteRecovery::Hooks hooks;
  hooks.showWaiting = [this](const std::string& message) {
    FFI& f = *ffi_;
    if (f.inputModel->relativeMouseMode()) f.inputModel->setRelativeMouseMode(false);
    f.dialogManager().dismissAll();
    f.dialogManager().showLoading(message, [scope = &scope_, id = params_.id] { closeConnection(*scope, id); });
  };
  hooks.showStopped = [this](const std::string& message) {
    FFI& f = *ffi_;
    f.dialogManager().dismissAll();
    msgBox(f.sessionId, "error", recovery_text::kStoppedTitle, message, "", f.dialogManager());
  };
  hooks.replaced = [scope = &scope_, id = params_.id] { closeConnection(*scope, id); };
  hooks.invoke = ZantorRemoteRecovery::mainWindowInvoke(scope_);
  recovery_ = std::make_unique<ZantorRemoteRecovery>(scope_, params_.id, std::move(hooks));
  ffi_->ffiModel->zantorRemoteDisconnect = [r = recovery_.get()](const OJson& event) { return r->disconnected(event); };
}

void RemotePage::cancelPointerLockCenterDebounceTimer() { pointerLockTimer_.cancel(); }

void RemotePage::dispose() {
  if (disposed_ || !ffi_) return;
  disposed_ = true;
  // The page's flows and timers end here, and its hooks leave the session's models, which may outlive it.
  flows_->close();
  std::shared_ptr<FFI> ffi = ffi_;
  edgeScrollTicker_.cancel();
  if (auto* fallback = ffi->canvasModel->fallback()) fallback->ticker = nullptr;
  isSetSub_.reset();
  ffi->inputModel->onRelativeMouseModeDisabled = nullptr;
  ffi->imageModel->callbacksOnFirstImage.erase(uniqueKey_);
  ffi->ffiModel->zantorRemoteDisconnect = nullptr;
  // A page that outlived its window (its scope lost its outer one) has nothing left to tell it.
  if (!flows_->outer()) return;
  if (recovery_) recovery_->dispose();
  auto& entries = CloseSessionOnDispose::of(scope_, params_.camera).byPeer;
  bool closeSession = true;
  if (auto it = entries.find(params_.id); it != entries.end()) {
    closeSession = it->second;
    entries.erase(it);
  }
  qCDebug(lcRemote).noquote() << QString::fromStdString(
      std::string(params_.camera ? "VIEW CAMERA PAGE" : "REMOTE PAGE") + " dispose session " + sessionId_.toString() +
      " " + redactText(params_.id));
  // Only the remote image lets system keys through; a camera page leaves the flag alone.
  if (!params_.camera) spawnCall(scope_, ffi->bind().hostStopSystemKeyPropagate(true), "hostStopSystemKeyPropagate");
  cancelPointerLockCenterDebounceTimer();
  scope_.spawn(releaseTextures(ffi, closeSession), "release textures");
  if (closeSession) ffi->inputModel->enterOrLeave(false);
  if (listening_) {
    if (auto windows = scope_.locator().tryFind<DesktopMultiWindow>()) windows->removeListener(this);
    listening_ = false;
  }
  ffi->dialogManager().hideMobileActionsOverlay();
  // A new connection to the peer asks for keyboard consent again.
  clearWaylandKeyboardPromptSuppressedForConnection(scope_, sessionId_.toString());
  ffi->imageModel->disposeImage();
  ffi->cursorModel->disposeImages();
  scope_.spawn(finishDisposal(&scope_, ffi, params_.id, closeSession, uniqueKey_), "dispose remote page");
}

KeyFocusScope::KeyFocusScope(RemotePage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setObjectName("rawkeyFocusNode");
  ImageInputHook* hook = ImageInputHook::attach(this, *page.ffi()->inputModel);
  RemotePage* p = &page;
  hook->onEnter = [p] { p->enterView(); };
  hook->onExit = [p](QPointF at) { p->leaveView(at); };
  hook->onFocusChange = [p](bool focused) { p->onFocusChange(focused); };
  // Seen before the hook: a press first settles who holds the keyboard.
  installEventFilter(this);
}

bool KeyFocusScope::eventFilter(QObject* watched, QEvent* e) {
  if (watched == this && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick))
    page_.onPointerDownImage();
  return false;
}

void KeyFocusScope::resizeEvent(QResizeEvent*) {
  for (QObject* c : children())
    if (auto* w = qobject_cast<QWidget*>(c); w && w->objectName() == "imageStack") w->setGeometry(rect());
}

}  // namespace zr
