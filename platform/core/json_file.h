#pragma once
// Files of the configuration folder: one JSON object per file, shared by every
// window of this process and by the product's other processes.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>

namespace cvx::core {

using Json = nlohmann::ordered_json;

// ZANTORREMOTE_CONFIG_DIR, else $HOME/.config/ZantorRemote; created (owner only) when missing.
const std::string& configDir();

// A JSON object kept in one file of the configuration folder. Each change is
// written to a temporary file that then replaces the old one, under a lock file,
// so that readers never see half a file and two writers never lose a change.
// Looking at the file costs a system call that would dominate a quick core call,
// so reads look at most once per kOutsideCheckMs: a file that another process put
// in place is picked up within that time, a change made in this process at once,
// and every change starts from the newest file.
class JsonFile {
public:
  static constexpr int64_t kOutsideCheckMs = 50;
  // Milliseconds of a steady clock; tests pass their own.
  using Clock = std::function<int64_t()>;

  explicit JsonFile(std::string name, Clock now = {});
  JsonFile(const JsonFile&) = delete;
  JsonFile& operator=(const JsonFile&) = delete;

  std::string path() const;

  // Makes every holder in this process look at its file at its next access:
  // for files that a test or a person changed by hand.
  static void outsideChange();
  // How often this holder looked at its file.
  int64_t fileChecks() const { return checks_; }

  template <class F>
  auto read(F&& f) {
    std::lock_guard lock(mutex_);
    refresh(false);
    return f(static_cast<const Json&>(doc_));
  }

  // Applies `f` to the newest document and stores the result; when the file
  // cannot be written the change is undone and std::runtime_error is thrown.
  template <class F>
  auto update(F&& f) {
    std::lock_guard lock(mutex_);
    Lock fileLock(path() + ".lock");
    refresh(true);
    Json before = doc_;
    if constexpr (std::is_void_v<decltype(f(doc_))>) {
      f(doc_);
      commit(before);
    } else {
      auto result = f(doc_);
      commit(before);
      return result;
    }
  }

private:
  struct Lock {
    explicit Lock(const std::string& path);
    ~Lock();
    int fd = -1;
  };
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    bool operator==(const Stamp& o) const {
      return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
             mtime.tv_nsec == o.mtime.tv_nsec;
    }
  };
  void refresh(bool always);
  void commit(const Json& before);
  void save();

  std::string name_;
  Clock now_;
  Json doc_ = Json::object();
  Stamp stamp_;
  bool loaded_ = false;
  int64_t checkedAt_ = 0;
  uint64_t seenChanges_ = 0;
  int64_t checks_ = 0;
  std::mutex mutex_;
};

}  // namespace cvx::core
