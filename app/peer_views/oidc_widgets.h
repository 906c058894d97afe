#pragma once
// The identity-provider buttons of the sign-in dialog: each polls the core's status
// every second while its sign-in runs and shows the browser fall-back box.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "foundation/core/scope.h"
#include "peers/peer.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPushButton;
class QVBoxLayout;

namespace zr {

class OidcAuthController;
class WindowScope;

struct ConfigOP;

// One provider's button with its status area.
class WidgetOP : public QWidget {
  Q_OBJECT
public:
  WidgetOP(WindowScope& scope, const ConfigOP& config, std::shared_ptr<OidcAuthController> controller,
           std::function<void(const Json& authBody)> cbLogin, QWidget* parent = nullptr);

  QPushButton* button() const { return button_; }
  const QString& stateMsg() const { return stateMsg_; }
  const QString& failedMsg() const { return failedMsg_; }
  const std::string& url() const { return url_; }
  bool polling() const { return timer_.isActive(); }
  QWidget* statusArea() const { return status_; }
  void press();

private:
  QCoro::Task<> pressFlow(int attempt);
  QCoro::Task<> query(int attempt);
  QCoro::Task<> failure(int attempt, std::string error, std::string operation);
  bool isCurrent(int attempt) const;
  void startPolling(int attempt);
  void endAttempt();
  void refresh();
  void copyUrl(int attempt);

  WindowScope& scope_;
  std::string op_;
  std::optional<std::string> icon_;
  std::shared_ptr<OidcAuthController> controller_;
  std::function<void(const Json&)> cbLogin_;
  QPushButton* button_;
  QWidget* status_;
  QVBoxLayout* statusLayout_;
  TimerHandle timer_;
  bool queryInFlight_ = false;
  int counter_ = 0;
  QString stateMsg_, failedMsg_;
  std::string url_;
  bool expanded_ = false;
  std::string shownUrl_;
  std::vector<Subscription> subs_;
  // The button's sign-in, polls and refreshes; last, so that they end while its widgets exist.
  OwnedScope flows_;
};

// The section under the password step: "or" and the provider list, or the error with Retry.
QWidget* buildOidcSection(WindowScope& scope, std::shared_ptr<OidcAuthController> controller,
                          std::function<void(const Json& authBody)> cbLogin);

}  // namespace zr
