#pragma once
// "Activity and access" for a Group Admin: recent connections to the computers of the
// assigned groups and who may reach which of them, from the group-scoped endpoint only.
// Refreshed every 30 s; rows of an older answer never stay on screen while a new one loads
// or after a failure, so a withdrawn group's data is gone at the next refresh.

#include "access/admin_page.h"

#include "foundation/core/clock.h"

namespace zr {

inline constexpr std::chrono::milliseconds kGroupActivityRefresh{30'000};

class ZantorRemoteGroupActivity : public QWidget {
public:
  using Json = nlohmann::ordered_json;
  ZantorRemoteGroupActivity(Scope& outer, ZantorRemoteApi& api, AccessPageHooks hooks, QWidget* parent = nullptr);
  ~ZantorRemoteGroupActivity() override;

  const Json& groups() const { return groups_; }
  const Json& connections() const { return connections_; }
  const std::optional<int64_t>& cursor() const { return cursor_; }
  bool busy() const { return busy_; }
  QString errorText() const;

  // Localised medium date and hour:minute; empty unless an integer.
  static QString _time(const Json& value);

private:
  QCoro::Task<> _load(bool older);
  void render();
  void _activity();
  void _access();

  std::unique_ptr<Scope> scope_;
  ZantorRemoteApi& api_;
  AccessPageHooks hooks_;
  Json groups_ = Json::array();
  Json connections_ = Json::array();
  std::optional<std::string> scopeRevision_;
  std::optional<int64_t> cursor_;
  std::optional<std::string> error_;
  bool busy_ = false;
  TimerHandle timer_;

  QPushButton* refresh_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  access::RowList* activity_ = nullptr;
  access::RowList* access_ = nullptr;
};

}  // namespace zr
