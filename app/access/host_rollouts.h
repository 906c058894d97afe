#pragma once
// Host update roll-outs for an Admin: the fleet's Hosts with their versions and whether each
// may be updated, a selection of up to 500 of them, the start of a roll-out that the
// service runs one Host at a time, its results followed every 5 s and the stop of the rest.

#include "foundation/core/clock.h"
#include "workspace/zantorremote_api.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace zr {

class Scope;

inline constexpr std::chrono::milliseconds kRolloutRefresh{5'000};
inline constexpr std::size_t kRolloutLimit = 500;
inline constexpr const char* kRolloutPath = "/api/admin/host-updates";

struct HostRolloutHooks {
  // A question with paragraphs and a confirming action; dismissing it answers no.
  std::function<QCoro::Task<bool>(Scope& flows, QString title, QStringList paragraphs, QString action)> confirm;
  std::function<void()> close;
};

class ZantorRemoteHostRollouts : public QWidget {
public:
  using Json = nlohmann::ordered_json;
  // `outer` and `api` outlive the dialog.
  ZantorRemoteHostRollouts(Scope& outer, ZantorRemoteApi& api, HostRolloutHooks hooks, QWidget* parent = nullptr);
  ~ZantorRemoteHostRollouts() override;

  const std::optional<Json>& data() const { return _data; }
  const std::vector<std::string>& selected() const { return _selected; }
  const std::string& group() const { return _group; }
  bool busy() const { return _busy; }
  bool results() const { return _results; }
  QString errorText() const { return _error ? QString::fromStdString(*_error) : QString(); }

  // Selection, as the view's controls do it.
  void selectAllEligible();
  void selectGroup();
  void clearSelection();
  void toggle(const std::string& id, bool checked);
  void chooseGroup(const std::string& id);

private:
  QCoro::Task<> _refresh(bool initial);
  QCoro::Task<> _start();
  QCoro::Task<> _stop();
  Json _devices() const;
  std::optional<Json> _rollout() const;
  bool _running() const;
  std::vector<const Json*> _visible(const Json& devices) const;
  bool isSelected(const std::string& id) const;
  void render();

  std::unique_ptr<Scope> scope_;
  ZantorRemoteApi& api_;
  HostRolloutHooks hooks_;
  std::optional<Json> _data;
  std::vector<std::string> _selected;
  std::string _group;
  std::optional<std::string> _error;
  bool _busy = false;
  bool _results = false;
  TimerHandle _timer;
  bool rendering_ = false;

  QPushButton* choose_ = nullptr;
  QPushButton* latest_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QStackedWidget* views_ = nullptr;
  QComboBox* filter_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  QPushButton* selectGroup_ = nullptr;
  QPushButton* clear_ = nullptr;
  QLabel* counts_ = nullptr;
  QLabel* runningNote_ = nullptr;
  QListWidget* hosts_ = nullptr;
  QLabel* emptyHosts_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* message_ = nullptr;
  QLabel* tally_ = nullptr;
  QListWidget* items_ = nullptr;
  QPushButton* stop_ = nullptr;
  QPushButton* start_ = nullptr;
};

}  // namespace zr
