#pragma once
// A loopback port for a test to listen on later, or to find closed.

namespace zr::testing {

// A port that nothing listens on just now, below the range the system hands out to port 0 and to
// every outgoing connection: from that range, another test's connection or listener may take it
// before the test listens on it, between two sessions, or while the test expects it closed.
int freePort();

}  // namespace zr::testing
