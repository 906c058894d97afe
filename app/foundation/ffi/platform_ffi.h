#pragma once
// The per-window loader of the native core: the bridge, the global event
// stream and its dispatch by name, the frame-buffer read.

#include "bridge/corvidex_impl.h"
#include "foundation/ffi/event_routes.h"
#include "foundation/ffi/native_library.h"

#include <nlohmann/json.hpp>

#include <QLoggingCategory>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcFfi)

class WindowScope;

enum class WindowsTarget { naw, xp, vista, w7, w8, w8_1, w10, w11 };
WindowsTarget windowsTargetOf(uint32_t build);
std::string windowsTargetText(WindowsTarget t);

class PlatformFFI {
public:
  explicit PlatformFFI(WindowScope& scope) : scope_(scope) {}

  // Opens the core (a failure to open it is thrown), then runs the guarded start-up.
  // `streamAppType` is what the global stream is opened with; `isCm` also starts the
  // core's connection-manager side.
  QCoro::Task<> init(std::string appType, std::string streamAppType, bool isCm);

  Corvidex& bind() const;
  bool hasBind() const { return bind_ != nullptr; }
  const std::string& appType() const { return appType_; }

  bool registerEventHandler(const std::string& eventName, const std::string& handlerName, EventHandler handler,
                            bool replace = false);
  void unregisterEventHandler(const std::string& eventName, const std::string& handlerName);
  QCoro::Task<bool> tryHandle(EventMap event);
  // The handler of events that no route takes; `owner` takes it back when it goes.
  void setEventCallback(EventHandler handler, const void* owner = nullptr) {
    eventCallback_ = std::move(handler);
    eventCallbackOwner_ = owner;
  }
  void dropEventCallback(const void* owner) {
    if (!owner || owner != eventCallbackOwner_) return;
    eventCallback_ = nullptr;
    eventCallbackOwner_ = nullptr;
  }
  // Handles one text of the global stream; a malformed event or failing handler is dropped.
  QCoro::Task<> handleEventText(std::string text);

  std::string translate(const std::string& name, const std::string& locale);
  const std::string& localeName();

  std::optional<std::span<const uint8_t>> getRgba(const Uuid& sessionId, int display, size_t bufSize) const;
  uint64_t getRgbaSize(const Uuid& sessionId, int display);
  void nextRgba(const Uuid& sessionId, int display);
  void registerPixelbufferTexture(const Uuid& sessionId, int display, uint64_t ptr);
  void registerGpuTexture(const Uuid& sessionId, int display, uint64_t ptr);
  static std::string getVersion();
  QCoro::Task<bool> invokeMethod() { co_return false; }

  const std::string& version() const { return version_; }
  uint32_t windowsBuildNumber() const { return windowsBuildNumber_; }
  bool kUseCompatibleUiMode() const { return windowsTargetOf(windowsBuildNumber_) == WindowsTarget::w7; }
  bool isWin10() const { return windowsTargetOf(windowsBuildNumber_) == WindowsTarget::w10; }
  const std::string& documentsDir() const { return dir_; }

  // For tests that build the loader over a library of their own.
  void adoptBridge(std::unique_ptr<CorvidexImpl> bridge);
  using RgbaFn = const uint8_t* (*)(const char*, int32_t);
  void adoptFrameExport(RgbaFn read) { sessionGetRgba_ = read; }

private:
  void startListenEvent(const std::string& streamAppType);

  WindowScope& scope_;
  std::string appType_;
  std::string dir_;
  std::string homeDir_;
  std::unique_ptr<NativeLibrary> library_;
  std::unique_ptr<CorvidexImpl> bind_;
  EventRoutes routes_;
  EventHandler eventCallback_;
  const void* eventCallbackOwner_ = nullptr;
  RgbaFn sessionGetRgba_ = nullptr;
  StreamSubscription eventStream_;
  std::string version_;
  std::optional<std::string> localeName_;
  uint32_t windowsBuildNumber_ = 0;
};

// The core bridge of the window's loader.
Corvidex& bindOf(WindowScope& scope);
// The same, or none while the window has no loader or its bridge is not open.
Corvidex* tryBindOf(WindowScope& scope);

}  // namespace zr
