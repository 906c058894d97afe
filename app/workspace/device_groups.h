#pragma once
// "Manage groups" (which groups one computer belongs to) and "Add Group" (a new group with this
// computer in it, its users picked or copied from another group; administrators only).

#include "workspace/workspace_dialog.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QVBoxLayout;

namespace zr {

class ZantorRemoteApi;

struct DeviceGroupsArgs {
  std::string computer;
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  // Stores the chosen ids; a failure reaches the dialog.
  std::function<QCoro::Task<>(nlohmann::ordered_json ids)> save;
  // Creates a group and answers its entry, or none; absent: no "Add Group".
  std::function<QCoro::Task<std::optional<nlohmann::ordered_json>>()> createGroup;
};

class ZantorRemoteDeviceGroups : public WorkspaceDialogView {
public:
  ZantorRemoteDeviceGroups(Scope& outer, DeviceGroupsArgs args, std::function<void(std::optional<bool>)> close);
  void cancel() override;
  // The chosen ids in the order they were chosen.
  const std::vector<std::string>& selected() const { return selected_; }

private:
  void rebuild();
  QCoro::Task<> addGroup();
  QCoro::Task<> confirm();

  DeviceGroupsArgs args_;
  std::function<void(std::optional<bool>)> close_;
  nlohmann::ordered_json groups_;
  std::vector<std::string> selected_;
  bool saving_ = false;
  QVBoxLayout* rows_ = nullptr;
  QLabel* none_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

class ZantorRemoteCreateGroup : public WorkspaceDialogView {
public:
  ZantorRemoteCreateGroup(Scope& outer, ZantorRemoteApi& api, std::string computerId, const std::string& computerName,
                          std::function<void(std::optional<nlohmann::ordered_json>)> close);
  void cancel() override;

private:
  void rebuild();
  void rebuildUsers();
  QCoro::Task<> load();
  QCoro::Task<> save();

  ZantorRemoteApi& api_;
  std::string computerId_;
  std::function<void(std::optional<nlohmann::ordered_json>)> close_;
  std::vector<std::string> selected_;
  nlohmann::ordered_json users_ = nlohmann::ordered_json::array();
  nlohmann::ordered_json groups_ = nlohmann::ordered_json::array();
  std::optional<std::string> inheritId_;
  bool copy_ = false;
  QString search_;
  bool loading_ = true;
  bool ready_ = false;
  bool saving_ = false;

  QLineEdit* name_ = nullptr;
  QLabel* counter_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QWidget* choices_ = nullptr;
  QRadioButton* pick_ = nullptr;
  QRadioButton* inherit_ = nullptr;
  QWidget* inheritPanel_ = nullptr;
  QComboBox* inheritFrom_ = nullptr;
  QWidget* pickPanel_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QVBoxLayout* userRows_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

CoreFuture<std::optional<bool>> showDeviceGroups(OverlayDialogManager& dialogs, Scope& outer, DeviceGroupsArgs args);
CoreFuture<std::optional<nlohmann::ordered_json>> showCreateGroup(OverlayDialogManager& dialogs, Scope& outer,
                                                                  ZantorRemoteApi& api, std::string computerId,
                                                                  std::string computerName);

}  // namespace zr
