#pragma once
// "WAN IP": the public address the management service last recorded for one computer, whether
// it is online now and when the address was reported, with a copy button.

#include "workspace/workspace_dialog.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QLocale>
#include <QTimeZone>

#include <functional>
#include <optional>
#include <string>

class QHBoxLayout;
class QToolButton;

namespace zr {

// "Last reported" time: the medium date without the year and the time of day, in `locale` and
// `zone`; empty for a value that is not a number or too large to be a date.
// The medium date of `locale` without the year: for US English "ddd, MMM d".
QString mediumDateWithoutYear(const QLocale& locale);
QString wanIpReportedAt(const nlohmann::ordered_json& value, const QLocale& locale = QLocale(),
                        const QTimeZone& zone = QTimeZone::systemTimeZone());

class ZantorRemoteWanIp : public WorkspaceDialogView {
public:
  using Load = std::function<QCoro::Task<nlohmann::ordered_json>()>;
  ZantorRemoteWanIp(Scope& outer, const std::string& computerName, Load load, std::function<void()> close);
  void cancel() override { close_(); }
  void submit() override { close_(); }

private:
  QCoro::Task<> fetch(Load load);
  void answer(const std::optional<nlohmann::ordered_json>& reply);
  void notify(const QString& text, std::chrono::milliseconds shown);

  std::function<void()> close_;
  QWidget* pending_ = nullptr;
  QLabel* message_ = nullptr;
  QWidget* address_ = nullptr;
  QLabel* ip_ = nullptr;
  QToolButton* copy_ = nullptr;
  QLabel* offline_ = nullptr;
  QLabel* reported_ = nullptr;
  QLabel* notice_ = nullptr;
  TimerHandle noticeTimer_;
};

CoreFuture<std::optional<bool>> showWanIp(OverlayDialogManager& dialogs, Scope& outer, std::string computerName,
                                          ZantorRemoteWanIp::Load load);

}  // namespace zr
