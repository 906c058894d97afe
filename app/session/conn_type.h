#pragma once
// The kind of a session object; the index is the core's connection-type number.

#include <string>

namespace zr {

enum class ConnType { defaultConn = 0, fileTransfer = 1, portForward = 2, rdp = 3, viewCamera = 4, terminal = 5 };

inline int connTypeIndex(ConnType t) { return static_cast<int>(t); }

inline std::string connTypeText(ConnType t) {
  constexpr const char* names[] = {"defaultConn", "fileTransfer", "portForward", "rdp", "viewCamera", "terminal"};
  return std::string("ConnType.") + names[connTypeIndex(t)];
}

}  // namespace zr
