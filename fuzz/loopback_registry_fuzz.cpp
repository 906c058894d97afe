// The rendezvous registry's entries, which any process of this user may write, and the peer ids
// whose ID and route key it splits: whatever they hold, a lookup gives a port or nothing.
#include "loopback_registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    std::string d = "/tmp/zr-registry-fuzz-" + std::to_string(::getpid());
    ::setenv("ZANTORREMOTE_RENDEZVOUS_DIR", d.c_str(), 1);
    cvx::core::loopback::publish("100000001", 1);  // makes the folder
    return d;
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream entry(dir + "/123456789.json", std::ios::binary | std::ios::trunc);
    entry << bytes;
  }
  if (auto port = cvx::core::loopback::lookup("123456789"); port && (*port <= 0 || *port > 65535)) std::abort();
  const auto target = cvx::core::loopback::parseTarget(bytes);
  if (target.id.size() > bytes.size() || target.routeKey.size() > bytes.size()) std::abort();
  return 0;
}
