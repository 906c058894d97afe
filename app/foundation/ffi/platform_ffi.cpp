/*
 * Starts the native core for one window and carries its events and calls. init opens the library,
 * creates the bridge, listens to the global stream and then hands the core its device data and
 * folder. Each text from the stream runs as its own task through handleEventText into the named
 * routes, or else to the event callback. Most other methods pass straight to the bridge, and bind
 * throws while there is none. Frame pixels are read through a function pointer taken directly from
 * the library.
 */
#include "foundation/ffi/platform_ffi.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"

#include "bridge/outside_json.h"
#include <QDebug>
#include <QLocale>
#include <QStandardPaths>
#include <QSysInfo>

namespace zr {

Q_LOGGING_CATEGORY(lcFfi, "zr.ffi")

WindowsTarget windowsTargetOf(uint32_t b) {
  // The limits go downwards and the first match wins, so each must stay above the next. 7601 gives
  // w7, while 7600 falls through to vista.
  if (b >= 22000) return WindowsTarget::w11;
  if (b >= 10240) return WindowsTarget::w10;
  if (b >= 9600) return WindowsTarget::w8_1;
  if (b >= 9200) return WindowsTarget::w8;
  if (b >= 7601) return WindowsTarget::w7;
  if (b >= 6002) return WindowsTarget::vista;
  return WindowsTarget::xp;
}

std::string windowsTargetText(WindowsTarget t) {
  // Indexed by the enumerator's value, so the order must match WindowsTarget: w8_1 has value 5 and
  // picks the sixth name.
  constexpr const char* names[] = {"naw", "xp", "vista", "w7", "w8", "w8_1", "w10", "w11"};
  return std::string("WindowsTarget.") + names[static_cast<int>(t)];
}

void PlatformFFI::adoptBridge(std::unique_ptr<CorvidexImpl> bridge) {
  bind_ = std::move(bridge);
  // The same guard that init sets on a bridge it creates, so an adopted one is tied to the
  // window's scope in the same way.
  bind_->platform().setFlowGuard(scope_.guard());
}

Corvidex& PlatformFFI::bind() const {
  if (!bind_) throw std::logic_error("the core bridge is not initialised");
  return *bind_;
}

QCoro::Task<> PlatformFFI::init(std::string appType, std::string streamAppType, bool isCm) {
  appType_ = appType;
  // Stands before the try, so a library that cannot be opened throws out of init. Failures after
  // this are logged and init still completes.
  library_ = std::make_unique<NativeLibrary>(coreLibraryPath());
  qCDebug(lcFfi).noquote() << "initializing FFI " + QString::fromStdString(appType_);
  try {
    std::string error;
    sessionGetRgba_ = reinterpret_cast<RgbaFn>(library_->symbol("session_get_rgba", &error));
    if (!sessionGetRgba_) throw SymbolLookupError(error);
    dir_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    if (dir_.empty())
      qCDebug(lcFfi) << "Failed to get documents directory: "
                     << "no documents folder";
    bind_ = CorvidexImpl::create(&scope_, library_->lookup());
    bind_->platform().setFlowGuard(scope_.guard());
    // Listening begins before the core calls below, so events sent during start-up already have a
    // receiver.
    startListenEvent(streamAppType);
    std::string id = "unknown", name = "unknown";
    // A failure here must not stop the start-up: id and name stay "unknown". The build number is
    // read first and so is kept when only the host name is missing.
    try {
      windowsBuildNumber_ = readWindowsBuildNumber();
      const QString host = QSysInfo::machineHostName();
      if (host.isEmpty()) throw std::runtime_error("no computer name");
      id = name = host.toStdString();
    } catch (const std::exception& e) {
      qCDebug(lcFfi).noquote() << "get windows device info failed: " + QString::fromStdString(exceptionText(e));
    }
    qCDebug(lcFfi).noquote() << QString::fromStdString("_appType:" + appType_ + ",info1-id:" + id +
                                                       ",info2-name:" + name + ",dir:" + dir_);
    if (isCm) co_await bind_->cmInit();
    co_await bind_->mainDeviceId(id);
    co_await bind_->mainDeviceName(name);
    co_await bind_->mainSetHomeDir(homeDir_);
    co_await bind_->mainInit(dir_, "");
  } catch (const std::exception& e) {
    qCDebug(lcFfi).noquote() << "initialize failed: " + QString::fromStdString(exceptionText(e));
  }
  // Outside the try, so the version is set even when the start-up failed.
  version_ = getVersion();
}

void PlatformFFI::startListenEvent(const std::string& streamAppType) {
  auto stream = bind_->startGlobalEventStream(streamAppType);
  eventStream_ = stream.listen([this](std::string text) {
    // Each event in its own task: a handler that awaits lets the next event start.
    scope_.spawn(handleEventText(std::move(text)), "global event");
  });
}

QCoro::Task<> PlatformFFI::handleEventText(std::string text) {
  try {
    // The callback goes by reference, so one set while the handlers run is the one that gets the
    // event. An error ends here and costs only this event.
    co_await routes_.routeText(std::move(text), eventCallback_);
  } catch (const std::exception& e) {
    // A decoding error quotes the event and a handler's error may carry its data.
    qCDebug(lcFfi).noquote() << "json.decode fail(): " + QString::fromStdString(exceptionText(e));
  }
}

bool PlatformFFI::registerEventHandler(const std::string& eventName, const std::string& handlerName,
                                       EventHandler handler, bool replace) {
  qCDebug(lcFfi).noquote() << QString::fromStdString("registerEventHandler " + eventName + " " + handlerName);
  return routes_.add(eventName, handlerName, std::move(handler), replace);
}

void PlatformFFI::unregisterEventHandler(const std::string& eventName, const std::string& handlerName) {
  qCDebug(lcFfi).noquote() << QString::fromStdString("unregisterEventHandler " + eventName + " " + handlerName);
  routes_.remove(eventName, handlerName);
}

QCoro::Task<bool> PlatformFFI::tryHandle(EventMap event) { return routes_.tryHandle(std::move(event)); }

std::string PlatformFFI::translate(const std::string& name, const std::string& locale) {
  return bind().translate(name, locale);
}

const std::string& PlatformFFI::localeName() {
  // The system locale is read at the first call and kept, so a later change of it is not seen. The
  // returned reference lives as long as the loader.
  if (!localeName_) localeName_ = QLocale::system().name().toStdString();
  return *localeName_;
}

// Gives a view of the core's memory, not a copy. The length is the caller's bufSize, which must
// not exceed the real buffer, as nothing here can check it. No export or no frame gives nullopt.
std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const Uuid& sessionId, int display, size_t bufSize) const {
  if (!sessionGetRgba_) return std::nullopt;
  const std::string text = sessionId.toString();
  const uint8_t* data = sessionGetRgba_(text.c_str(), display);
  if (!data) return std::nullopt;
  return std::span<const uint8_t>(data, bufSize);
}

uint64_t PlatformFFI::getRgbaSize(const Uuid& sessionId, int display) {
  return bind().sessionGetRgbaSize(sessionId, static_cast<uint64_t>(display));
}

void PlatformFFI::nextRgba(const Uuid& sessionId, int display) {
  bind().sessionNextRgba(sessionId, static_cast<uint64_t>(display));
}

void PlatformFFI::registerPixelbufferTexture(const Uuid& sessionId, int display, uint64_t ptr) {
  bind().sessionRegisterPixelbufferTexture(sessionId, static_cast<uint64_t>(display), ptr);
}

void PlatformFFI::registerGpuTexture(const Uuid& sessionId, int display, uint64_t ptr) {
  bind().sessionRegisterGpuTexture(sessionId, static_cast<uint64_t>(display), ptr);
}

std::string PlatformFFI::getVersion() {
  const QString v = QCoreApplication::applicationVersion();
  // An application version set on Qt wins; the built-in one serves when it is empty.
  return v.isEmpty() ? std::string(ZR_APP_VERSION) : v.toStdString();
}

}  // namespace zr
