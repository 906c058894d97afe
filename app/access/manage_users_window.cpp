/*
 * Runs the Manage Users window from both ends: the main window opens it, owns it and answers its
 * calls, while the window itself shows a wait page and then the editor. A load or save leaves the
 * editor through the proxy's request(), arrives in handle() on the main side and returns as data
 * or as a refusal, which the proxy turns into an exception. The main side ties an answer to
 * owned_, the window it serves, and to generation_, which rises when the client changes or the
 * right is withdrawn; handle() checks both again once a request returns. The window needs a ready
 * answer before it builds the editor, and reports closed before it goes.
 */
#include "access/manage_users_window.h"
#include "bridge/outside_json.h"

#include "access/access_widgets.h"
#include "foundation/core/window_scope.h"
#include "foundation/multiwindow/multi_window_manager.h"
#include "foundation/services/window_registry.h"
#include "foundation/window/window_manager.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace zr {

namespace {
Q_LOGGING_CATEGORY(lcManageUsersWindow, "zr.admin.access")

using Json = nlohmann::ordered_json;
namespace text = manage_users_text;

// The handshake limits work together: 20 attempts of at most 2 s, each followed by a 100 ms pause,
// give up after about 42 s when nothing answers, but after about 2 s when the main window refuses
// at once.
constexpr std::chrono::milliseconds kReadyTimeout{2'000};
constexpr std::chrono::milliseconds kReadyPause{100};
constexpr int kReadyAttempts = 20;
constexpr std::chrono::milliseconds kRequestTimeout{20'000};

// Without signedOut the key is left out altogether, and the proxy's request() reads that as false.
Json refusal(const std::string& message, std::optional<bool> signedOut = std::nullopt) {
  Json r{{"error", message}};
  if (signedOut) r["signedOut"] = *signedOut;
  return r;
}

QCoro::Task<Json> callMain(DesktopMultiWindow* windows, Json message) {
  co_return co_await windows->invokeMethod(kMainWindowId, kManageUsersCall, std::move(message));
}

// A call whose failure is of no interest: the reply, or none.
QCoro::Task<std::optional<Json>> attempt(Scope& flows, ZantorRemoteManageUsersWindowApi::Invoke invoke, Json message,
                                         std::chrono::milliseconds limit) {
  // An empty result from withTimeout and a thrown exception look the same to the caller: no reply.
  try {
    auto call = invoke(std::move(message));
    auto answered = co_await withTimeout(flows, std::move(call), limit);
    co_return answered;
  } catch (const std::exception& e) {
    qCDebug(lcManageUsersWindow) << "window call failed:" << e.what();
    co_return std::nullopt;
  }
}

// Lets a sequence of window steps go on when one fails, so a failed setPreventClose does not stop
// the close after it.
QCoro::Task<> ignoreFailure(QCoro::Task<> step) {
  try {
    co_await step;
  } catch (const std::exception& e) {
    qCDebug(lcManageUsersWindow) << "window step failed:" << e.what();
  }
}

void applyTheme(QWidget* root, bool dark) {
  if (!dark) return;
  QPalette p = root->palette();
  p.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
  p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  p.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
  p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
  p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  p.setColor(QPalette::Highlight, QColor(0x00, 0x71, 0xff));
  root->setPalette(p);
}

}  // namespace

// ---- main window side

ZantorRemoteManageUsersWindow::ZantorRemoteManageUsersWindow(WindowScope& main) : main_(main) {}

// Calling this again with the same client and the right still granted leaves an open window alone.
// Otherwise the generation rises first, so an opening or request already under way finds itself
// outdated when it resumes.
void ZantorRemoteManageUsersWindow::configure(ZantorRemoteApi* api, bool allowed) {
  if (api != api_ || !allowed) {
    ++generation_;
    main_.spawn(close(), "manage users close");
  }
  // close() works on owned_ alone, so replacing the client here does not disturb a close still in
  // progress.
  api_ = api;
  allowed_ = allowed;
}

// A caller that joins a running opening gets that opening's result or exception, and its own dark
// value is not used.
QCoro::Task<> ZantorRemoteManageUsersWindow::open(bool dark) {
  std::shared_ptr<SharedCompleter<bool>> opening = pending_;
  if (!opening) {
    // The opening may end before spawn returns: this flow holds its own handle on it.
    opening = std::make_shared<SharedCompleter<bool>>(main_);
    pending_ = opening;
    main_.spawn(runOpening(opening, dark), "manage users open");
  }
  co_await opening->future();
}

QCoro::Task<> ZantorRemoteManageUsersWindow::runOpening(std::shared_ptr<SharedCompleter<bool>> done, bool dark) {
  try {
    co_await _open(dark);
    done->complete(true);
  } catch (const std::exception&) {
    // Hands the failure to the callers waiting in open(); this flow itself ends normally.
    done->completeError(std::current_exception());
  }
  // Clears only its own handle, so a newer opening stored in the meantime is kept.
  if (pending_ == done) pending_.reset();
}

QCoro::Task<> ZantorRemoteManageUsersWindow::_open(bool dark) {
  if (!allowed_ || !api_ || !api_->hasSession()) throw ZantorRemoteError(text::kSignInFirst);
  // Taken before the first wait, to be compared once the window exists.
  const uint64_t generation = generation_;
  auto& windows = main_.get<DesktopMultiWindow>();
  if (const auto owned = owned_) {
    const auto ids = co_await windows.getAllSubWindowIds();
    // owned_ can name a window that went away without reporting closed, so the id counts only if
    // it is among the live windows. If it is not, a new window is created and its id replaces the
    // old one.
    if (std::find(ids.begin(), ids.end(), *owned) != ids.end()) {
      auto c = windows.controller(*owned);
      co_await c.show();
      co_await c.focus();
      co_return;
    }
  }
  const Json arguments{{"type", kManageUsersCall}, {"dark", dark}};
  WindowController created = co_await windows.createWindow(arguments.dump());
  // The right was withdrawn or the client changed while the window was being created. configure()
  // could not close this window because owned_ did not hold its id yet, so it is closed here
  // through its own controller. open() then ends without an error.
  if (generation != generation_ || !allowed_) {
    co_await ignoreFailure(created.setPreventClose(false));
    co_await ignoreFailure(created.close());
    co_return;
  }
  // Set before the window is shown, because handle() refuses calls from a window that is not
  // owned_, and the window's ready calls would fail until then.
  owned_ = created.windowId();
  // C++ does not allow co_await inside a catch block, so the exception is kept until the
  // half-prepared window has been closed, and is then thrown on to open().
  std::exception_ptr failure;
  try {
    co_await created.setTitle(kManageUsersTitle);
    co_await created.setFrame(QRectF(0, 0, 1180, 820));
    co_await created.center();
    co_await created.show();
    co_await created.focus();
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    co_await close();
    std::rethrow_exception(failure);
  }
}

QCoro::Task<> ZantorRemoteManageUsersWindow::close() {
  const auto owned = owned_;
  // Forgotten before the first wait: from here on calls from that window are refused, and a second
  // close() finds nothing to do.
  owned_.reset();
  if (!owned) co_return;
  auto c = main_.get<DesktopMultiWindow>().controller(*owned);
  // The window turns close prevention on when it starts, so it has to be lifted before close() can
  // take effect.
  co_await ignoreFailure(c.setPreventClose(false));
  co_await ignoreFailure(c.close());
}

bool ZantorRemoteManageUsersWindow::accessible(int64_t from) const {
  return owned_ && *owned_ == from && allowed_ && api_ && api_->hasSession();
}

Json ZantorRemoteManageUsersWindow::ended() const { return refusal(text::kAccessEnded, true); }

// Checks the caller before reading the message, so a window that is not the owned one learns only
// that access ended. Past that point a malformed message gets a refusal without signedOut, which
// does not count as a sign-out.
QCoro::Task<Json> ZantorRemoteManageUsersWindow::handle(int64_t from, Json arguments) {
  if (!accessible(from)) co_return ended();
  if (!arguments.is_object()) co_return refusal(text::kInvalidRequest);
  const std::string operation =
      arguments.contains("operation") && arguments["operation"].is_string() ? arguments["operation"].get<std::string>() : "";
  // Reaching this line already means the caller is the owned window and the session exists, so
  // ready confirms more than that the main window is running.
  if (operation == "ready") co_return Json{{"ready", true}};
  if (operation == "closed") {
    owned_.reset();
    co_return Json{{"ok", true}};
  }
  if (operation != "load" && operation != "save") co_return refusal(text::kInvalidRequest);
  if (operation == "save" && (!arguments.contains("body") || !arguments["body"].is_object()))
    co_return refusal(text::kInvalidChanges);
  // The client, the right and the owned window can all change during the request; this value and
  // accessible() reveal it afterwards.
  const uint64_t generation = generation_;
  try {
    std::optional<Json> body;
    // A load leaves the body empty; the presence of a body is what tells a save from a load on the
    // one path.
    if (operation == "save") body = arguments["body"];
    const Json reply = co_await api_->request("/api/group-user-access", std::move(body));
    // Sign-out, another account or a closed window while the request ran: a refusal, never data.
    if (generation != generation_ || !accessible(from)) co_return ended();
    co_return Json{{"data", reply}};
  } catch (const ZantorRemoteError& e) {
    // A request that the sign-out cut off is no service answer: access ended.
    if (generation != generation_ || !accessible(from)) co_return ended();
    co_return refusal(e.message(), e.signedOut());
  } catch (const std::exception& e) {
    qCDebug(lcManageUsersWindow) << "access request failed:" << e.what();
    if (generation != generation_ || !accessible(from)) co_return ended();
    co_return refusal(text::kNotCompleted);
  }
}

// The close hook is set only when the owner is first made, so the window manager has to be in the
// locator by then for closing all sub windows to include this one.
ZantorRemoteManageUsersWindow& manageUsersOwner(WindowScope& main) {
  if (auto owner = main.locator().tryFind<ZantorRemoteManageUsersWindow>()) return *owner;
  auto owner = main.locator().put(std::make_shared<ZantorRemoteManageUsersWindow>(main));
  // Closing all sub windows closes this one too.
  if (auto manager = main.locator().tryFind<CorvidexMultiWindowManager>()) {
    // A weak handle, so that the manager's callback does not keep the owner alive.
    std::weak_ptr<ZantorRemoteManageUsersWindow> weak = owner;
    manager->closeManageUsersWindow = [weak]() -> QCoro::Task<> {
      if (auto o = weak.lock()) return o->close();
      return []() -> QCoro::Task<> { co_return; }();
    };
  }
  return *owner;
}

namespace {
// The sender's id comes as a separate argument from the call, not from the message the window
// wrote.
QCoro::Task<Json> answerManageUsers(WindowScope& scope, Json argument, int64_t from) {
  co_return co_await manageUsersOwner(scope).handle(from, std::move(argument));
}
}  // namespace

void registerManageUsersCalls(WindowRegistry& registry) {
  registry.registerCall(WindowType::Main, kManageUsersCall, answerManageUsers);
}

// ---- the window's proxy client

ZantorRemoteManageUsersWindowApi::ZantorRemoteManageUsersWindowApi(Scope& scope, Invoke call)
    : ZantorRemoteApi(scope, ServiceConfig{}), invoke(std::move(call)), flows_(scope) {}

// Returns the service's reply object or throws ZantorRemoteError, as the editor expects of a
// client. A body of {"x":1} travels as {"operation":"save","body":{"x":1}}; no body travels as
// {"operation":"load"}.
QCoro::Task<Json> ZantorRemoteManageUsersWindowApi::request(std::string, std::optional<Json> body) {
  // The path is the editor's one path; only the operation travels.
  Json message = body ? Json{{"operation", "save"}, {"body", std::move(*body)}} : Json{{"operation", "load"}};
  std::optional<Json> reply;
  try {
    auto call = invoke(std::move(message));
    reply = co_await withTimeout(flows_, std::move(call), kRequestTimeout);
  } catch (const std::exception& e) {
    // A save that ran into the time limit may still have reached the service, so this error does
    // not mean that nothing was changed.
    qCDebug(lcManageUsersWindow) << "access call failed:" << e.what();
    throw ZantorRemoteError(text::kNoViewerReopen);
  }
  if (!reply) throw ZantorRemoteError(text::kNoViewerReopen);
  const Json& r = *reply;
  // Data that is not an object, such as {"data":[]}, skips this branch and, having no error text,
  // ends in the last throw.
  if (r.is_object() && r.contains("data") && r["data"].is_object()) {
    try {
      co_return parseOutsideJson(r["data"].dump(), kLargeJsonBytes);
    } catch (const std::exception&) {
      throw ZantorRemoteError(text::kNoViewerReopen);
    }
  }
  // Only a JSON true counts; a missing key, a number or a string leaves the user signed in.
  const bool signedOut = r.is_object() && r.contains("signedOut") && r["signedOut"] == true;
  if (r.is_object() && r.contains("error") && r["error"].is_string())
    throw ZantorRemoteError(r["error"].get<std::string>(), signedOut);
  throw ZantorRemoteError(text::kNoViewer, signedOut);
}

// ---- the window's page

_ManageUsersNativePage::_ManageUsersNativePage(WindowScope& window, int64_t windowId, QWidget* parent)
    : QWidget(parent), window_(window), windowId_(windowId),
      scope_(std::make_unique<Scope>(window, "manage users page")) {
  setObjectName("manageUsersPage");
  auto& windows = window.get<DesktopMultiWindow>();
  // Other windows get nothing from this one.
  windows.setMethodHandler([](std::string, Json, int64_t) -> QCoro::Task<Json> { co_return Json(); });
  // Brings the close button to onWindowClose(); the destructor removes the listener again.
  windows.addListener(this);
  DesktopMultiWindow* w = &windows;
  proxy_ = std::make_unique<ZantorRemoteManageUsersWindowApi>(*scope_,
                                                              [w](Json message) { return callMain(w, std::move(message)); });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The order of the pages matters: the wait page is index 0 and shows first, and _prepare()
  // selects the failure page by index 1. The editor is added behind them.
  stack_ = new QStackedWidget;
  layout->addWidget(stack_);
  auto* waiting = new QWidget;
  auto* wv = new QVBoxLayout(waiting);
  auto* bar = new QProgressBar;
  bar->setObjectName("manageUsersPreparing");
  // Equal minimum and maximum make Qt show a busy bar without a percentage.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setMaximumWidth(240);
  wv->addStretch(1);
  wv->addWidget(bar, 0, Qt::AlignCenter);
  wv->addStretch(1);
  stack_->addWidget(waiting);
  auto* failed = new QWidget;
  auto* fv = new QVBoxLayout(failed);
  errorLabel_ = access::plainLabel({}, "manageUsersHandshakeError");
  errorLabel_->setAlignment(Qt::AlignCenter);
  auto* close = new QPushButton("Close");
  close->setObjectName("manageUsersHandshakeClose");
  fv->addStretch(1);
  fv->addWidget(errorLabel_);
  fv->addWidget(close, 0, Qt::AlignCenter);
  fv->addStretch(1);
  stack_->addWidget(failed);
  connect(close, &QPushButton::clicked, this, [this] { scope_->spawn(_close(false), "manage users close"); });
  // Started last, since the handshake uses the proxy, the stack and the error label.
  scope_->spawn(_prepare(), "manage users handshake");
}

_ManageUsersNativePage::~_ManageUsersNativePage() {
  // The editor's scope lives inside this page's and its requests go through the proxy: it goes first.
  delete editor_;
  editor_ = nullptr;
  if (auto windows = window_.locator().tryFind<DesktopMultiWindow>()) windows->removeListener(this);
  scope_->close();
  proxy_->close();
}

QString _ManageUsersNativePage::errorText() const { return error_ ? QString::fromStdString(*error_) : QString(); }

// Repeats the ready call because the main window may not have recorded this window as its own yet;
// a refusal is treated like silence and tried again.
QCoro::Task<> _ManageUsersNativePage::_prepare() {
  for (int i = 0; i < kReadyAttempts; ++i) {
    Json ready{{"operation", "ready"}};
    const std::optional<Json> reply = co_await attempt(*scope_, proxy_->invoke, std::move(ready), kReadyTimeout);
    if (reply && reply->is_object() && reply->contains("ready") && (*reply)["ready"] == true) {
      ready_ = true;
      // Built only now, so the editor does not send its first request to a main window that would
      // refuse it.
      editor_ = new ZantorRemoteManageUsers(*scope_, *proxy_,
                                            [this](bool saved) { return closeFromEditor(saved); });
      stack_->addWidget(editor_);
      stack_->setCurrentWidget(editor_);
      co_return;
    }
    co_await sleepFor(*scope_, kReadyPause);
  }
  error_ = text::kNoHandshake;
  errorLabel_->setText(errorText());
  stack_->setCurrentIndex(1);
}

QCoro::Task<> _ManageUsersNativePage::_close(bool) {
  // The editor, the failure page's button and the window's close button can all lead here; the
  // flag lets the first one through.
  if (closing_) co_return;
  closing_ = true;
  Json closed{{"operation", "closed"}};
  // Sent while the window still exists, so the owner forgets the id. Without an answer the close
  // goes ahead after at most 2 s.
  co_await attempt(*scope_, proxy_->invoke, std::move(closed), kReadyTimeout);
  auto c = window_.get<DesktopMultiWindow>().controller(windowId_, scope_->guard());
  co_await ignoreFailure(c.setPreventClose(false));
  co_await ignoreFailure(c.close());
}

// With an editor the decision is left to it, since it ignores a close during a save; otherwise
// there is nothing to protect and the window closes directly.
void _ManageUsersNativePage::onWindowClose() {
  if (editor_)
    scope_->spawn(editor_->requestClose(), "manage users close button");
  else
    scope_->spawn(_close(false), "manage users close button");
}

QCoro::Task<> runZantorRemoteManageUsersWindow(WindowScope& window, int64_t windowId, bool dark) {
  auto c = window.get<DesktopMultiWindow>().controller(windowId);
  // Keeps the close button from ending the window at once, so the page can react to it first.
  co_await ignoreFailure(c.setPreventClose(true));
  co_await ignoreFailure(c.showTitleBar(true));
  co_await ignoreFailure(c.setTitle(kManageUsersTitle));
  if (auto wm = window.locator().tryFind<WindowManager>()) co_await ignoreFailure(wm->setWindowMinSize(QSizeF(760, 560)));
  QWidget* root = window.rootWidget();
  if (!root) co_return;  // closed while starting
  // Set on the root before the page is added, so the page and its children take over the palette.
  applyTheme(root, dark);
  root->setWindowTitle(kManageUsersTitle);
  root->layout()->addWidget(new _ManageUsersNativePage(window, windowId));
}

}  // namespace zr
