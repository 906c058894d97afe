#pragma once
// The address-book tab: the tag panel (book chooser, tag menu, tag chips, access icons)
// beside the current book's peers, with its banners, and the two views the
// accessible-devices panel shares: the error banner and the network-error view.

#include "foundation/core/observable.h"
#include "peer_views/account_panel.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QStackedLayout;
class QVBoxLayout;
class QLabel;

namespace zr {

class WindowScope;

// The chooser's entries in shown order; an empty name stands for the divider.
std::vector<std::string> abChooserEntries(const std::vector<std::string>& names);
// The tag grid's names: the book's tags (sorted when asked), "Untagged" first.
std::vector<std::string> abTagGridNames(const std::vector<std::string>& tags, bool sort);
// What the tag rename accepts; a message when it refuses.
std::optional<QString> abTagRenameCheck(WindowScope& scope, const std::string& oldName, const QString& typed);

// Shown while not loading and the error is not empty; `close` clears it.
QWidget* buildErrorBanner(WindowScope& scope, bool loading, const std::string& err, std::function<void()> close);
QWidget* netWorkErrorWidget(WindowScope& scope);
// The "Login" button of a signed-out tab.
QWidget* abLoginButton(WindowScope& scope);

class AddressBookPanel : public AccountPanel {
  Q_OBJECT
public:
  explicit AddressBookPanel(WindowScope& scope, QWidget* parent = nullptr);
  // Opens the panel menu at a global position.
  void openPanelMenu(QPoint globalPos);
  void openTagMenu(const std::string& tag, QPoint globalPos);

private:
  void followBook();
  bool hasModels() const override;
  QWidget* buildBody() override;
  void bodyGoes() override;
  QWidget* buildTagPanel();
  QWidget* buildChooser();

  // The count beside the loading bar follows each page of the pull without a rebuild.
  void showProgress();

  QPoint menuAt_;
  std::vector<Subscription> bookSubs_;
  // In the body shown: nulled when it goes (`bodyGoes`).
  QLabel* loadingCount_ = nullptr;
};

}  // namespace zr
