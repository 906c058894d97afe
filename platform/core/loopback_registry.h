#pragma once
// The rendezvous registry of this machine: one small file per listening product,
// named by its ID, in a folder owned by the user. $ZANTORREMOTE_RENDEZVOUS_DIR
// names the folder; without it, $XDG_RUNTIME_DIR/zantorremote-rendezvous, else
// /tmp/zantorremote-rendezvous-<uid>.

#include <optional>
#include <string>

namespace cvx::core::loopback {

std::string registryDir();
// Publishes this process as `id` on `port`; false when the folder cannot be used.
bool publish(const std::string& id, int port);
// Removes the entry when it is still this process's.
void unpublish(const std::string& id);
// The port of a live product with this ID; an entry whose process has gone is ignored.
std::optional<int> lookup(const std::string& id);
// The ID part of a peer id: "123456789/r@host:port?key=..." gives "123456789" and the key.
struct Target {
  std::string id;
  std::string routeKey;
};
Target parseTarget(const std::string& peerId);

}  // namespace cvx::core::loopback
