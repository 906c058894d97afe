/*
 * Each button press or timer tick becomes one short child process run, and its JSON reply moves
 * the dialog from phase to phase. request() builds the call, agentCall() runs it on the window,
 * and awaitReply() merges the answer into data_ and phase_, from which render() redraws the
 * widgets. busy_ lets one request run at a time, and closing_ is final. close() queues a cancel
 * behind the last request, and the PhoneSetupCleanup kept per window makes the calls of a reopened
 * dialog wait for that cancel.
 */
#include "admin/phone_setup.h"
#include "bridge/outside_json.h"

#include "admin/admin_log.h"
#include "admin/child_process.h"
#include "admin/update_programs.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStringDecoder>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace zr {

namespace {

using OJson = nlohmann::ordered_json;

// A run that passes this limit ends as a failure. Until then busy_ stays set and the dialog sends
// nothing else.
constexpr std::chrono::milliseconds kAgentLimit{25000};
// The timer ticks in every phase and poll() decides whether a tick becomes a request. A tick that
// finds a request running is dropped, so a slow agent builds up no backlog.
constexpr std::chrono::milliseconds kPollInterval{3000};
// Pixels of the square QR widget. A 25-module code with its margins is 33 units wide and fills it
// exactly at 8 pixels a unit.
constexpr int kQrArea = 264;
constexpr int kNameMax = 100;
// The limit applies to the text as typed, before pressInvitation() trims it, so surrounding spaces
// count too.
constexpr int kInvitationMax = 512;

// A missing key, a value that is no string and a non-object all give an empty string, so callers
// need to test only for empty.
QString jsonText(const OJson& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Plain text format matters because some labels show strings from the agent, such as the group
// name: markup in them is displayed, not interpreted.
QLabel* textLine(const QString& text, const char* objectName, bool centred = false) {
  auto* label = new QLabel(text);
  label->setObjectName(objectName);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  if (centred) label->setAlignment(Qt::AlignCenter);
  return label;
}

QPushButton* textButton(const QString& text, const char* objectName) {
  auto* button = new QPushButton(text);
  button->setObjectName(objectName);
  button->setFlat(true);
  return button;
}

// Creates the record on first use and leaves it in the window's locator, so it outlives the dialog
// that closes and is found by the next one.
PhoneSetupCleanup& cleanupOf(WindowScope& window) {
  auto found = window.locator().tryFind<PhoneSetupCleanup>();
  if (!found) {
    found = std::make_shared<PhoneSetupCleanup>();
    window.locator().put(found);
  }
  return *found;
}

// One agent call of a dialog, after the cancellation of the dialog closed before it.
QCoro::Task<> agentCall(WindowScope& window, std::optional<CoreFuture<bool>> earlier, OJson request,
                        SharedCompleter<OJson> reply) {
  // Only the order counts here: a cancellation that failed is over as well, so its exception is
  // swallowed and the call goes ahead.
  if (earlier) {
    try {
      co_await *earlier;
    } catch (const std::exception&) {}
  }
  try {
    reply.complete(co_await runPhoneSetup(window, std::move(request)));
  } catch (const std::exception&) {
    // The failure has to reach the completer. Otherwise awaitReply() would wait on and busy_ would
    // block the dialog for good.
    reply.completeError(std::current_exception());
  }
}

// The cancellation of a closed dialog: after the earlier one and after the dialog's last request.
QCoro::Task<> cleanupFlow(WindowScope& window, std::optional<CoreFuture<bool>> earlier,
                          std::optional<CoreFuture<OJson>> lastRequest, SharedCompleter<bool> done, uint64_t serial) {
  if (earlier) {
    try {
      co_await *earlier;
    } catch (const std::exception&) {}
  }
  // The last request may still be running when the dialog closes. A cancel sent beside it could
  // arrive before a start that then opens a new pairing, so the cancel goes second. A request
  // already finished costs no wait.
  if (lastRequest) {
    try {
      co_await *lastRequest;
    } catch (const std::exception&) {}
  }
  OJson cancel = OJson::object();
  cancel["action"] = "host-pair-cancel";
  try {
    co_await runPhoneSetup(window, std::move(cancel));
  } catch (const std::exception& e) {
    qCDebug(lcAdmin) << "phone set-up cancel:" << e.what();
  }
  // Reached after a failed cancel too, so a reopened dialog waiting on this future is not held up
  // by it.
  done.complete(true);
  auto& cleanup = cleanupOf(window);
  // Clears the record only if no later dialog has closed meanwhile. If the first close took serial
  // 1 and a second took 2 while this flow ran, current already holds the second future and must
  // stay for the next dialog to wait on.
  if (cleanup.serial == serial) cleanup.current.reset();
}

}  // namespace

// The request is taken by value since the coroutine outlives the caller's expression, while the
// window is held by reference and must outlast the run. The checks below go from the process
// ending to the encoding, the length and the JSON type, and each failure names the action.
QCoro::Task<OJson> runPhoneSetup(WindowScope& window, OJson request) {
  ChildRequest run;
  run.program = programPath(window, kHostAgentName);
  run.arguments = {"phone-setup"};
  // With the replace handler, invalid UTF-8 in a value turns into a replacement character; the
  // default handler would throw.
  run.input = QByteArray::fromStdString(request.dump(-1, ' ', false, OJson::error_handler_t::replace));
  run.limit = kAgentLimit;
  // UTF-8 takes at least one byte a character: more bytes than four a character is surely too long.
  run.outputLimitBytes = 4 * kPhoneSetupOutputLimit;
  run.killOnFailure = true;
  const std::string action = request.value("action", std::string());
  const ChildResult result = co_await runChild(window, std::move(run));
  if (!result.ok()) throw PhoneSetupFailure(action + ": " + endingName(result.ending));
  QStringDecoder decoder(QStringDecoder::Utf8);
  // The decoding happens in this conversion to QString, so hasError() means something only
  // afterwards. With auto the text would still be undecoded.
  const QString text = decoder.decode(result.output);
  if (decoder.hasError()) throw PhoneSetupFailure(action + ": the reply is not UTF-8");
  // Counts UTF-16 units, not bytes: 16384 ASCII characters pass and 16385 fail, although both are
  // far below the byte limit of 65536 set above.
  if (text.size() > kPhoneSetupOutputLimit) throw PhoneSetupFailure(action + ": the reply is too long");
  // Broken JSON and valid JSON of another type, such as [1,2], both end at the object check that
  // follows.
  OJson reply = parseOutsideJsonOrDiscard(text.toStdString());
  if (!reply.is_object()) throw PhoneSetupFailure(action + ": the reply is not a JSON object");
  co_return reply;
}

// Accepts square matrices with sides 21, 25 and so on up to 81: 23 fails because 2 is no multiple
// of 4, and an empty list fails the lower bound. paintEvent() relies on this when it indexes each
// row up to n without further checks.
bool phoneQrValid(const QStringList& rows) {
  const auto n = rows.size();
  if (n < 21 || n > 81 || (n - 21) % 4 != 0) return false;
  for (const QString& row : rows) {
    if (row.size() != n) return false;
    for (QChar c : row)
      if (c != u'0' && c != u'1') return false;
  }
  return true;
}

PhoneQrGeometry phoneQrGeometry(int modules, int width, int height) {
  PhoneQrGeometry g;
  // The 8 is four quiet modules on either side. Whole-number division keeps each module the same
  // whole number of pixels: 21 modules in 264 pixels give 264 / 29 = 9, a side of 261 and a left
  // edge of 1. The remainder becomes outer margin.
  g.scale = std::min(width, height) / (modules + 8);
  g.side = (modules + 8) * g.scale;
  g.left = (width - g.side) / 2;
  g.top = (height - g.side) / 2;
  return g;
}

PhoneQRCode::PhoneQRCode(QWidget* parent) : QWidget(parent) {
  setObjectName("phoneQrCode");
  setFixedSize(kQrArea, kQrArea);
}

bool PhoneQRCode::setRows(const QStringList& rows) {
  const QString joined = rows.join(QString());
  // Joining drops the row borders, so the count is compared as well: "01","10" and "0110" join to
  // the same text but have two rows and one.
  if (joined == joined_ && rows.size() == rows_.size()) return false;
  rows_ = rows;
  joined_ = joined;
  update();
  return true;
}

void PhoneQRCode::paintEvent(QPaintEvent*) {
  // Until a reply brings a usable matrix the widget paints nothing, not even the white ground.
  if (!phoneQrValid(rows_)) return;
  const int n = static_cast<int>(rows_.size());
  const PhoneQrGeometry g = phoneQrGeometry(n, width(), height());
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, false);
  // The white ground covers the quiet zone too, so scanners get their contrast whatever colour the
  // dialog has.
  painter.fillRect(g.left, g.top, g.side, g.side, Qt::white);
  // Just the dark modules are drawn, shifted by the four quiet ones: with 21 modules the first
  // starts at 1 + 4 * 9 = 37 pixels.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (rows_[y][x] == u'1')
        painter.fillRect(g.left + (x + 4) * g.scale, g.top + (y + 4) * g.scale, g.scale, g.scale, Qt::black);
}

// Builds one panel per group of phases and leaves it to render() to show the right one. Every
// widget must exist before render() first runs, because it uses them all without null checks.
ZantorRemotePhoneSetup::ZantorRemotePhoneSetup(WindowScope& window, std::function<void()> closeDialog, QWidget* parent)
    : QWidget(parent), window_(window), scope_(window, "phone setup"), closeDialog_(std::move(closeDialog)) {
  setObjectName("phoneSetup");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setObjectName("phoneSetupScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFixedWidth(500);
  scroll->setMinimumHeight(420);
  outer->addWidget(scroll);
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  scroll->setWidget(body);

  pending_ = new QWidget;
  auto* pendingLayout = new QVBoxLayout(pending_);
  pendingLayout->setContentsMargins(0, 0, 0, 0);
  pendingLayout->addWidget(
      textLine("Scan with your phone, sign in with Quellmark2, check the matching code, then tap Approve.",
               "phoneSetupScan", true));
  qr_ = new PhoneQRCode;
  pendingLayout->addWidget(qr_, 0, Qt::AlignHCenter);
  auto* codeRow = new QHBoxLayout;
  code_ = textLine({}, "phoneSetupCode");
  code_->setWordWrap(false);
  // Selecting by mouse is the way out when there is no clipboard, as the message in copyCode()
  // tells the user.
  code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  code_->setStyleSheet("font-weight: 700; font-size: 18px;");
  copy_ = new QPushButton("Copy");
  copy_->setObjectName("phoneSetupCopy");
  copy_->setToolTip("Copy matching code");
  copy_->setFlat(true);
  connect(copy_, &QPushButton::clicked, this, [this] { copyCode(); });
  codeRow->addStretch(1);
  codeRow->addWidget(code_);
  codeRow->addWidget(copy_);
  codeRow->addStretch(1);
  pendingLayout->addLayout(codeRow);
  // The address is read once, here; render() does not refresh this line.
  fallback_ = textLine("Cannot scan? Open " + approvalAddress() + " on your phone and enter the code.",
                       "phoneSetupFallback", true);
  pendingLayout->addWidget(fallback_);
  invitationToggle_ = textButton("Or: use an invitation code", "phoneSetupInvitationToggle");
  connect(invitationToggle_, &QPushButton::clicked, this, [this] {
    invitationVisible_ = !invitationVisible_;
    render();
  });
  pendingLayout->addWidget(invitationToggle_, 0, Qt::AlignHCenter);
  invitationSection_ = new QWidget;
  auto* invitationLayout = new QVBoxLayout(invitationSection_);
  invitationLayout->setContentsMargins(0, 0, 0, 0);
  invitation_ = new QLineEdit;
  invitation_->setObjectName("phoneSetupInvitation");
  invitation_->setPlaceholderText("Invitation code or link");
  invitation_->setMaxLength(kInvitationMax);
  // An edit voids the earlier check, so a code can be approved only in the form that was checked.
  // Leaving "invitation" for "pending" also lets the status polls resume.
  connect(invitation_, &QLineEdit::textChanged, this, [this] {
    checkedInvitation_.clear();
    if (phase_ == "invitation") phase_ = "pending";
    render();
  });
  invitationLayout->addWidget(invitation_);
  invitationGroup_ = textLine({}, "phoneSetupInvitationGroup");
  invitationLayout->addWidget(invitationGroup_);
  invitationButton_ = textButton("Check invitation", "phoneSetupInvitationButton");
  connect(invitationButton_, &QPushButton::clicked, this, [this] { pressInvitation(); });
  invitationLayout->addWidget(invitationButton_, 0, Qt::AlignRight);
  pendingLayout->addWidget(invitationSection_);
  layout->addWidget(pending_);

  approved_ = new QWidget;
  auto* approvedLayout = new QVBoxLayout(approved_);
  approvedLayout->setContentsMargins(0, 0, 0, 0);
  auto* check = textLine(QString::fromUtf8("\u2714"), "phoneSetupCheck", true);
  check->setStyleSheet("color: #176333; font-size: 48px;");
  approvedLayout->addWidget(check);
  approvedFor_ = textLine({}, "phoneSetupApprovedFor", true);
  approvedFor_->setStyleSheet("color: #176333;");
  approvedLayout->addWidget(approvedFor_);
  approvedLayout->addWidget(textLine("Enter the computer name, then click Finish.", "phoneSetupEnterName", true));
  name_ = new QLineEdit;
  name_->setObjectName("phoneSetupName");
  name_->setPlaceholderText("Computer name");
  name_->setMaxLength(kNameMax);
  name_->setAlignment(Qt::AlignCenter);
  name_->setStyleSheet("font-size: 20px; border: 1px solid #8A8A8A; border-radius: 6px; padding: 6px;");
  name_->setMinimumWidth(320);
  // Runs for setText() as well as for typing. render() never writes to this field, so the two
  // cannot call each other in a loop.
  connect(name_, &QLineEdit::textChanged, this, [this] { render(); });
  connect(name_, &QLineEdit::returnPressed, this, [this] { finish(); });
  approvedLayout->addWidget(name_);
  nameCounter_ = textLine({}, "phoneSetupNameCounter");
  nameCounter_->setAlignment(Qt::AlignRight);
  approvedLayout->addWidget(nameCounter_);
  retry_ = textLine("Registration did not finish. Check the connection, then retry Finish.", "phoneSetupRetry");
  approvedLayout->addWidget(retry_);
  layout->addWidget(approved_);

  finishing_ = textLine(
      "Please wait while this computer connects. You can close this window; registration continues in the background.",
      "phoneSetupFinishing");
  layout->addWidget(finishing_);

  idle_ = new QWidget;
  auto* idleLayout = new QVBoxLayout(idle_);
  idleLayout->setContentsMargins(0, 0, 0, 0);
  idleLayout->addWidget(textLine("Start a secure approval request for this computer.", "phoneSetupStartText", true));
  auto* start = textButton("Start new request", "phoneSetupStart");
  connect(start, &QPushButton::clicked, this, [this] { request("host-pair-start"); });
  idleLayout->addWidget(start, 0, Qt::AlignHCenter);
  layout->addWidget(idle_);

  errorLine_ = textLine({}, "phoneSetupError");
  errorLine_->setStyleSheet("color: #D32F2F;");
  layout->addWidget(errorLine_);
  spinner_ = new QProgressBar;
  spinner_->setObjectName("phoneSetupSpinner");
  // An empty range makes the bar run without a percentage, since the length of a request is
  // unknown.
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  layout->addWidget(spinner_);
  layout->addStretch(1);

  title_ = textLine({}, "phoneSetupTitle");
  // Cancel and Close do the same thing; render() shows one of them, depending on the phase.
  cancelButton_ = dialogButton(
      window_, "Cancel", [this] { close(); }, true);
  closeButton_ = dialogButton(
      window_, "Close", [this] { close(); }, true);
  finishButton_ = dialogButton(window_, "Finish", [this] { finish(); });
  // Children until the dialog's frame takes them into its row: a parentless widget made visible is a window.
  for (QWidget* button : actionButtons()) button->setParent(this);

  timer_ = scope_.clock().periodic(kPollInterval, [this] { poll(); });
  render();
  // Opening the dialog asks for a pairing at once. The idle panel with its own start button
  // appears only if a reply or a failure leaves the phase at "idle".
  request("host-pair-start");
}

ZantorRemotePhoneSetup::~ZantorRemotePhoneSetup() {
  // The timer callback and the tasks of scope_ use this object, so both are stopped before its
  // members go. The flows spawned on window_ hold none of its members and run on.
  timer_.cancel();
  scope_.close();
}

std::vector<QWidget*> ZantorRemotePhoneSetup::actionButtons() const {
  return {cancelButton_, closeButton_, finishButton_};
}

QString ZantorRemotePhoneSetup::group() const {
  const QString name = jsonText(data_, "groupName");
  return name.isEmpty() ? QStringLiteral("the approved group") : name;
}

// Taking just the host drops scheme and port, which leaves a short address to type on a phone.
QString ZantorRemotePhoneSetup::approvalAddress() const {
  return QUrl(QString::fromStdString(adminPrograms(window_).serviceOrigin)).host() + "/approve";
}

void ZantorRemotePhoneSetup::poll() {
  // "idle", "invitation" and "retry" wait for the user. A status reply during "invitation" would
  // also overwrite phase_ and lose the confirmation step.
  if (!busy_ && (phase_ == "pending" || phase_ == "approved" || phase_ == "finishing")) request("host-pair-status");
}

void ZantorRemotePhoneSetup::request(const std::string& action, OJson values) {
  // A request made while another runs is dropped, not queued. The setter of a new error must
  // therefore expect it to last until the next accepted request clears it.
  if (busy_ || closing_) return;
  busy_ = true;
  error_.clear();
  OJson body = OJson::object();
  body["action"] = action;
  // The ordered JSON type keeps "action" first in the text. A value under that same key would
  // replace it.
  for (auto& [key, value] : values.items()) body[key] = value;
  // Copied, not moved, so the record still serves other waiters. Once the cancel is over it is
  // empty and the call starts without a wait.
  std::optional<CoreFuture<bool>> earlier = cleanupOf(window_).current;
  // The agent call belongs to the window: a dialog that closes meanwhile lets it end, and
  // the cancellation waits for it.
  SharedCompleter<OJson> reply(window_);
  window_.spawn(agentCall(window_, std::move(earlier), std::move(body), reply), "phone-setup " + action);
  // close() hands this future to the cancellation, so it must name the newest request.
  activeRequest_ = reply.future();
  render();
  // Waiting for the reply belongs to the dialog's own scope, unlike the call itself, because the
  // waiting code touches the widgets.
  scope_.spawn(awaitReply(reply.future()), "phone-setup reply");
}

QCoro::Task<> ZantorRemotePhoneSetup::awaitReply(CoreFuture<OJson> pending) {
  OJson reply;
  bool ok = true;
  try {
    reply = co_await guardedBy(scope_, std::move(pending));
  } catch (const std::exception& e) {
    qCDebug(lcAdmin) << "phone set-up request failed:" << e.what();
    ok = false;
  }
  // close() may have run during the wait. It has already dismissed the dialog and queued the
  // cancel, so this reply changes nothing.
  if (closing_) co_return;
  if (!ok) {
    // phase_ and data_ stay as they were: the QR code remains on screen, and in a polled phase the
    // next tick tries again.
    error_ = kPhoneSetupRequestError;
    busy_ = false;
    render();
    co_return;
  }
  // A reply without a textual phase counts as "idle", which brings back the start button.
  const std::string phase =
      reply.contains("phase") && reply["phase"].is_string() ? reply["phase"].get<std::string>() : std::string("idle");
  if (phase == "complete") {
    timer_.cancel();
    // Set before the callback so that a later close() returns early and sends no cancel for a
    // finished enrolment. The callback comes last because the view goes with the dialog.
    closing_ = true;
    busy_ = false;
    closeDialog_();
    co_return;
  }
  const std::string previous = phase_;
  // Merged key by key: a status reply holding only a phase keeps the pairing code and QR rows of
  // the first one.
  for (auto& [key, value] : reply.items()) data_[key] = value;
  phase_ = phase;
  // Fills an empty field before approval, but never refills one the user cleared while approved.
  // "retry" always overwrites, from this reply alone, so a reply without either name empties the
  // field.
  if (((previous != "approved" && previous != "retry") && name_->text().isEmpty()) || phase_ == "retry") {
    QString prefill = jsonText(reply, "friendlyName");
    if (prefill.isEmpty()) prefill = jsonText(reply, "pcName");
    name_->setText(prefill);
  }
  busy_ = false;
  render();
  // Focus moves only on entering "approved". Doing it at each poll would select the text again
  // while the user types.
  if (phase_ == "approved" && previous != "approved")
    scope_.later([this] {
      if (closing_ || phase_ != "approved") return;
      name_->setFocus();
      name_->selectAll();
    });
}

// Also reached by the Enter key, which bypasses the disabled Finish button, so the button's
// conditions are checked again here.
void ZantorRemotePhoneSetup::finish() {
  const QString name = name_->text().trimmed();
  if (busy_ || (phase_ != "approved" && phase_ != "retry") || name.isEmpty()) return;
  request("host-pair-finish", OJson{{"name", name.toStdString()}});
}

void ZantorRemotePhoneSetup::copyCode() {
  const QString code = jsonText(data_, "pairCode");
  if (code.isEmpty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    error_ = "Could not copy the code. Select it and copy manually.";
    render();
    return;
  }
  clipboard->setText(code);
}

void ZantorRemotePhoneSetup::pressInvitation() {
  const QString value = invitation_->text().trimmed();
  if (busy_ || value.isEmpty()) return;
  // Must be worked out before the next line makes both texts equal. The first press sends approve
  // as false; once the reply gives "invitation", a second press with the same text sends true.
  const bool approve = phase_ == "invitation" && checkedInvitation_ == value;
  checkedInvitation_ = value;
  request("host-pair-invitation", OJson{{"invitation", value.toStdString()}, {"approve", approve}});
}

void ZantorRemotePhoneSetup::close() {
  if (closing_) return;
  closing_ = true;
  timer_.cancel();
  auto& cleanup = cleanupOf(window_);
  // Read before current is replaced below. Otherwise the flow would wait for its own completion
  // and never end.
  std::optional<CoreFuture<bool>> earlier = cleanup.current;
  SharedCompleter<bool> done(window_);
  const uint64_t serial = ++cleanup.serial;
  cleanup.current = done.future();
  window_.spawn(cleanupFlow(window_, std::move(earlier), activeRequest_, done, serial), "phone-setup cancel");
  // Last, because the view may be gone when the callback returns.
  closeDialog_();
}

void ZantorRemotePhoneSetup::render() {
  const bool pendingLike = phase_ == "pending" || phase_ == "invitation";
  const bool approvedLike = phase_ == "approved" || phase_ == "retry";
  if (phase_ == "complete")
    title_->setText("Computer is set up");
  else if (phase_ == "finishing")
    title_->setText(QString::fromUtf8("Finishing registration\u2026"));
  else if (approvedLike)
    title_->setText(QString::fromUtf8("Approved \u2014 name this computer"));
  else
    title_->setText("Set up ZantorRemote Host");

  pending_->setVisible(pendingLike);
  QStringList rows;
  if (auto it = data_.find("qr"); it != data_.end() && it->is_array())
    for (const auto& row : *it)
      if (row.is_string()) rows << QString::fromStdString(row.get<std::string>());
  // Entries that are no strings were skipped above. Unchanged rows cause no repaint, so calling
  // render() often stays cheap.
  qr_->setRows(rows);
  const QString code = jsonText(data_, "pairCode");
  code_->setText("Matching code: " + code);
  copy_->setEnabled(!code.isEmpty());
  invitationToggle_->setEnabled(!busy_);
  invitationSection_->setVisible(invitationVisible_);
  // Read-only, not disabled, while a request runs: a disabled field loses the focus at every status check.
  invitation_->setReadOnly(busy_);
  invitationGroup_->setVisible(phase_ == "invitation");
  invitationGroup_->setText("This invitation adds the computer to " + group() + ". Confirm below to continue.");
  invitationButton_->setText(phase_ == "invitation" ? "Use this invitation" : "Check invitation");
  invitationButton_->setEnabled(!busy_ && !invitation_->text().trimmed().isEmpty());

  approved_->setVisible(approvedLike);
  approvedFor_->setText("Approved for " + group());
  // Stays enabled while a poll runs, so typing is not interrupted; in "retry" the name is fixed to
  // the prefill.
  name_->setEnabled(phase_ == "approved");
  // Counts the untrimmed text: "  Reception PC  " shows 16/100, though finish() sends 12
  // characters.
  nameCounter_->setText(QString("%1/%2").arg(name_->text().size()).arg(kNameMax));
  retry_->setVisible(phase_ == "retry");
  finishing_->setVisible(phase_ == "finishing");
  // "idle" covers two views: the start button when nothing runs, and the spinner while a request
  // does, as at opening.
  idle_->setVisible(phase_ == "idle" && !busy_);
  spinner_->setVisible(phase_ == "idle" && busy_);
  errorLine_->setText(error_);
  errorLine_->setVisible(!error_.isEmpty());

  const bool closeLabel = phase_ == "finishing" || phase_ == "retry";
  cancelButton_->setVisible(!closeLabel);
  closeButton_->setVisible(closeLabel);
  finishButton_->setEnabled(!busy_ && approvedLike && !name_->text().trimmed().isEmpty());
}

CoreFuture<std::optional<bool>> showPhoneSetup(WindowScope& window, OverlayDialogManager& dialogs) {
  OverlayDialogManager::Builder<bool> builder = [&window](DialogContext<bool>& ctx) -> QWidget* {
    // The callback is copied because the view keeps it beyond this builder call. Its empty
    // optional makes the dialog complete without a result.
    auto close = ctx.close;
    auto* view = new ZantorRemotePhoneSetup(window, [close] { close(std::nullopt); });
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    // The label moves into the header, yet the view keeps its pointer and render() goes on setting
    // the text there.
    auto* title = view->titleLabel();
    title->setStyleSheet("font-weight: 600; font-size: 16px;");
    headerRow->addWidget(title, 1);
    auto* closeIcon = new QToolButton;
    closeIcon->setObjectName("phoneSetupCloseIcon");
    closeIcon->setText(QString::fromUtf8("\u2715"));
    closeIcon->setToolTip("Cancel");
    closeIcon->setAutoRaise(true);
    // Connected in the view's context: the click reaches it only while it stands.
    QObject::connect(closeIcon, &QToolButton::clicked, view, [view] { view->close(); });
    headerRow->addWidget(closeIcon);
    const std::vector<QWidget*> actions = view->actionButtons();
    auto* dialog =
        new CustomAlertDialog(window, {.title = header, .content = view, .actions = actions, .contentMaxWidth = 500});
    return dialog;
  };
  // Only its own buttons close it: no outside click, no Escape, no back.
  return dialogs.show<bool>(std::move(builder), false, false);
}

}  // namespace zr
