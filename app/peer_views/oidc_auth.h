#pragma once
// Sign-in through an identity provider that the core drives: the controller that
// starts and cancels the core's sign-in one step after another, and the provider
// buttons that poll its status every second and show the browser fall-back box.

#include "bridge/core_future.h"
#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "peers/peer.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zr {

class WindowScope;
template <class T>
class SharedCompleter;

// Server-supplied icons larger than this are not drawn.
inline constexpr size_t kMaxProviderIconBytes = 64 * 1024;

struct ConfigOP {
  std::string op;
  std::optional<std::string> icon;
};

// The label and the icon key of a provider's name.
struct ProviderBranding {
  std::string label;
  std::string iconKey;
};
ProviderBranding oidcProviderBranding(const std::string& op);

class OidcAuthController {
public:
  OidcAuthController(WindowScope& scope, std::shared_ptr<Observable<std::string>> curOP);

  QCoro::Task<bool> start(std::string op);
  QCoro::Task<bool> cancelCurrent(std::string op);
  bool canStart() const { return !closed_ && !cancelInProgress.value(); }
  QCoro::Task<> close();

  Observable<std::string>& curOP() { return *curOP_; }
  Observable<bool> cancelInProgress{false};
  // The provider list of the sign-in dialog.
  Observable<std::vector<ConfigOP>> options;
  Observable<std::string> optionsError;
  // The error came from the server's answer (no network tip then).
  bool optionsErrorFromServer = false;
  Observable<bool> optionsLoading{false};
  void fetchLoginOptions();
  WindowScope& scope() { return scope_; }

private:
  static QCoro::Task<> fetch(OidcAuthController* self);
  bool isCurrent(int attempt, const std::string& op) const {
    return !closed_ && counter_ == attempt && curOP_->value() == op;
  }
  // The step before, which the one that `mine` ends waits for.
  CoreFuture<bool> takeTurn(const SharedCompleter<bool>& mine);
  // Waits for the step before, then marks `mine` ended however the step ends.
  QCoro::Task<bool> startStep(int attempt, std::string op, CoreFuture<bool> before, SharedCompleter<bool> mine);
  QCoro::Task<bool> cancelStep(int attempt, std::string op, CoreFuture<bool> before, SharedCompleter<bool> mine);

  WindowScope& scope_;
  std::shared_ptr<Observable<std::string>> curOP_;
  int counter_ = 0;
  bool closed_ = false;
  CoreFuture<bool> tail_;
};

}  // namespace zr
