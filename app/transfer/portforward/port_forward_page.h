#pragma once
// One tab of the port-forward window: a port-forward session with one peer and
// either its tunnel list (rules from a local port to a host and port as the peer
// sees them, added and removed here, kept by the core in the peer's
// configuration) or, for the remote desktop protocol, the one action that
// starts the local client through the session's tunnel.

#include "foundation/core/scope.h"
#include "session/audit.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace zr {

class DesktopTabController;
class FFI;
class WindowScope;

// Whether a port field may hold `text`: a decimal number from 0 to 65535 without
// leading zeros. Any other edit empties the field.
bool isPortText(const QString& text);

// A port field: an edit that leaves it holding anything but a port empties it.
void applyPortFilter(QLineEdit* field);

struct PortForwardPageParams {
  std::string id;
  std::optional<std::string> password;
  std::shared_ptr<DesktopTabController> tabController;
  bool isRDP = false;
  std::optional<bool> isSharedPassword;
  std::optional<bool> forceRelay;
  std::optional<std::string> connToken;
};

class PortForwardPage : public QWidget, public SessionObjectPage {
  Q_OBJECT
public:
  PortForwardPage(WindowScope& scope, PortForwardPageParams params, QWidget* parent = nullptr);
  ~PortForwardPage() override;

  const std::shared_ptr<FFI>& ffi() const override { return ffi_; }
  const std::string& peerId() const { return params_.id; }
  bool isRDP() const { return params_.isRDP; }

  // Reads the peer's stored rules again; a configuration without a usable rule list
  // leaves the shown one as it was.
  void refreshTunnelConfig();

  // The parts, for tests.
  QLineEdit* localPortField() const { return localPort_; }
  QLineEdit* remoteHostField() const { return remoteHost_; }
  QLineEdit* remotePortField() const { return remotePort_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* newRdpButton() const { return newRdp_; }
  QWidget* promptStrip() const { return prompt_; }
  // The shown rule rows, top to bottom.
  std::vector<QWidget*> ruleRows() const;

protected:
  // The stored rules are read again whenever the tab comes into view.
  void showEvent(QShowEvent* e) override;

private:
  struct Rule {
    int localPort = 0;
    std::string remoteHost;
    int remotePort = 0;
  };
  void buildTunnelList(QVBoxLayout* box);
  void buildRdpView(QVBoxLayout* box);
  void showRules();
  void onAdd();
  QCoro::Task<> addRule(int localPort, std::string host, int remotePort);
  QCoro::Task<> removeRule(int localPort);
  void endSession();

  QPointer<WindowScope> scope_;
  PortForwardPageParams params_;
  std::shared_ptr<FFI> ffi_;
  std::vector<Rule> rules_;
  QWidget* prompt_ = nullptr;
  QLineEdit* localPort_ = nullptr;
  QLineEdit* remoteHost_ = nullptr;
  QLineEdit* remotePort_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* newRdp_ = nullptr;
  QWidget* rulesHolder_ = nullptr;
  QVBoxLayout* rulesColumn_ = nullptr;
  // The page's flows, inside its session's scope: they end when the page goes, while the
  // session closes on after it.
  std::unique_ptr<Scope> flows_;
};

}  // namespace zr
