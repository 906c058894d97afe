/*
 * Shows a dialog for waking a sleeping PC in two ways, through a second PC on its network or
 * through the site's router, plus a chooser for picking the second PCs by hand. A timer polls the
 * server while the dialog is shown, and each accepted report replaces data_, from which render
 * rebuilds both cards. Sending an attempt posts the method with its port or chosen PCs, and its
 * reply is handled like a polled report. sending_, fetching_ and generation_ keep polls and
 * attempts from overwriting each other. The chooser reads its candidates from the dialog, so the
 * dialog redraws it whenever a report arrives.
 */
#include "workspace/wake_dialog.h"

#include "workspace/workspace_log.h"
#include "workspace/zantorremote_api.h"

#include <QCheckBox>
#include <QFrame>
#include <QHideEvent>
#include <QShowEvent>
#include <QStyle>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

// These strings go to the server as the method and also index the report's "requests" and
// "cooldownMs" objects, so they must match the server's spelling. The widgets' object names are
// built from them too.
const char* const kHelper = "helper";
const char* const kRouter = "router";

// Plain text format matters because many of these labels show names and messages from the server,
// and any markup in them must appear literally.
QLabel* line(const QString& text, bool small = false, bool bold = false) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  QString sheet;
  if (small) sheet += "font-size: 11px;";
  if (bold) sheet += "font-weight: 600;";
  if (!sheet.isEmpty()) l->setStyleSheet(sheet);
  return l;
}

// Callers run outside the signals of the widgets they remove.
void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // A layout item does not own its widget, so deleting the item alone would leave the widget on
    // screen under its parent. widget() is null for nested layouts, and deleting null does
    // nothing.
    delete item->widget();
    if (item->layout()) clearLayout(item->layout());
    delete item;
  }
}

// Gives callers something they can always loop over: a missing or wrongly typed field becomes an
// empty array. The result may refer into the argument, so the argument has to outlive it.
const Json& rows(const Json& value) {
  static const Json kEmpty = Json::array();
  return value.is_array() ? value : kEmpty;
}

// Returns a shared null value when the object or the field is missing, so lookups can be nested
// without checks: key(key(x, "a"), "b") is null if "a" is absent. The contains test has to come
// first, because operator[] on a const object must not be given a missing key.
const Json& key(const Json& object, const char* name) {
  static const Json kNone;
  return object.is_object() && object.contains(name) ? object[name] : kNone;
}

QString text(const Json& j) { return j.is_string() ? QString::fromStdString(j.get<std::string>()) : QString(); }

// Gives one line per adapter. The prefix is a JSON number, so dump turns 24 into "24"; any other
// type leaves the part after the slash empty.
QString adapters(const Json& list) {
  QStringList out;
  for (const auto& a : rows(list)) {
    const Json& prefix = key(a, "prefix");
    out << text(key(a, "address")) + "/" + (prefix.is_number() ? QString::fromStdString(prefix.dump()) : QString()) +
               " \u00b7 " + text(key(a, "mac"));
  }
  return out.join('\n');
}

// True while a request is still on its way. Final states such as "failed" or "cancelled", and a
// method with no request at all, give false and so free the button again.
bool pending(const Json& report, const std::string& method) {
  const QString status = text(key(key(key(report, "requests"), method.c_str()), "status"));
  return status == "queued" || status == "sending" || status == "sent";
}

bool cooling(const Json& report, const std::string& method) {
  const Json& ms = key(key(report, "cooldownMs"), method.c_str());
  return ms.is_number() && ms.get<double>() > 0;
}

// Anything but a real JSON true counts as false, including null, a missing field, the number 1 and
// the string "true".
bool isTrue(const Json& j) { return j.is_boolean() && j.get<bool>(); }

}  // namespace

// Accepts 7, 9 and 1024 to 65535, so "1023" and "65536" fail, as does an empty field. toInt
// ignores surrounding blanks, so the text is also compared with its trimmed form, which rejects "
// 9".
bool wakePortValid(const QString& t) {
  bool ok = false;
  const int p = t.trimmed().toInt(&ok, 10);
  return ok && t.trimmed() == t && (p == 7 || p == 9 || (p >= 1024 && p <= 65535));
}

// A missing, non-string or unknown status falls through to the last label, so a new server state
// still reads sensibly.
QString wakeDeliveryLabel(const Json& status) {
  const QString s = text(status);
  if (s == "queued") return "Waiting for Host";
  if (s == "sending") return "Sending";
  if (s == "sent") return "Packets sent";
  if (s == "failed") return "No packets confirmed sent";
  if (s == "cancelled") return "Access or connection changed";
  if (s == "not_sent") return "Host did not collect request";
  if (s == "rate_limited") return "Too many recent attempts";
  return "Waiting for result";
}

namespace {
// The title's width in the dialog's content area of about 1000.
constexpr int kWakeTitleWidth = 900;
}  // namespace

// Builds the widgets once; later changes go through render. The device is used only here, for the
// request path and the title, while the api and dialog manager are used by coroutines that run
// later.
ZantorRemoteWake::ZantorRemoteWake(Scope& outer, ZantorRemoteApi& api, OverlayDialogManager& dialogs, Json device,
                                   std::function<void()> close)
    : WorkspaceDialogView(outer, "wakeDialog"), api_(api), dialogs_(dialogs), device_(std::move(device)),
      close_(std::move(close)), path_("/api/devices/" + jsonText(device_, "id") + "/wake") {
  const QString site = QString::fromStdString(jsonText(device_, "siteName"));
  // At most two lines, the second cut with an ellipsis.
  titleLabel()->setWordWrap(true);
  titleLabel()->ensurePolished();  // the font its style sheet sets
  titleLabel()->setText(elidedToLines("Wake PC \u00b7 " + site, titleLabel()->font(), kWakeTitleWidth, 2));
  titleLabel()->setToolTip(site);
  addTitleClose("wake-close");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  finding_ = line("Finding wake options\u2026");
  online_ = line("This PC is online. You can connect now.", false, true);
  online_->setObjectName("wake-online");
  wakeError_ = line({});
  wakeError_->setObjectName("wake-error");
  wakeError_->setStyleSheet("color: #c62828;");
  // Limits the error to about four lines of text, so a long server message cannot squeeze the
  // cards below it.
  wakeError_->setMaximumHeight(wakeError_->fontMetrics().lineSpacing() * 4 + 4);
  v->addWidget(finding_);
  v->addWidget(online_);
  v->addWidget(wakeError_);

  auto* cards = new QWidget;
  cards_ = new QBoxLayout(QBoxLayout::LeftToRight, cards);
  cards_->setContentsMargins(0, 0, 0, 0);
  v->addWidget(cards, 1);
  // Builds one card as a frame with a title, a scrolling body and an attempt button, and hands the
  // body and button back through the reference parameters. The button sits outside the scroll
  // area, so it stays visible and is not deleted when the body is cleared.
  auto card = [&](const char* method, const char* title, QVBoxLayout*& body, QPushButton*& button) {
    auto* frame = new QFrame;
    frame->setObjectName(QString("wake-card-") + method);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* c = new QVBoxLayout(frame);
    c->addWidget(line(title, false, true));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QString("wake-scroll-") + method);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget;
    body = new QVBoxLayout(inner);
    body->setAlignment(Qt::AlignTop);
    scroll->setWidget(inner);
    c->addWidget(scroll, 1);
    button = new QPushButton("Attempt Wake");
    button->setObjectName(QString("wake-attempt-") + method);
    const std::string m = method;
    connect(button, &QPushButton::clicked, this, [this, m] {
      // The queued call starts the attempt only after the clicked signal has returned, because
      // attempt redraws the cards at once. With this as its context, Qt drops the call if the
      // dialog is destroyed first.
      QMetaObject::invokeMethod(this, [this, m] { scope().spawn(attempt(m), "wake attempt"); }, Qt::QueuedConnection);
    });
    c->addWidget(button);
    cards_->addWidget(frame, 1);
  };
  QVBoxLayout* helperOuter = nullptr;
  QVBoxLayout* routerOuter = nullptr;
  card(kHelper, "Method 1: Same-LAN Wake", helperOuter, helperButton_);
  card(kRouter, "Method 2: Remote Wake", routerOuter, routerButton_);
  // The whole helper body is rebuilt on each redraw, while on the router card only routerExtra_
  // is, so widgets added directly to routerOuter persist.
  helperBody_ = helperOuter;
  // The router card's fixed part holds the port field, which must survive every redraw.
  routerOuter->addWidget(line("Sends a wake packet through the site\u2019s router. No second PC is needed."));
  routerOuter->addWidget(line("1. Enable Wake-on-LAN in the PC\u2019s BIOS/UEFI.\n\n2. Enable Wake on Magic Packet and "
                              "permission to wake the PC in its Ethernet adapter settings.\n\n3. Forward external UDP "
                              "port 9 to internal UDP port 9 at the PC\u2019s reserved LAN address. Some routers also "
                              "need a LAN broadcast or static ARP entry to reach a sleeping PC."));
  routerOuter->addWidget(new QLabel("External UDP port"));
  port_ = new QLineEdit("9");
  port_->setObjectName("wake-router-port");
  port_->setInputMethodHints(Qt::ImhDigitsOnly);
  routerOuter->addWidget(port_);
  portError_ = line("Use 7, 9, or 1024\u201365535", true);
  portError_->setObjectName("wake-router-port-error");
  portError_->setStyleSheet("color: #c62828; font-size: 11px;");
  routerOuter->addWidget(portError_);
  routerOuter->addWidget(line("Default 9; must match your router rule", true));
  routerOuter->addWidget(line("ZantorRemote cannot check your BIOS, network-card or port-forwarding settings. Attempt "
                              "Wake sends to the last recorded public IPv4 address; CGNAT/double NAT or a changed "
                              "address may prevent delivery.",
                              true));
  auto* extra = new QWidget;
  routerExtra_ = new QVBoxLayout(extra);
  routerExtra_->setContentsMargins(0, 0, 0, 0);
  routerOuter->addWidget(extra);
  // textEdited fires for typing but not for setText, so filling in the reported port in received
  // does not count as an edit. Once the user has typed, reports leave the field alone.
  connect(port_, &QLineEdit::textEdited, this, [this] {
    portEdited_ = true;
    render();
  });
  addAction("Cancel", "wake-cancel", [this] { close_(); }, true);
  setMinimumSize(760, 520);
  // Needs all the widgets above to exist. With no report yet it shows the "Finding wake options"
  // line and disables both attempt buttons until the first refresh answers.
  render();
  scope().spawn(refresh(), "wake options");
}

void ZantorRemoteWake::showEvent(QShowEvent* event) {
  WorkspaceDialogView::showEvent(event);
  // A show event can follow a spontaneous hide, which leaves the timer running; without this test
  // a second timer would start.
  if (polling_) return;
  polling_ = true;
  timer_ = scope().clock().periodic(kWakePoll, [this] { scope().spawn(refresh(), "wake options"); });
}

// The timer's callback uses this, so it must not fire after the dialog is gone.
ZantorRemoteWake::~ZantorRemoteWake() { timer_.cancel(); }

void ZantorRemoteWake::hideEvent(QHideEvent* event) {
  WorkspaceDialogView::hideEvent(event);
  // Spontaneous hides come from the window system, such as minimizing, and polling goes on through
  // them. Only a hide made by the program stops it.
  if (event->spontaneous()) return;
  timer_.cancel();
  polling_ = false;
}

void ZantorRemoteWake::resizeEvent(QResizeEvent* event) {
  WorkspaceDialogView::resizeEvent(event);
  cards_->setDirection(width() >= 720 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// Returns a copy, so callers can keep using the list after a new report has replaced data_.
// Without a report the list is empty.
Json ZantorRemoteWake::manualCandidates() const {
  return data_ ? rows(key(key(*data_, "sameLan"), "manualHelpers")) : Json::array();
}

// Every selected PC must still be among the candidates and be eligible: if a and b are selected
// and b drops out of the report, the result is false. The empty test is needed because all_of is
// true for an empty list.
bool ZantorRemoteWake::manualReady() const {
  if (!data_ || !isTrue(key(key(*data_, "sameLan"), "manualAllowed")) || !selectedHelpers_ ||
      selectedHelpers_->empty())
    return false;
  const Json candidates = manualCandidates();
  return std::all_of(selectedHelpers_->begin(), selectedHelpers_->end(), [&](const std::string& id) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const Json& c) { return jsonText(c, "id") == id && isTrue(key(c, "eligible")); });
  });
}

// The pointer refers into data_, so it is good only until the next report or failure replaces that
// value. It is null when there is no report or the method's section is not an object.
const Json* ZantorRemoteWake::info(const std::string& method) const {
  if (!data_) return nullptr;
  const Json& i = key(*data_, method == kHelper ? "sameLan" : "remote");
  return i.is_object() ? &i : nullptr;
}

// Run after data_ or error_ may have changed. An open chooser takes its list from this dialog, so
// it has to be redrawn as well.
void ZantorRemoteWake::raiseRevision() {
  render();
  if (chooser_) chooser_->redraw();
}

QCoro::Task<> ZantorRemoteWake::refresh() {
  // Skips a poll while another is unanswered or an attempt is being sent; the attempt's own reply
  // will bring a newer report.
  if (fetching_ || sending_) co_return;
  fetching_ = true;
  const int generation = generation_;
  std::optional<Json> reply;
  std::optional<QString> failure;
  try {
    reply = co_await api_.request(path_ + "/options");
  } catch (const ZantorRemoteError& e) {
    failure = QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    // Other exceptions are only logged, leaving the last report and error on screen until a later
    // poll. An error from the API instead replaces the report below.
    qCDebug(lcWorkspace) << "wake options failed:" << e.what();
  }
  // Cleared before the generation test, since returning with it still set would block every later
  // poll.
  fetching_ = false;
  // A report asked for before an attempt is older than the attempt's own.
  if (generation != generation_) co_return;
  if (reply) {
    received(std::move(*reply));
  } else if (failure) {
    // Dropping the report makes the cards show no outdated state, and error_ keeps both attempt
    // buttons disabled until a refresh or an attempt brings a report.
    data_.reset();
    error_ = failure;
    raiseRevision();
  }
}

// Takes in a report from either a poll or an attempt. It clears error_ but not attemptError_, so
// the message about a failed attempt survives later polls and goes away when the next attempt
// starts.
void ZantorRemoteWake::received(Json report) {
  data_ = std::move(report);
  error_.reset();
  // The port is set before the redraw because render validates the field's text. A report without
  // a numeric port gives 9.
  if (!portEdited_) {
    const Json& p = key(key(*data_, "remote"), "port");
    port_->setText(p.is_number() ? QString::fromStdString(p.dump()) : QString("9"));
  }
  raiseRevision();
}

QCoro::Task<> ZantorRemoteWake::attempt(std::string method) {
  // Checked again here because the call was queued after the click, and the state may have changed
  // since.
  if (sending_ || (method == kRouter && !wakePortValid(port_->text()))) co_return;
  attemptError_.reset();
  // sending_ is set before the first suspension, so a second attempt or a poll cannot start in
  // between. Raising generation_ also discards a poll that is already waiting for its answer.
  sending_ = method;
  ++generation_;
  render();
  Json body = Json::object();
  body["method"] = method;
  if (method == kRouter) body["port"] = port_->text().toInt();
  // helperIds is sent only for a manual selection; leaving it out means automatic matching.
  if (method == kHelper && selectedHelpers_) {
    Json ids = Json::array();
    for (const auto& id : *selectedHelpers_) ids.push_back(id);
    body["helperIds"] = std::move(ids);
  }
  std::optional<Json> reply;
  try {
    reply = co_await api_.request(path_ + "/attempts", std::move(body));
  } catch (const ZantorRemoteError& e) {
    attemptError_ = "No wake packet was confirmed sent. " + QString::fromStdString(e.message());
  } catch (const std::exception& e) {
    qCDebug(lcWorkspace) << "wake attempt failed:" << e.what();
    attemptError_ = QString("No wake packet was confirmed sent. ");
  }
  // Must be cleared before the redraw below, or the buttons would stay disabled and the label
  // would still say "Sending". On failure the previous report is kept.
  sending_.reset();
  if (reply) received(std::move(*reply));
  else raiseRevision();
}

QCoro::Task<> ZantorRemoteWake::chooseHelpers() {
  // An unset selectedHelpers_ stands for automatic matching, so the chooser then opens with
  // nothing ticked. It works on a copy, and cancelling leaves the selection here unchanged.
  std::vector<std::string> chosen = selectedHelpers_.value_or(std::vector<std::string>{});
  QPointer<ZantorRemoteWake> self(this);
  std::function<WakeHelperChooser*(std::function<void(std::optional<Json>)>)> make =
      [this, self, chosen](std::function<void(std::optional<Json>)> close) {
        auto* view = new WakeHelperChooser(scope(), self, chosen, std::move(close));
        // Remembered so that raiseRevision can refresh the chooser while it is open.
        chooser_ = view;
        return view;
      };
  auto shown = showWorkspaceDialog<Json, WakeHelperChooser>(dialogs_, make, true, 520);
  const std::optional<Json> result = co_await shown;
  // No result means the chooser was cancelled. An empty array means going back to automatic
  // matches, and a filled one holds the chosen ids.
  if (!result || !result->is_array()) co_return;
  if (result->empty()) {
    selectedHelpers_.reset();
  } else {
    std::vector<std::string> ids;
    for (const auto& id : *result) ids.push_back(id.get<std::string>());
    selectedHelpers_ = std::move(ids);
  }
  render();
}

// Safe to call at any time after construction, since it works everything out from the stored
// state. It leaves the port text alone, so typing is not disturbed.
void ZantorRemoteWake::render() {
  finding_->setVisible(!data_ && !error_);
  online_->setVisible(data_ && isTrue(key(*data_, "online")));
  // The error of an attempt takes precedence over that of a poll, so polling failures do not hide
  // why the attempt failed.
  const QString err = attemptError_ ? *attemptError_ : error_.value_or(QString());
  wakeError_->setText(err);
  wakeError_->setVisible(!err.isEmpty());
  port_->setEnabled(!sending_);
  portError_->setVisible(!wakePortValid(port_->text()));
  renderCard(kHelper);
  renderCard(kRouter);
}

// Rebuilds the changing part of one card and updates its button. Being pending or cooling is
// judged per method, so waiting on one method does not block the other, but an online PC, an error
// or a running send disables both.
void ZantorRemoteWake::renderCard(const std::string& method) {
  const bool isHelper = method == kHelper;
  QVBoxLayout* body = isHelper ? helperBody_ : routerExtra_;
  clearLayout(body);
  if (isHelper) renderHelper(body);
  const Json* i = info(method);
  const bool isPending = data_ && pending(*data_, method);
  const bool isCooling = data_ && cooling(*data_, method);
  // With a manual selection the helper card ignores the report's own "ready" flag and relies on
  // manualReady. The router card needs just a report and a valid port.
  const bool ready = isHelper ? (selectedHelpers_ ? manualReady() : (i && isTrue(key(*i, "ready"))))
                              : (data_.has_value() && wakePortValid(port_->text()));
  const bool enabled = !error_ && !(data_ && isTrue(key(*data_, "online"))) && !sending_ && !isPending &&
                       !isCooling && ready;
  QPushButton* button = isHelper ? helperButton_ : routerButton_;
  button->setEnabled(enabled);
  button->setText(sending_ && *sending_ == method ? "Sending\u2026" : isPending ? "Waiting for PC\u2026" : "Attempt Wake");
  // A usable manual selection hides the helper card's reason, which would otherwise appear beside
  // an attempt the user can make.
  if (i && key(*i, "reason").is_string() && !(isHelper && manualReady())) {
    auto* reason = line(text(key(*i, "reason")), true);
    reason->setObjectName(QString::fromStdString("wake-reason-" + method));
    body->addWidget(reason);
  }
  // Left out while a request is pending, because the button already says it is waiting.
  if (isCooling && !isPending) {
    auto* wait = line("Wait one minute between attempts with this method.", true);
    wait->setObjectName(QString::fromStdString("wake-cooling-" + method));
    body->addWidget(wait);
  }
  renderStatus(body, method);
}

void ZantorRemoteWake::renderHelper(QVBoxLayout* body) {
  body->addWidget(line("A second PC on the same network is required"));
  body->addWidget(line(selectedHelpers_ ? "Manually selected PCs:" : "PCs matching the current or previous WAN IP:",
                       false, true));
  Json listed = Json::array();
  if (!selectedHelpers_) {
    if (data_) listed = rows(key(key(*data_, "sameLan"), "helpers"));
  } else {
    // Goes through the candidates rather than the selected ids, so a selected PC missing from the
    // report is not listed; the note further down tells the user to choose again.
    for (const auto& c : manualCandidates())
      if (std::find(selectedHelpers_->begin(), selectedHelpers_->end(), jsonText(c, "id")) != selectedHelpers_->end())
        listed.push_back(c);
  }
  if (listed.empty()) body->addWidget(line("No second PC available."));
  for (const auto& h : listed) {
    const bool eligible = isTrue(key(h, "eligible"));
    QString t = text(key(h, "name")) + " \u00b7 v" + text(key(h, "version")) + "\n" +
                (eligible && isTrue(key(h, "subnetIndependent")) ? "Ready to attempt local broadcast."
                 : eligible ? "Older Host: different subnets may be rejected."
                            : "Update Host / connect Ethernet to use this helper.");
    if (!selectedHelpers_ && isTrue(key(h, "previousWanMatch"))) t += "\nMatched using a previous WAN IP.";
    auto* row = new QLabel(t);
    row->setTextFormat(Qt::PlainText);
    row->setWordWrap(true);
    auto* mark = new QLabel;
    mark->setPixmap(style()->standardIcon(eligible ? QStyle::SP_ComputerIcon : QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    auto* entry = new QWidget;
    auto* entryRow = new QHBoxLayout(entry);
    entryRow->setContentsMargins(0, 0, 0, 0);
    entryRow->addWidget(mark, 0, Qt::AlignTop);
    entryRow->addWidget(row, 1);
    row->setObjectName(QString::fromStdString("wake-listed-" + jsonText(h, "id")));
    body->addWidget(entry);
  }
  auto* manual = new QPushButton("manually specify a PC");
  manual->setObjectName("wake-manual");
  manual->setFlat(true);
  // The selection cannot be changed without a current report or during a send.
  manual->setEnabled(data_.has_value() && !error_ && !sending_);
  connect(manual, &QPushButton::clicked, this, [this] {
    // This button sits in the body that redraws delete, so the work is queued to begin after its
    // signal has returned.
    QMetaObject::invokeMethod(this, [this] { scope().spawn(chooseHelpers(), "wake helpers"); }, Qt::QueuedConnection);
  });
  body->addWidget(manual, 0, Qt::AlignLeft);
  if (selectedHelpers_ && !manualReady()) {
    auto* gone = line("A selected PC is no longer available. Choose PCs again.", true);
    gone->setObjectName("wake-manual-gone");
    body->addWidget(gone);
  }
  body->addWidget(line(selectedHelpers_
                           ? "Only the selected PCs will be attempted, regardless of WAN address or recorded subnet. "
                             "They must be on the target\u2019s network; no port forwarding is needed."
                           : "All eligible matches are attempted, even when recorded subnets differ. No port "
                             "forwarding is needed. A matching WAN IP is a hint; separate VLANs or VPNs can still "
                             "prevent delivery.",
                       true));
}

// Adds nothing until the report holds a request for this method. The message, deliveries and
// results come from that report, so each redraw shows its latest progress.
void ZantorRemoteWake::renderStatus(QVBoxLayout* body, const std::string& method) {
  if (!data_) return;
  const Json& request = key(key(*data_, "requests"), method.c_str());
  if (!request.is_object()) return;
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  body->addWidget(divider);
  auto* message = line(text(key(request, "message")), false, true);
  message->setObjectName(QString::fromStdString("wake-status-" + method));
  body->addWidget(message);
  for (const auto& d : rows(key(request, "deliveries"))) {
    auto* head = line(text(key(d, "name")) + " \u2014 " + wakeDeliveryLabel(key(d, "status")));
    head->setObjectName("wake-delivery");
    body->addWidget(head);
    // Subnet and adapter details concern the sending PC, so they appear on the helper card only.
    if (method == kHelper) {
      body->addWidget(line(isTrue(key(d, "subnetMatch"))
                               ? "Recorded subnets match."
                               : "Recorded subnets differ or are unavailable; attempt still requested.",
                           true));
      if (!rows(key(d, "adapters")).empty()) body->addWidget(line("Helper: " + adapters(key(d, "adapters")), true));
      if (!isTrue(key(d, "subnetIndependent")))
        body->addWidget(line(
            "This older Host may reject different subnets. Update it for unrestricted local broadcast.", true));
    }
    for (const auto& r : rows(key(d, "results"))) {
      QString t;
      if (key(r, "sourceAddress").is_string())
        t = text(key(r, "sourceAddress")) + "/" +
            (key(r, "prefix").is_number() ? QString::fromStdString(key(r, "prefix").dump()) : QString()) + " \u2192 ";
      t += text(key(r, "mac")) + ": " + (isTrue(key(r, "sent")) ? "sent" : "not sent");
      auto* result = line(t, true);
      result->setObjectName("wake-result");
      body->addWidget(result);
    }
  }
  if (!rows(key(request, "targetAdapters")).empty())
    body->addWidget(line("Target at attempt: " + adapters(key(request, "targetAdapters")), true));
  body->addWidget(line("Sent means the sender transmitted a wake packet. Only a new Host check-in confirms that this "
                       "PC is online.",
                       true));
}

// Edits its own copy of the selection and reports back only through close_. wake is a QPointer,
// which turns null if the dialog is destroyed, so it is tested before use.
WakeHelperChooser::WakeHelperChooser(Scope& outer, QPointer<ZantorRemoteWake> wake, std::vector<std::string> chosen,
                                     std::function<void(std::optional<Json>)> close)
    : WorkspaceDialogView(outer, "wakeChooser"), wake_(std::move(wake)), chosen_(std::move(chosen)),
      close_(std::move(close)) {
  titleLabel()->setText("Manually specify a PC");
  addTitleClose("wake-helper-close");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->addWidget(line("Select online Windows PCs on the target\u2019s network. WAN addresses do not need to match. Only "
                    "PCs you can access are listed."));
  auto* search = new QLineEdit;
  search->setObjectName("wake-helper-search");
  search->setPlaceholderText("Search computers or groups");
  v->addWidget(search);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setMinimumHeight(240);
  auto* inner = new QWidget;
  rows_ = new QVBoxLayout(inner);
  rows_->setAlignment(Qt::AlignTop);
  scroll->setWidget(inner);
  v->addWidget(scroll, 1);
  addAction("Cancel", "wake-helper-cancel", [this] { close_(std::nullopt); }, true);
  addAction("Use automatic matches", "wake-helper-automatic", [this] { close_(Json::array()); }, true);
  save_ = addAction("Use selected PCs (0)", "wake-helper-save", [this] {
    // The candidates may have changed since the button was last enabled, so the selection is
    // checked again before it is handed over.
    if (!valid()) return;
    Json ids = Json::array();
    for (const auto& id : chosen_) ids.push_back(id);
    close_(std::move(ids));
  });
  connect(search, &QLineEdit::textChanged, this, [this](const QString& t) {
    search_ = t.toLower();
    redraw();
  });
  redraw();
}

// Needs between one and kWakeHelpersMax ids, each still an eligible candidate in the dialog's
// current report.
bool WakeHelperChooser::valid() const {
  if (chosen_.empty() || chosen_.size() > static_cast<std::size_t>(kWakeHelpersMax) || !wake_) return false;
  const Json candidates = wake_->manualCandidates();
  return std::all_of(chosen_.begin(), chosen_.end(), [&](const std::string& id) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const Json& c) { return jsonText(c, "id") == id && isTrue(key(c, "eligible")); });
  });
}

// Rebuilds the list from the current report and search text. Ticks are restored from chosen_, so
// they survive redraws and filtering: with two PCs ticked and one hidden by the search, the button
// still counts 2.
void WakeHelperChooser::redraw() {
  clearLayout(rows_);
  const Json candidates = wake_ ? wake_->manualCandidates() : Json::array();
  int shown = 0;
  for (const auto& c : candidates) {
    QStringList groups;
    for (const auto& g : rows(key(c, "groups"))) groups << text(key(g, "name"));
    // The name and groups are lowercased to match search_, which is stored in lower case. An empty
    // search matches every candidate.
    const QString hay = (text(key(c, "name")) + " " + groups.join(' ')).toLower();
    if (!hay.contains(search_)) continue;
    ++shown;
    const std::string id = jsonText(c, "id");
    const bool eligible = isTrue(key(c, "eligible"));
    auto* box = new QCheckBox(text(key(c, "name")) + "\n" + groups.join(", ") + (groups.isEmpty() ? "" : " \u00b7 ") +
                              "v" + text(key(c, "version")) + "\n" +
                              (eligible ? "Ready to send wake packets"
                                        : "Needs Host v0.2.81+, Ethernet and a recent check-in"));
    box->setObjectName(QString::fromStdString("wake-helper-" + id));
    box->setChecked(std::find(chosen_.begin(), chosen_.end(), id) != chosen_.end());
    box->setEnabled(eligible);
    // clicked fires for user action but not for setChecked, so undoing a refused tick does not run
    // this handler again. It updates only the save button, because a full redraw would delete the
    // box whose signal is being handled.
    connect(box, &QCheckBox::clicked, this, [this, id, box](bool on) {
      // Removing the id first covers unticking and also keeps it from being added twice.
      chosen_.erase(std::remove(chosen_.begin(), chosen_.end(), id), chosen_.end());
      // Past the limit a further tick is refused.
      if (on && chosen_.size() < static_cast<std::size_t>(kWakeHelpersMax)) chosen_.push_back(id);
      else if (on) box->setChecked(false);
      save_->setText(QString("Use selected PCs (%1)").arg(chosen_.size()));
      save_->setEnabled(valid());
    });
    rows_->addWidget(box);
  }
  if (shown == 0) {
    auto* none = line("No available PCs found. A helper must be online with remote access enabled.");
    none->setObjectName("wake-helper-none");
    rows_->addWidget(none);
  }
  save_->setText(QString("Use selected PCs (%1)").arg(chosen_.size()));
  save_->setEnabled(valid());
}

// The lambda holds references to the scope, API and dialog manager, so they must outlive the
// dialog; the device is copied. Closing yields an empty result, as the dialog has no answer to
// return.
CoreFuture<std::optional<bool>> showWake(OverlayDialogManager& dialogs, Scope& outer, ZantorRemoteApi& api,
                                         Json device) {
  std::function<ZantorRemoteWake*(std::function<void(std::optional<bool>)>)> make =
      [&outer, &api, &dialogs, device](std::function<void(std::optional<bool>)> close) {
        return new ZantorRemoteWake(outer, api, dialogs, device, [close] { close(std::nullopt); });
      };
  return showWorkspaceDialog<bool, ZantorRemoteWake>(dialogs, make, true, 1000);
}

}  // namespace zr
