#pragma once
// Boolean options over the core's text stores, custom-client defaults and translation.

#include "bridge/corvidex.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

class WindowScope;
class PlatformFFI;

// The custom-client switch and the cached application name of one window.
class ClientInfo {
public:
  explicit ClientInfo(Corvidex& bind) : bind_(bind) {}
  bool isCustomClient();
  // Asked again while the core answers the empty text.
  const std::string& appName();

  std::string defaultOptionYes() { return isCustomClient() ? "Y" : ""; }
  std::string defaultOptionNo() { return isCustomClient() ? "N" : ""; }
  std::string defaultOptionLang() { return isCustomClient() ? "default" : ""; }
  std::string defaultOptionTheme() { return isCustomClient() ? "system" : ""; }
  std::string defaultOptionWhitelist() { return isCustomClient() ? "," : ""; }
  std::string defaultOptionAccessMode() { return isCustomClient() ? "custom" : ""; }
  std::string defaultOptionApproveMode() { return isCustomClient() ? "password-click" : ""; }

private:
  Corvidex& bind_;
  std::optional<bool> isCustomClient_;
  std::string appName_;
};

bool option2bool(std::string_view key, std::string_view value);
std::string bool2option(std::string_view key, bool b, bool customClient);

// The helpers over the stores; each reads the custom-client switch through `info`.
class Options {
public:
  Options(WindowScope& scope, Corvidex& bind, ClientInfo& info) : scope_(scope), bind_(bind), info_(info) {}

  std::string bool2option(std::string_view key, bool b) { return zr::bool2option(key, b, info_.isCustomClient()); }
  QCoro::Task<bool> mainGetBoolOption(std::string key);
  bool mainGetBoolOptionSync(const std::string& key);
  QCoro::Task<> mainSetBoolOption(std::string key, bool value);
  bool mainGetLocalBoolOptionSync(const std::string& key);
  QCoro::Task<> mainSetLocalBoolOption(std::string key, bool value);
  bool mainGetPeerBoolOptionSync(const std::string& id, const std::string& key);

  bool isOptionFixed(const std::string& key) { return bind_.mainIsOptionFixed(key); }
  bool isChangePermanentPasswordDisabled();
  bool isChangeIdDisabled();
  bool isUnlockPinDisabled();
  bool whitelistNotEmpty();
  bool idWhitelistNotEmpty();

  // Stores "stop-service" without waiting for the write.
  void start_service(bool start);
  QCoro::Task<bool> callMainCheckSuperUserPermission();
  // `displays` is the number of the peer's displays; -1 refreshes every one.
  QCoro::Task<> sessionRefreshVideo(Uuid sessionId, int currentDisplay, int displays);

private:
  WindowScope& scope_;
  Corvidex& bind_;
  ClientInfo& info_;
};

// Translates a key in the given locale; "Failed to …: …" texts piece by piece.
std::string translate(Corvidex& bind, const std::string& name, const std::string& locale);

// Locales offered to the toolkit for its own texts.
inline constexpr std::string_view kSupportedLocales[] = {
    "en_US", "zh_CN", "zh_TW", "zh_SG", "fr", "de", "it", "ja", "cs", "pl", "ko", "hu", "pt", "ru", "sk",
    "id",    "da",    "eo",    "tr",    "kz", "es", "nl", "nb", "et", "eu", "bg", "be", "vn", "uk", "fa",
    "ca",    "el",    "sv",    "sq",    "sr", "th", "sl", "ro", "lt", "lv", "ar", "he", "hr"};

}  // namespace zr
