#include "server/server_config.h"

#include "async/async.h"
#include "core/redact.h"
#include "core/window_scope.h"
#include "ffi/platform_ffi.h"
#include "options/options.h"

#include "outside_json.h"
#include <QByteArray>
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

constexpr const char* kOptionKeys[] = {"custom-rendezvous-server", "relay-server", "api-server", "key"};

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

std::string withoutTrailingSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool inAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Both alphabets, percent escapes of its own characters, missing padding added;
// anything else is no base64.
QByteArray decodeBase64(const std::string& text) {
  std::string canon;
  canon.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0)
        throw std::invalid_argument("a bad escape in the text");
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    if (!inAlphabet(c) && c != '=') throw std::invalid_argument("a character outside base64");
    canon += c;
  }
  const auto pad = canon.find('=');
  const size_t data = pad == std::string::npos ? canon.size() : pad;
  if (data % 4 == 1) throw std::invalid_argument("a base64 text of a wrong length");
  const size_t needed = (4 - data % 4) % 4;
  if (pad == std::string::npos) {
    canon.append(needed, '=');
  } else if (canon.find_first_not_of('=', pad) != std::string::npos || canon.size() - pad != needed) {
    throw std::invalid_argument("misplaced base64 padding");
  }
  auto result =
      QByteArray::fromBase64Encoding(QByteArray::fromStdString(canon), QByteArray::AbortOnBase64DecodingErrors);
  if (!result) throw std::invalid_argument("no base64");
  return *result;
}

std::string member(const nlohmann::ordered_json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + name + "\" is not a text");
  return it->get<std::string>();
}

std::string tr(WindowScope& scope, const std::string& key) {
  auto& ffi = scope.get<PlatformFFI>();
  return translate(ffi.bind(), key, ffi.localeName());
}

void toast(WindowScope& scope, const char* key) {
  auto hooks = scope.locator().tryFind<ServerConfigHooks>();
  if (hooks && hooks->showToast) hooks->showToast(tr(scope, key));
}

Corvidex& bindOf(WindowScope* scope) { return scope->get<PlatformFFI>().bind(); }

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
  error.set(text);
  co_return text.empty();
}

QCoro::Task<> runImport(WindowScope* scope, std::optional<ServerConfigFields> controllers,
                        std::shared_ptr<ServerConfigErrors> errMsgs, ServerConfig config) {
  const bool stored = co_await setServerConfig(*scope, std::move(controllers), std::move(errMsgs), std::move(config));
  toast(*scope, stored ? "Import server configuration successfully" : "Invalid server configuration");
}

}  // namespace

ServerConfig::ServerConfig(std::optional<std::string> id, std::optional<std::string> relay,
                           std::optional<std::string> api, std::optional<std::string> k)
    : idServer(trimmed(id.value_or(""))),
      relayServer(trimmed(relay.value_or(""))),
      apiServer(trimmed(api.value_or(""))),
      key(trimmed(k.value_or(""))) {}

std::string ServerConfig::encode() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["host"] = trimmed(idServer);
  j["relay"] = trimmed(relayServer);
  j["api"] = trimmed(apiServer);
  j["key"] = trimmed(key);
  const std::string json = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string text = QByteArray::fromStdString(json).toBase64(QByteArray::Base64UrlEncoding).toStdString();
  std::reverse(text.begin(), text.end());
  return text;
}

ServerConfig ServerConfig::decode(const std::string& text) {
  auto object = parseOutsideJsonOrDiscard(text);
  if (!object.is_object()) {
    const std::string reversed(text.rbegin(), text.rend());
    const QString json = QString::fromUtf8(decodeBase64(reversed));
    object = parseOutsideJsonOrDiscard(json.toStdString());
    if (!object.is_object()) throw std::invalid_argument("the configuration is not a JSON object");
  }
  ServerConfig c;
  c.idServer = member(object, "host");
  c.relayServer = member(object, "relay");
  c.apiServer = member(object, "api");
  c.key = member(object, "key");
  return c;
}

ServerConfig ServerConfig::fromOptions(const nlohmann::ordered_json& options) {
  ServerConfig c;
  std::string* fields[] = {&c.idServer, &c.relayServer, &c.apiServer, &c.key};
  for (size_t i = 0; i < 4; ++i) {
    auto it = options.find(kOptionKeys[i]);
    if (it == options.end()) continue;
    if (!it->is_string()) throw std::invalid_argument(std::string("option ") + kOptionKeys[i] + " is not a text");
    *fields[i] = it->get<std::string>();
  }
  return c;
}

void ServerConfig::normalizeForStore() {
  idServer = withoutTrailingSlash(trimmed(idServer));
  relayServer = withoutTrailingSlash(trimmed(relayServer));
  apiServer = withoutTrailingSlash(trimmed(apiServer));
  key = trimmed(key);
}

QCoro::Task<> storeAllOrNone(OptionStore store, std::vector<std::pair<std::string, std::string>> values) {
  std::vector<std::string> earlier;
  for (const auto& [key, value] : values) earlier.push_back(co_await store.get(key));
  size_t written = 0;
  std::exception_ptr failure;
  try {
    for (; written < values.size(); ++written) co_await store.set(values[written].first, values[written].second);
  } catch (const WindowClosed&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // The failed write may have landed all the same: it is undone too.
  for (size_t i = 0; i <= written && i < values.size(); ++i) {
    try {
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
  if (!errMsgs) errMsgs = std::make_shared<ServerConfigErrors>();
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
  const std::string before = co_await bindOf(scope).mainGetApiServer();
  std::vector<std::pair<std::string, std::string>> values;
  values.emplace_back(kOptionKeys[0], config.idServer);
  values.emplace_back(kOptionKeys[1], config.relayServer);
  values.emplace_back(kOptionKeys[2], config.apiServer);
  values.emplace_back(kOptionKeys[3], config.key);
  co_await storeAllOrNone(serverOptions(scope), std::move(values));
  const std::string after = co_await bindOf(scope).mainGetApiServer();
  auto hooks = scope->locator().tryFind<ServerConfigHooks>();
  if (!before.empty() && before != after && hooks && hooks->isLogin && hooks->isLogin() && hooks->logOut)
    scope->spawn(hooks->logOut(before), "logOut");
  co_return true;
}

std::optional<ServerConfig> importConfig(WindowScope& scope, std::optional<ServerConfigFields> controllers,
                                         std::shared_ptr<ServerConfigErrors> errMsgs, std::optional<std::string> text) {
  const std::string t = trimmed(text.value_or(""));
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
  config.normalizeForStore();
  if (config.idServer.empty()) {
    toast(scope, "Invalid server configuration");
    return config;
  }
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
