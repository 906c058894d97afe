#pragma once
// The Network tab: the server dialog, the proxy kept by the core, WebSocket transport
// and, off the public servers, the insecure TLS fallback and UDP. On an installed program
// it starts locked; the settings page keeps it (and its unlocked state) while it lives.

#include "home/settings/settings_tab.h"


#include <qcoro/qcorotask.h>

class QPushButton;

namespace zr {

class NetworkSettings : public SettingsTab {
  Q_OBJECT
public:
  explicit NetworkSettings(WindowScope& scope, QWidget* parent = nullptr);

  bool locked() const { return locked_; }
  void unlock();
  QPushButton* lockButton() const { return lockButton_; }
  // A row of the card by its object name ("serverRow", "proxyRow") or a switch by option key.
  QWidget* row(const std::string& name) const;
  // The part that waits for the public-server answer has been filled.
  bool publicServerKnown() const { return publicKnown_; }

protected:
  std::vector<QWidget*> build() override;

private:
  friend QCoro::Task<> fillPrivateServerPart(WindowScope* scope, NetworkSettings* self, QWidget* holder,
                                             bool dividerFirst);
  friend QCoro::Task<> pressNetworkLock(WindowScope* scope, NetworkSettings* self);
  QWidget* lockBar();
  QWidget* network();
  QWidget* switchRow(const std::string& title, const std::string& tip, const std::string& key);
  QWidget* udpRow();

  bool locked_;
  bool publicKnown_ = false;
  QPushButton* lockButton_ = nullptr;
};

// The proxy dialog: checks the address with the core and stores the three texts.
void changeSocks5Proxy(WindowScope& scope);

}  // namespace zr
