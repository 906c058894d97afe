/*
 * Names the kinds and roles of windows and converts between index, enum value and text. The name
 * tables are indexed by enum value, so their order must follow the enums.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zr {

// The window kinds; the index is the "type" of a session window's parameters.
enum class WindowType { Main, RemoteDesktop, FileTransfer, ViewCamera, PortForward, Terminal, Unknown };

inline WindowType windowTypeFromIndex(int64_t i) {
  // Checked before the cast: 5 gives Terminal, while -1, 6 and 7 all give Unknown.
  return i >= 0 && i <= 5 ? static_cast<WindowType>(i) : WindowType::Unknown;
}
inline constexpr std::string_view windowTypeName(WindowType t) {
  constexpr std::string_view names[] = {"Main",        "RemoteDesktop", "FileTransfer", "ViewCamera",
                                        "PortForward", "Terminal",      "Unknown"};
  return names[static_cast<int>(t)];
}
inline std::optional<WindowType> windowTypeFromName(std::string_view name) {
  // Runs to 6, so "Unknown" is a valid name. The match is exact: "main" gives nullopt.
  for (int i = 0; i <= 6; ++i)
    if (windowTypeName(static_cast<WindowType>(i)) == name) return static_cast<WindowType>(i);
  return std::nullopt;
}
inline std::string windowTypeText(WindowType t) { return "WindowType." + std::string(windowTypeName(t)); }

// The role of a running window.
enum class DesktopType { main, remote, fileTransfer, viewCamera, terminal, cm, portForward };

// Numbered differently from WindowType: terminal is 4 here and 5 there, so values must not be cast
// across.
inline constexpr std::string_view desktopTypeName(DesktopType t) {
  constexpr std::string_view names[] = {"main",     "remote", "fileTransfer", "viewCamera",
                                        "terminal", "cm",     "portForward"};
  return names[static_cast<int>(t)];
}
inline std::string desktopTypeText(DesktopType t) { return "DesktopType." + std::string(desktopTypeName(t)); }

}  // namespace zr
