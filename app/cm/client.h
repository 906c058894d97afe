#pragma once
// One incoming connection of the connection manager, as the core describes it.

#include "foundation/core/observable.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace zr {

using OJson = nlohmann::ordered_json;

enum class ClientType { remote, file, camera, portForward, terminal };

// A record that lacks a key it needs, or carries a value of the wrong kind.
struct BadClientRecord : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Client {
  int64_t id = 0;
  bool authorized = false;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  std::string portForward;
  std::string name;
  std::string avatar;
  std::string peerId;
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;
  bool blockInput = false;
  bool privacyMode = false;
  bool disconnected = false;
  bool fromSwitch = false;
  bool inVoiceCall = false;
  bool incomingVoiceCall = false;
  // Unread chat messages and unseen file-log rows of this connection.
  Observable<int> unreadChatMessageCount{0};

  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Fills the fields from a core record; throws BadClientRecord and then changes nothing.
  // "privacy_mode" missing keeps the field's value.
  void fromJson(const OJson& record);
  OJson toJson() const;
  ClientType type_() const;

  // The permission field of a name that `cmSwitchPermission` takes; none for another name.
  bool* permission(const std::string& name);
};

// A record of the core's text form; throws BadClientRecord (also for text that is not JSON).
std::unique_ptr<Client> parseClient(const std::string& text);
std::unique_ptr<Client> parseClient(const OJson& record);

}  // namespace zr
