/*
 * Shows whether this computer is enrolled and keeps that state fresh by asking the host agent
 * every five seconds. Each refresh runs the agent as a child process, parses its JSON answer into
 * status_ and redraws the page from the stored state. The first status that reports enrolment also
 * starts one update check. Phone set-up and refresh exclude each other in one direction: no
 * refresh starts while set-up is open, and one follows as soon as it ends. Flows run in the page's
 * own scope, which the destructor closes.
 */
#include "admin/host_page.h"
#include "bridge/outside_json.h"

#include "admin/admin_log.h"
#include "admin/child_process.h"
#include "admin/phone_setup.h"
#include "admin/update_programs.h"
#include "admin/version_label.h"
#include "dialogs/manager/custom_alert_dialog.h"
#include "dialogs/manager/overlay_dialog_manager.h"
#include "foundation/async/async.h"
#include "foundation/core/window_scope.h"
#include "session/ffi.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zr {

namespace {

using OJson = nlohmann::ordered_json;

// Longer than the refresh interval on purpose of the guard in refresh: while one call takes 12
// seconds, the ticks at 5 and 10 seconds pass without starting another.
constexpr std::chrono::milliseconds kStatusLimit{25000};
constexpr std::chrono::milliseconds kRefreshInterval{5000};

QLabel* centredLine(const char* objectName) {
  auto* label = new QLabel;
  label->setObjectName(objectName);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  label->setMinimumWidth(480);
  return label;
}

// A missing key or a value that is not a string gives an empty text, so odd agent output does not
// throw here.
QString textField(const OJson& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// Only a JSON boolean counts. The text "true" or the number 1 reads as false, as does a missing
// key.
bool isTrue(const OJson& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

ZantorRemoteHostPage::ZantorRemoteHostPage(WindowScope& window, OverlayDialogManager& dialogs, QWidget* parent)
    : QWidget(parent),
      window_(window),
      dialogs_(dialogs),
      scope_(window, "host page"),
      updates_(std::make_unique<ZantorRemoteUpdates>(window, dialogs, kProductHost)) {
  setObjectName("hostPage");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  outer->addWidget(scroll, 1);
  auto* body = new QWidget;
  auto* layout = new QVBoxLayout(body);
  layout->setAlignment(Qt::AlignCenter);
  scroll->setWidget(body);

  auto* brand = new QLabel;
  brand->setObjectName("zantorRemoteBrand");
  brand->setAccessibleName("ZantorRemote");
  brand->setFixedSize(64, 64);
  // The product mark, square at 64 (the wide logo would shrink to a strip).
  brand->setPixmap(QIcon(":/assets/icon.png").pixmap(64, 64));
  layout->addWidget(brand, 0, Qt::AlignHCenter);
  auto* title = centredLine("hostPageTitle");
  title->setText("ZantorRemote Host");
  title->setStyleSheet("font-weight: 700; font-size: 24px;");
  layout->addWidget(title);
  statusLine_ = centredLine("hostPageStatus");
  layout->addWidget(statusLine_);
  names_ = centredLine("hostPageNames");
  layout->addWidget(names_);
  messageLine_ = centredLine("hostPageMessage");
  layout->addWidget(messageLine_);
  setupButton_ = dialogButton(window_, "Set up this computer", [this] { setup(); });
  setupButton_->setParent(body);
  layout->addWidget(setupButton_, 0, Qt::AlignHCenter);
  updateButton_ = dialogButton(window_, "Check for updates", [this] {
    scope_.spawn(updates_->check(), "manual host update check");
  });
  updateButton_->setParent(body);
  layout->addWidget(updateButton_, 0, Qt::AlignHCenter);
  outer->addWidget(new ZantorRemoteVersionLabel(window_, {}), 0, Qt::AlignRight | Qt::AlignBottom);

  // Draws the not enrolled state first, since status_ is still an empty object, and then asks at
  // once instead of waiting for the first tick.
  render();
  refresh();
  timer_ = scope_.clock().periodic(kRefreshInterval, [this] { refresh(); });
}

ZantorRemoteHostPage::~ZantorRemoteHostPage() {
  // Stopped first so that no tick can start a new refresh while the page is being taken down.
  timer_.cancel();
  // A check the driver runs unwinds into this page's flows while the page still exists.
  updates_.reset();
  scope_.close();
}

bool ZantorRemoteHostPage::enrolled() const { return isTrue(status_, "enrolled"); }

void ZantorRemoteHostPage::refresh() {
  // The flag is set before the flow is spawned, so a tick or a direct call in the meantime finds
  // it and returns.
  if (refreshing_ || settingUp_) return;
  refreshing_ = true;
  scope_.spawn(refreshFlow(), "host status");
}

QCoro::Task<> ZantorRemoteHostPage::refreshFlow() {
  // Clears the flag on every way out, including an exception; a flag left set would block all
  // later refreshes.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{refreshing_};
  ChildRequest request;
  request.program = programPath(window_, kHostAgentName);
  request.arguments = {"host-status"};
  request.limit = kStatusLimit;
  // The status is a small record: more output stops the agent as it arrives.
  request.outputLimitBytes = static_cast<qsizetype>(kSmallJsonBytes);
  // A hung agent would otherwise gain a sibling every five seconds.
  request.killOnFailure = true;
  const ChildResult result = co_await runChild(scope_, std::move(request));
  // Starts as null, so a failed run and output that is no JSON object both end in the branch
  // below. That branch changes only the message: status_ keeps the last good answer, and an
  // enrolled computer does not appear unenrolled after one failed call.
  OJson status;
  if (result.ok()) status = parseOutsideJsonOrDiscard(QString::fromLocal8Bit(result.output).toStdString());
  if (!status.is_object()) {
    message_ = kHostServiceUnavailable;
    render();
    co_return;
  }
  status_ = std::move(status);
  message_.clear();
  render();
  if (enrolled() && !updateChecked_) {
    // Set before the wait, so the check is not started again by later refreshes, whatever its
    // outcome. refreshing_ stays true until the check returns, which holds back the timer's
    // refreshes too.
    updateChecked_ = true;
    co_await updates_->check({.startup = true});
  }
}

void ZantorRemoteHostPage::setup() {
  if (settingUp_) return;
  settingUp_ = true;
  render();
  scope_.spawn(setupFlow(), "host set-up");
}

QCoro::Task<> ZantorRemoteHostPage::setupFlow() {
  try {
    // An exception from the dialog is only logged, so that the lines below still run and the
    // button becomes usable again.
    co_await guardedBy(scope_, showPhoneSetup(window_, dialogs_));
  } catch (const std::exception& e) {
    qCDebug(lcAdmin) << "phone set-up:" << e.what();
  }
  // Must come before refresh, which returns at once while this flag is set. The refresh then shows
  // a new enrolment without waiting for the next tick.
  settingUp_ = false;
  render();
  refresh();
}

// Derives every line and button from status_, message_ and settingUp_, so it can be called after
// any change and in any order. The pause flag matters only for an enrolled computer.
void ZantorRemoteHostPage::render() {
  const bool isEnrolled = enrolled();
  if (isEnrolled)
    statusLine_->setText(isTrue(status_, "paused") ? "Remote access is paused" : "Ready for authorized support");
  else
    statusLine_->setText("Approve this computer with your phone to enable remote support.");
  names_->setVisible(isEnrolled);
  names_->setText(textField(status_, "name") + QString::fromUtf8(" \u00b7 ") + textField(status_, "pcName"));
  messageLine_->setVisible(!message_.isEmpty());
  messageLine_->setText(message_);
  setupButton_->setVisible(!isEnrolled);
  setupButton_->setEnabled(!settingUp_);
  updateButton_->setVisible(isEnrolled);
}

QWidget* buildZantorRemoteHostPage(WindowScope& window) {
  auto global = window.locator().tryFind<FFI>();
  // Without the session object there is no dialog manager to give the page, so a plain label takes
  // its place under the same object name.
  if (!global) {
    auto* page = new QLabel("ZantorRemote Host");
    page->setObjectName("hostPage");
    return page;
  }
  return new ZantorRemoteHostPage(window, global->dialogManager());
}

}  // namespace zr
