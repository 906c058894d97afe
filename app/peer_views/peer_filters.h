#pragma once
// What a peers view shows of its list: the tab's filter, the sort key, the search
// text and the cap, as plain functions over the shared peer records.

#include "peers/peer.h"
#include "peers/peers.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zr {

inline constexpr size_t kMaxShownPeers = 1000;

using PeerFilter = std::function<bool(const Peer&)>;

// `searchText` is trimmed and in lower case already.
bool matchPeer(const std::string& searchText, const Peer& peer, PeerTabIndex tab);

// Sorts in place by the key; an unknown key sorts as "Remote ID".
void sortPeers(PeerList& peers, const std::string& sortedBy, size_t limit = SIZE_MAX);

struct MatchInput {
  PeerTabIndex tab = PeerTabIndex::recent;
  // The recent list keeps the core's order.
  bool keepOrder = false;
  const PeerFilter* filter = nullptr;
  // Only the first `limit` peers of the result are wanted (the rest is not sorted).
  size_t limit = SIZE_MAX;
};

// Filter, sort, then search (searched before it is sorted, which gives the same order at a
// fraction of the cost); the caller stores a fallback sort key.
PeerList matchPeers(const std::string& searchText, const std::string& sortedBy, const PeerList& peers,
                    const MatchInput& input);

// The address book's tag filter.
bool abTagFilter(const std::vector<std::string>& selectedTags, bool intersection, const Peer& peer);

// The accessible devices' filter, over what the device-group model holds.
struct GroupFilterInput {
  std::string searchText;
  std::string selectedName;
  bool isSelectedDeviceGroup = false;
  const std::vector<UserPayload>* users = nullptr;
  const std::vector<DeviceGroupPayload>* deviceGroups = nullptr;
};
bool groupFilter(const GroupFilterInput& in, const Peer& peer);

std::string lowerCase(const std::string& text);
std::string trimmed(const std::string& text);

}  // namespace zr
