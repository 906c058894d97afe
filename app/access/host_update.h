#pragma once
// The Host update of one computer: its installed and offered versions, the service's job
// followed every 5 s, and the approval of the offered build. The service owns the job:
// closing the dialog never cancels it.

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

class QLabel;
class QProgressBar;
class QPushButton;

namespace zr {

class Scope;

inline constexpr std::chrono::milliseconds kHostUpdateRefresh{5'000};

class ZantorRemoteHostUpdate : public QWidget {
public:
  using Json = nlohmann::ordered_json;
  // Closes the dialog: true after an accepted approval, none otherwise.
  using Close = std::function<void(std::optional<bool>)>;
  // `outer` and `api` outlive the dialog; `device` is the computer's record as the service listed it.
  ZantorRemoteHostUpdate(Scope& outer, ZantorRemoteApi& api, Json device, Close close, QWidget* parent = nullptr);
  ~ZantorRemoteHostUpdate() override;

  const std::optional<Json>& data() const { return _data; }
  bool fetching() const { return _fetching; }
  bool submitting() const { return _submitting; }
  QString stateText() const;
  QString errorText() const;

  // The text of a job's phase.
  static QString phaseText(const Json& job);

private:
  QCoro::Task<> _refresh();
  QCoro::Task<> _approve(int64_t build);
  void render();
  const Json* job() const;
  const Json* available() const;

  std::unique_ptr<Scope> scope_;
  ZantorRemoteApi& api_;
  Json device_;
  Close close_;
  std::string _path;
  std::optional<Json> _data;
  std::optional<std::string> _error;
  bool _fetching = false;
  bool _submitting = false;
  TimerHandle _timer;

  QLabel* installed_ = nullptr;
  QLabel* latest_ = nullptr;
  QLabel* state_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* dismiss_ = nullptr;
  QPushButton* update_ = nullptr;
};

}  // namespace zr
