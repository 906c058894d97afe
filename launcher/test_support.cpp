#include "test_support.h"

#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <signal.h>
#include <sstream>

#include <gtest/gtest.h>

namespace zr::launcher::testing {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("zr-launcher-test-" + std::to_string(rd()));
    // False means the name was already taken, so another is drawn; other errors throw.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string certDir() { return ZR_TEST_CERT_DIR; }

std::unique_ptr<service::ReadyAssistStandIn> startService(std::uint16_t port, bool trusted) {
  service::ReadyAssistStandIn::Options o;
  o.certFile = certDir() + (trusted ? "/server.pem" : "/untrusted.pem");
  o.keyFile = certDir() + (trusted ? "/server.key" : "/untrusted.key");
  o.port = port;
  auto s = std::make_unique<service::ReadyAssistStandIn>(o);
  std::string error;
  if (!s->start(&error)) {
    // Marks the test as failed but lets it run on, so callers must expect null.
    ADD_FAILURE() << "stand-in service: " << error;
    return nullptr;
  }
  return s;
}

bool processAlive(long pid) {
  // Signal 0 only asks whether the process exists; zero and negative ids would address process
  // groups.
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A process that ends while its file is read makes the read throw: it is gone.
  std::string text;
  try {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return false;
  }
  // The command name may itself hold parentheses: in "42 (a) b) S 1" the last one closes it, and
  // the state letter stands two places on.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace zr::launcher::testing
