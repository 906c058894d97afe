/*
 * Lets processes on one machine find each other's ports through small JSON files. Publishing
 * writes an entry with the ID, port and process id; lookup reads it back and gives the port only
 * while that process exists. Removal goes through the same reader, so both treat a malformed entry
 * as absent. The folder is worked out anew on each call, so publisher and reader need the same
 * environment to meet.
 */
#include "loopback_registry.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace cvx::core::loopback {

namespace {

// The ID becomes a file name, so slashes and dots are refused and it cannot lead out of the
// folder.
bool validId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  return true;
}

// The folder, created owner-only; one that another user owns is not used.
std::optional<std::string> usableDir() {
  const std::string dir = registryDir();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat st {};
  // lstat does not follow links, so a symbolic link in the folder's place fails the directory
  // test.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  return dir;
}

// Signal 0 delivers nothing and only tests for existence; EPERM means the process exists but
// belongs to someone else. Zero and negative ids would address process groups, hence the first
// test.
bool alive(long pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

}  // namespace

std::string registryDir() {
  if (const char* d = std::getenv("ZANTORREMOTE_RENDEZVOUS_DIR"); d && *d) return d;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) return std::string(r) + "/zantorremote-rendezvous";
  return "/tmp/zantorremote-rendezvous-" + std::to_string(::geteuid());
}

bool publish(const std::string& id, int port) {
  if (!validId(id)) return false;
  auto dir = usableDir();
  if (!dir) return false;
  const std::string path = *dir + "/" + id + ".json";
  // Written beside its target and then renamed over it, so a reader sees the old entry or the
  // whole new one, never half. The process id keeps two publishers off the same temporary file.
  const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
  const std::string text = nlohmann::ordered_json{{"id", id}, {"port", port}, {"pid", long(::getpid())}}.dump();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

namespace {
std::optional<nlohmann::json> readEntry(const std::string& id) {
  if (!validId(id)) return std::nullopt;
  std::ifstream in(registryDir() + "/" + id + ".json");
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (ss.str().size() > 4096) return std::nullopt;
  // With exceptions turned off, bad JSON comes back as a discarded value.
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("port") || !j["port"].is_number_integer() ||
      !j.contains("pid") || !j["pid"].is_number_integer())
    return std::nullopt;
  return j;
}
}  // namespace

void unpublish(const std::string& id) {
  auto entry = readEntry(id);
  // If another process has since published the same ID, its entry stays.
  if (entry && (*entry)["pid"].get<long>() == long(::getpid())) ::unlink((registryDir() + "/" + id + ".json").c_str());
}

std::optional<int> lookup(const std::string& id) {
  auto entry = readEntry(id);
  if (!entry || !alive((*entry)["pid"].get<long>())) return std::nullopt;
  const int port = (*entry)["port"].get<int>();
  if (port <= 0 || port > 65535) return std::nullopt;
  return port;
}

Target parseTarget(const std::string& peerId) {
  Target t;
  const auto slash = peerId.find('/');
  t.id = peerId.substr(0, slash);
  if (slash != std::string::npos) {
    // The key is sought only after a slash, so "123?key=x" stays whole as the ID. The 5 skips
    // "?key=", and the rest of the text is the key.
    const auto key = peerId.find("?key=", slash);
    if (key != std::string::npos) t.routeKey = peerId.substr(key + 5);
  }
  return t;
}

}  // namespace cvx::core::loopback
