/*
 * Keeps a session's quality, recording and elevation state in step with what the core and the peer
 * report. Quality events and status reports are stored, then announced by changed(). Recording
 * takes two steps: toggle only sends the request, and start_ moves when updateStatus is called.
 * The coroutines hold guarded pointers, since objects may be deleted while a core call is pending.
 */
#include "session/state_models.h"
#include "bridge/outside_json.h"

#include "session/ffi.h"
#include "session/ffi_model.h"
#include "session/peer_info.h"

namespace zr {

QCoro::Task<> QualityMonitorModel::checkShowQualityMonitor(Uuid sessionId) {
  QPointer<QualityMonitorModel> self(this);
  if (!parent_) co_return;
  auto on = co_await parent_->bind().sessionGetToggleOption(sessionId, "show-quality-monitor");
  if (!self) co_return;
  // No answer counts as off, and changed() goes out only on a real switch.
  const bool show = on.value_or(false);
  if (show != show_) {
    show_ = show;
    emit changed();
  }
}

void QualityMonitorModel::updateQualityStatus(const OJson& evt) {
  // A key that is absent, null or an empty string leaves the earlier value standing.
  auto present = [&evt](const char* key) {
    auto it = evt.find(key);
    return it != evt.end() && !(it->is_string() && it->get<std::string>().empty()) && !it->is_null();
  };
  try {
    if (present("speed")) data_.speed = evt["speed"].get<std::string>();
    if (present("fps")) {
      // The rates come as JSON text inside a string, keyed by display index: with display 1
      // current, {"0":30,"1":25} stores "25".
      const OJson fps = parseOutsideJson(evt["fps"].get<std::string>());
      if (!parent_) {
        data_.fps = std::nullopt;
      } else {
        const PeerInfo& pi = parent_->pi();
        if (pi.currentDisplay != kAllDisplayValue) {
          const std::string key = std::to_string(pi.currentDisplay);
          if (fps.contains(key)) data_.fps = fps[key].is_string() ? fps[key].get<std::string>() : fps[key].dump();
        } else if (!fps.empty()) {
          std::string joined;
          // With all displays shown, each gets a place in index order and a missing one counts as
          // "0": two displays and {"0":30} give "30 0".
          for (int i = 0; i < pi.displayCount(); ++i) {
            const std::string key = std::to_string(i);
            const std::string v =
                fps.contains(key) ? (fps[key].is_string() ? fps[key].get<std::string>() : fps[key].dump()) : "0";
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
  QPointer<RecordingModel> self(this);
  QPointer<FFI> ffi = parent_;
  if (!ffi) co_return;
  // start_ does not change here, so a second toggle before updateStatus sends the same request
  // again.
  const bool next = !start_;
  const Uuid sid = ffi->sessionId;
  if (next) {
    const PeerInfo& pi = ffi->pi();
    if (pi.currentDisplay == kAllDisplayValue) {
      // The count is copied because pi lives in the session, which may be gone after any wait; the
      // loop checks ffi before each refresh.
      const int n = pi.displayCount();
      for (int i = 0; i < n && ffi; ++i) co_await ffi->bind().sessionRefresh(sid, static_cast<uint64_t>(i));
    } else {
      co_await ffi->bind().sessionRefresh(sid, static_cast<uint64_t>(pi.currentDisplay));
    }
    if (!ffi) co_return;
  }
  co_await ffi->bind().sessionRecordScreen(sid, next);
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
