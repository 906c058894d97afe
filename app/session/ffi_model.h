#pragma once
// The session's state model: what it knows of the peer and its displays, the
// permissions the peer grants and the connection's state, and the dispatcher
// that routes the session's events by name.

#include "foundation/core/clock.h"
#include "foundation/core/observable.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/ffi/session_scope.h"
#include "session/peer_info.h"
#include "session/placeholder_models.h"
#include "bridge/uuid.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zr {

class FFI;
class OverlayDialogManager;
class WindowScope;

// The longest retry delay: it doubles no further, and its milliseconds still fit every timer.
inline constexpr int64_t kMaxReconnectDelaySeconds = int64_t{1} << 21;
// The retry delay after `seconds`: twice as long, never beyond the longest.
int64_t nextReconnectDelay(int64_t seconds);
using OJson = nlohmann::ordered_json;

// A message the session could not act on, for the page to show.
struct SessionNotice {
  std::string type;
  std::string title;
  std::string text;
  bool operator==(const SessionNotice&) const = default;
};

class FfiModel : public QObject {
  Q_OBJECT
public:
  // Owned by `parent`, whose scope its flows and timers belong to.
  explicit FfiModel(FFI& parent);
  ~FfiModel() override;

  // File copies through the clipboard.
  Observable<std::string> zantorRemoteFileClipboard{std::string()};
  Observable<int> zantorRemoteFileClipboardPercent{-1};
  // The technician edition's connection recovery; true takes a lost connection over.
  std::function<bool(const OJson& msgbox)> zantorRemoteDisconnect;

  CachedPeerData cachedPeerData;
  std::unique_ptr<PeerInfo> pi = std::make_unique<PeerInfo>();
  std::optional<int> lastUserDisplay;
  std::optional<int> pendingMonitorRestore;
  std::optional<DisplaysRect> rect;
  std::unique_ptr<VirtualMouseMode> virtualMouseMode;

  // Seconds before the next automatic reconnect; doubles up to kMaxReconnectDelaySeconds.
  int64_t reconnects = 1;
  std::optional<int64_t> offlineStartMs;
  Observable<bool> waitForImageDialogShow{true};
  Observable<bool> waitForFirstImage{true};
  bool isRefreshing = false;
  TimerHandle waitForImageTimer;
  TimerHandle timerScreenshot;
  TimerHandle retryTimer;
  TimerHandle restartReconnectTimer;

  const Uuid sessionId;
  // What the session could not do and the user should know; none while all is well.
  Observable<std::optional<SessionNotice>> notice{std::nullopt};
  Observable<std::optional<SessionNotice>> lastMessageBox{std::nullopt};

  // Permissions and state.
  const PermissionMap& permissions() const { return cachedPeerData.permissions(); }
  bool keyboard() const;
  bool isPeerAndroid() const { return pi->platform == "Android"; }
  bool isPeerLinux() const { return pi->platform == "Linux"; }
  bool touchMode = false;
  bool viewOnly() const { return viewOnly_; }
  bool showMyCursor() const { return showMyCursor_; }
  std::optional<bool> secure() const { return secure_; }
  std::optional<bool> direct() const { return direct_; }

  void clear();
  void updatePermission(const OJson& evt, const std::string& peerId);
  void setPermissions(const PermissionMap& map);
  void clearPermissions();
  void setConnectionType(const std::string& peerId, bool secure, bool direct, const std::string& streamType);
  QCoro::Task<> updatePrivacyMode(Uuid sessionId, std::string peerId);
  void updateBlockInputState(const OJson& evt, const std::string& peerId);
  void setViewOnly(const std::string& peerId, bool value);
  void setShowMyCursor(bool value);
  QCoro::Task<> checkDesktopKeyboardMode();
  // `fromSessionStream`: the event came over a peer's session stream, not from this computer.
  void onUrlSchemeReceived(const OJson& evt, bool fromSessionStream);

  // Peer information and displays.
  QCoro::Task<> handlePeerInfo(OJson evt, std::string peerId, bool isCache);
  QCoro::Task<> handleSyncPeerInfo(OJson evt, Uuid sessionId, std::string peerId);
  void showDisplaysBox(const Uuid& sessionId, const std::string& type, const std::string& text);
  void handlePlatformAdditions(const OJson& evt);
  void handleSwitchDisplay(const OJson& evt, const Uuid& sessionId, const std::string& peerId);
  QCoro::Task<> handleFollowCurrentDisplay(OJson evt, Uuid sessionId, std::string peerId);
  void handleResolutions(const OJson& text);
  QCoro::Task<> updateCurDisplay(Uuid sessionId, bool updateCursorPos = false);
  void switchToNewDisplay(int display, const Uuid& sessionId, const std::string& peerId, bool updateCursorPos = false);
  std::optional<DisplaysRect> displaysRect() const;
  std::optional<DisplaysRect> globalDisplaysRect() const;
  QCoro::Task<> tryUseAllMyDisplaysForTheRemoteSession(std::string peerId);
  QCoro::Task<> handleCachedPeerData(CachedPeerData data, std::string peerId);
  void cancelPendingRestoreTimer() { restoreTimer_.cancel(); }
  void cancelPendingMonitorRestore();
  bool isOriginalResolutionSet() const;
  bool isVirtualDisplayResolution() const;
  bool isOriginalResolution() const;

  // Cursor images of the stream go to the cursor model.
  QCoro::Task<> handleCursorData(EventToUI_Cursor cursor);

  // Messages and reconnects (session_msgbox.cpp).
  void handleMsgBox(const OJson& evt, const Uuid& sessionId, const std::string& peerId);
  QCoro::Task<> showMsgBox(Uuid sessionId, std::string type, std::string title, std::string text, std::string link,
                           bool hasRetry);
  void reconnect(OverlayDialogManager& dialogManager, const Uuid& sessionId, bool forceRelay);
  void resetRestartReconnectState() { restartReconnectTimer.cancel(); }
  bool shouldAutoRetryOnOffline(const std::string& type, const std::string& title, const std::string& text);
  void showConnectedWaitingForImage(OverlayDialogManager& dialogManager, const Uuid& sessionId, const std::string& type,
                                    const std::string& title, const std::string& text);
  QCoro::Task<> showRelayHintDialog(Uuid sessionId, std::string type, std::string title, std::string text);
  QCoro::Task<> showPrivacyFailedDialog(Uuid sessionId, std::string type, std::string title, std::string text,
                                        std::string link, bool hasRetry);
  void handleToast(const OJson& evt);
  void cancelMsgBox(const OJson& evt, const Uuid& sessionId);
  void handleMultipleWindowsSession(const OJson& evt, const Uuid& sessionId);
  // Something the user must see because the session cannot go on as asked.
  void showNotice(SessionNotice n);

  // The dispatcher bound to this model, a session and a peer.
  EventHandler startEventListener(const Uuid& sessionId, const std::string& peerId);
  // The same, installed as the window's fallback for global events.
  void updateEventListener(const Uuid& sessionId, const std::string& peerId);

  FFI& parent() const { return parent_; }
  // The window, and the session's scope inside it.
  WindowScope& scope() const { return scope_; }
  SessionScope& sessionScope() const { return session_; }

signals:
  void changed();

private:
  void notifyListeners() { emit changed(); }
  Corvidex& bind() const;
  void startRestoreTimer();
  void restartReconnect(OverlayDialogManager& dialogManager, const Uuid& sessionId);
  void leaveRelativeMouseMode();
  void setCurrentDisplayState(const std::string& peerId, int display);

  FFI& parent_;
  WindowScope& scope_;
  SessionScope& session_;
  std::optional<bool> secure_;
  std::optional<bool> direct_;
  bool viewOnly_ = false;
  bool showMyCursor_ = false;
  TimerHandle restoreTimer_;
  // The window's core loader while this model handles the events no route takes.
  std::weak_ptr<PlatformFFI> loader_;
};

// The dispatcher: routes one event by its name (see startEventListener). `sessionStream`
// is false for the window's fallback of global events.
QCoro::Task<> dispatchSessionEvent(FfiModel& model, Uuid sessionId, std::string peerId, OJson evt,
                                   bool sessionStream);

}  // namespace zr
