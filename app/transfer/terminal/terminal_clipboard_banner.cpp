/*
 * Shows and drives the banner that asks about a blocked clipboard write. A blocked write goes to
 * the coordinator, which holds the one current request and says whether a banner must be built; a
 * button press claims that request, runs as a coroutine, and then either closes the banner or
 * frees its buttons for another try. The coordinator's visible and busy flags must agree with the
 * widget in overlay_, so the ways of losing the widget end in onOverlayGone() or clear the
 * coordinator directly.
 */
#include "transfer/terminal/terminal_clipboard_banner.h"

#include "transfer/terminal/terminal_log.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/ui/global_key.h"
#include "foundation/util/log_line.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <functional>

namespace zr {

namespace {

constexpr int kTopMargin = 36;
constexpr int kWidth = 620;

// Two sheets, one over the other: the copy picture.
QPixmap copyPicture() {
  QPixmap pm(36, 36);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x0071FF), 3));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(12, 4, 18, 22), 3, 3);
  p.drawRoundedRect(QRectF(5, 10, 18, 22), 3, 3);
  // Set after the drawing, so the coordinates above count the 36 device pixels; the label shows
  // the picture at 18 by 18.
  pm.setDevicePixelRatio(2);
  return pm;
}

// Keeps the banner centred near the top of the window as it resizes.
class BannerPlacer : public QObject {
public:
  // The banner is the parent, so the placer is deleted with it, and Qt then drops the event filter
  // from the host.
  BannerPlacer(QWidget* banner, QWidget* host) : QObject(banner), banner_(banner), host_(host) {
    host->installEventFilter(this);
    place();
  }
  void place() {
    if (!banner_ || !host_) return;
    // 20 pixels stay free on each side until the 200 minimum wins: a host of 1000 gives 620 at x
    // 190, one of 500 gives 460 at x 20, and one of 220 gives 200 at x 10.
    const int w = std::min(kWidth, std::max(200, host_->width() - 40));
    const int h = banner_->layout() ? banner_->layout()->heightForWidth(w) : -1;
    banner_->setGeometry((host_->width() - w) / 2, kTopMargin, w, std::max(h, banner_->minimumSizeHint().height()));
  }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == host_ && e->type() == QEvent::Resize) place();
    // The event is only observed; returning true would keep the resize from the host itself.
    return false;
  }

private:
  QWidget* banner_;  // the placer's parent
  // The window's overlay host: the banner may be taken out of it, and it may go first in teardown.
  QPointer<QWidget> host_;
};

// The clipboard as the banner's positive button writes it.
QCoro::Task<bool> writeWith(TerminalClipboardWriter writer, std::string text, bool userInitiated) {
  // The writer must call its callback before it returns, as writeTerminalClipboard does: the
  // result is read right after the call, and the callback refers to this local. A writer that
  // never calls it counts as failed.
  bool written = false;
  writer(text, userInitiated, [&written](bool ok) { written = ok; });
  co_return written;
}

QCoro::Task<> storeLocalOption(WindowScope* scope, std::string value) {
  co_await scope->get<PlatformFFI>().bind().mainSetLocalOption(kTerminalClipboardOption, value);
}

}  // namespace

bool canConfigureTerminalClipboardPermission(bool settingsDisabled, bool optionFixed) {
  return !settingsDisabled && !optionFixed;
}

bool canHandleTerminalClipboardWriteRequest(const std::string& localOption, bool canConfigurePermission) {
  // "N" still passes while the permission can be configured; recordBlocked() is what turns such a
  // request down later.
  return canConfigurePermission || localOption == "Y";
}

TerminalClipboardBanner::TerminalClipboardBanner(WindowScope& scope,
                                                 std::function<bool(const TerminalClipboardSource&)> writeCheck)
    : scope_(scope), writeCheck_(std::move(writeCheck)) {
  WindowScope* s = &scope;
  // The lambda only starts the coroutine and hands it the scope and the value as parameters, so
  // the running task does not depend on the lambda's captures.
  storeOption = [s](std::string value) { return storeLocalOption(s, std::move(value)); };
  coordinator_.onChanged = [this] { refresh(); };
}

TerminalClipboardBanner::~TerminalClipboardBanner() {
  // Both links back to this object are cut before the widget is deleted; otherwise its destroyed
  // signal would call onOverlayGone() in the middle of the destructor.
  coordinator_.onChanged = nullptr;
  if (overlay_) {
    overlay_->disconnect(this);
    delete overlay_.data();
  }
}

std::string TerminalClipboardBanner::readOption() const {
  auto ffi = scope_.locator().tryFind<PlatformFFI>();
  // Without a binding the result is the same as for an option nobody has set, so
  // canHandleRequests() tests for the binding itself.
  if (!ffi || !ffi->hasBind()) return {};
  return ffi->bind().mainGetLocalOption(kTerminalClipboardOption);
}

bool TerminalClipboardBanner::canHandleRequests() const {
  auto ffi = scope_.locator().tryFind<PlatformFFI>();
  if (!ffi || !ffi->hasBind()) return false;
  Corvidex& bind = ffi->bind();
  const bool canConfigure = canConfigureTerminalClipboardPermission(bind.isDisableSettings(),
                                                                    bind.mainIsOptionFixed(kTerminalClipboardOption));
  return canHandleTerminalClipboardWriteRequest(readOption(), canConfigure);
}

void TerminalClipboardBanner::onBlocked(const TerminalClipboardSource& source, const std::string& text) {
  // A request comes back only when a banner has to be built. While one is visible and idle, a new
  // block replaces the source and text but keeps the earlier persistAllowed, so the buttons do not
  // change meaning; while an action runs, it is ignored.
  auto request = coordinator_.recordBlocked(source, text, readOption(), writeCheck_);
  if (request) show();
  refresh();
}

void TerminalClipboardBanner::onSucceeded(const TerminalClipboardSource& source) {
  if (coordinator_.noticeVisible() && coordinator_.currentForSource(source)) closeBanner();
}

void TerminalClipboardBanner::onTabRemoved(const std::string& tabKey) {
  const auto& current = coordinator_.current();
  if (current && current->source.tabKey == tabKey) closeBanner();
}

void TerminalClipboardBanner::clear() {
  coordinator_.clear();
  removeOverlay();
}

void TerminalClipboardBanner::removeOverlay() {
  if (!overlay_) return;
  // Gone for the banner at once; the widget itself goes on the loop's next turn.
  QWidget* banner = overlay_;
  // Disconnected first: the deferred deletion would otherwise emit destroyed later and clear a
  // newer banner's pointer and request.
  banner->disconnect(this);
  banner->hide();
  banner->deleteLater();
  onOverlayGone();
}

void TerminalClipboardBanner::show() {
  if (overlay_) {
    refresh();
    return;
  }
  RootOverlay* host = globalKey(scope_).overlay();
  if (!host) {
    logLine(lcTerminal, "[TerminalTabPage] Clipboard notice controller is missing");
    // recordBlocked() has already marked the notice visible. Without this reset, later requests
    // would only update a banner that does not exist.
    coordinator_.noticeClosed();
    return;
  }
  auto* banner = new QWidget;
  banner->setObjectName("terminalClipboardBanner");
  banner->setAttribute(Qt::WA_StyledBackground);
  banner->setStyleSheet(
      "#terminalClipboardBanner{background:#FFFFFF;border:1px solid #D0D0D0;border-radius:8px;}"
      "#terminalClipboardBanner QLabel{color:#202020;background:transparent;}"
      "#terminalClipboardBanner QPushButton{background:transparent;border:none;color:#0071FF;padding:4px 10px;"
      "font-weight:600;}"
      "#terminalClipboardBanner QPushButton:hover{background:rgba(0,113,255,20);border-radius:4px;}"
      "#terminalClipboardBanner QPushButton:disabled{color:#A0A0A0;}");
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(12, 6, 8, 6);
  row->setSpacing(8);
  auto* icon = new QLabel(banner);
  icon->setObjectName("terminalClipboardIcon");
  icon->setPixmap(copyPicture());
  row->addWidget(icon);
  message_ = new QLabel(banner);
  message_->setObjectName("terminalClipboardMessage");
  message_->setTextFormat(Qt::PlainText);
  message_->setWordWrap(true);
  row->addWidget(message_, 1);
  negative_ = new QPushButton(banner);
  negative_->setObjectName("terminalClipboardNegative");
  positive_ = new QPushButton(banner);
  positive_->setObjectName("terminalClipboardPositive");
  row->addWidget(negative_);
  row->addWidget(positive_);
  WindowScope* s = &scope_;
  // In this object's context: a banner left to its deferred deletion outlives it.
  QObject::connect(negative_, &QPushButton::clicked, this, [s, this] {
    s->spawnIfOpen([this] { return negative(); }, "terminal clipboard decline");
  });
  QObject::connect(positive_, &QPushButton::clicked, this, [s, this] {
    s->spawnIfOpen([this] { return positive(); }, "terminal clipboard enable");
  });
  // Covers the host deleting the banner by itself, where removeOverlay() does not run.
  QObject::connect(banner, &QObject::destroyed, this, [this] { onOverlayGone(); });
  overlay_ = banner;
  host->insert(banner);
  placer_ = new BannerPlacer(banner, host->host());
  refresh();
}

void TerminalClipboardBanner::refresh() {
  if (!overlay_) return;
  const auto& request = coordinator_.current();
  message_->setText(translateUi(scope_, "terminal-clipboard-write-tip"));
  if (request) {
    negative_->setText(translateUi(scope_, request->negativeActionKey()));
    positive_->setText(translateUi(scope_, request->actionKey()));
  }
  // False while an action is claimed, so both buttons stay grey until releaseAction() notifies and
  // brings this method round again.
  const bool enabled = coordinator_.canClaimAction();
  negative_->setEnabled(enabled);
  positive_->setEnabled(enabled);
  // Placed last, because the height follows from the wrapped message and the width the button
  // texts leave for it. The cast holds since show() stores only a BannerPlacer here.
  if (auto* placer = static_cast<BannerPlacer*>(placer_)) placer->place();
}

QCoro::Task<> TerminalClipboardBanner::negative() {
  // Claiming sets busy, so a second press during the wait gets no request and ends here.
  auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  // This is "Dismiss": consent is not in question, so the banner closes and nothing is stored.
  if (!request->persistAllowed) {
    coordinator_.releaseAction();
    closeBanner();
    co_return;
  }
  try {
    auto task = storeOption("N");
    co_await std::move(task);
  } catch (const std::exception& e) {
    logLine(lcTerminal, std::string("[TerminalTabPage] Failed to save terminal clipboard permission: ") + e.what());
    // The choice was not saved, so the banner stays with its buttons enabled again.
    coordinator_.releaseAction();
    co_return;
  }
  coordinator_.releaseAction();
  closeBanner();
}

QCoro::Task<> TerminalClipboardBanner::positive() {
  auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  bool completed = false;
  try {
    completed = co_await completeWrite(*request);
  } catch (const std::exception& e) {
    logLine(lcTerminal, std::string("[TerminalTabPage] Failed to complete terminal clipboard write: ") + e.what());
    completed = false;
  }
  // Released on failure too: a refused check, a failed write or an exception leaves the banner up
  // for another try.
  coordinator_.releaseAction();
  if (completed) closeBanner();
}

QCoro::Task<bool> TerminalClipboardBanner::completeWrite(Coordinator::Request request) {
  const TerminalClipboardSource source = request.source;
  // The check, the writer and the store function are copied before the wait, so replacing those
  // members does not affect a write under way.
  auto check = writeCheck_;
  TerminalClipboardWriter write = writer;
  std::function<QCoro::Task<>()> persist;
  // Left empty for a plain copy, which makes completeTerminalClipboardWrite skip the storing step.
  // If storing "Y" throws, the text is already on the clipboard, yet positive() treats the action
  // as failed.
  if (request.persistAllowed) persist = std::bind(storeOption, std::string("Y"));
  std::function<bool()> canWrite = std::bind(check, source);
  std::function<QCoro::Task<bool>(std::string, bool)> writeClipboard =
      std::bind(writeWith, write, std::placeholders::_1, std::placeholders::_2);
  QCoro::Task<bool> task = completeTerminalClipboardWrite(std::move(request.text), std::move(canWrite),
                                                          std::move(writeClipboard), std::move(persist));
  const bool done = co_await task;
  co_return done;
}

void TerminalClipboardBanner::closeBanner() {
  // Returns false when no notice is visible, which makes a repeated close harmless. Otherwise it
  // sets busy, and the notification disables the buttons until the coordinator is cleared.
  if (!coordinator_.beginClose()) return;
  if (!overlay_) {
    logLine(lcTerminal, "[TerminalTabPage] Clipboard notice controller is missing");
    // beginClose() left the notice visible and busy; kept that way, recordBlocked() would turn
    // away later requests.
    coordinator_.noticeClosed();
    return;
  }
  removeOverlay();
}

void TerminalClipboardBanner::onOverlayGone() {
  // Pointer and request go together, so the next blocked write finds no visible notice and builds
  // a new banner.
  overlay_.clear();
  coordinator_.noticeClosed();
}

}  // namespace zr
