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

QCoro::Task<> cancelFileClipboard(QPointer<RemotePage> page, std::shared_ptr<FFI> ffi) {
  ffi->ffiModel->zantorRemoteFileClipboard.set("cancelling");
  try {
    auto toggled = ffi->bind().sessionToggleOption(ffi->sessionId, "zantorremote-cancel-file-clipboard");
    co_await toggled;
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "cancel file clipboard failed: " + QString::fromStdString(exceptionText(e));
    if (page) ffi->ffiModel->zantorRemoteFileClipboard.set("failed");
  }
}

}  // namespace

CloseSessionOnDispose& CloseSessionOnDispose::of(WindowScope& scope, bool camera) {
  const std::string tag = camera ? "viewCamera" : "";
  auto found = scope.locator().tryFind<CloseSessionOnDispose>(tag);
  if (!found) found = scope.locator().put(std::make_shared<CloseSessionOnDispose>(), tag);
  return *found;
}

QCoro::Task<> normalizeWaylandKeyboardModeIfNeeded(QPointer<RemotePage> page) {
  if (!page || page->disposed_ || page->waylandNormalized_ || page->waylandNormalizing_) co_return;
  page->waylandNormalizing_ = true;
  std::shared_ptr<FFI> ffi = page->ffi_;
  try {
    const PeerInfo& pi = ffi->pi();
    if (pi.platform == "Linux" && pi.isWayland()) {
      Corvidex& bind = ffi->bind();
      const Uuid sid = ffi->sessionId;
      if (bind.sessionIsKeyboardModeSupported(sid, "map")) {
        auto read = bind.sessionGetKeyboardMode(sid);
        const std::optional<std::string> mode = co_await read;
        if (page && !page->disposed_) {
          if (mode == "map") {
            page->waylandNormalized_ = true;
          } else {
            auto set = bind.sessionSetKeyboardMode(sid, "map");
            co_await set;
            if (page && !page->disposed_) {
              co_await ffi->inputModel->updateKeyboardMode();
              if (page && !page->disposed_) page->waylandNormalized_ = true;
            }
          }
        }
      }
    }
  } catch (const std::exception& e) {
    qCDebug(lcRemote).noquote() << "Failed to normalize Wayland keyboard mode: " +
                                       QString::fromStdString(exceptionText(e));
  }
  if (page) page->waylandNormalizing_ = false;
}

RemotePage::RemotePage(WindowScope& scope, RemotePageParams params, QWidget* parent)
    : QWidget(parent),
      scope_(scope),
      scopeAlive_(&scope),
      params_(std::move(params)),
      uniqueKey_(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      overlayState_(std::make_shared<BlockableOverlayState>()) {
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
  // The views over the session object go before the page lets go of it.
  delete overlay_;
  delete emptyOverlay_;
  delete stage_;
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
  QPointer<RemotePage> self(this);
  ffi.imageModel->callbacksOnFirstImage[uniqueKey_] = [self](const std::string&) {
    if (self) self->onFirstImage();
  };
  // A camera is not scrolled at its edges.
  if (!params_.camera) ffi.canvasModel->initializeEdgeScrollFallback([self](bool run) {
    if (!self) return;
    if (!run) return self->edgeScrollTicker_.cancel();
    const int64_t started = self->scope_.clock().nowMs();
    self->edgeScrollTicker_ = self->scope_.clock().periodic(kEdgeScrollTick, [self, started] {
      if (!self || !self->ffi_) return;
      if (auto* fallback = self->ffi_->canvasModel->fallback())
        fallback->emitTick(std::chrono::milliseconds(self->scope_.clock().nowMs() - started));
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
  stack->place = [self] {
    if (self) self->placeLayers();
  };
  static_cast<Stage*>(stage_.data())->place = [self] {
    if (self) self->placeLayers();
  };
  viewStyleUpdater_ = new ViewStyleUpdater(stack, ffi);
  // Touch gestures over the image, when the input layer put its regions in this window.
  if (auto input = scope_.locator().tryFind<RemoteImageInput>()) input->attach(*canvas_, ffi_, params_.camera);
  emptyOverlay_ = new BlockableOverlay(nullptr, overlayState_, stage_);
  emptyOverlay_->setObjectName("emptyOverlay");
  overlay_ = new BlockableOverlay(stage_, overlayState_, this);
  overlay_->setGeometry(rect());
  auto* quality = new QualityMonitor(quality_, stack);
  qualityMonitor_ = quality;
  auto syncQuality = [self] {
    if (!self || !self->ffi_) return;
    QualityMonitorData d = self->ffi_->qualityMonitorModel->data();
    d.show = self->ffi_->qualityMonitorModel->show();
    self->quality_.set(d);
  };
  connect(ffi.qualityMonitorModel.get(), &QualityMonitorModel::changed, this, syncQuality);

  // The hook is in place before the session's first message box can arrive.
  if (!params_.camera) startRecovery();
  ffi.start(params_.id, params_.start);
  afterFirstFrame([self] {
    if (!self->ffi_->pi().isSet())
      self->ffi_->dialogManager().showLoading(translateUi(self->scope_, "Connecting...").toStdString(),
                                              [scope = &self->scope_] { closeConnection(*scope); });
  });
  if (auto wakelock = scope_.locator().tryFind<WakelockManager>()) wakelock->enable(uniqueKey_);
  ffi.ffiModel->updateEventListener(sessionId_, params_.id);
  scope_.spawn(ffi.qualityMonitorModel->checkShowQualityMonitor(sessionId_), "checkShowQualityMonitor");
  ffi.dialogManager().loadMobileActionsOverlayVisible();
  if (!params_.camera) afterFirstFrame([self] {
    Corvidex& bind = self->ffi_->bind();
    self->showRemoteCursor_->set(bind.sessionGetToggleOptionSync(self->sessionId_, "show-remote-cursor"));
    self->zoomCursor_->set(bind.sessionGetToggleOptionSync(self->sessionId_, "zoom-cursor"));
  });
  if (auto windows = scope_.locator().tryFind<DesktopMultiWindow>()) {
    windows->addListener(this);
    listening_ = true;
  }
  PageOverlaySession attach(ffi, dialogHost());
  overlayState_->applyFfi(attach);
  afterFirstFrame([self] {
    auto& tc = self->params_.tabController;
    if (tc && tc->onSelected) tc->onSelected(self->params_.id);
  });
  if (!params_.camera) {
    ffi.inputModel->onRelativeMouseModeDisabled = [self] {
      if (self) self->cancelPointerLockCenterDebounceTimer();
    };
    isSetSub_ = ffi.pi().isSet.listen([self](const bool& set) {
      if (self && set) self->scope_.spawn(normalizeWaylandKeyboardModeIfNeeded(self), "wayland keyboard mode");
    });
    if (ffi.pi().isSet()) scope_.spawn(normalizeWaylandKeyboardModeIfNeeded(self), "wayland keyboard mode");
  }

  // What the body follows.
  connect(ffi.ffiModel.get(), &FfiModel::changed, this, &RemotePage::rebuild);
  subs_.push_back(ffi.pi().isSet.listen([self](const bool&) {
    if (self) self->rebuild();
  }));
  subs_.push_back(ffi.ffiModel->waitForFirstImage.listen([self](const bool&) {
    if (self) self->rebuild();
  }));
  subs_.push_back(ffi.dialogManager().mobileActionsOverlayVisible.listen([self](const bool&) {
    if (self) self->rebuild();
  }));
  // What the session cannot do (a display that cannot be taken over) is said, not left blank.
  subs_.push_back(ffi.ffiModel->notice.listen([self](const std::optional<SessionNotice>& n) {
    if (!self || !n || self->disposed_) return;
    FFI& f = *self->ffi_;
    msgBox(f.sessionId, n->type, n->title, n->text, "", f.dialogManager());
  }));
  if (ffi.ffiModel->notice())
    afterFirstFrame([self] {
      const auto& n = self->ffi_->ffiModel->notice();
      if (n) msgBox(self->sessionId_, n->type, n->title, n->text, "", self->ffi_->dialogManager());
    });
  auto strip = [self](const auto&) {
    if (self) self->rebuildClipboardStatus();
  };
  subs_.push_back(ffi.ffiModel->zantorRemoteFileClipboard.listen(strip));
  subs_.push_back(ffi.ffiModel->zantorRemoteFileClipboardPercent.listen(strip));
  auto cursorLayer = [self](const bool&) {
    if (self) self->rebuild();
  };
  subs_.push_back(showRemoteCursor_->listen(cursorLayer));
  subs_.push_back(remoteCursorMoved_->listen(cursorLayer));
  subs_.push_back(ffi.inputModel->relativeMouseMode.listen([self](const bool&) {
    if (self) self->rebuild();
  }));
  subs_.push_back(CurrentDisplayState::find(scope_.locator(), params_.id).listen([self](const int& display) {
    if (self && self->imagePaint_) self->ffi_->textureModel->updateCurrentDisplay(display);
  }));
  if (auto state = scope_.locator().tryFind<StateGlobal>())
    subs_.push_back(state->relativeMouseModeState.listen([self](const auto&) {
      if (self) self->rebuild();
    }));
  emptyOverlay_->show();
  rebuild();
  afterFirstFrame([self] {
    if (self->isSelectedTab()) self->requestFocus();
  });
}

void RemotePage::afterFirstFrame(std::function<void()> f) {
  QPointer<RemotePage> self(this);
  scope_.clock().post(std::chrono::milliseconds(0), [self, f = std::move(f)] {
    if (self && !self->disposed_) f();
  });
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
  QPointer<RemotePage> self(this);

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
    delete cursorPaint_;
  }
  if (cursorPaint_) cursorPaint_->setVisible((*showRemoteCursor_)() && (*remoteCursorMoved_)());

  // The toolbar: none while relative mouse mode holds the pointer (a camera's stays).
  const bool relative = ffi.inputModel->relativeMouseMode() && !params_.camera;
  if (!relative && !toolbar_) {
    toolbar_ = new RemoteToolbar(
        params_.id, ffi, *params_.toolbarState,
        [self](int instanceId, std::function<void(bool)> callback) {
          if (!self) return;
          self->toolbarInstanceId_ = instanceId;
          self->onEnterOrLeaveImage4Toolbar_ = std::move(callback);
        },
        [self](int instanceId) {
          if (!self || self->toolbarInstanceId_ != instanceId) return;
          self->toolbarInstanceId_.reset();
          self->onEnterOrLeaveImage4Toolbar_ = nullptr;
        },
        [self] {
          if (self) self->rebuild();
        },
        stage_);
  } else if (relative && toolbar_) {
    delete toolbar_;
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
      stage_->setParent(this);
      delete overlay_;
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
    std::weak_ptr<FFI> weak = ffi_;
    mobileActions_ = makeMobileActionsOverlayEntry(
        [weak] {
          if (auto f = weak.lock()) f->dialogManager().setMobileActionsOverlayVisible(false);
        },
        ffi_, stage_);
    mobileActions_->show();
  } else if (!phoneBar && mobileActions_) {
    delete mobileActions_;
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
    QPointer<RemotePage> self(this);
    std::weak_ptr<FFI> weak = ffi_;
    clipboardStatus_ = new ZantorRemoteClipboardStatus(
        scope_,
        [weak] {
          if (auto ffi = weak.lock()) ffi->ffiModel->zantorRemoteFileClipboard.set("");
        },
        [self, weak] {
          if (auto ffi = weak.lock()) ffi->scope().spawn(cancelFileClipboard(self, ffi), "cancel file clipboard");
        },
        stage_);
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
  // A page that outlived its window has nothing left to tell it.
  if (!scopeAlive_) return;
  std::shared_ptr<FFI> ffi = ffi_;
  ffi->ffiModel->zantorRemoteDisconnect = nullptr;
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
  edgeScrollTicker_.cancel();
  isSetSub_.reset();
  ffi->inputModel->onRelativeMouseModeDisabled = nullptr;
  ffi->imageModel->callbacksOnFirstImage.erase(uniqueKey_);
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
