/*
 * Draws random ports from 10000 up to the start of the system's own range (10000 to 32767 when
 * that starts at 32768), answering the first that accepts a trial listen on loopback.
 */
#include "testing/free_port.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>

namespace zr::testing {

int freePort() {
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range) range >> low;
  std::mt19937 pick(std::random_device{}());
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = 10000 + int(pick() % uint32_t(std::max(1, low - 10000)));
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost, quint16(port))) return port;
  }
  ADD_FAILURE() << "no free port below " << low;
  return 0;
}

}  // namespace zr::testing
