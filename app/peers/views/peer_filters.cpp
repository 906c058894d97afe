/*
 * Narrows, orders and searches lists of peers with functions that keep no state between calls.
 * matchPeers runs the whole pass: an optional predicate first, then the sort, then a substring
 * search through matchPeer. The search compares lower-cased text on both sides, so the caller of
 * matchPeer has to pass text that is already lower case. abTagFilter and groupFilter each judge a
 * single peer, by its tags or by its user and device group. In both, an empty selection lets the
 * peer through.
 */
#include "peers/views/peer_filters.h"

#include "peers/views/peer_view_values.h"

#include <QString>

#include <algorithm>
#include <cctype>

namespace zr {

namespace {
bool isAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}
}  // namespace

std::string lowerCase(const std::string& text) {
  // ASCII text skips the round trip through QString. The cast to unsigned char is needed because
  // tolower is undefined for negative char values.
  if (isAscii(text)) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  return QString::fromStdString(text).toLower().toStdString();
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// Only the peer's side is lower-cased here: searching "PC" would miss a host named "PC-1", while
// "pc" finds it. The note counts on the ab and group tabs alone.
bool matchPeer(const std::string& searchText, const Peer& peer, PeerTabIndex tab) {
  if (searchText.empty()) return true;
  if (contains(lowerCase(peer.id()), searchText) || contains(lowerCase(peer.hostname), searchText) ||
      contains(lowerCase(peer.username), searchText) || contains(lowerCase(peer.alias), searchText))
    return true;
  if (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) return contains(lowerCase(peer.note), searchText);
  return false;
}

void sortPeers(PeerList& peers, const std::string& sortedBy) {
  // An unknown sort name falls back to sorting by id, so the list always ends in a defined order.
  const std::string key = PeerSortType::isValid(sortedBy) ? sortedBy : PeerSortType::remoteId;
  if (key == PeerSortType::remoteId) {
    std::stable_sort(peers.begin(), peers.end(),
                     [](const PeerPtr& a, const PeerPtr& b) { return a->getId() < b->getId(); });
  } else if (key == PeerSortType::status) {
    // Only two ranks exist, online before not online. The stable sort keeps the incoming order
    // within each rank.
    std::stable_sort(peers.begin(), peers.end(),
                     [](const PeerPtr& a, const PeerPtr& b) { return a->online && !b->online; });
  } else {
    // Lower-cased once per peer, not once per comparison.
    const bool host = key == PeerSortType::remoteHost;
    // Holds its own copies of the pointers, so writing the sorted order back over peers cannot
    // lose an entry that has not been placed yet.
    std::vector<std::pair<std::string, PeerPtr>> keyed;
    keyed.reserve(peers.size());
    for (auto& p : peers) keyed.emplace_back(lowerCase(host ? p->hostname : p->username), p);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) peers[i] = std::move(keyed[i].second);
  }
}

PeerList matchPeers(const std::string& searchText, const std::string& sortedBy, const PeerList& peers,
                    const MatchInput& input) {
  PeerList list;
  if (input.filter && *input.filter) {
    list.reserve(peers.size());
    for (const auto& p : peers)
      if ((*input.filter)(*p)) list.push_back(p);
  } else {
    list = peers;
  }
  // The sort works on the local copy, so the caller's list keeps its order. The search below
  // preserves whatever order is set here.
  if (!input.keepOrder) sortPeers(list, sortedBy);
  const std::string text = lowerCase(trimmed(searchText));
  // Text made only of spaces is empty after trimming and returns the whole filtered list.
  if (text.empty()) return list;
  PeerList found;
  for (const auto& p : list)
    if (matchPeer(text, *p, input.tab)) found.push_back(p);
  return found;
}

// "Untagged" is a pseudo tag, split off from the real ones before matching. With "Untagged" and
// "work" selected, a peer without tags passes at once, and a tagged peer is judged on "work"
// alone.
bool abTagFilter(const std::vector<std::string>& selectedTags, bool intersection, const Peer& peer) {
  if (selectedTags.empty()) return true;
  std::vector<std::string> normal;
  bool untagged = false;
  for (const auto& t : selectedTags) {
    if (t == "Untagged")
      untagged = true;
    else
      normal.push_back(t);
  }
  std::vector<std::string> tags;
  if (peer.tags.is_array())
    for (const auto& t : peer.tags)
      if (t.is_string()) tags.push_back(t.get<std::string>());
  if (untagged) {
    if (tags.empty()) return true;
    // Without this exit a tagged peer would pass in intersection mode, since all_of over an empty
    // list is true.
    if (normal.empty()) return false;
  }
  auto has = [&](const std::string& t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
  if (intersection) return std::all_of(normal.begin(), normal.end(), has);
  return std::any_of(normal.begin(), normal.end(), has);
}

// Search text and selected name must both accept the peer. The text has to match the peer's own
// user or its own device group, and that user or group must be in the supplied list.
bool groupFilter(const GroupFilterInput& in, const Peer& peer) {
  if (!in.searchText.empty()) {
    const std::string text = lowerCase(in.searchText);
    bool byUser = false;
    if (in.users)
      for (const auto& u : *in.users)
        if (u.name == peer.loginName &&
            (contains(lowerCase(u.name), text) || contains(lowerCase(u.displayNameOrName()), text))) {
          byUser = true;
          break;
        }
    bool byGroup = false;
    if (!byUser && in.deviceGroups && contains(lowerCase(peer.device_group_name), text))
      for (const auto& g : *in.deviceGroups)
        if (g.name == peer.device_group_name) {
          byGroup = true;
          break;
        }
    if (!byUser && !byGroup) return false;
  }
  if (!in.selectedName.empty())
    return in.selectedName == (in.isSelectedDeviceGroup ? peer.device_group_name : peer.loginName);
  return true;
}

}  // namespace zr
