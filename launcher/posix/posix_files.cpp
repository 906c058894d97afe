/*
 * Does the launcher's file work on POSIX: it creates folders and files, removes trees, locks
 * folders in use and maps files into memory. Most failures that carry a Status name the call and
 * the errno text. A run starts in privateDirectory, which makes a shared parent and then a new
 * randomly named folder below it. Holding a folder keeps a locked descriptor in a map guarded by a
 * mutex until it is released. removeStaleRunFolders hands this file system and a folder lister to
 * removeStaleRuns, which probes those locks before it deletes.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../run_folder.h"
#include "../support_text.h"
#include "posix_system.h"

namespace zr::launcher::posix {

namespace {

// Reads errno, so it has to follow the failed call directly, before anything else can change the
// value.
Status systemError(const char* what, const std::filesystem::path& path) {
  return Status::failure(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

class PosixOutFile final : public OutFile {
public:
  explicit PosixOutFile(int fd) : fd_(fd) {}
  ~PosixOutFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  Status write(const std::uint8_t* data, std::size_t size) override {
    // write may take only part of the data. If 4 of 10 bytes go out, data moves on by 4 and size
    // drops to 6 for the next round.
    while (size > 0) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        // A signal came before any byte was written, so the same range is tried again.
        if (errno == EINTR) continue;
        return Status::failure(std::string("write: ") + std::strerror(errno));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return {};
  }
  Status close() override {
    int fd = fd_;
    // Cleared before the result is known, so the destructor or a second close cannot close a
    // number that another file may have by then. A second call returns success.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return Status::failure(std::string("close: ") + std::strerror(errno));
    return {};
  }

private:
  int fd_;
};

}  // namespace

// Tries each prefix in turn: for /tmp/a/b that is /, /tmp, /tmp/a and /tmp/a/b. A directory that
// already exists is accepted with its mode unchanged, and stat follows links, so a link to a
// directory passes too.
Status PosixFileSystem::createDirectories(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) {
      struct stat st {};
      if (::stat(partial.c_str(), &st) != 0) return systemError("stat", partial);
      if (!S_ISDIR(st.st_mode)) return Status::failure("mkdir " + partial.string() + ": not a directory");
      continue;
    }
    return systemError("mkdir", partial);
  }
  return {};
}

Status PosixFileSystem::createDirectory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return systemError("mkdir", path);
  struct stat st {};
  // lstat looks at the entry itself, so a link is refused here even when it leads to a directory.
  if (::lstat(path.c_str(), &st) != 0) return systemError("stat", path);
  if (!S_ISDIR(st.st_mode)) return Status::failure("mkdir " + path.string() + ": not a directory");
  return {};
}

Status PosixFileSystem::createNewFile(const std::filesystem::path& path, bool executable,
                                      std::unique_ptr<OutFile>& out) {
  // O_EXCL makes an existing name an error instead of opening it. `out` is set only on success and
  // then owns the descriptor.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0700 : 0600);
  if (fd < 0) return systemError("open", path);
  out = std::make_unique<PosixOutFile>(fd);
  return {};
}

Status PosixFileSystem::writeFile(const std::filesystem::path& path, std::string_view data) {
  // An existing file is emptied and keeps its mode; 0600 applies only when the file is created.
  // O_NOFOLLOW makes the open fail when the last part of the path is a link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return systemError("open", path);
  PosixOutFile file(fd);
  if (Status st = file.write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()); !st) return st;
  // Closed explicitly to report an error that shows up only at close; the destructor would drop
  // it.
  return file.close();
}

bool PosixFileSystem::removeTree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  // The answer comes from looking again, not from remove_all's result, so a path that was never
  // there counts as removed.
  return !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

void PosixFileSystem::holdFolder(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // LOCK_NB returns at once when another open of the folder has the lock. The caller is not told
  // that the hold failed.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  std::lock_guard g(mu_);
  // The descriptor stays open in the map because closing it would drop the lock. When the path
  // already has an entry, the first descriptor is kept and the new one closed.
  if (auto [it, added] = held_.emplace(path, fd); !added) ::close(fd);
}

void PosixFileSystem::releaseFolder(const std::filesystem::path& path) {
  std::lock_guard g(mu_);
  // Closing the stored descriptor gives up the lock. A path that was never held is ignored.
  if (auto it = held_.find(path); it != held_.end()) {
    ::close(it->second);
    held_.erase(it);
  }
}

// Probes by trying to take the lock; if that works, the close gives it straight back. A folder
// that cannot be opened counts as not held.
bool PosixFileSystem::folderHeld(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Locks of one process's separate opens conflict too, so this also sees its own hold.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool PosixFileSystem::exists(const std::filesystem::path& path) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link with no target still exists here.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// getrandom may return fewer bytes than asked, so the loop fills the rest. After false, the array
// may be partly filled and must not be used.
bool randomBytes(std::array<std::uint8_t, 16>& out) {
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

std::filesystem::path temporaryFolder() {
  const char* t = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty is treated like one that is not set.
  return (t && *t) ? std::filesystem::path(t) : std::filesystem::path("/tmp");
}

// The parent may exist already, but the run folder itself must be new. `out` is written only once
// that folder has been made.
Status privateDirectory(const std::filesystem::path& tempRoot, std::filesystem::path& out) {
  PosixFileSystem fs;
  const std::filesystem::path parent = tempRoot / std::string(kRunParentFolder);
  if (Status st = fs.createDirectories(parent); !st) return st;
  std::array<std::uint8_t, 16> bytes{};
  if (!randomBytes(bytes)) return Status::failure("no random bytes");
  const std::filesystem::path folder = parent / runNameFromBytes(bytes);
  // mkdir fails when the folder exists; the mode leaves the user alone with it.
  if (::mkdir(folder.c_str(), 0700) != 0) return systemError("mkdir", folder);
  out = folder;
  return {};
}

std::string environmentValue(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one look the same to the caller.
  return v ? std::string(v) : std::string();
}

void removeStaleRunFolders(const std::filesystem::path& tempRoot) {
  PosixFileSystem fs;
  // Only this user's folders: the parent folder may be shared by every user of the machine.
  (void)removeStaleRuns(tempRoot / std::string(kRunParentFolder), fs, environmentValue,
                        [](const std::filesystem::path& parent) {
                          std::vector<std::string> names;
                          std::error_code ec;
                          // The error_code forms keep a missing or unreadable parent from
                          // throwing: the loop ends and the names gathered so far are returned.
                          for (auto it = std::filesystem::directory_iterator(parent, ec);
                               !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
                            struct stat st {};
                            // lstat: a link is not a folder of this launcher.
                            if (::lstat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
                              names.push_back(it->path().filename().string());
                          }
                          return names;
                        });
}

// Any failure leaves the object empty instead of reporting an error, and so does a file of zero
// length, which mmap cannot map. The mapping outlives the descriptor, so the file is closed here
// in either case.
MappedFile::MappedFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p != MAP_FAILED) {
      ::madvise(p, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
      // Set only after mmap succeeded, since the destructor takes a non-null data_ as a mapping to
      // undo.
      data_ = p;
      size_ = static_cast<std::size_t>(st.st_size);
    }
  }
  ::close(fd);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace zr::launcher::posix
