#pragma once
// The connection-quality read-out over a session's image.

#include "foundation/core/observable.h"

#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zr {

// The session's quality figures, each a text or none.
struct QualityMonitorData {
  bool show = false;
  std::optional<std::string> speed, fps, delay, targetBitrate, codecFormat, chroma;
  bool operator==(const QualityMonitorData&) const = default;
};

struct QualityRow {
  QString label, value;
  bool green = false;
};
std::vector<QualityRow> qualityMonitorRows(const QualityMonitorData& data);

class QualityMonitor : public QWidget {
  Q_OBJECT
public:
  explicit QualityMonitor(Observable<QualityMonitorData>& model, QWidget* parent = nullptr);

private:
  void refresh(const QualityMonitorData& data);
  QWidget* box_;
  Subscription sub_;
};

}  // namespace zr
