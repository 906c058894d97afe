/*
 * Turns files dropped on a remote view into a file-transfer session. openFlow() validates the
 * arguments, has the paths checked, finds the computer in the service's device list, gets a grant
 * for it and opens the session. Expected refusals return a message; exceptions pass to
 * zantorRemoteOpenFileDrop(), which makes them messages too.
 */
#include "workspace/file_drop_call.h"

#include "foundation/links/link_args.h"
#include "workspace/workspace_log.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace zr {

namespace {

using Json = nlohmann::ordered_json;

Json message(const std::string& text) { return Json{{"message", text}}; }

QCoro::Task<Json> openFlow(ZantorRemoteApi* api, Json arguments, FileDropHooks hooks) {
  if (!api || !api->hasSession()) co_return message(drop_call_text::kSignIn);
  if (!arguments.is_object() || !arguments.contains("peer") || !arguments["peer"].is_string() ||
      !arguments.contains("paths") || !arguments["paths"].is_array())
    co_return message(drop_call_text::kBadArguments);
  // Only the engine ID of the given peer is used from here on; its old key is dropped.
  const auto engine = technicianPeerEngine(arguments["peer"].get<std::string>(), api->config());
  if (!engine) co_return message(drop_call_text::kNotListed);
  std::vector<std::string> paths;
  std::set<std::string> seen;
  for (const auto& p : arguments["paths"]) {
    if (!p.is_string()) co_return message(drop_call_text::kBadArguments);
    // insert() reports whether the path is new, so a, b, a becomes a, b in the original order.
    if (seen.insert(p.get<std::string>()).second) paths.push_back(p.get<std::string>());
  }
  // Runs before the first request, so refused paths never cost a grant.
  auto checked = hooks.checkEntries(paths);
  co_await checked;
  const Json list = co_await api->request("/api/devices");
  std::vector<Json> matches;
  if (list.is_object() && list.contains("devices") && list["devices"].is_array())
    for (const auto& d : list["devices"])
      if (d.is_object() && d.contains("corvidexId") && d["corvidexId"].is_string() &&
          d["corvidexId"].get<std::string>() == *engine)
        matches.push_back(d);
  // Two entries with the same ID are refused like none, since nothing tells which one is meant.
  if (matches.size() != 1 || !matches[0].contains("id") || !matches[0]["id"].is_string())
    co_return message(drop_call_text::kNoAccess);
  const std::string address = co_await api->connect(matches[0]["id"].get<std::string>(), *engine, true);
  // The client checked the grant already: one key and one password.
  const auto uri = parseLinkUri(address);
  const auto key = uri ? onlyParameter(*uri, "key") : std::nullopt;
  const auto password = uri ? onlyParameter(*uri, "password") : std::nullopt;
  if (!key || !password) throw ZantorRemoteError(service_text::kGrantInvalid);
  // The route comes from the configuration and the key from the fresh grant.
  const std::string peer = *engine + technicianRoute(api->config()) + "?key=" + *key;
  auto opened = hooks.open(peer, *password, std::move(paths));
  co_await opened;
  co_return Json{{"opened", true}};
}

}  // namespace

// Service errors keep their own text, other exceptions get the generic one.
QCoro::Task<Json> zantorRemoteOpenFileDrop(ZantorRemoteApi* api, Json arguments, FileDropHooks hooks) {
  std::string text;
  try {
    auto flow = openFlow(api, std::move(arguments), std::move(hooks));
    Json answer = co_await flow;
    co_return answer;
  } catch (const ZantorRemoteError& e) {
    text = e.message();
  } catch (const std::exception&) {
    // Neither the paths nor the grant go to the log.
    qCDebug(lcWorkspace) << "file drop not opened";
    text = drop_call_text::kGeneric;
  }
  co_return message(text);
}

}  // namespace zr
