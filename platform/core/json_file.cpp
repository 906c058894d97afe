/*
 * Holds one JSON object per file in memory and parses the file again only when its stamp (device,
 * inode, size, modification time) has changed. A read goes through refresh, which often skips even
 * the stat. An update keeps the mutex and the lock file while refresh loads the newest state, the
 * callback edits it, and commit saves it or restores the old document. The counter changesHere
 * ties the holders of one process together: a save through one sends the others back to their
 * files.
 */
#include "json_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cvx::core {

namespace fs = std::filesystem;

namespace {
std::string resolveConfigDir() {
  if (const char* dir = std::getenv("ZANTORREMOTE_CONFIG_DIR"); dir && *dir) return dir;
  // An engine of a one-time support run keeps its settings inside the run, which ends with it.
  if (const char* run = std::getenv("ZANTORREMOTE_READYASSIST_DIR"); run && *run)
    return (fs::path(run) / "config").string();
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : "/tmp";
  }
  return (fs::path(home) / ".config" / "ZantorRemote").string();
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Moves with every change written in this process, so that other holders of a
// file here see it without waiting for their next look at the file.
std::atomic<uint64_t> changesHere{1};

int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

JsonFile::JsonFile(std::string name, Clock now)
    : name_(std::move(name)), now_(now ? std::move(now) : Clock(steadyMs)) {}

void JsonFile::outsideChange() { changesHere.fetch_add(1); }

// Never destroyed: the stand-in's threads may still read it while the process ends.
const std::string& configDir() {
  // The folder is resolved at the first call, so later changes to the environment have no effect
  // in this process.
  static const std::string& dir = *new std::string([] {
    std::string d = resolveConfigDir();
    std::error_code ec;
    if (!fs::exists(d, ec)) {
      fs::create_directories(d, ec);
      fs::permissions(d, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return d;
  }());
  return dir;
}

std::string JsonFile::path() const { return (fs::path(configDir()) / name_).string(); }

// The lock sits on a file of its own because save replaces the data file: a lock on the old inode
// would not stop a writer that opens the new one.
JsonFile::Lock::Lock(const std::string& path) {
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(errnoText("cannot open " + path));
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
}

JsonFile::Lock::~Lock() {
  if (fd >= 0) ::close(fd);  // closing releases the lock
}

void JsonFile::refresh(bool always) {
  const int64_t at = now_();
  // Loaded before the stat: a save that lands during this look leaves seenChanges_ behind, and the
  // next read looks again.
  const uint64_t changes = changesHere.load();
  if (!always && loaded_ && changes == seenChanges_ && at - checkedAt_ < kOutsideCheckMs) return;
  checkedAt_ = at;
  seenChanges_ = changes;
  ++checks_;
  struct stat st {};
  const std::string p = path();
  if (::stat(p.c_str(), &st) != 0) {
    // Size -1 is the stamp of a file that was not there, so only the loss of a file seen earlier
    // empties the document.
    if (loaded_ && stamp_.size >= 0) doc_ = Json::object();  // removed by someone else
    stamp_ = Stamp{};
    loaded_ = true;
    return;
  }
  // Taken before the content is read: if the file is replaced in between, this older stamp no
  // longer matches and the next look reloads it.
  Stamp now{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  if (loaded_ && now == stamp_) return;
  std::ifstream in(p, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json parsed = Json::parse(text.str(), nullptr, false);
  // Broken text parses to a discarded value instead of throwing; valid JSON that is not an object,
  // such as [1], takes the damaged path too.
  if (parsed.is_object()) {
    doc_ = std::move(parsed);
  } else {
    // A damaged file is kept aside rather than silently overwritten.
    std::error_code ec;
    fs::rename(p, p + ".damaged", ec);
    doc_ = Json::object();
  }
  stamp_ = now;
  loaded_ = true;
}

void JsonFile::commit(const Json& before) {
  try {
    save();
  } catch (...) {
    // Without this, reads would keep returning a change that never reached the file, since an
    // unchanged stamp prevents a reload.
    doc_ = before;
    throw;
  }
}

void JsonFile::save() {
  static std::atomic<unsigned> counter{0};
  const std::string p = path();
  const std::string tmp = p + ".tmp." + std::to_string(getpid()) + "." + std::to_string(counter++);
  const std::string text = doc_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(errnoText("cannot write " + tmp));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = errnoText("cannot write " + tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error(error);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  const bool synced = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    std::string error = errnoText("cannot write " + tmp);
    ::unlink(tmp.c_str());
    throw std::runtime_error(error);
  }
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    std::string error = errnoText("cannot replace " + p);
    ::unlink(tmp.c_str());
    throw std::runtime_error(error);
  }
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) stamp_ = Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  changesHere.fetch_add(1);
}

}  // namespace cvx::core
