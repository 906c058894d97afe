/*
 * Listeners connect to changed(), which carries no value, and read the getters again. The quality
 * and recording models reach the core through their session, while the elevation model is only
 * handed the peer's facts and answers from its two flags.
 */
#pragma once
// Small state models of a session: connection quality, recording, elevation.

#include "dialogs/overlays/quality_monitor.h"
#include "bridge/uuid.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QObject>

#include <optional>
#include <string>

namespace zr {

class FFI;
class PeerInfo;
using OJson = nlohmann::ordered_json;

class QualityMonitorModel : public QObject {
  Q_OBJECT
public:
  explicit QualityMonitorModel(FFI& parent) : parent_(parent) {}
  bool show() const { return show_; }
  const QualityMonitorData& data() const { return data_; }
  QCoro::Task<> checkShowQualityMonitor(Uuid sessionId);
  void updateQualityStatus(const OJson& evt);

signals:
  void changed();

private:
  FFI& parent_;
  // Off until checkShowQualityMonitor finds the option on.
  bool show_ = false;
  QualityMonitorData data_;
};

class RecordingModel : public QObject {
  Q_OBJECT
public:
  explicit RecordingModel(FFI& parent) : parent_(parent) {}
  bool start() const { return start_; }
  QCoro::Task<> toggle();
  void updateStatus(bool recording);

signals:
  void changed();

private:
  FFI& parent_;
  // The last status given to updateStatus, not the last one asked for by toggle.
  bool start_ = false;
};

class ElevationModel : public QObject {
  Q_OBJECT
public:
  // While set, it hides the request menu; onPeerInfo clears it.
  bool running = false;
  bool canElevate = false;
  void onPeerInfo(const PeerInfo& pi);
  // Offered for a remote-desktop session with keyboard permission.
  bool showRequestMenu(bool remoteDesktop, bool keyboard) const {
    return remoteDesktop && keyboard && canElevate && !running;
  }

signals:
  void changed();
};

}  // namespace zr
