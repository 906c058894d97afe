#pragma once
// What a session knows of its peer: version, platform, displays, resolutions,
// feature flags and platform additions, and the summary that a moved tab
// carries to the window that takes it over.

#include "foundation/core/observable.h"
#include "foundation/multiwindow/window_frames.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QRect>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zr {

using OJson = nlohmann::ordered_json;

struct Display {
  double x = 0;
  double y = 0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;
  int originalWidth = -1;
  int originalHeight = -1;
  // The stored ratio of physical to logical size.
  double rawScale = 1.0;

  double scale() const { return rawScale > 1.0 ? rawScale : 1.0; }
  bool isOriginalResolutionSet() const { return originalWidth != -1 && originalHeight != -1; }
  bool isVirtualDisplayResolution() const { return originalWidth == 0 && originalHeight == 0; }
  bool isOriginalResolution() const;

  // The original sizes and the scale are not compared.
  bool operator==(const Display& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height && cursorEmbedded == o.cursorEmbedded;
  }
};

struct Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution&) const = default;
  std::string toString() const { return "Resolution(" + std::to_string(width) + "," + std::to_string(height) + ")"; }
};

struct Features {
  bool privacyMode = false;
};

// A rectangle in peer pixels.
struct DisplaysRect {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
  double width() const { return right - left; }
  double height() const { return bottom - top; }
  bool operator==(const DisplaysRect&) const = default;
};

class PeerInfo : public QObject {
  Q_OBJECT
public:
  std::string version;
  std::string username;
  std::string hostname;
  std::string platform;
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;
  int primaryDisplay = kAllDisplayValue;
  Observable<std::vector<Display>> displays;
  Features features;
  std::vector<Resolution> resolutions;
  std::map<std::string, OJson> platformAdditions;
  Observable<int> displaysCount{0};
  Observable<bool> isSet{false};

  bool isSupportMultiDisplay() const { return isSupportMultiUiSession; }
  bool forceTextureRender() const { return currentDisplay == kAllDisplayValue; }
  bool isWayland() const;
  bool isInstalled() const;
  std::vector<int> corvidexVirtualDisplays() const;
  int amyuniVirtualDisplayCount() const;
  bool isCorvidexIdd() const;
  bool isAmyuniIdd() const;
  bool cursorEmbedded() const;

  int displayCount() const { return static_cast<int>(displays().size()); }
  bool isValidDisplay(int index) const { return index >= 0 && index < displayCount(); }
  std::optional<Display> tryGetDisplay() const;
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  std::vector<Display> getCurDisplays() const;
  double scaleOfDisplay(int display) const;
  std::optional<DisplaysRect> getDisplayRect(int display) const;

  void setDisplays(std::vector<Display> list) {
    const int n = static_cast<int>(list.size());
    displays.assign(std::move(list));
    displays.notify();
    displaysCount.set(n);
  }
  void notifyChanged() { emit changed(); }

signals:
  void changed();
};

// The bounding rectangle of `list`; with `useScale` each extent is divided by its scale.
std::optional<DisplaysRect> displaysRectOf(const std::vector<Display>& list, bool useScale);

// Permission name to granted, in the order the peer first sent each.
using PermissionMap = nlohmann::ordered_map<std::string, bool>;

// The session summary handed to the window that takes over a moved tab.
class CachedPeerData {
public:
  CachedPeerData() : permissions_(std::make_shared<PermissionMap>()) {}

  OJson updatePrivacyMode = OJson::object();
  OJson peerInfo = OJson::object();
  OJson lastCursorId = OJson::object();
  bool secure = false;
  bool direct = false;
  std::string streamType;

  // The permission map is shared with the session's state model, so it is always current.
  PermissionMap& permissions() { return *permissions_; }
  const PermissionMap& permissions() const { return *permissions_; }
  void sharePermissions(std::shared_ptr<PermissionMap> map) { permissions_ = std::move(map); }

  std::string toString() const;
  // None (and a log line) when the text is not a cached summary.
  static std::optional<CachedPeerData> fromString(const std::string& text);

private:
  std::shared_ptr<PermissionMap> permissions_;
};

// A display from one object of a "displays" array.
Display evtToDisplay(const OJson& obj);
// The displays of a "displays" text; throws when it is not an array of objects.
std::vector<Display> decodeDisplays(const std::string& text);
// The resolutions of a "resolutions" text, largest first; throws when it does not decode.
std::vector<Resolution> parseResolutions(const std::string& text);

}  // namespace zr
