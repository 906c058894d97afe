/*
 * Checks a server record, stores it in the core's options as one unit, and moves it in and out as
 * shareable text. importConfig decodes and normalizes at once, then spawns runImport, which awaits
 * setServerConfig and toasts the result. setServerConfig fills the fields, has the core test the
 * servers, and passes four key and value pairs to storeAllOrNone through an OptionStore bound to
 * the scope. Toasts, the login state and the sign-out go through a ServerConfigHooks looked up in
 * the scope's locator at the time of use, so a window without one can still store a record.
 */
#include "foundation/server/server_config.h"

#include "foundation/async/async.h"
#include "foundation/core/redact.h"
#include "foundation/core/window_scope.h"
#include "foundation/ffi/platform_ffi.h"
#include "foundation/options/options.h"

#include "bridge/outside_json.h"
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QString>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace zr {

namespace {

Q_LOGGING_CATEGORY(lcServer, "zr.server")

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string tr(WindowScope& scope, const std::string& key) {
  auto& ffi = scope.get<PlatformFFI>();
  return translate(ffi.bind(), key, ffi.localeName());
}

void toast(WindowScope& scope, const char* key) {
  auto hooks = scope.locator().tryFind<ServerConfigHooks>();
  if (hooks && hooks->showToast) hooks->showToast(tr(scope, key));
}

Corvidex& bindOf(WindowScope* scope) { return scope->get<PlatformFFI>().bind(); }

// Takes the key by value so that the coroutine frame owns it while the core answers; a reference
// could outlive the caller's string.
QCoro::Task<std::string> readServerOption(WindowScope* scope, std::string key) {
  co_return co_await bindOf(scope).mainGetOption(key);
}
QCoro::Task<> writeServerOption(WindowScope* scope, std::string key, std::string value) {
  co_await bindOf(scope).mainSetOption(key, value);
}

// Used only by flows of the scope's own window, which end before it goes.
OptionStore serverOptions(WindowScope* scope) {
  return {[scope](std::string key) { return readServerOption(scope, std::move(key)); },
          [scope](std::string key, std::string value) {
            return writeServerOption(scope, std::move(key), std::move(value));
          }};
}

// Stores the reason the core gives for an unusable server; true when there is none.
QCoro::Task<bool> serverUsable(WindowScope* scope, std::string server, Observable<std::string>& error) {
  const std::string answer = co_await bindOf(scope).mainTestIfValidServer(server, true);
  const std::string text = answer.empty() ? std::string() : tr(*scope, answer);
  // Set on success too: the empty text clears the message of an earlier attempt.
  error.set(text);
  co_return text.empty();
}

QCoro::Task<> runImport(WindowScope* scope, std::optional<ServerConfigFields> controllers,
                        std::shared_ptr<ServerConfigErrors> errMsgs, ServerConfig config) {
  const bool stored = co_await setServerConfig(*scope, std::move(controllers), std::move(errMsgs), std::move(config));
  toast(*scope, stored ? "Import server configuration successfully" : "Invalid server configuration");
}

}  // namespace

// Reads all earlier values before the first write, so a read that throws leaves the options
// untouched, and a key listed twice goes back to its original value rather than to the first new
// one.
QCoro::Task<> storeAllOrNone(OptionStore store, std::vector<std::pair<std::string, std::string>> values) {
  std::vector<std::string> earlier;
  for (const auto& [key, value] : values) earlier.push_back(co_await store.get(key));
  // Declared outside the try because the undo needs it: after a failure it is the index of the
  // write that threw. If the third write fails it is 2, and options 0, 1 and 2 are restored.
  size_t written = 0;
  std::exception_ptr failure;
  try {
    for (; written < values.size(); ++written) co_await store.set(values[written].first, values[written].second);
  } catch (const WindowClosed&) {
    // Has to stand ahead of the general handler, which would catch it as well; the flow ends here
    // without the undo pass.
    throw;
  } catch (...) {
    // Only kept here, since C++ does not allow co_await inside a handler; the undo runs after it.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The failed write may have landed all the same: it is undone too.
  for (size_t i = 0; i <= written && i < values.size(); ++i) {
    try {
      // Each restore has its own try, so that one failing is logged and the rest still get their
      // values back.
      co_await store.set(values[i].first, earlier[i]);
    } catch (const std::exception& e) {
      qCWarning(lcServer).noquote() << "cannot restore the option" << QString::fromStdString(values[i].first)
                                    << QString::fromStdString(exceptionText(e));
    }
  }
  std::rethrow_exception(failure);
}

QCoro::Task<bool> setServerConfig(WindowScope& scopeRef, std::optional<ServerConfigFields> controllers,
                                  std::shared_ptr<ServerConfigErrors> errMsgs, ServerConfig config) {
  WindowScope* scope = &scopeRef;
  // A caller that shows no errors passes null; a throwaway set spares the checks below a null
  // test.
  if (!errMsgs) errMsgs = std::make_shared<ServerConfigErrors>();
  // Comes before the setters run, so the fields show exactly the texts that would be stored.
  config.normalizeForStore();
  if (controllers) {
    const std::array<const std::string*, 4> values{&config.idServer, &config.relayServer, &config.apiServer,
                                                   &config.key};
    for (size_t i = 0; i < 4; ++i)
      if ((*controllers)[i]) (*controllers)[i](*values[i]);
  }
  if (!config.idServer.empty() && !co_await serverUsable(scope, config.idServer, errMsgs->idServer)) co_return false;
  if (!config.relayServer.empty() && !co_await serverUsable(scope, config.relayServer, errMsgs->relayServer))
    co_return false;
  if (!config.apiServer.empty() && !startsWith(config.apiServer, "http://") &&
      !startsWith(config.apiServer, "https://")) {
    errMsgs->apiServer.set(tr(*scope, "API Server") + ": " + tr(*scope, "invalid_http"));
    co_return false;
  }
  // Must be read before the store, which may change the answer; the sign-out needs the old server.
  const std::string before = co_await bindOf(scope).mainGetApiServer();
  std::vector<std::pair<std::string, std::string>> values;
  values.emplace_back(kServerOptionKeys[0], config.idServer);
  values.emplace_back(kServerOptionKeys[1], config.relayServer);
  values.emplace_back(kServerOptionKeys[2], config.apiServer);
  values.emplace_back(kServerOptionKeys[3], config.key);
  co_await storeAllOrNone(serverOptions(scope), std::move(values));
  const std::string after = co_await bindOf(scope).mainGetApiServer();
  auto hooks = scope->locator().tryFind<ServerConfigHooks>();
  if (!before.empty() && before != after && hooks && hooks->isLogin && hooks->isLogin() && hooks->logOut)
    scope->spawn(hooks->logOut(before), "logOut");
  co_return true;
}

std::optional<ServerConfig> importConfig(WindowScope& scope, std::optional<ServerConfigFields> controllers,
                                         std::shared_ptr<ServerConfigErrors> errMsgs, std::optional<std::string> text) {
  const std::string t = trimmedServerText(text.value_or(""));
  if (t.empty()) {
    toast(scope, "Clipboard is empty");
    return std::nullopt;
  }
  ServerConfig config;
  try {
    config = ServerConfig::decode(t);
  } catch (const std::exception& e) {
    qCDebug(lcServer).noquote() << "the server configuration does not decode:"
                                << QString::fromStdString(exceptionText(e));
    toast(scope, "Invalid server configuration");
    return std::nullopt;
  }
  // Done before the test for an empty ID server, so one that is just "/" counts as empty too.
  config.normalizeForStore();
  if (config.idServer.empty()) {
    toast(scope, "Invalid server configuration");
    return config;
  }
  // The record is copied, not moved, because it is also returned below, while the checks may still
  // be running.
  scope.spawn(runImport(&scope, std::move(controllers), std::move(errMsgs), config), "importConfig");
  return config;
}

std::string exportConfig(WindowScope& scope, const ServerConfig& fields) {
  const std::string text = ServerConfig(fields.idServer, fields.relayServer, fields.apiServer, fields.key).encode();
  auto hooks = scope.locator().tryFind<ServerConfigHooks>();
  if (hooks && hooks->setClipboardText)
    hooks->setClipboardText(text);
  else if (auto* clipboard = QGuiApplication::clipboard())
    clipboard->setText(QString::fromStdString(text));
  toast(scope, "Export server configuration successfully");
  return text;
}

}  // namespace zr
