#pragma once
// "ReadyAssist": the technician's half of a one-time support session. The customer's eight-digit
// number asks the service for their session; once they click Allow, a one-time grant opens it as a
// remote-desktop session. Closing the dialog first withdraws the request.

#include "foundation/core/clock.h"
#include "workspace/workspace_dialog.h"

#include <qcoro/qcorotask.h>

#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QToolButton;

namespace zr {

class ZantorRemoteApi;

inline constexpr std::chrono::milliseconds kReadyAssistPoll{2'000};

// Four digits, an optional "-", four digits.
bool readyAssistNumberComplete(const QString& text);

class ZantorRemoteReadyAssist : public WorkspaceDialogView {
public:
  using Launch = std::function<bool(const std::string& launchAddress)>;
  // `page` outlives the dialog: a request id that arrives after the close is withdrawn there.
  ZantorRemoteReadyAssist(Scope& page, ZantorRemoteApi& api, Launch launch, std::function<void()> close);
  ~ZantorRemoteReadyAssist() override;
  void cancel() override { closeDialog(); }
  void submit() override { connectNow(); }
  QString status() const;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void closeDialog();
  void connectNow();
  void rebuild();
  void fail(const QString& message);
  void poll();
  QCoro::Task<> pollOnce();
  void started(std::string requestId);
  static QCoro::Task<> start(QPointer<ZantorRemoteReadyAssist> view, ZantorRemoteApi& api, Scope& page,
                             std::string code);
  static QCoro::Task<> withdraw(ZantorRemoteApi& api, std::string requestId);

  Scope& page_;
  ZantorRemoteApi& api_;
  Launch launch_;
  std::function<void()> close_;
  std::optional<std::string> requestId_;
  bool busy_ = false;
  bool launched_ = false;
  bool copied_ = false;
  bool closed_ = false;
  TimerHandle timer_;

  QLineEdit* number_ = nullptr;
  QToolButton* copy_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* connect_ = nullptr;
};

CoreFuture<std::optional<bool>> showReadyAssist(OverlayDialogManager& dialogs, Scope& page, ZantorRemoteApi& api,
                                                ZantorRemoteReadyAssist::Launch launch);

}  // namespace zr
