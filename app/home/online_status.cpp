/*
 * Polls the core every second for its connection status and shows the outcome as a dot, a text, a
 * start link and a tip. The poll draws nothing itself: updateStatus() writes the window's shared
 * state and the widget's own public-server flag, and the listeners on these call rebuild(), which
 * derives the whole line afresh. The service-stopped flag comes in the same way from whoever
 * registered it. The poll's flows belong to the widget's scope and are closed before its members
 * go.
 */
#include "home/online_status.h"

#include "foundation/async/async.h"
#include "dialogs/controls/ui_text.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "home/home_log.h"
#include "home/home_widgets.h"
#include "dialogs/manager/url_launcher.h"
#include "foundation/multiwindow/window_frames.h"
#include "foundation/options/options.h"
#include "bridge/outside_json.h"
#include "foundation/state/state_global.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

namespace zr {

namespace {

// A core call awaited as a task of the window: a call the core never answers then holds
// nothing once the window closes.
template <class T>
CoreFuture<T> guardedCall(Scope& scope, CoreFuture<T> call) {
  // The call travels as a parameter and so lives in the coroutine's frame. As a capture it would
  // die with the temporary lambda while the coroutine still waits.
  return guardedBy(scope, [](CoreFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(call)));
}

constexpr const char* kSelfHostPage = "https://zantorremote.com/docs/self-host/";
}  // namespace

std::shared_ptr<Observable<bool>> findSvcStopped(WindowScope& scope) {
  if (auto flag = scope.locator().tryFind<Observable<bool>>(kStopServiceTag)) return flag;
  // This flag says "not stopped" and is known to its caller alone. The widget looks the flag up
  // once, at construction, so one registered later does not reach it.
  return std::make_shared<Observable<bool>>(false);
}

OnlineStatusWidget::OnlineStatusWidget(WindowScope& scope, std::function<void()> onSvcStatusChanged, QWidget* parent)
    : QWidget(parent), scope_(scope), onSvcStatusChanged_(std::move(onSvcStatusChanged)),
      svcStopped_(findSvcStopped(scope)), flows_(scope, "online status") {
  setObjectName("onlineStatus");
  auto ffi = scope.locator().tryFind<PlatformFFI>();
  // Without the platform layer or its bind the widget takes the ordinary layout; the order of the
  // tests keeps bind() from being called too early.
  incomingOnly_ = ffi && ffi->hasBind() && ffi->bind().isIncomingOnly();
  dot_ = new DotWidget(8, QColor::fromRgba(kStatusRed), QMargins(0, 0, 8, 0));
  dot_->setObjectName("statusDot");
  message_ = new QLabel;
  message_->setObjectName("statusMessage");
  message_->setTextFormat(Qt::PlainText);
  if (incomingOnly_) message_->setFixedWidth(226);
  WindowScope* s = &scope;
  startLink_ = new LinkLabel(translateUi(scope, "Start service"), [s] { s->get<Options>().start_service(true); });
  startLink_->setObjectName("startService");
  // Only the tip is the link; the comma that joins it to the status stays plain.
  setupTip_ = new QWidget;
  setupTip_->setObjectName("setupServerTip");
  auto* tipRow = new QHBoxLayout(setupTip_);
  tipRow->setContentsMargins(0, 0, 0, 0);
  tipRow->setSpacing(0);
  auto* comma = new QLabel(", ");
  comma->setTextFormat(Qt::PlainText);
  tipRow->addWidget(comma);
  tipRow->addWidget(new LinkLabel(translateUi(scope, "setup_server_tip"), [s] {
    // The check of the address comes first: only a web address is ever handed to the browser.
    if (isOpenableLink(kSelfHostPage)) launchUrl(*s, kSelfHostPage);
  }));
  if (incomingOnly_) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 0, 8, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(dot_);
    row->addWidget(message_);
    row->addStretch(1);
    column->addLayout(row);
    column->addWidget(startLink_, 0, Qt::AlignLeft);
    setupTip_->hide();
  } else {
    setFixedHeight(42);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 8, 0);
    row->setSpacing(0);
    row->addWidget(dot_);
    row->addWidget(message_);
    // The gap belongs to the start link, so that a shown tip follows the status directly.
    startLink_->setContentsMargins(8, 0, 0, 0);
    row->addWidget(startLink_);
    row->addWidget(setupTip_);
    row->addStretch(1);
  }
  // Subscribed only after the labels and links exist, because rebuild() uses them all.
  subs_.push_back(svcStopped_->listen([this](const bool&) { rebuild(); }));
  subs_.push_back(usingPublicServer_.listen([this](const bool&) { rebuild(); }));
  if (auto state = scope.locator().tryFind<StateGlobal>())
    subs_.push_back(state->svcStatus.listen([this](const SvcStatus&) { rebuild(); }));
  // Shows the state already known, before the first answer of the core arrives.
  rebuild();
  // The poll runs now and then every second, as flows of this widget.
  flows_->clock().post(std::chrono::milliseconds(0), [this] { flows_->spawn(updateStatus(), "online status"); });
  updateTimer_ = flows_->clock().periodic(std::chrono::seconds(1), [this] { flows_->spawn(updateStatus(), "online status"); });
}

OnlineStatusWidget::~OnlineStatusWidget() {
  // The flows write members after their awaits, so they must end while those members still exist.
  flows_->close();
  updateTimer_.cancel();
}

QCoro::Task<> OnlineStatusWidget::updateStatus() {
  WindowScope* s = &scope_;
  Corvidex& bind = s->get<PlatformFFI>().bind();
  const std::string text = co_await guardedCall(*flows_, bind.mainGetConnectStatus());
  const auto status = parseOutsideJson(text);
  // Thrown before anything is written, so a malformed answer leaves the last status on show, and
  // the next tick asks again.
  if (!status.is_object()) throw std::invalid_argument("the connection status is not an object");
  auto num = status.find("status_num");
  if (num == status.end() || !num->is_number_integer()) throw std::invalid_argument("no status number");
  const int64_t n = num->get<int64_t>();
  auto& state = s->get<StateGlobal>();
  // 0 is connecting and 1 is ready; any other number, such as -1, counts as not ready. Setting it
  // may redraw the line before the public-server answer below is in.
  state.svcStatus.set(n == 0 ? SvcStatus::connecting : n == 1 ? SvcStatus::ready : SvcStatus::notReady);
  const bool usingPublic = co_await guardedCall(*flows_, bind.mainIsUsingPublicServer());
  usingPublicServer_.set(usingPublic);
  auto count = status.find("video_conn_count");
  // Taken from the text read at the start of this run. An absent or non-integer count leaves the
  // previous one standing.
  if (count != status.end() && count->is_number_integer()) state.videoConnCount.set(count->get<int>());
}

// The cast holds because the constructor puts only a DotWidget into dot_.
QColor OnlineStatusWidget::dotColor() const { return static_cast<DotWidget*>(dot_)->color(); }
QString OnlineStatusWidget::messageText() const { return message_->text(); }

// A stopped service outranks the status: stopped while the state still says ready gives the orange
// dot, "Service is not running" and the start link, without the tip.
void OnlineStatusWidget::rebuild() {
  auto state = scope_.locator().tryFind<StateGlobal>();
  // Without the shared state the line reads as not ready, with a red dot.
  const SvcStatus status = state ? state->svcStatus() : SvcStatus::notReady;
  const bool stopped = svcStopped_->value();
  const QRgb color = stopped || status == SvcStatus::connecting ? kStatusOrange
                     : status == SvcStatus::ready                ? kStatusGreen
                                                                 : kStatusRed;
  static_cast<DotWidget*>(dot_)->setColor(QColor::fromRgba(color));
  // Runs on every rebuild, including the first one inside the constructor, and before the new text
  // and visibility are set. A callback must not expect messageText() to be current.
  if (onSvcStatusChanged_) onSvcStatusChanged_();
  const char* key = stopped                            ? "Service is not running"
                    : status == SvcStatus::connecting ? "connecting_status"
                    : status == SvcStatus::notReady   ? "not_ready_status"
                                                      : "Ready";
  message_->setText(translateUi(scope_, key));
  startLink_->setVisible(stopped);
  // The flag starts as true, so the tip can appear with a ready status before the core has
  // answered whether the server is public.
  setupTip_->setVisible(!incomingOnly_ && !stopped && status == SvcStatus::ready && usingPublicServer_());
}

}  // namespace zr
