#pragma once
// Two products on one machine. A product whose service runs listens on a loopback
// port and publishes its ID in the rendezvous registry (loopback_registry.h); a
// session to an ID that no simulated peer answers connects there, and every
// session event it hears then comes from the other process: the connection, the
// peer's desktop frames, permissions, chat and voice-call states, terminals.
// The controlled side's connection manager sees the controller as an incoming
// connection and its permission switches, chat and voice answers travel back.

#include "core.h"

#include <string>

namespace cvx::core {

struct CoreState;

void registerLoopback(Core& core, CoreState& s);

// A session's first stream or a reconnect found no simulated peer for `peerId`:
// true when the registry knows the ID and the connection is under way.
// Whether another product on this machine published the ID that `peerId` names.
bool loopbackPublished(const std::string& peerId);

bool loopbackAttempt(const std::string& sessionId, const std::string& peerId, int connType,
                     const std::string& password);

}  // namespace cvx::core
