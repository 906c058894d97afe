/*
 * Runs one address lookup in a dialog that opens in a waiting state and settles into either a
 * message or the address. The constructor builds every widget up front with the result parts
 * hidden, then spawns fetch(), which awaits the caller's load function and passes the outcome to
 * answer(). answer() fills and reveals what already exists, and the copy button works from the
 * label it filled. Turning the report time into text is left to two free functions that depend
 * only on their arguments.
 */
#include "workspace/wan_ip_dialog.h"

#include "foundation/core/clock.h"
#include "workspace/workspace_log.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kNotRetrieved = "The WAN IP could not be retrieved. Close this dialog and try again.";
constexpr const char* kNoAddress =
    "No WAN IP is recorded yet. It will appear after this computer checks in with ZantorRemote.";
constexpr std::chrono::milliseconds kCopiedShown{2'000};
constexpr std::chrono::milliseconds kCopyFailedShown{4'000};
// Inclusive bounds in milliseconds since 1970 UTC, spanning the years 1 to 9999.
constexpr double kLatestMs = 253402300799999.0;
constexpr double kEarliestMs = -62135596800000.0;

}  // namespace

QString wanIpReportedAt(const Json& value, const QLocale& locale, const QTimeZone& zone) {
  if (!value.is_number()) return {};
  const double ms = std::trunc(value.get<double>());
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too. It must
  // come before the cast below, because converting an out-of-range double to int64_t is undefined.
  if (!(ms >= kEarliestMs && ms <= kLatestMs)) return {};
  // Integers are read directly; a fractional value such as 1500.9 uses the truncated 1500.
  const int64_t whole = value.is_number_integer() ? value.get<int64_t>() : static_cast<int64_t>(ms);
  const QDateTime at = QDateTime::fromMSecsSinceEpoch(whole, zone);
  return locale.toString(at.date(), mediumDateWithoutYear(locale)) + " " +
         locale.toString(at.time(), QLocale::ShortFormat);
}

QString mediumDateWithoutYear(const QLocale& locale) {
  // The language's long date in its own order, with the year (and the words that go with it) left
  // out and the weekday and month abbreviated.
  QString f = locale.dateFormat(QLocale::LongFormat);
  // Takes a trailing year together with the separator or quoted word before it: "dddd, MMMM d,
  // yyyy" becomes "dddd, MMMM d", and "d 'de' MMMM 'de' yyyy" becomes "d 'de' MMMM". It has to run
  // before the next pattern, which would leave the comma behind.
  static const QRegularExpression yearAtEnd(QStringLiteral("[,\\s]*(?:'[^']*'\\s*)?y+[^dMy]*$"));
  // Handles a year that comes earlier, along with one unit character or quoted word and the
  // separators after it, so "yyyy MMMM d" becomes "MMMM d".
  static const QRegularExpression year(QStringLiteral("y+(?:'[^']*'|[^dM'\\s])?[,\\s./-]*"));
  f.remove(yearAtEnd);
  f.remove(year);
  f.replace(QRegularExpression(QStringLiteral("d{4}")), QStringLiteral("ddd"));
  f.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
  return f.trimmed();
}

ZantorRemoteWanIp::ZantorRemoteWanIp(Scope& outer, const std::string& computerName, Load load,
                                     std::function<void()> close)
    : WorkspaceDialogView(outer, "wanIp"), close_(std::move(close)) {
  titleLabel()->setText("WAN IP");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLabel(QString::fromStdString(computerName));
  name->setObjectName("wanIpComputer");
  // Plain text keeps QLabel from interpreting markup in a computer name.
  name->setTextFormat(Qt::PlainText);
  name->setStyleSheet("font-weight: 600;");
  v->addWidget(name);
  pending_ = new QWidget;
  auto* p = new QHBoxLayout(pending_);
  p->setContentsMargins(0, 0, 0, 0);
  auto* spinner = new QProgressBar;
  // Equal minimum and maximum make Qt show a busy indicator, as there is no progress to measure.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(18, 18);
  p->addWidget(spinner);
  p->addWidget(new QLabel("Checking WAN IP\u2026"), 1);
  v->addWidget(pending_);
  message_ = new QLabel;
  message_->setObjectName("wanIpMessage");
  message_->setWordWrap(true);
  message_->hide();
  v->addWidget(message_);
  address_ = new QWidget;
  auto* a = new QHBoxLayout(address_);
  a->setContentsMargins(0, 0, 0, 0);
  ip_ = new QLabel;
  ip_->setObjectName("wanIpAddress");
  ip_->setTextFormat(Qt::PlainText);
  // Selection by hand is the fallback that the copy failure notice points to.
  ip_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  ip_->setStyleSheet("font-size: 22px; font-weight: 600;");
  a->addWidget(ip_, 1);
  copy_ = new QToolButton;
  copy_->setObjectName("wanIpCopy");
  copy_->setToolTip("Copy WAN IP");
  copy_->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
  a->addWidget(copy_);
  address_->hide();
  v->addWidget(address_);
  offline_ = new QLabel("Computer is offline. This is its last known WAN IP.");
  offline_->setObjectName("wanIpOffline");
  offline_->hide();
  v->addWidget(offline_);
  reported_ = new QLabel;
  reported_->setObjectName("wanIpReported");
  reported_->setStyleSheet("font-size: 12px;");
  reported_->hide();
  v->addWidget(reported_);
  notice_ = new QLabel;
  notice_->setObjectName("wanIpNotice");
  notice_->hide();
  v->addWidget(notice_);
  addAction("OK", "wanIpOk", [this] { close_(); });
  connect(copy_, &QToolButton::clicked, this, [this] {
    if (copyToClipboard(ip_->text())) notify("WAN IP copied", kCopiedShown);
    else notify("Could not copy the WAN IP. Select the address to copy it.", kCopyFailedShown);
  });
  setMinimumWidth(400);
  // Asked once for the dialog's life.
  scope().spawn(fetch(std::move(load)), "wan ip");
}

// load is taken by value so that it lives in the coroutine frame while the call is suspended.
QCoro::Task<> ZantorRemoteWanIp::fetch(Load load) {
  std::optional<Json> reply;
  try {
    reply = co_await load();
  } catch (const std::exception& e) {
    // reply stays empty after an exception, so answer() shows the same message as for a reply that
    // is not an object.
    qCDebug(lcWorkspace) << "wan ip not retrieved:" << e.what();
  }
  answer(reply);
}

void ZantorRemoteWanIp::answer(const std::optional<Json>& reply) {
  pending_->hide();
  if (!reply || !reply->is_object()) {
    message_->setText(kNotRetrieved);
    message_->show();
    return;
  }
  const std::string ip = jsonText(*reply, "ip");
  if (ip.empty()) {
    message_->setText(kNoAddress);
    message_->show();
    return;
  }
  ip_->setText(QString::fromStdString(ip));
  address_->show();
  // Only a literal true counts as online; a missing, null or false field shows the offline line.
  offline_->setVisible(!(reply->contains("online") && (*reply)["online"] == true));
  // A missing time is passed as null, which formats to an empty string and keeps the label hidden.
  const QString at = wanIpReportedAt(reply->contains("observedAt") ? (*reply)["observedAt"] : Json());
  reported_->setText(at.isEmpty() ? QString() : "Last reported: " + at);
  reported_->setVisible(!at.isEmpty());
}

void ZantorRemoteWanIp::notify(const QString& text, std::chrono::milliseconds shown) {
  notice_->setText(text);
  notice_->show();
  noticeTimer_ = scope().clock().singleShot(shown, [this] { notice_->hide(); });
}

CoreFuture<std::optional<bool>> showWanIp(OverlayDialogManager& dialogs, Scope& outer, std::string computerName,
                                          ZantorRemoteWanIp::Load load) {
  std::function<ZantorRemoteWanIp*(std::function<void(std::optional<bool>)>)> make =
      [&outer, computerName, load](std::function<void(std::optional<bool>)> close) {
        // Each way of closing reports nullopt, so the dialog never yields a true or false result.
        // outer is captured by reference and must still exist when the factory runs.
        return new ZantorRemoteWanIp(outer, computerName, load, [close] { close(std::nullopt); });
      };
  return showWorkspaceDialog<bool, ZantorRemoteWanIp>(dialogs, make, true, 400);
}

}  // namespace zr
