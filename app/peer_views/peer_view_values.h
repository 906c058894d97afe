#pragma once
// The values every peer view of one window shares: the card layout, the search
// text, the sort key and the card's user-name switch.

#include "foundation/core/observable.h"

#include <array>
#include <optional>
#include <string>

namespace zr {

class WindowScope;

enum class PeerUiType { grid = 0, tile = 1, list = 2 };

namespace PeerSortType {
inline constexpr const char* remoteId = "Remote ID";
inline constexpr const char* remoteHost = "Remote Host";
inline constexpr const char* username = "Username";
inline constexpr const char* status = "Status";
inline constexpr std::array<const char*, 4> values{remoteId, remoteHost, username, status};
bool isValid(const std::string& key);
}  // namespace PeerSortType

struct PeerViewValues {
  Observable<PeerUiType> peerCardUiType{PeerUiType::grid};
  Observable<std::string> peerSearchText;
  Observable<std::string> peerSort;
  Observable<bool> hideAbTagsPanel{false};
  // Read from the core by the first card that needs it, then kept for the window's life.
  std::optional<bool> hideUsernameOnCard;
};

// The window's values, made at first use (the sort key then read from "peer-sorting").
PeerViewValues& peerViewValues(WindowScope& scope);
// Whether cards show the host name alone; asks the core once per window.
bool hideUsernameOnCard(WindowScope& scope);

}  // namespace zr
