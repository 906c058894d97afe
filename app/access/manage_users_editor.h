#pragma once
// The access editor: per device group a grid of computers (rows) against users (columns)
// with a checkbox in each cell. Edits collect locally, keyed by user and computer, and go
// in one save carrying the snapshot's revision; after a failed or unconfirmed save the
// editor freezes, so nothing is edited on top of a snapshot that may no longer hold.

#include "workspace/zantorremote_api.h"

#include <nlohmann/json.hpp>

#include <QFrame>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTableView;
class QVBoxLayout;

namespace zr {

class Scope;

namespace access {
class AccessGridModel;
}

inline constexpr int kComputerColumnWidth = 204;
inline constexpr int kUserColumnWidth = 164;
inline constexpr int kHeaderRowHeight = 64;
inline constexpr int kComputerRowHeight = 52;

inline constexpr const char* kLoadFailed = "Could not load access. Close and try again.";
inline constexpr const char* kSaveUnconfirmed =
    "Could not confirm the changes. Close and reopen Manage Users to check access.";

class ZantorRemoteManageUsers;

// One group's grid; the header row and the computer column stay in place while the cells scroll.
class _AccessGrid : public QFrame {
public:
  using Json = nlohmann::ordered_json;
  _AccessGrid(ZantorRemoteManageUsers& editor, Json group, int maxHeight, QWidget* parent = nullptr);
  void setMaxHeight(int maxHeight);
  // The cells show the editor's values again (a change in another card, saving, stale).
  void refresh();
  QTableView* table() const { return table_; }
  access::AccessGridModel* model() const { return model_; }
  // The height of the grid's scroll area.
  static int heightFor(int computers, int maxHeight);

protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void setHover(bool hover);
  Json group_;
  int computers_ = 0;
  QTableView* table_ = nullptr;
  access::AccessGridModel* model_ = nullptr;
  QLabel* corner_ = nullptr;
  QLabel* footer_ = nullptr;
};

class ZantorRemoteManageUsers : public QWidget {
public:
  using Json = nlohmann::ordered_json;
  using CloseCallback = std::function<QCoro::Task<>(bool saved)>;
  // `outer` and `client` outlive the editor.
  ZantorRemoteManageUsers(Scope& outer, ZantorRemoteApi& client, CloseCallback onClose, QWidget* parent = nullptr);
  ~ZantorRemoteManageUsers() override;

  // Cancel and the window's close button: nothing while a save is in flight.
  QCoro::Task<> requestClose();

  bool loading() const { return loading_; }
  bool saving() const { return saving_; }
  bool stale() const { return stale_; }
  QString errorText() const;
  const Json& groups() const { return groups_; }
  const std::vector<std::pair<std::string, Json>>& pending() const { return pending_; }
  const std::vector<_AccessGrid*>& grids() const { return grids_; }

  bool _allowed(const Json& user, const Json& computer) const;
  void _change(const Json& group, const Json& user, const Json& computer, bool allowed);
  // Whether the cell's checkbox takes clicks now.
  bool editable(const Json& user) const;
  // The grids' maximum height for the group list's current size.
  int gridMaxHeight() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QCoro::Task<> _load();
  QCoro::Task<> _save();
  QCoro::Task<> _finish(bool saved);
  void _content();
  void _actions();
  void _groupList();
  QWidget* _group(const Json& group);
  void refreshGrids();

  std::unique_ptr<Scope> scope_;
  ZantorRemoteApi& client_;
  CloseCallback onClose_;
  Json groups_ = Json::array();
  std::optional<std::string> revision_;
  std::vector<std::pair<std::string, Json>> pending_;  // in the order first stored
  std::optional<std::string> error_;
  bool loading_ = true;
  bool saving_ = false;
  bool stale_ = false;
  // The save landed and the window is closing: nothing is sent or edited again.
  bool saved_ = false;

  QProgressBar* progress_ = nullptr;
  QScrollArea* list_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* save_ = nullptr;
  std::vector<_AccessGrid*> grids_;
};

// The theme's on-surface colour at `amount` opacity over its surface colour.
QColor _accessShade(const QWidget& context, double amount);

}  // namespace zr
