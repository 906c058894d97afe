/*
 * Narrows a list of peers and puts it in order. matchPeers is the full path: a caller's predicate
 * first, then the text search through matchPeer, then sorting and the cut to a limit. abTagFilter
 * and groupFilter each judge a single peer by selected tags or by user and device group. Text
 * searches compare lower case with lower case, and the functions keep no state between calls.
 */
#include "peer_views/peer_filters.h"

#include "peer_views/peer_view_values.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string_view>

namespace zr {

namespace {
bool isAscii(const std::string& s) {
  // In UTF-8 each byte of a non-ASCII character is 0x80 or above. The cast matters where char is
  // signed, as such bytes would be negative and pass the test. An empty text counts as ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the lower-cased `haystack` contains `needle` (already lower case): ASCII texts
// are compared in place, so a search over 100 000 peers makes no copies.
bool lowerContains(const std::string& haystack, const std::string& needle) {
  // Other scripts need Unicode lower casing, which costs a converted copy of the text.
  if (!isAscii(haystack)) return contains(lowerCase(haystack), needle);
  if (needle.size() > haystack.size()) return false;
  const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                              [](char h, char n) { return lowerAscii(h) == n; });
  return at != haystack.end();
}
}  // namespace

std::string lowerCase(const std::string& text) {
  if (isAscii(text)) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  return QString::fromStdString(text).toLower().toStdString();
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// The search text must already be lower case: "pc" finds the hostname "Office-PC", but "PC" finds
// nothing. Notes are searched just on the tabs whose cards show them.
bool matchPeer(const std::string& searchText, const Peer& peer, PeerTabIndex tab) {
  if (searchText.empty()) return true;
  if (lowerContains(peer.id(), searchText) || lowerContains(peer.hostname, searchText) ||
      lowerContains(peer.username, searchText) || lowerContains(peer.alias, searchText))
    return true;
  if (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) return lowerContains(peer.note, searchText);
  return false;
}

namespace {
// The first `limit` peers in the order a stable sort by `key` gives: ties keep the list's order.
template <class Key>
void sortByKey(PeerList& peers, size_t limit, const std::function<Key(const Peer&)>& keyOf) {
  std::vector<std::pair<Key, uint32_t>> keyed;
  keyed.reserve(peers.size());
  for (size_t i = 0; i < peers.size(); ++i) keyed.emplace_back(keyOf(*peers[i]), static_cast<uint32_t>(i));
  // The position in the second place settles equal keys, because neither sort below is stable.
  // Keys b, a, b with a limit of 2 give (a, 1), (b, 0), and the later b is dropped.
  auto before = [](const auto& a, const auto& b) { return a.first < b.first || (a.first == b.first && a.second < b.second); };
  const size_t kept = std::min(limit, keyed.size());
  if (kept < keyed.size())
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(kept), keyed.end(), before);
  else
    std::sort(keyed.begin(), keyed.end(), before);
  PeerList out;
  out.reserve(kept);
  // Each position occurs once in keyed, so no pointer is moved from twice. Peers beyond the limit
  // leave the list with the old vector.
  for (size_t i = 0; i < kept; ++i) out.push_back(std::move(peers[keyed[i].second]));
  peers = std::move(out);
}
}  // namespace

void sortPeers(PeerList& peers, const std::string& sortedBy, size_t limit) {
  // An unknown sort name falls back to the id instead of leaving the list unsorted.
  const std::string key = PeerSortType::isValid(sortedBy) ? sortedBy : PeerSortType::remoteId;
  if (key == PeerSortType::remoteId) {
    // The keys are views rather than copies, so the id strings must stay in place until sorting
    // ends.
    sortByKey<std::string_view>(peers, limit, [](const Peer& p) { return std::string_view(p.getId()); });
  } else if (key == PeerSortType::status) {
    // Online peers come first and both halves keep their order. Cutting afterwards matters:
    // offline A, online B, online C with a limit of 2 gives B, C.
    std::stable_partition(peers.begin(), peers.end(), [](const PeerPtr& p) { return p->online; });
    if (peers.size() > limit) peers.resize(limit);
  } else {
    // Lower-cased once per peer, not once per comparison.
    const bool host = key == PeerSortType::remoteHost;
    sortByKey<std::string>(peers, limit, [host](const Peer& p) { return lowerCase(host ? p.hostname : p.username); });
  }
}

PeerList matchPeers(const std::string& searchText, const std::string& sortedBy, const PeerList& peers,
                    const MatchInput& input) {
  PeerList list;
  // Both a null pointer and an empty function mean no filter.
  if (input.filter && *input.filter) {
    list.reserve(peers.size());
    for (const auto& p : peers)
      if ((*input.filter)(*p)) list.push_back(p);
  } else {
    list = peers;
  }
  // Prepared once for all peers, as matchPeer expects. A text of blanks alone becomes empty and
  // searches nothing.
  const std::string text = lowerCase(trimmed(searchText));
  if (!text.empty()) {
    PeerList found;
    for (const auto& p : list)
      if (matchPeer(text, *p, input.tab)) found.push_back(p);
    list = std::move(found);
  }
  // The limit comes last, so it counts matches and not candidates.
  if (!input.keepOrder)
    sortPeers(list, sortedBy, input.limit);
  else if (list.size() > input.limit)
    list.resize(input.limit);
  return list;
}

// Selecting "Untagged" and "work" passes peers without tags and peers tagged "work", but not one
// tagged just "home". Tags are compared exactly, including case.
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
    // Without this return, a tagged peer would pass in intersection mode, since all_of over an
    // empty list is true.
    if (normal.empty()) return false;
  }
  auto has = [&](const std::string& t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
  if (intersection) return std::all_of(normal.begin(), normal.end(), has);
  return std::any_of(normal.begin(), normal.end(), has);
}

// The search and the selection must both agree. The search looks at the owner and the device
// group, not at the peer's id or hostname.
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
    // A matching group name counts just when that group is also in the given list.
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
