/*
 * Runs the remote sessions of a window: it builds a session object from the window's parameters,
 * shows it in a page and takes it down again. A page starts its session in its constructor and
 * enters itself in a per-window map by peer id, where the window calls for cached data and
 * coordinates find it. A session ends through the page's destructor, the window's closing signal
 * or a move to another window. Each path moves the page's pointer out, so a later one finds it
 * empty and does nothing. The end of the file registers pages, calls and the global session object
 * with the window system.
 */
#include "session/remote_session.h"
#include "bridge/outside_json.h"

#include "dialogs/tabs/close_confirm.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "session/ffi_model.h"
#include "input/image_input.h"
#include "input/kb_layout_chooser.h"
#include "render/remote_window_coords.h"
#include "render/texture_model.h"
#include "foundation/window/desktop_multi_window.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "session/peer_info.h"
#include "render/remote_image_view.h"
#include "foundation/services/window_services.h"
#include "session/session_log.h"
#include "foundation/state/shared_states.h"
#include "dialogs/tabs/desktop_tab_controller.h"
#include "foundation/util/text.h"

#include <QLabel>
#include <QVBoxLayout>

namespace zr {

namespace {

// Tells "not given" from false: a missing key or a non-boolean such as "true" in quotes gives no
// value, and the caller picks the default.
std::optional<bool> optFlag(const nlohmann::ordered_json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The session pages of a window, by peer id.
struct SessionPages {
  // The pointers turn null when a page is destroyed, so an entry can outlive its page and readers
  // must test it.
  std::map<std::string, QPointer<RemoteSessionPage>> byPeer;
};

// Creates the map at first use and keeps it in the scope's locator, so each later call in that
// window gets the same one.
SessionPages& pagesOf(WindowScope& scope) {
  auto pages = scope.locator().tryFind<SessionPages>();
  if (!pages) pages = scope.locator().put(std::make_shared<SessionPages>());
  return *pages;
}

// The window call "get_cached_session_data". In a tab frame, the tab whose session
// another window took over closes.
QCoro::Task<Json> answerCached(WindowScope& scope, Json arg, int64_t) {
  std::optional<std::string> moved;
  // Picks out the peer of a request such as {"id": "123", "close": true}. Unusable text leaves
  // moved empty here; reporting it is left to answerCachedSessionData, which parses the request
  // again.
  if (arg.is_string()) {
    const auto ask = parseOutsideJsonOrDiscard(arg.get<std::string>());
    if (ask.is_object() && ask.value("close", false) && ask.contains("id") && ask["id"].is_string())
      moved = ask["id"].get<std::string>();
  }
  // The data must be taken before the tab closes, because it comes from that tab's session. A null
  // answer means nothing was handed over, so the tab stays open.
  Json answer = answerCachedSessionData(scope, arg);
  if (moved && !answer.is_null()) {
    if (auto it = pagesOf(scope).byPeer.find(*moved); it != pagesOf(scope).byPeer.end() && it->second &&
                                                      it->second->ffi())
      it->second->ffi()->textureModel->handOver();
    if (auto tabs = scope.locator().tryFind<DesktopTabController>()) tabs->closeBy(*moved);
  }
  co_return answer;
}

// The window call "remote_window_coords": this window's geometry for a drag that
// comes from another remote window of the process; none while it cannot tell.
QCoro::Task<Json> answerRemoteWindowCoords(WindowScope& scope, Json, int64_t) {
  WindowScope* s = &scope;
  std::shared_ptr<FFI> ffi;
  // With several sessions in the window the last one in peer id order is used. Holding it by
  // shared_ptr keeps it alive across the wait below, even if its page closes meanwhile.
  for (const auto& [peer, page] : pagesOf(*s).byPeer)
    if (page && page->ffi()) ffi = page->ffi();
  if (!ffi || !s->kWindowId) co_return Json();
  const auto rect = ffi->ffiModel->displaysRect();
  if (!rect) co_return Json();
  const int64_t id = *s->kWindowId;
  std::optional<QRectF> frame;
  // An exception is treated like a window without a frame: both end in the empty answer below.
  try {
    frame = co_await s->get<DesktopMultiWindow>().controller(id).getFrame();
  } catch (const std::exception&) {
  }
  if (!frame) {
    qCDebug(lcSession).noquote() << QString::fromStdString("Failed to get frame of window " + std::to_string(id) +
                                                           ", it may be hidden");
    co_return Json();
  }
  // Must come before the coordinates are built, since they are read from this cursor model.
  ffi->cursorModel->moveLocal();
  const RemoteWindowCoords coords(*frame, CanvasCoords::fromCanvasModel(*ffi->canvasModel),
                                  CursorCoords::fromCursorModel(*ffi->cursorModel),
                                  QRectF(rect->left, rect->top, rect->width(), rect->height()));
  // The answer is a JSON string holding the serialized object, not the object itself, so the
  // receiver has to parse it.
  co_return Json(coords.toJson().dump());
}

// Taking the pointer by value keeps the session object alive until its close has finished, after
// the page has let go of it.
QCoro::Task<> closeAndRelease(std::shared_ptr<FFI> ffi, bool closeSession) { co_await ffi->close(closeSession); }

// Holds the session object until its textures are gone.
QCoro::Task<> disposeTextures(std::shared_ptr<FFI> ffi, bool closeSession) {
  co_await ffi->textureModel->onRemotePageDispose(closeSession);
}

// The page goes: its textures go (the core told first), its images are let go.
void disposeRendering(WindowScope& scope, const std::shared_ptr<FFI>& ffi, bool closeSession) {
  // The images go at once, while the textures go in a spawned task that holds the session itself.
  // The caller may therefore drop its pointer right after this.
  ffi->imageModel->disposeImage();
  ffi->cursorModel->disposeImages();
  scope.spawn(disposeTextures(ffi, closeSession), "dispose textures");
}

// The window's global session object: built like any other, never started.
class GlobalFfi : public GlobalSession {
public:
  explicit GlobalFfi(WindowScope& scope)
      : GlobalSession(scope.locator().tryFind<AccountModels>()), ffi_(std::make_shared<FFI>(scope)) {
    // Registered without a peer id, which keeps it apart from the sessions that startRemoteSession
    // registers under theirs.
    scope.locator().put<FFI>(ffi_);
    // The window's close confirmation is a dialog of this object's manager.
    QPointer<OverlayDialogManager> manager(&ffi_->dialogManager());
    // The presenter captures a guarded pointer to the manager, not the session object, so it does
    // not prolong that object's life.
    scope.locator().put(std::make_shared<CloseConfirmPresenter>(CloseConfirmPresenter{
        [manager](WindowScope&, CloseConfirmTexts texts, bool checked) {
          return showCloseConfirmDialog(manager, std::move(texts), checked);
        }}));
  }
  // The main window's global events that no handler takes go to this dispatcher.
  void startService() override {
    // The listener is installed before the timer starts. Not every session object has a server
    // model, hence the test.
    installEventFallback();
    if (ffi_->serverModel) ffi_->serverModel->startTimer();
  }
  // The empty peer id stands for no particular peer, as this object is never connected to one.
  void installEventFallback() override { ffi_->ffiModel->updateEventListener(ffi_->sessionId, ""); }

private:
  std::shared_ptr<FFI> ffi_;
};

}  // namespace

// The window kind decides the session type; a remote desktop leaves all four flags false.
// Everything else comes from the parameters, where a missing or wrongly typed flag or number is
// skipped and does not fail the start.
StartArgs startArgsFromParams(const nlohmann::ordered_json& p, WindowType kind) {
  StartArgs a;
  a.isFileTransfer = kind == WindowType::FileTransfer;
  a.isViewCamera = kind == WindowType::ViewCamera;
  a.isPortForward = kind == WindowType::PortForward;
  a.isTerminal = kind == WindowType::Terminal;
  a.isRdp = optFlag(p, "isRDP").value_or(false);
  a.password = optText(p, "password");
  a.forceRelay = optFlag(p, "forceRelay");
  a.switchUuid = optText(p, "switch_uuid");
  a.isSharedPassword = optFlag(p, "isSharedPassword");
  a.connToken = optText(p, "connToken");
  if (p.contains("tab_window_id") && p["tab_window_id"].is_number_integer())
    a.tabWindowId = p["tab_window_id"].get<int64_t>();
  if (p.contains("display") && p["display"].is_number_integer()) a.display = p["display"].get<int>();
  if (p.contains("displays") && p["displays"].is_array()) {
    std::vector<int> list;
    // Entries that are not integers are dropped: [0, "x", 2] becomes [0, 2]. An empty array still
    // sets displays, which differs from not giving it at all.
    for (const auto& d : p["displays"])
      if (d.is_number_integer()) list.push_back(d.get<int>());
    a.displays = list;
  }
  return a;
}

std::shared_ptr<FFI> startRemoteSession(WindowScope& scope, const std::string& peerId,
                                        const nlohmann::ordered_json& params, WindowType kind) {
  std::optional<Uuid> sessionId;
  // A tab moved from another window brings its session id and continues under it; without one the
  // session object is built with no id given.
  if (auto text = optText(params, "session_id")) {
    try {
      sessionId = Uuid::parse(*text);
    } catch (const std::exception&) {
      qCDebug(lcSession) << "a moved tab without a valid session id starts a new session";
    }
  }
  // The peer's shared states are set up before the session object is built and started, so that
  // they are there for its use.
  initSharedStates(scope.locator(), peerId);
  ConnectionTypeState::init(scope.locator(), peerId);
  auto ffi = std::make_shared<FFI>(scope, sessionId);
  // Registered before the start, under the key by which closeRemoteSession later looks it up.
  scope.locator().put<FFI>(ffi, peerId);
  ffi->start(peerId, startArgsFromParams(params, kind));
  // Only these two kinds get the event listener and the quality monitor check here.
  if (kind == WindowType::RemoteDesktop || kind == WindowType::ViewCamera) {
    ffi->ffiModel->updateEventListener(ffi->sessionId, peerId);
    scope.spawn(ffi->qualityMonitorModel->checkShowQualityMonitor(ffi->sessionId), "checkShowQualityMonitor");
  }
  return ffi;
}

// Undoes startRemoteSession. With closeSession false the local object is released for a session
// that lives on in another window.
void closeRemoteSession(WindowScope& scope, std::shared_ptr<FFI> ffi, bool closeSession) {
  if (!ffi) return;
  // Copied first, because the pointer is moved into the closing task at the end.
  const std::string peer = ffi->id;
  // A newer session to the same peer may have taken over this key, and its registration must not
  // be removed.
  if (auto registered = scope.locator().tryFind<FFI>(peer); registered == ffi) scope.locator().remove<FFI>(peer);
  if (!peer.empty()) {
    removeSharedStates(scope.locator(), peer);
    ConnectionTypeState::remove(scope.locator(), peer);
  }
  scope.spawn(closeAndRelease(std::move(ffi), closeSession), "close session");
}

nlohmann::ordered_json answerCachedSessionData(WindowScope& scope, const nlohmann::ordered_json& argument) {
  try {
    // A non-string argument, broken JSON, a missing id and an unknown peer all throw, and the one
    // handler below turns them into a logged null answer.
    const auto ask = parseOutsideJson(argument.get<std::string>());
    const std::string id = ask.at("id").get<std::string>();
    const bool close = ask.value("close", false);
    auto& pages = pagesOf(scope).byPeer;
    auto it = pages.find(id);
    if (it == pages.end() || !it->second || !it->second->ffi()) throw std::runtime_error("no session of that peer");
    // Taken as a copy before the release, which makes the page give up the session that holds the
    // data.
    const std::string data = it->second->ffi()->ffiModel->cachedPeerData.toString();
    if (close) it->second->releaseMovedSession();
    return data;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << QString::fromStdString("Failed to get cached session data: " + exceptionText(e));
    return nullptr;
  }
}

RemoteSessionPage::RemoteSessionPage(WindowScope& scope, WindowType kind, const nlohmann::ordered_json& params,
                                     QWidget* parent)
    : QWidget(parent), scope_(&scope) {
  setObjectName("remoteSessionPage");
  auto* layout = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setObjectName("sessionTitle");
  details_ = new QLabel(this);
  details_->setObjectName("sessionDetails");
  notice_ = new QLabel(this);
  notice_->setObjectName("sessionNotice");
  for (QLabel* l : {title_, details_, notice_}) {
    l->setTextFormat(Qt::PlainText);  // peer texts are never rich text
    l->setAlignment(Qt::AlignCenter);
    l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    layout->addWidget(l);
  }
  // Without a peer the page stays a plain notice with no session and no image, which is why the
  // other methods test ffi_ and image_ first.
  const std::string peer = optText(params, "id").value_or("");
  if (peer.empty()) {
    notice_->setText(tr("No remote computer was named."));
    return;
  }
  ffi_ = startRemoteSession(scope, peer, params, kind);
  // A second page for the same peer replaces the first one's entry; the destructor takes this into
  // account.
  pagesOf(scope).byPeer[peer] = this;
  image_ = new RemoteImageView(scope, *ffi_->imageModel, this);
  image_->setObjectName("remoteImage");
  image_->setMinimumSize(320, 180);
  image_->hide();  // until the peer's displays are known
  // Keys and pointer over the image go to the session's input model, touch gestures through the touch region.
  ImageInputHook::attach(image_, *ffi_->inputModel);
  if (auto input = scope.locator().tryFind<RemoteImageInput>())
    input->attach(*image_, ffi_, kind == WindowType::ViewCamera);
  // A macOS peer needs the local keyboard's layout type: asked once, at the first image.
  auto offered = std::make_shared<bool>(false);
  // The signal can come for every image. The flag is set once an image exists, so earlier signals
  // do not use up the single question; it is shared because the lambda cannot change its own
  // captures.
  connect(ffi_->imageModel.get(), &ImageModel::changed, this, [this, offered] {
    if (*offered || !ffi_ || !scope_ || !ffi_->imageModel->hasImage()) return;
    *offered = true;
    showKBLayoutTypeChooserIfNeeded(*scope_, ffi_->pi().platform, ffi_->dialogManager());
  });
  // The stretch factor gives the image the free height, while the labels are held to their own
  // size.
  layout->addWidget(image_, 1);
  // The session ends with its window, while the window's objects still exist.
  connect(&scope, &WindowScope::closing, this, [this] {
    // Moving ffi_ out leaves it null, so the destructor that follows does not close the session a
    // second time.
    if (scope_ && ffi_) closeRemoteSession(*scope_, std::move(ffi_), true);
  });
  FfiModel* model = ffi_->ffiModel.get();
  connect(model, &FfiModel::changed, this, &RemoteSessionPage::refresh);
  noticeSub_ = model->notice.listen([this](const auto&) { refresh(); });
  // Fills the labels right away, without waiting for a first change from the model.
  refresh();
}

RemoteSessionPage::~RemoteSessionPage() {
  if (!scope_ || !ffi_) return;
  auto& pages = pagesOf(*scope_).byPeer;
  auto it = pages.find(ffi_->id);
  // Erases the entry only if it is this page's own. If a newer page for the peer has replaced it,
  // that page must stay reachable.
  if (it != pages.end() && it->second == this) pages.erase(it);
  // The input model is told that the pointer has left while the session still exists to handle it.
  ffi_->inputModel->enterOrLeave(false);
  // Has to precede the close, which moves ffi_ away. Both get true, so the session itself ends
  // along with the page.
  disposeRendering(*scope_, ffi_, true);
  closeRemoteSession(*scope_, std::move(ffi_), true);
}

// Lets go of a session that goes on in another window: false is passed on, so the core's session
// is kept. Afterwards ffi_ is null, and a second call or the destructor does nothing.
void RemoteSessionPage::releaseMovedSession() {
  if (!scope_ || !ffi_) return;
  auto& pages = pagesOf(*scope_).byPeer;
  pages.erase(ffi_->id);
  // Updates are cut off before the teardown, so that nothing redraws the page from a session it is
  // giving up.
  disconnect(ffi_->ffiModel.get(), nullptr, this, nullptr);
  noticeSub_.reset();
  if (image_) image_->hide();
  disposeRendering(*scope_, ffi_, false);
  closeRemoteSession(*scope_, std::move(ffi_), false);
  title_->setText(tr("The session moved to another window."));
  details_->clear();
  notice_->clear();
}

QString RemoteSessionPage::readOut() const { return title_->text() + "\n" + details_->text() + "\n" + notice_->text(); }

// Redraws everything from the current model state, so it can run at any time and any number of
// times.
void RemoteSessionPage::refresh() {
  if (!ffi_) return;
  const PeerInfo& pi = ffi_->pi();
  // The image appears once the peer's details are set, and its display is chosen before it is
  // shown.
  if (image_ && pi.isSet()) {
    image_->setDisplay(pi.currentDisplay);
    image_->setForceTextureRender(pi.forceTextureRender());
    image_->show();
  }
  if (pi.isSet()) {
    // Host "office" with id 123 reads "office (123)"; without a host name the id stands alone.
    title_->setText(QString::fromStdString(pi.hostname.empty() ? ffi_->id : pi.hostname + " (" + ffi_->id + ")"));
    // The count goes in through tr, which can pick the plural form, and the platform through arg
    // afterwards. Untranslated this reads "Linux, 2 display(s)".
    details_->setText(tr("%1, %n display(s)", "", pi.displayCount()).arg(QString::fromStdString(pi.platform)));
  } else {
    title_->setText(QString::fromStdString(ffi_->id));
    details_->setText(tr("Connecting..."));
  }
  const auto& model = *ffi_->ffiModel;
  if (model.notice()) {
    notice_->setText(QString::fromStdString(model.notice()->title + ": " + model.notice()->text));
  } else {
    notice_->clear();
  }
}

void installSessionServices(WindowServices& services) {
  // Installs a factory, not an object: the global session is built when the factory is called with
  // a scope.
  services.makeGlobalSession = [](WindowScope& scope) -> std::shared_ptr<GlobalSession> {
    return std::make_shared<GlobalFfi>(scope);
  };
}

void registerSessionPageScreens(WindowRegistry& registry, std::initializer_list<WindowType> kinds) {
  // The kind is captured by value, since the factory runs after this loop has ended.
  for (WindowType kind : kinds)
    registry.registerScreen(kind, SessionScreen{[kind](WindowScope& scope, const Json& params) -> QWidget* {
                              return new RemoteSessionPage(scope, kind, params);
                            }});
}

void registerSessionCalls(WindowRegistry& registry, std::initializer_list<WindowType> kinds) {
  // The same two handlers serve each kind; they find their sessions through the scope they are
  // called with.
  for (WindowType kind : kinds) {
    registry.registerCall(kind, "get_cached_session_data", answerCached);
    registry.registerCall(kind, "remote_window_coords", answerRemoteWindowCoords);
  }
}

}  // namespace zr
