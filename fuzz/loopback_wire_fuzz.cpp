// The wire between two products as a hostile peer writes it: whatever bytes arrive, the reader
// gives messages, a refusal or the end of the connection, never more memory than the bytes
// that came, and the checked field readers throw nothing but their own refusal.
#include "loopback_wire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace lw = cvx::core::loopback;

namespace {
void readFields(const lw::Json& h) {
  for (const char* key : {"t", "op", "id", "display", "final", "eof", "event", "text", "rounds"}) {
    try {
      lw::textField(h, key);
    } catch (const lw::Malformed&) {}
    try {
      lw::intField(h, key, -1);
    } catch (const lw::Malformed&) {}
    try {
      lw::flagField(h, key);
    } catch (const lw::Malformed&) {}
    try {
      lw::objectField(h, key);
    } catch (const lw::Malformed&) {}
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte says whether the connection has logged in (larger messages allowed).
  if (size < 1 || size > 128 * 1024) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  const int buffer = 512 * 1024;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  [[maybe_unused]] auto written = ::write(pair[0], data + 1, size - 1);
  ::close(pair[0]);
  lw::Connection conn(pair[1]);
  if (data[0] & 1) conn.admit();
  for (int i = 0; i < 64; ++i) {
    lw::Message m;
    std::string error;
    if (conn.receive(m, 0, error) != lw::Connection::Read::ok) break;
    readFields(m.header);
    if (m.header.contains("event")) readFields(m.header["event"]);
  }
  return 0;
}
