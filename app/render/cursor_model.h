#pragma once
// The peer's mouse cursor as this window knows it: position, shape in use, the
// pixels of the shapes sent, the painted image and the native cursors made
// from them through the runner's mouse-cursor channel.

#include "render/render_host.h"
#include "bridge/event_to_ui.h"
#include "render/remote_window_coords.h"

#include "foundation/core/observable.h"

#include <corvidex/channels.h>

#include <QImage>
#include <QObject>
#include <QPointF>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace zr {

constexpr int kRecentShapes = 64;
constexpr int kMaxCursorRasterSide = 512;
constexpr int kMinCursorSize = 12;
constexpr int64_t kMouseControlTimeoutMSec = 1000;
// Cursor images larger than this are never painted.
constexpr int64_t kMaxCursorImagePixels = int64_t{1024} * 1024;
constexpr const char* kPreDefaultCursorId = "-1";
constexpr const char* kPreForbiddenCursorId = "-2";

// One cursor shape of one peer.
class CursorData {
public:
  CursorData(std::string peerId, std::string id, QImage pixels, double hotx, double hoty);

  std::string peerId;
  std::string id;
  int width = 0;
  int height = 0;
  double hotxOrigin = 0;
  double hotyOrigin = 0;
  QImage pixelImage;                         // R, G, B, A; null once released
  std::optional<std::vector<uint8_t>> data;  // the raster in B, G, R, A
  double scale = 1.0;
  int rasterWidth = 0;
  int rasterHeight = 0;
  double hotx = 0;
  double hoty = 0;
  bool limitReported = false;

  bool hasPixels() const { return !pixelImage.isNull(); }
  void releasePixels() {
    pixelImage = QImage();
    data.reset();
  }
  // Makes the raster for `scale` (limited) and answers its key.
  std::string updateGetKey(double scale);
};

// Registers, selects and deletes native cursors of one window.
class CursorManager {
public:
  CursorManager(FlowGuardPtr guard, cvx::MethodChannel& channel) : guard_(std::move(guard)), channel_(channel) {}
  static CursorManager& instance(WindowScope& scope);

  QCoro::Task<> registerCursor(std::string name, std::vector<uint8_t> buffer, double hotX, double hotY, int width,
                               int height);
  QCoro::Task<> setSystemCursor(std::string name);
  QCoro::Task<> deleteCursor(std::string name);

private:
  FlowGuardPtr guard_;
  cvx::MethodChannel& channel_;
};

// The built-in shapes of a window.
struct PredefinedCursor {
  std::string id;
  QImage image;
  std::shared_ptr<CursorData> cache;
  double hotx = 0;
  double hoty = 0;
};
struct PredefinedCursors {
  PredefinedCursor preDefaultCursor;
  PredefinedCursor preForbiddenCursor;
  static PredefinedCursors& of(WindowScope& scope);
};

// The native cursor a view selects: a registered key, or the enclosing region's cursor.
struct FrondCustomMemoryImageCursor {
  std::optional<std::string> key;  // none: defer to the enclosing cursor
  bool operator==(const FrondCustomMemoryImageCursor&) const = default;
};

class CursorModel : public QObject {
  Q_OBJECT
public:
  CursorModel(SessionScope& scope, SessionRenderHost& session);

  const std::string& id() const { return id_; }
  void setId(const std::string& id);
  std::string peerId;
  int keyScope() const { return keyScope_; }

  // The painted image of the shape in use (may start a fetch of its pixels).
  const QImage& image();
  double hotx() const { return hotx_; }
  double hoty() const { return hoty_; }
  std::shared_ptr<CursorData> cache() const { return cache_; }
  double x() const { return x_ - originX_; }
  double y() const { return y_ - originY_; }
  QPointF offset() const { return {x_, y_}; }
  double scale() const;
  double devicePixelRatio() const;
  bool gotMouseControl = true;

  QCoro::Task<> updateCursorData(std::string id, double hotx, double hoty, int width, int height,
                                 std::vector<uint8_t> rgba);
  // The session's cursor events as the session object hands them over: a cursor
  // image becomes the shape in use; "cursor_id" names the shape in use ("id" must be a text).
  QCoro::Task<> handleCursorData(EventToUI_Cursor cursor);
  void updateLastCursorId(const nlohmann::ordered_json& evt);
  void handleCursorId(const nlohmann::ordered_json& evt) { updateCursorId(evt); }
  void updateCursorId(const nlohmann::ordered_json& evt);
  QCoro::Task<> updateCursorPosition(const nlohmann::ordered_json& evt, std::string peerId);

  bool isPeerControlProtected() const;
  bool isConnIn2Secs();

  QRectF getVisibleRect() const;
  std::optional<QPointF> getRemotePosInRect(QPointF local) const;
  bool isInRemoteRect(QPointF local) const { return getRemotePosInRect(local).has_value(); }
  QCoro::Task<bool> move(double x, double y);
  void moveLocal();
  QCoro::Task<> updatePan(QPointF delta, QPointF localPosition, bool touchMode);
  // A touch pan that leaves this window continues in another remote window of
  // the peer: their geometry is asked for once per pan, and forgotten at its end.
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();
  const std::vector<RemoteWindowCoords>& remoteWindowCoords() const { return *remoteCoords_; }
  const std::optional<QRectF>& windowFrame() const { return windowFrame_; }
  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);

  QCoro::Task<std::shared_ptr<const CursorShape>> fetchCursorShape(std::string id);
  void restorePixels(const std::string& id);
  std::string nativeKey(CursorData& record, double scale);
  void addKey(const std::string& key) { cachedKeys_.insert(key); }
  void registered(const std::shared_ptr<CursorData>& record, const std::string& key);
  void shown(const CursorData& record, const std::string& key);
  const std::set<std::string>& cachedKeys() const { return cachedKeys_; }
  const std::optional<std::string>& shownKey() const { return shownKey_; }
  bool showsRemoteCursor() const;

  void disposeImages();
  void clear();

  // For tests: what the model keeps.
  size_t paintedCount() const { return painted_.size(); }
  size_t awaitingCount() const { return awaiting_.size(); }
  std::shared_ptr<CursorData> record(const std::string& id) const;
  const std::optional<std::string>& unavailable() const { return unavailable_; }
  WindowScope& scope() { return scope_.window(); }

signals:
  void changed();

private:
  bool selectShapeInUse();
  void evictPainted();
  void switchedAway(const std::shared_ptr<CursorData>& record);
  void markUnavailable(uint64_t generation, const std::string& id);
  QCoro::Task<> restore(std::string id, uint64_t generation);
  QCoro::Task<> fillRemoteCoords(std::shared_ptr<std::vector<RemoteWindowCoords>> list);
  QPointF toRemote(QPointF local, double adjust) const;
  struct Canvas {
    QSizeF size;
    double x, y, scale, adjust;
  };
  Canvas canvas() const;

  struct Painted {
    QImage image;
    double hotx, hoty;
  };
  SessionScope& scope_;
  Uuid sessionId_;
  SessionRenderHost& session_;
  double x_ = -10000, y_ = -10000;
  double originX_ = 0, originY_ = 0;
  std::string id_ = kPreDefaultCursorId;
  QImage image_;
  double hotx_ = 0, hoty_ = 0;
  std::shared_ptr<CursorData> cache_;
  int keyScope_ = 0;
  std::vector<std::pair<std::string, Painted>> painted_;  // oldest first
  std::map<std::string, std::shared_ptr<CursorData>> records_;
  std::set<std::string> cachedKeys_;
  std::set<std::string> held_;
  std::vector<std::string> awaiting_;  // oldest first
  std::set<std::string> fetching_;
  std::optional<std::string> unavailable_;
  uint64_t generation_ = 0;
  std::optional<std::string> shownKey_;
  int64_t lastPeerMouse_ = 0;
  std::optional<int64_t> firstPositionTime_;
  // Replaced, never emptied in place, so that a fill still under way writes into the list it began.
  std::shared_ptr<std::vector<RemoteWindowCoords>> remoteCoords_ = std::make_shared<std::vector<RemoteWindowCoords>>();
  std::optional<QRectF> windowFrame_;
};

// The native cursor for a shape record at a scale, registered once per key.
FrondCustomMemoryImageCursor buildCursorOfCache(CursorModel& model, double scale,
                                                const std::shared_ptr<CursorData>& record);
void deleteCustomCursor(WindowScope& scope, const std::string& key);

}  // namespace zr
