#pragma once
// The accessible-devices tab: the device groups and users the account may reach,
// with a search, beside the devices of the chosen group or user.

#include "foundation/core/observable.h"
#include "peers/peer.h"
#include "peer_views/account_panel.h"

#include <QWidget>

#include <string>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace zr {

class WindowScope;

// The label of a user row among the users that match the search.
std::string myGroupUserLabel(const UserPayload& user, const std::vector<UserPayload>& matching);
bool myGroupUserMatches(const UserPayload& user, const std::string& search);
bool myGroupDeviceGroupMatches(const DeviceGroupPayload& group, const std::string& search);
// A row was chosen: the selection toggles by name, whatever its kind.
void myGroupChoose(WindowScope& scope, bool isDeviceGroup, const std::string& name);

class MyGroup : public AccountPanel {
  Q_OBJECT
public:
  explicit MyGroup(WindowScope& scope, QWidget* parent = nullptr);

private:
  bool hasModels() const override;
  QWidget* buildBody() override;
  void bodyGoes() override;
  void rebuildList();
  QWidget* buildListColumn();

  // In the body shown: nulled when it goes (`bodyGoes`).
  QVBoxLayout* list_ = nullptr;
  bool listPending_ = false;
};

}  // namespace zr
