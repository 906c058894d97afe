#pragma once
// The servers a computer reaches its peers through, their shareable text
// form, and how a record is checked and stored.

#include "foundation/core/observable.h"

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zr {

class WindowScope;

// The core's option keys of the four servers, in the record's order.
inline constexpr std::array<const char*, 4> kServerOptionKeys{"custom-rendezvous-server", "relay-server", "api-server",
                                                              "key"};

// Without white space at either end, as the fields trim their texts.
std::string trimmedServerText(const std::string& text);

struct ServerConfig {
  std::string idServer;
  std::string relayServer;
  std::string apiServer;
  std::string key;

  ServerConfig() = default;
  // Each value trimmed; a missing one is the empty text.
  explicit ServerConfig(std::optional<std::string> idServer, std::optional<std::string> relayServer = {},
                        std::optional<std::string> apiServer = {}, std::optional<std::string> key = {});

  // Reversed URL-safe base64 of the compact JSON {"host","relay","api","key"}.
  std::string encode() const;
  // The text form, or the plain JSON object; throws std::invalid_argument.
  static ServerConfig decode(const std::string& text);
  // From the core's server options, values as stored; throws std::invalid_argument
  // for a value that is not a text.
  static ServerConfig fromOptions(const nlohmann::ordered_json& options);

  // The form that is stored: servers trimmed and without one trailing "/", the key trimmed.
  void normalizeForStore();

  bool operator==(const ServerConfig&) const = default;
};

// The error texts under the ID server, relay server and API server fields.
struct ServerConfigErrors {
  Observable<std::string> idServer{std::string()};
  Observable<std::string> relayServer{std::string()};
  Observable<std::string> apiServer{std::string()};
};

// Setters of the four fields' texts: ID server, relay server, API server, key.
using ServerConfigFields = std::array<std::function<void(const std::string&)>, 4>;

// What these flows reach in later subsystems; a window registers one in its
// locator. Without it nothing is shown and nobody counts as signed in.
struct ServerConfigHooks {
  std::function<void(const std::string& text)> showToast;
  std::function<bool()> isLogin;
  // Signs the user out against the given API server; not awaited.
  std::function<QCoro::Task<>(std::optional<std::string> apiServer)> logOut;
  // The system clipboard when not set.
  std::function<void(const std::string& text)> setClipboardText;
};

// True when the record passed every check and was stored.
QCoro::Task<bool> setServerConfig(WindowScope& scope, std::optional<ServerConfigFields> controllers,
                                  std::shared_ptr<ServerConfigErrors> errMsgs, ServerConfig config);

// The decoded record (as it is being stored), or none when nothing decoded;
// the outcome is told by toasts.
std::optional<ServerConfig> importConfig(WindowScope& scope, std::optional<ServerConfigFields> controllers,
                                         std::shared_ptr<ServerConfigErrors> errMsgs, std::optional<std::string> text);

// Copies the text form of the four fields to the clipboard and answers it.
std::string exportConfig(WindowScope& scope, const ServerConfig& fields);

// Reads and writes options one at a time.
struct OptionStore {
  std::function<QCoro::Task<std::string>(std::string key)> get;
  std::function<QCoro::Task<>(std::string key, std::string value)> set;
};

// Writes the values in their order. When a write fails, every option written
// so far (the failed one included) gets its earlier value back, and the failure
// goes on to the caller: the values are stored all or none.
QCoro::Task<> storeAllOrNone(OptionStore store, std::vector<std::pair<std::string, std::string>> values);

}  // namespace zr
