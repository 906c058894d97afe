/*
 * Runs one support request from the typed number to the launched viewer. Connecting posts the
 * number; a valid request id then starts a poll that re-arms itself until the service reports
 * ready, a step fails or the dialog closes. The id held in requestId_ marks a request that still
 * has to be withdrawn, and each path that gives it up without a launch sends a cancel. Work that
 * may outlast the dialog is spawned in the page's scope, while polling runs in the dialog's own
 * scope. Status text, button states and the error line follow from a few flags.
 */
#include "workspace/ready_assist_dialog.h"

#include "workspace/workspace_log.h"
#include "workspace/zantorremote_api.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kAsking = "Asking the customer for permission\u2026";
constexpr const char* kWaiting = "Waiting for the customer to click Allow in ReadyAssist.";
constexpr const char* kApproved = "Approved. Preparing the customer\u2019s screen\u2026";
constexpr const char* kNotStarted = "The support request could not be started.";
constexpr const char* kStartFailed = "ReadyAssist could not connect. Please try again.";
constexpr const char* kNotOpened = "The remote viewer could not be opened.";
constexpr const char* kEnded = "The support request ended. Check with your customer and try again.";

// Plain text format keeps markup characters in a text literal. The label has no parent until a
// layout takes it.
QLabel* wrapped(const QString& text, const char* sheet = nullptr) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  if (sheet) l->setStyleSheet(sheet);
  return l;
}

// The id goes unescaped into the poll and cancel paths, so a "/" or "?" in it must be refused. The
// positions of the hyphens are not checked.
bool requestIdValid(const Json& id) {
  static const QRegularExpression form(QStringLiteral("^[a-f0-9-]{36}$"));
  return id.is_string() && form.match(QString::fromStdString(id.get<std::string>())).hasMatch();
}

}  // namespace

bool readyAssistNumberComplete(const QString& text) {
  static const QRegularExpression form(QStringLiteral("^[0-9]{4}-?[0-9]{4}$"));
  return form.match(text).hasMatch();
}

ZantorRemoteReadyAssist::ZantorRemoteReadyAssist(Scope& page, ZantorRemoteApi& api, Launch launch,
                                                 std::function<void()> close)
    : WorkspaceDialogView(page, "readyAssist"), page_(page), api_(api), launch_(std::move(launch)),
      close_(std::move(close)) {
  titleLabel()->setText("ReadyAssist");
  addTitleClose("readyAssistClose");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(wrapped("Help a customer for this session only. They choose whether to allow you to view and control "
                       "their screen, and can stop at any time."));
  v->addWidget(wrapped("1. Ask your customer to download and run ReadyAssist", "font-weight: 600;"));
  auto* linkRow = new QHBoxLayout;
  const QString download = api_.origin() + "/download/readyassist";
  auto* link = wrapped(download);
  link->setObjectName("readyAssistDownload");
  link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  linkRow->addWidget(link, 1);
  copy_ = new QToolButton;
  copy_->setObjectName("readyAssistCopy");
  linkRow->addWidget(copy_);
  v->addLayout(linkRow);
  v->addWidget(wrapped("Windows \u00b7 No installation or administrator password needed.", "font-size: 11px;"));
  v->addWidget(wrapped("2. Enter their eight-digit ReadyAssist number", "font-weight: 600;"));
  v->addWidget(new QLabel("ReadyAssist number"));
  number_ = new QLineEdit;
  number_->setObjectName("readyAssistNumber");
  number_->setPlaceholderText("1234-5678");
  number_->setMaxLength(9);
  // The validator has to let partial input such as "1234-" through while typing;
  // readyAssistNumberComplete decides when Connect is enabled. Nine characters are eight digits
  // and the hyphen.
  number_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9-]{0,9}"), number_));
  number_->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  v->addWidget(number_);
  v->addWidget(wrapped("3. Connect and ask the customer to click Allow", "font-weight: 600;"));
  status_ = wrapped({});
  status_->setObjectName("readyAssistStatus");
  status_->setAccessibleName("ReadyAssist status");
  v->addWidget(status_);
  v->addWidget(errorLine());
  addAction("Cancel", "readyAssistCancel", [this] { closeDialog(); }, true);
  connect_ = addAction("Connect", "readyAssistConnect", [this] { connectNow(); });
  connect(number_, &QLineEdit::textChanged, this, [this] { rebuild(); });
  connect(number_, &QLineEdit::returnPressed, this, [this] { connectNow(); });
  // The address is captured by value because the constructor's local is gone by the time of a
  // click.
  connect(copy_, &QToolButton::clicked, this, [this, download] {
    if (copyToClipboard(download)) copied_ = true;
    rebuild();
  });
  setMinimumWidth(520);
  // Sets the first state: the number is empty, so Connect starts disabled, and the empty status
  // line is hidden.
  rebuild();
}

ZantorRemoteReadyAssist::~ZantorRemoteReadyAssist() {
  timer_.cancel();
  // However it closed: a request still waiting is withdrawn, a launched one stays.
  if (requestId_ && !launched_) {
    ZantorRemoteApi& api = api_;
    const std::string id = *requestId_;
    page_.spawnIfOpen([&api, id] { return withdraw(api, id); }, "ready assist cancel");
  }
}

void ZantorRemoteReadyAssist::showEvent(QShowEvent* event) {
  WorkspaceDialogView::showEvent(event);
  number_->setFocus(Qt::OtherFocusReason);
}

QString ZantorRemoteReadyAssist::status() const { return status_->text(); }

// closed_ is set first, so a start or poll answer that arrives later finds it and leaves the
// dialog alone. The close callback comes last, once the timer and the request are dealt with.
void ZantorRemoteReadyAssist::closeDialog() {
  closed_ = true;
  timer_.cancel();
  if (requestId_ && !launched_) {
    page_.spawn(withdraw(api_, *requestId_), "ready assist cancel");
    requestId_.reset();
  }
  close_();
}

// Derives the widgets' state from busy_, copied_ and the texts, so it must run after a change to
// one of them.
void ZantorRemoteReadyAssist::rebuild() {
  copy_->setIcon(style()->standardIcon(copied_ ? QStyle::SP_DialogApplyButton : QStyle::SP_FileDialogNewFolder));
  copy_->setToolTip(copied_ ? "Copied" : "Copy link");
  number_->setEnabled(!busy_);
  status_->setVisible(!status_->text().isEmpty());
  connect_->setEnabled(!busy_ && readyAssistNumberComplete(number_->text()));
}

void ZantorRemoteReadyAssist::connectNow() {
  // Enter and submit() get here without the button, so its conditions are tested again: the
  // validator accepts "1234", and this line stops it.
  if (busy_ || closed_ || !readyAssistNumberComplete(number_->text())) return;
  // Stays set through the whole polling phase and is cleared only by fail, so that a second
  // request cannot start beside the first.
  busy_ = true;
  setError({});
  status_->setText(kAsking);
  // The field is about to be disabled: the dialog's frame takes the focus first, so that it does not
  // wander to a button that a later Enter would press.
  for (QWidget* w = parentWidget(); w; w = w->parentWidget())
    if (auto* frame = qobject_cast<CustomAlertDialog*>(w)) {
      frame->setFocus(Qt::OtherFocusReason);
      break;
    }
  rebuild();
  // "1234-5678" and "12345678" both send "12345678".
  const std::string code = number_->text().remove('-').toStdString();
  // The start runs in the page's scope: an id that comes after the close is withdrawn there.
  page_.spawn(start(QPointer<ZantorRemoteReadyAssist>(this), api_, page_, code), "ready assist start");
}

// Static, with a guarded pointer to the dialog, because the dialog may be destroyed while the
// request is awaited. The code is taken by value so that the coroutine owns it.
QCoro::Task<> ZantorRemoteReadyAssist::start(QPointer<ZantorRemoteReadyAssist> view, ZantorRemoteApi& api,
                                             Scope& page, std::string code) {
  QString failure;
  std::string id;
  try {
    Json body = Json::object();
    body["code"] = code;
    const Json reply = co_await api.request("/api/ready-assist/request", std::move(body));
    // The key is looked up only after contains, since indexing a const object with a missing key
    // is undefined. The error thrown here is caught just below and becomes the message shown.
    if (!reply.is_object() || !reply.contains("requestId") || !requestIdValid(reply["requestId"]))
      throw ZantorRemoteError(kNotStarted);
    id = reply["requestId"].get<std::string>();
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "support request not started:" << e.what();
    failure = kStartFailed;
  }
  // Both outcomes pass this check before the dialog is touched. With the dialog gone, nobody else
  // knows the new id, so it is withdrawn here; an empty id means the start failed and nothing
  // needs cancelling.
  if (!view || view->closed_) {
    if (!id.empty()) page.spawn(withdraw(api, id), "ready assist cancel");
    co_return;
  }
  if (!failure.isEmpty()) view->fail(failure);
  else view->started(std::move(id));
}

void ZantorRemoteReadyAssist::started(std::string requestId) {
  requestId_ = std::move(requestId);
  status_->setText(kWaiting);
  rebuild();
  poll();
}

// The handle kept in timer_ is what closeDialog, fail and the destructor cancel.
void ZantorRemoteReadyAssist::poll() {
  // One pending poll, armed only after the previous answer.
  timer_ = scope().clock().singleShot(kReadyAssistPoll, [this] { scope().spawn(pollOnce(), "ready assist poll"); });
}

// One round ends in one of three ways: not ready arms the next poll, a successful launch closes
// the dialog, and anything else goes to fail. An exception from a single poll ends the request; it
// is not retried.
QCoro::Task<> ZantorRemoteReadyAssist::pollOnce() {
  if (closed_ || !requestId_) co_return;
  // A copy, because closing the dialog resets requestId_ while the calls below are awaited.
  const std::string id = *requestId_;
  QString failure;
  try {
    const Json reply = co_await api_.request("/api/ready-assist/requests/" + id);
    // Checked again after each await, as the dialog may have been closed in between.
    if (closed_) co_return;
    if (reply.is_object() && reply.contains("ready") && reply["ready"] == true) {
      const std::string address = co_await api_.connectReadyAssist(id);
      if (closed_) co_return;
      // An empty launch_ would throw when called, so it is tested first and counts as a viewer
      // that did not open.
      if (!launch_ || !launch_(address)) {
        failure = kNotOpened;
      } else {
        // Must precede closeDialog, which would otherwise withdraw the request whose session has
        // just been opened.
        launched_ = true;
        closeDialog();
        co_return;
      }
    } else {
      // A state other than "approved" keeps the waiting text.
      status_->setText(jsonText(reply, "state") == "approved" ? kApproved : kWaiting);
      rebuild();
      poll();
      co_return;
    }
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "support request ended:" << e.what();
    failure = kEnded;
  }
  fail(failure);
}

// Returns the dialog to a state where Connect can be pressed again, with the typed number kept.
// The request is withdrawn before its id is dropped.
void ZantorRemoteReadyAssist::fail(const QString& message) {
  if (closed_) return;
  if (requestId_) {
    page_.spawn(withdraw(api_, *requestId_), "ready assist cancel");
    requestId_.reset();
  }
  timer_.cancel();
  busy_ = false;
  status_->clear();
  setError(message);
  rebuild();
}

// Failure is only logged: the callers have already let go of the id and do not wait for the
// result. The id is passed by value, so callers may reset theirs at once.
QCoro::Task<> ZantorRemoteReadyAssist::withdraw(ZantorRemoteApi& api, std::string requestId) {
  try {
    co_await api.request("/api/ready-assist/requests/" + requestId + "/cancel", Json::object());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "support request not withdrawn:" << e.what();
  }
}

// The dialog reports no value however it closes, a successful launch included; the viewer is
// opened through launch instead.
CoreFuture<std::optional<bool>> showReadyAssist(OverlayDialogManager& dialogs, Scope& page, ZantorRemoteApi& api,
                                                ZantorRemoteReadyAssist::Launch launch) {
  std::function<ZantorRemoteReadyAssist*(std::function<void(std::optional<bool>)>)> make =
      [&page, &api, launch](std::function<void(std::optional<bool>)> close) {
        return new ZantorRemoteReadyAssist(page, api, launch, [close] { close(std::nullopt); });
      };
  return showWorkspaceDialog<bool, ZantorRemoteReadyAssist>(dialogs, make, false, 520);
}

}  // namespace zr
