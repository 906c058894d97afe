#pragma once
// What the stand-in core keeps for the whole process: the stores, the build's
// settings, the call log of actions that are recorded instead of done, and the
// global events it sends to the windows.

#include "core.h"
#include "json_file.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace cvx::core {

// A text store: "" for a key never written, and writing "" removes the key.
// Keys that `secret` names are kept sealed in the file.
class TextStore {
public:
  explicit TextStore(std::string file, std::function<bool(const std::string&)> secret = {})
      : file_(std::move(file)), secret_(std::move(secret)) {}

  std::string get(const std::string& key);
  void set(const std::string& key, const std::string& value);
  // Every value but the secrets, in the order of first writing.
  Json all();

private:
  bool isSecret(const std::string& key) const { return secret_ && secret_(key); }
  JsonFile file_;
  std::function<bool(const std::string&)> secret_;
};

// Text stores per peer id, with the same rules.
class PeerTextStore {
public:
  explicit PeerTextStore(std::string file, std::function<bool(const std::string&)> secret = {})
      : file_(std::move(file)), secret_(std::move(secret)) {}

  std::string get(const std::string& id, const std::string& key);
  void set(const std::string& id, const std::string& key, const std::string& value);
  void removePeer(const std::string& id);
  // Moves the options of ids stored with their route key to the id without it, the key
  // sealed beside them; the options already there win.
  void moveRouteKeysOutOfIds();

private:
  bool isSecret(const std::string& key) const { return secret_ && secret_(key); }
  JsonFile file_;
  std::function<bool(const std::string&)> secret_;
};

// Keys that hold passwords, PINs or tokens.
bool isSecretKey(const std::string& key);

// A technician's peer id carries the route's key ("<id>/r@host:port?key=..."). The stores
// and logs keep the id without it; the key is kept sealed among the peer's options under
// kRouteKeyOption.
inline constexpr const char* kRouteKeyOption = "route-key";
std::string storedPeerId(const std::string& id);
std::string routeKeyOf(const std::string& id);

struct CoreState {
  CoreState();

  // Set once while the handlers are registered: true when a key fired a shortcut
  // (or is the rest of one), so that the peer never receives it.
  std::function<bool(const Call& keyEvent)> shortcutKeyFilter;

  // The build: settings.json in the configuration folder, never written by the core.
  JsonFile settings{"settings.json"};
  Json setting(const std::string& key);
  bool settingFlag(const std::string& key);
  std::string settingText(const std::string& key, const std::string& fallback = {});
  // A switch fixed by the build ("buildin-options" of the settings), "" when unset.
  std::string buildinOption(const std::string& key);

  TextStore serverOptions{"options.json",
                          [](const std::string& k) { return k == "2fa" || k == "bot" || k == "route-key" || isSecretKey(k); }};
  TextStore localOptions{"local_options.json", isSecretKey};
  TextStore userDefaultOptions{"user_default_options.json"};
  TextStore localFrondOptions{"frond_options.json"};
  TextStore common{"common.json"};
  PeerTextStore peerOptions{"peer_options.json",
                            [](const std::string& k) { return k == kRouteKeyOption || isSecretKey(k); }};
  PeerTextStore peerFrondOptions{"peer_frond_options.json"};
  JsonFile proxy{"proxy.json"};
  JsonFile identity{"identity.json"};
  JsonFile peers{"peers.json"};
  JsonFile caches{"caches.json"};

  // The application name, which selects the edition.
  std::string appName();
  void overrideAppName(std::optional<std::string> name);

  // Installing, updating, restarting and the like are recorded here, never done.
  void recordAction(const std::string& action, Json details = Json::object());
  Json actions();

  // Global events: to the windows of one app type, or to every window.
  int emit(const std::string& appType, const Json& event);
  int emitToAll(const Json& event);
  int emitToAllBut(const std::string& appType, const Json& event);

  // The one-time password in effect (the identity family keeps it).
  std::function<std::string()> temporaryPassword;

  // This process runs the connection manager (it called `cm_init`): the connections are
  // its service's, in another process of this configuration folder.
  std::atomic<bool> cmProcess{false};
  // Sees every event raised for the connection manager (set by the connection-manager bridge).
  std::function<void(const Json&)> cmEventTap;

  // Incoming connections that show this screen, as the connection manager counts them.
  std::atomic<int> videoConnections{0};

  // The simulated peers as this network's discovery finds them ({id, username, hostname,
  // platform} each), and whether one of them answers as online now. Set by the session family.
  std::function<Json()> simulatedLanPeers;
  std::function<std::optional<bool>(const std::string& id)> simulatedOnline;

  // The peer of a session ({"peer", "platform", "username"}), none for an unknown session.
  // Set by the session family; the file family reaches the peer's sandbox by it.
  std::function<std::optional<Json>(const std::string& sessionId)> sessionPeer;

  // Forgets what tests set up for themselves: the name override and the call log.
  void resetForTests();

private:
  int emitWhere(const std::function<bool(const std::string&)>& match, const Json& event);
  std::mutex mutex_;
  std::optional<std::string> appNameOverride_;
  Json actions_ = Json::array();
};

CoreState& state();

// Starts the crypto and HTTP libraries before the core's thread exists, so that
// they are torn down only after that thread has ended.
void startLibraries();

// Each family registers its handlers once, when the library is loaded.
// Operations whose answer is the empty value of their result type (or a stream that stays silent).
void registerEmptyAnswers(Core& core);
void registerStoreHandlers(Core& core, CoreState& s);
void registerIdentityHandlers(Core& core, CoreState& s);
void registerPeerHandlers(Core& core, CoreState& s);
void registerSystemHandlers(Core& core, CoreState& s);
void registerSessionHandlers(Core& core, CoreState& s);
void registerCmHandlers(Core& core, CoreState& s);
void registerHttpHandlers(Core& core, CoreState& s);
void registerKeyHandlers(Core& core, CoreState& s);
void registerLoopback(Core& core, CoreState& s);
// The connection manager in its own process, joined to the process whose service runs.
void registerCmBridge(Core& core, CoreState& s);
void registerFileHandlers(Core& core, CoreState& s);
// Refuses service-option writes while a controller watches under a policy that bars remote changes.
void registerConfigGuard(Core& core, CoreState& s);
bool refusesConfigWrite(CoreState& s, const std::string& key);
// A session event, posted to the session's streams at once.
// `hold` goes with the event until the module has taken it.
void postSessionEventFromCore(const std::string& sessionId, const Json& event, const std::shared_ptr<void>& hold = {});

// Recent peers: remembered when a session to them is added.
void storeRecentPeer(CoreState& s, const std::string& id, const Json& info);
// Several peers stored as one store after another would, with the store written once.
void storeRecentPeers(CoreState& s, const Json& records);
// The stored configuration of a peer, also for one that is not stored.
Json peerConfig(CoreState& s, const std::string& id);
void changePortForward(CoreState& s, const std::string& id, int64_t localPort, const std::string& host,
                       int64_t remotePort, bool add);

// The standard management API's address in effect, from the server options.
std::string apiServer(CoreState& s);

// The translation used by `translate` and by texts the core makes itself.
std::string translateText(const std::string& key, const std::string& language);

int64_t nowMs();

}  // namespace cvx::core
