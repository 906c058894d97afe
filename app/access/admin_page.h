#pragma once
// "Activity and access" for an Admin: the account's audit trail with older pages, the
// signed-in technician sessions and the technicians, and the ways to end a sign-in, end
// all of a technician's sign-ins or disable a technician.

#include "workspace/zantorremote_api.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace zr {

class Scope;

namespace access {
class RowList;
}

// What the activity pages need of the window they are shown in.
struct AccessPageHooks {
  // A yes/no question; dismissing it answers no.
  std::function<QCoro::Task<bool>(Scope& flows, QString title, QString text)> confirm;
  // Closes the dialog that holds the page.
  std::function<void()> close;
};

class ZantorRemoteAdmin : public QWidget {
public:
  using Json = nlohmann::ordered_json;
  // `outer` and `api` outlive the page.
  ZantorRemoteAdmin(Scope& outer, ZantorRemoteApi& api, AccessPageHooks hooks, QWidget* parent = nullptr);
  ~ZantorRemoteAdmin() override;

  const Json& events() const { return events_; }
  const Json& sessions() const { return sessions_; }
  const Json& technicians() const { return technicians_; }
  const std::optional<int64_t>& cursor() const { return cursor_; }
  bool busy() const { return busy_; }
  QString errorText() const;

  // Year-month-day hours:minutes:seconds.milliseconds in local time; empty for null.
  static QString _time(const Json& value);

private:
  QCoro::Task<> _load(bool older);
  QCoro::Task<> _revoke(std::string path, std::string name, Json body);
  void render();

  std::unique_ptr<Scope> scope_;
  ZantorRemoteApi& api_;
  AccessPageHooks hooks_;
  Json events_ = Json::array();
  Json sessions_ = Json::array();
  Json technicians_ = Json::array();
  std::optional<int64_t> cursor_;
  std::optional<std::string> error_;
  bool busy_ = false;

  QPushButton* refresh_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  access::RowList* activity_ = nullptr;
  access::RowList* signIns_ = nullptr;
  access::RowList* people_ = nullptr;
};

}  // namespace zr
