#pragma once
// The record of one remote computer, shared by every list that shows it, and
// the records in which the standard management API answers or is asked.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zr {

using Json = nlohmann::ordered_json;

class Peer {
public:
  Peer() = default;
  explicit Peer(std::string id) : id_(std::move(id)) {}
  Peer(std::string id, std::string hash, std::string password, std::string username, std::string hostname,
       std::string platform, std::string alias, Json tags, bool forceAlwaysRelay, std::string rdpPort,
       std::string rdpUsername, std::string loginName, std::string device_group_name, std::string note,
       std::optional<bool> sameServer = std::nullopt);

  // Throws std::invalid_argument for a member of the wrong JSON type.
  static Peer fromJson(const Json& object);
  static Peer copy(const Peer& other) { return other; }

  Json toJson() const;
  Json toCustomJson(bool includingHash) const;
  Json toGroupCacheJson() const;
  // The name under which views show the computer.
  const std::string& getId() const { return alias.empty() ? id_ : alias; }

  const std::string& id() const { return id_; }

  std::string hash;
  std::string password;
  std::string username;
  std::string hostname;
  std::string platform;
  std::string alias;
  Json tags = Json::array();
  bool forceAlwaysRelay = false;
  std::string rdpPort;
  std::string rdpUsername;
  bool online = false;
  std::string loginName;
  std::string device_group_name;
  std::string note;
  std::optional<bool> sameServer;

private:
  std::string id_;
};

using PeerPtr = std::shared_ptr<Peer>;
using PeerList = std::vector<PeerPtr>;
using PeerListPtr = std::shared_ptr<PeerList>;

enum class UserStatus { kDisabled, kNormal, kUnverified };

struct UserPayload {
  std::string name;
  std::string displayName;
  std::string avatar;
  std::string email;
  UserStatus status = UserStatus::kNormal;
  bool isAdmin = false;

  static UserPayload fromJson(const Json& object);
  Json toJson() const;
  Json toGroupCacheJson() const;
  std::string displayNameOrName() const;
  bool operator==(const UserPayload&) const = default;
};

struct PeerPayload {
  std::string id;
  Json info = Json::object();
  std::string user_name;
  std::string device_group_name;
  std::string note;

  static PeerPayload fromJson(const Json& object);
  static Peer toPeer(const PeerPayload& payload);
};

// The platform name of a device's "os" text; none when it names no known one.
std::optional<std::string> platformOfOs(const Json& os);

struct DeviceGroupPayload {
  std::string name;
  static DeviceGroupPayload fromJson(const Json& object);
  Json toGroupCacheJson() const { return Json{{"name", name}}; }
  bool operator==(const DeviceGroupPayload&) const = default;
};

namespace HttpType {
inline constexpr const char* kAuthReqTypeAccount = "account";
inline constexpr const char* kAuthReqTypeEmailCode = "email_code";
inline constexpr const char* kAuthResTypeToken = "access_token";
inline constexpr const char* kAuthResTypeEmailCheck = "email_check";
inline constexpr const char* kAuthResTypeTfaCheck = "tfa_check";
}  // namespace HttpType

struct LoginRequest {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> id;
  std::optional<std::string> uuid;
  std::optional<bool> autoLogin;
  std::optional<std::string> type;
  std::optional<std::string> verificationCode;
  std::optional<std::string> tfaCode;
  std::optional<std::string> secret;

  // `deviceInfo` is the core's text for this computer; one that is no JSON object becomes {}.
  Json toJson(const std::string& deviceInfo) const;
};

struct LoginResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> type;
  std::optional<std::string> tfa_type;
  std::optional<std::string> secret;
  std::optional<UserPayload> user;

  static LoginResponse fromJson(const Json& object);
};

class RequestException : public std::runtime_error {
public:
  RequestException(int statusCode, std::string cause);
  int statusCode() const { return statusCode_; }
  const std::string& cause() const { return cause_; }

private:
  int statusCode_;
  std::string cause_;
};

namespace ShareRule {
inline constexpr int read = 1;
inline constexpr int readWrite = 2;
inline constexpr int fullControl = 3;
// The translated name of a rule; the decimal text, untranslated, of any other value.
std::string desc(int value, const std::function<std::string(const std::string&)>& translate);
}  // namespace ShareRule

// The colour of a tag that has none stored: one of twelve, preferring one that
// `existing` (ARGB values) does not hold yet.
uint32_t str2color2(const std::string& tag, const std::vector<uint32_t>& existing = {});

}  // namespace zr
