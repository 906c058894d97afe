// The core's own tests keep their files in a fresh folder, removed at the end.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
struct TestConfigDir {
  std::string dir;
  TestConfigDir() {
    char pattern[] = "/tmp/corvidex-core-test-XXXXXX";
    if (const char* made = mkdtemp(pattern)) {
      dir = made;
      setenv("ZANTORREMOTE_CONFIG_DIR", made, 1);
    }
  }
  ~TestConfigDir() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};
const TestConfigDir testConfigDir;
}  // namespace
