#include "session/state_models.h"
#include "bridge/outside_json.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"
#include "foundation/util/text.h"

namespace zr {

QCoro::Task<> QualityMonitorModel::checkShowQualityMonitor(Uuid sessionId) {
  auto on = co_await parent_.bind().sessionGetToggleOption(sessionId, "show-quality-monitor");
  const bool show = on.value_or(false);
  if (show != show_) {
    show_ = show;
    emit changed();
  }
}

void QualityMonitorModel::updateQualityStatus(const OJson& evt) {
  auto present = [&evt](const char* key) {
    auto it = evt.find(key);
    return it != evt.end() && !(it->is_string() && it->get<std::string>().empty()) && !it->is_null();
  };
  try {
    if (present("speed")) data_.speed = evt["speed"].get<std::string>();
    if (present("fps")) {
      const OJson fps = parseOutsideJson(evt["fps"].get<std::string>());
      {
        const PeerInfo& pi = parent_.pi();
        if (pi.currentDisplay != kAllDisplayValue) {
          const std::string key = std::to_string(pi.currentDisplay);
          if (fps.contains(key)) data_.fps = jsonText(fps[key]);
        } else if (!fps.empty()) {
          std::string joined;
          for (int i = 0; i < pi.displayCount(); ++i) {
            const std::string key = std::to_string(i);
            const std::string v = fps.contains(key) ? jsonText(fps[key]) : "0";
            joined += (i ? " " : "") + v;
          }
          data_.fps = joined;
        }
      }
    }
    if (present("delay")) data_.delay = evt["delay"].get<std::string>();
    if (present("target_bitrate")) data_.targetBitrate = evt["target_bitrate"].get<std::string>();
    if (present("codec_format")) data_.codecFormat = evt["codec_format"].get<std::string>();
    if (present("chroma")) data_.chroma = evt["chroma"].get<std::string>();
  } catch (const std::exception&) {
    return;  // a value of the wrong kind stops the update
  }
  emit changed();
}

QCoro::Task<> RecordingModel::toggle() {
  FFI& ffi = parent_;
  const bool next = !start_;
  const Uuid sid = ffi.sessionId;
  if (next) {
    const PeerInfo& pi = ffi.pi();
    if (pi.currentDisplay == kAllDisplayValue) {
      const int n = pi.displayCount();
      for (int i = 0; i < n; ++i) co_await ffi.bind().sessionRefresh(sid, static_cast<uint64_t>(i));
    } else {
      co_await ffi.bind().sessionRefresh(sid, static_cast<uint64_t>(pi.currentDisplay));
    }
  }
  co_await ffi.bind().sessionRecordScreen(sid, next);
}

void RecordingModel::updateStatus(bool recording) {
  start_ = recording;
  emit changed();
}

void ElevationModel::onPeerInfo(const PeerInfo& pi) {
  canElevate = pi.platform == "Windows" && !pi.sasEnabled;
  running = false;
}

}  // namespace zr
