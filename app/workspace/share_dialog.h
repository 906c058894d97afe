#pragma once
// "Share Computer" / "Share Group": gives one more user access to one computer or to a whole
// group that holds it; the recipient is an existing user the service offers, or a new user it
// invites by e-mail (the setup link is shown to copy).

#include "workspace/workspace_dialog.h"

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QVBoxLayout;

namespace zr {

class ZantorRemoteApi;

// "^[^\s@]+@[^\s@]+\.[^\s@]+$" over the trimmed text.
bool shareEmailValid(const QString& text);
// A form query value: letters, digits and "-._~" stay, a space is "+", every other byte %XX.
std::string formQueryValue(const std::string& value);

class ZantorRemoteShareDialog : public WorkspaceDialogView {
public:
  ZantorRemoteShareDialog(Scope& outer, ZantorRemoteApi& api, std::string computerId, bool wholeGroup,
                          std::function<void(std::optional<bool>)> close);
  void cancel() override;

private:
  using Json = nlohmann::ordered_json;
  const Json* group() const;
  void rebuild();
  void rebuildUsers();
  QCoro::Task<> load();
  QCoro::Task<> loadRecipients();
  QCoro::Task<> save();

  ZantorRemoteApi& api_;
  std::string computerId_;
  bool wholeGroup_;
  std::function<void(std::optional<bool>)> close_;
  Json users_ = Json::array();
  std::optional<std::string> userId_;
  QString search_;
  std::optional<Json> computer_;
  Json groups_ = Json::array();
  std::optional<std::string> groupId_;
  bool confirmed_ = false;
  bool newUser_ = true;
  bool loading_ = true;
  bool saving_ = false;
  std::optional<Json> result_;
  bool canSelectExisting_ = false;
  bool recipientsLoading_ = false;
  int recipientRequest_ = 0;

  QProgressBar* progress_ = nullptr;
  QWidget* form_ = nullptr;
  QLabel* noGroup_ = nullptr;
  QWidget* groupPanel_ = nullptr;
  QComboBox* groupChoice_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* single_ = nullptr;
  QWidget* kind_ = nullptr;
  QRadioButton* existing_ = nullptr;
  QRadioButton* create_ = nullptr;
  QLabel* createOnly_ = nullptr;
  QWidget* newPanel_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* nameError_ = nullptr;
  QLabel* nameCounter_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLabel* emailError_ = nullptr;
  QLabel* emailCounter_ = nullptr;
  QWidget* existingPanel_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QVBoxLayout* userRows_ = nullptr;
  QButtonGroup* userGroup_ = nullptr;
  QCheckBox* understand_ = nullptr;
  QWidget* resultPanel_ = nullptr;
  QLabel* sent_ = nullptr;
  QPlainTextEdit* link_ = nullptr;
  QLabel* copied_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
};

CoreFuture<std::optional<bool>> showShareDialog(OverlayDialogManager& dialogs, Scope& outer, ZantorRemoteApi& api,
                                                std::string computerId, bool wholeGroup);

}  // namespace zr
