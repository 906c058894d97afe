#pragma once
// Opening an address in the system browser. Only web addresses (http and https)
// are ever opened: texts of the core or a peer must not start programs or reach
// local files.

#include <functional>
#include <string>

namespace zr {

class WindowScope;

struct UrlLauncher {
  // Opens a checked address; the system browser unless a test puts its own.
  std::function<bool(const std::string& url)> open;
};

// True for "http://" or "https://" followed by a host.
bool isOpenableLink(const std::string& url);

// Opens `url` when it is openable; false otherwise or when the browser refused it.
bool launchUrl(WindowScope& scope, const std::string& url);

}  // namespace zr
