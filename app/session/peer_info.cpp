/*
 * Decodes what a peer reports about its displays, resolutions and platform, and answers questions
 * about the current selection. Display text passes through decodeDisplays and evtToDisplay into
 * the list a PeerInfo holds, and the lookups read that list together with currentDisplay, which
 * may be out of range or kAllDisplayValue, so they check it before indexing. Malformed displays
 * throw, while unusable resolutions and platform additions are dropped or read as a default.
 * CachedPeerData writes a session summary as JSON and reads it back, giving none on failure.
 */
#include "session/peer_info.h"
#include "bridge/outside_json.h"

#include "foundation/core/redact.h"
#include "session/session_log.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zr {

namespace {
// Far beyond any desktop, well inside what the geometry's sums can hold.
constexpr double kMaxDisplayCoordinate = 1e9;

// A missing key, the text "true" and the number 1 all count as false. The type check comes first
// because get<bool> throws on anything but a boolean.
bool additionIsTrue(const std::map<std::string, OJson>& a, const char* key) {
  auto it = a.find(key);
  return it != a.end() && it->second.is_boolean() && it->second.get<bool>();
}
std::string additionText(const std::map<std::string, OJson>& a, const char* key) {
  auto it = a.find(key);
  return it != a.end() && it->second.is_string() ? it->second.get<std::string>() : std::string();
}
// Integers that may come as numbers or as texts holding one.
std::optional<int64_t> integerOf(const OJson& v) {
  // is_number_integer is also true for unsigned values, so this branch has to come first to catch
  // those above INT64_MAX.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v.get<uint64_t>());
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    // Beyond int64 the plain conversion is undefined.
    const double d = std::trunc(v.get<double>());
    // 2^63 fits a double but not an int64, while -2^63 fits both, hence the uneven comparisons.
    if (!std::isfinite(d) || d < -std::ldexp(1.0, 63) || d >= std::ldexp(1.0, 63)) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    size_t used = 0;
    try {
      const long long n = std::stoll(s, &used);
      // stoll stops at the first character it cannot use: "400px" gives used == 3 against a size
      // of 5 and is rejected. Text with no number, or one too large, throws and ends in none.
      if (used == s.size()) return n;
    } catch (const std::exception&) {}
  }
  return std::nullopt;
}
}  // namespace

// The original size is scaled up before comparing, so 1440x900 at scale 2 matches 2880x1800;
// rounding allows for ratios that are not whole. An unset original of -1 gives a negative product,
// which no positive size matches.
bool Display::isOriginalResolution() const {
  return width == std::lround(originalWidth * scale()) && height == std::lround(originalHeight * scale());
}

bool PeerInfo::isWayland() const { return additionIsTrue(platformAdditions, "is_wayland"); }
// Only a Windows peer can read as not installed; for any other platform text, even an empty one,
// the addition is not consulted.
bool PeerInfo::isInstalled() const {
  return platform != "Windows" || additionIsTrue(platformAdditions, "is_installed");
}
std::vector<int> PeerInfo::corvidexVirtualDisplays() const {
  std::vector<int> out;
  auto it = platformAdditions.find("corvidex_virtual_displays");
  if (it != platformAdditions.end() && it->second.is_array())
    for (const auto& v : it->second)
      if (v.is_number_integer()) try {
          // The try sits inside the loop, so one number outside int does not discard the entries
          // around it.
          out.push_back(integerArgument<int>(v, "corvidex_virtual_displays"));
        } catch (const BadArgument&) {
          // a number no display index can be is left out
        }
  return out;
}
int PeerInfo::amyuniVirtualDisplayCount() const {
  auto it = platformAdditions.find("amyuni_virtual_displays");
  // A missing or non-integer count reads as 0, just like one out of range below, so callers cannot
  // tell these from a reported 0.
  if (it == platformAdditions.end() || !it->second.is_number_integer()) return 0;
  try {
    return integerArgument<int>(it->second, "amyuni_virtual_displays");
  } catch (const BadArgument&) {
    return 0;
  }
}
bool PeerInfo::isCorvidexIdd() const { return additionText(platformAdditions, "idd_impl") == "corvidex_idd"; }
bool PeerInfo::isAmyuniIdd() const { return additionText(platformAdditions, "idd_impl") == "amyuni_idd"; }
bool PeerInfo::cursorEmbedded() const {
  auto d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

// Falls back to the first display for any index that fits no other: with three displays, a
// currentDisplay of 7 gives display 0. None means the list is empty.
std::optional<Display> PeerInfo::tryGetDisplay() const {
  const auto& list = displays();
  if (list.empty()) return std::nullopt;
  if (currentDisplay > 0 && currentDisplay < displayCount()) return list[currentDisplay];
  return list.front();
}

// Has no fallback to the first display, unlike tryGetDisplay. An explicit argument replaces
// currentDisplay, so display 2 can be asked for while all are selected.
std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  const int d = display.value_or(currentDisplay);
  if (displays().empty() || d == kAllDisplayValue || !isValidDisplay(d)) return std::nullopt;
  return displays()[d];
}

std::vector<Display> PeerInfo::getCurDisplays() const {
  if (currentDisplay == kAllDisplayValue) return displays();
  if (isValidDisplay(currentDisplay)) return {displays()[currentDisplay]};
  return {};
}

double PeerInfo::scaleOfDisplay(int display) const {
  return isValidDisplay(display) ? displays()[display].scale() : 1.0;
}

// Right and bottom are one past the last pixel, and the scale is not applied: x 800 with width 900
// gives a right edge of 1700.
std::optional<DisplaysRect> PeerInfo::getDisplayRect(int display) const {
  auto d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  return DisplaysRect{d->x, d->y, d->x + d->width, d->y + d->height};
}

std::optional<DisplaysRect> displaysRectOf(const std::vector<Display>& list, bool useScale) {
  if (list.empty()) return std::nullopt;
  auto extent = [useScale](const Display& d) {
    if (!useScale) return std::pair<double, double>(d.width, d.height);
    // Only the extent is divided, not the position, and the cast drops the fraction: width 1001 at
    // scale 2 counts as 500.
    return std::pair<double, double>(static_cast<int>(d.width / d.scale()), static_cast<int>(d.height / d.scale()));
  };
  auto [w0, h0] = extent(list.front());
  // Starting from the first display rather than from zeros keeps a layout that lies away from the
  // origin from being stretched to it.
  DisplaysRect r{list.front().x, list.front().y, list.front().x + w0, list.front().y + h0};
  for (const auto& d : list) {
    auto [w, h] = extent(d);
    r.left = std::min(r.left, d.x);
    r.top = std::min(r.top, d.y);
    r.right = std::max(r.right, d.x + w);
    r.bottom = std::max(r.bottom, d.y + h);
  }
  return r;
}

// An absent field keeps its default, so an empty object gives 1080x720 at 0,0. A position or size
// out of range throws BadArgument, but a bad scaled_width only costs the scale.
Display evtToDisplay(const OJson& obj) {
  Display d;
  // Sizes and places from the peer: out of range is a bad display, never a wrapped or undefined
  // conversion.
  auto coordinate = [&obj](const char* key, double& into) {
    // The const operator[] is undefined for a missing key, so this test must precede it.
    if (!obj.contains(key)) return;
    const OJson& v = obj[key];
    if (!v.is_number() || !std::isfinite(v.get<double>()) || std::fabs(v.get<double>()) > kMaxDisplayCoordinate)
      throw BadArgument(std::string("bad argument: ") + key);
    into = v.get<double>();
  };
  coordinate("x", d.x);
  coordinate("y", d.y);
  if (obj.contains("width")) d.width = integerArgument<int>(obj["width"], "width");
  if (obj.contains("height")) d.height = integerArgument<int>(obj["height"], "height");
  // Only a number equal to 1 sets the flag; the JSON value true does not compare equal to it.
  d.cursorEmbedded = obj.contains("cursor_embedded") && obj["cursor_embedded"] == 1;
  d.originalWidth = obj.contains("original_width") ? integerArgument<int>(obj["original_width"], "original_width") : -1;
  d.originalHeight =
      obj.contains("original_height") ? integerArgument<int>(obj["original_height"], "original_height") : -1;
  if (obj.contains("scaled_width")) {
    const auto sw = integerOf(obj["scaled_width"]);
    // Needs d.width, so the width must be read first. 800 over 400 gives 2; 800 over 900 would
    // fall below 1 and is raised to 1.
    if (sw && *sw > 0 && d.width > 0)
      d.rawScale = std::max(static_cast<double>(d.width) / static_cast<double>(*sw), 1.0);
    else
      qCDebug(lcSession).noquote() << QString::fromStdString("Invalid scaled_width (" +
                                                             redactValue(obj["scaled_width"]) + ") or width (" +
                                                             std::to_string(d.width) + "), using default scale 1.0");
  }
  return d;
}

// One bad display fails the whole list, so positions in the result match those in the peer's
// array.
std::vector<Display> decodeDisplays(const std::string& text) {
  const OJson list = parseOutsideJson(text, kLargeJsonBytes);
  if (!list.is_array()) throw std::runtime_error("displays is not a list");
  std::vector<Display> out;
  for (const auto& d : list) {
    if (!d.is_object()) throw std::runtime_error("a display is not an object");
    out.push_back(evtToDisplay(d));
  }
  return out;
}

std::vector<Resolution> parseResolutions(const std::string& text) {
  OJson j = parseOutsideJson(text);
  // Accepts the bare array or an object wrapping it. at() throws when the key is missing, which
  // makes "{}" an error rather than an empty list.
  if (j.is_object()) j = j.at("resolutions");
  if (!j.is_array()) throw std::runtime_error("resolutions is not a list");
  std::vector<Resolution> out;
  for (const auto& r : j) {
    if (!r.is_object()) continue;
    auto w = r.find("width");
    auto h = r.find("height");
    if (w == r.end() || h == r.end() || !w->is_number_integer() || !h->is_number_integer()) continue;
    Resolution res;
    try {
      res = Resolution{integerArgument<int>(*w, "width"), integerArgument<int>(*h, "height")};
    } catch (const BadArgument&) {
      continue;  // a size no screen has
    }
    if (res.width > 0 && res.height > 0) out.push_back(res);
  }
  // Width decides and height breaks ties: 800x640, 800x600, 640x480. Duplicates are kept.
  std::stable_sort(out.begin(), out.end(), [](const Resolution& a, const Resolution& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
  return out;
}

// The JSON type keeps insertion order, so the order of these assignments is the key order of the
// text.
std::string CachedPeerData::toString() const {
  OJson j = OJson::object();
  j["updatePrivacyMode"] = updatePrivacyMode;
  j["peerInfo"] = peerInfo;
  j["lastCursorId"] = lastCursorId;
  OJson perms = OJson::object();
  for (const auto& [k, v] : permissions()) perms[k] = v;
  j["permissions"] = perms;
  j["secure"] = secure;
  j["direct"] = direct;
  j["streamType"] = streamType;
  return j.dump();
}

// Bad JSON, a missing key and a wrong type all surface as exceptions caught below, so a
// half-filled d never leaves.
std::optional<CachedPeerData> CachedPeerData::fromString(const std::string& text) {
  try {
    const OJson j = parseOutsideJson(text, kLargeJsonBytes);
    CachedPeerData d;
    auto object = [&j](const char* key) {
      const OJson& v = j.at(key);
      if (!v.is_object()) throw std::runtime_error(std::string(key) + " is not an object");
      return v;
    };
    d.updatePrivacyMode = object("updatePrivacyMode");
    d.peerInfo = object("peerInfo");
    d.lastCursorId = object("lastCursorId");
    const OJson& perms = j.at("permissions");
    if (!perms.is_object()) throw std::runtime_error("permissions is not an object");
    // get<bool> throws on a non-boolean, so a single permission given as text rejects the whole
    // summary.
    for (const auto& [k, v] : perms.items()) d.permissions()[k] = v.get<bool>();
    // at() throws on a missing key, which the const operator[] used below would not report.
    if (!j.at("secure").is_boolean() || !j.at("direct").is_boolean() || !j.at("streamType").is_string())
      throw std::runtime_error("the connection fields have the wrong kind");
    d.secure = j["secure"].get<bool>();
    d.direct = j["direct"].get<bool>();
    d.streamType = j["streamType"].get<std::string>();
    return d;
  } catch (const std::exception& e) {
    qCDebug(lcSession).noquote() << QString::fromStdString("Failed to parse CachedPeerData: " + exceptionText(e));
    return std::nullopt;
  }
}

}  // namespace zr
