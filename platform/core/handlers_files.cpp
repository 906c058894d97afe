// File transfer on the sandboxes of sim_files.h: folder reads of both sides, recursive
// reads, sends in both directions copied for real in chunks with progress, overwrite
// questions, cancel and resume, deletes, new folders and renames. Long work runs on a
// thread of its own, so that the questions it waits on can be answered meanwhile.
#include "sim_files.h"
#include "state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace cvx::core {

namespace {

// A slice of the kernel's copy between two looks for a cancel, and the buffer where the
// kernel cannot copy by itself.
constexpr size_t kSlice = 16 * 1024 * 1024;
constexpr size_t kBuffer = 1024 * 1024;
// Progress goes to the module by time, whatever the speed of the disk.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// Event fields carry numbers as decimal text, so job 7 goes out as "7".
std::string text(int64_t v) { return std::to_string(v); }

void event(const std::string& sessionId, Json e) { postSessionEventFromCore(sessionId, e); }

// The listing travels as JSON text inside the event's own JSON, so the receiver parses "value" a
// second time. Flags go as the words "true" and "false".
void fileDir(const std::string& sessionId, const Json& listing, bool isLocal) {
  event(sessionId, {{"name", "file_dir"}, {"value", listing.dump()}, {"is_local", isLocal ? "true" : "false"}});
}

void jobError(const std::string& sessionId, int id, const std::string& err, int fileNum) {
  event(sessionId, {{"name", "job_error"}, {"id", text(id)}, {"err", err}, {"file_num", text(fileNum)}});
}

void jobDone(const std::string& sessionId, int id, int fileNum) {
  event(sessionId, {{"name", "job_done"}, {"id", text(id)}, {"file_num", text(fileNum)}});
}

// A relative name of one side in the other's style.
std::string restyled(const std::string& rel, bool fromWindows, bool toWindows) {
  std::string out = rel;
  // Only the separators change: "a\b.txt" from a Windows side becomes "a/b.txt". Between two sides
  // of the same style the name is left as it is.
  if (fromWindows && !toWindows) std::replace(out.begin(), out.end(), '\\', '/');
  if (!fromWindows && toWindows) std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// A file of a job: its name below the job's folder in the source's style (empty for a job of
// one file), its size, and whether it is a link.
struct Listed {
  std::string rel;
  int64_t size = 0;
  bool link = false;
};

// A name of a folder's own listing below a host folder.
fs::path below(fs::path root, const std::string& rel, bool windows) {
  size_t start = 0;
  // The test is <= so that the last part is handled too: for "a/b" start goes 0, 2, then 4, which
  // ends the loop. An empty name makes one pass with an empty part and gives back the root.
  while (start <= rel.size()) {
    size_t end = rel.find_first_of(windows ? "/\\" : "/", start);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(start, end - start);
    // Parts are checked before anything is joined to the host path, so a ".." in the middle of a
    // name is refused as well, even where it would lead back below the root.
    if (name == "..") throw Failure("Path is outside this computer's files: " + rel, "PATH_REFUSED");
    // Joining part by part also keeps an absolute name below the root: "/etc" yields an empty part
    // and "etc". Joined in one go, an absolute path would replace the root.
    if (!name.empty() && name != ".") root /= name;
    start = end + 1;
  }
  return root;
}

// Compares the real paths, links resolved, part by part rather than as text: /a/bc is not inside
// /a/b, though its text starts the same. The root itself counts as inside, and a path that cannot
// be resolved does not.
bool inside(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(p, ec);
  const fs::path base = fs::weakly_canonical(root, ec);
  auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  return !ec && b == base.end();
}

// One transfer and its state. What to copy is set before the job is added; cancelled, answer,
// remembered and run are changed by handlers while the worker runs, so they are touched under
// FileJobs' mutex_.
struct Job {
  std::string sessionId;
  int id = 0;
  std::string path;
  std::string to;
  // Index of the first file still to be handled, in the order of the source's listing; a resumed
  // run passes over the files before it.
  int fileNum = 0;
  bool includeHidden = false;
  // True when the source is the peer and the target is this computer; false for the other
  // direction.
  bool isRemote = false;
  bool isDir = false;
  bool cancelled = false;
  // The answer to the open overwrite question: none while asked, true overwrite, false skip.
  std::optional<bool> answer;
  bool asking = false;
  // An answer given for the rest of the job, overwrite or skip alike. It stays with the job
  // through a cancel and a resume.
  std::optional<bool> remembered;
  // Each start runs under a new number; a run whose number is no longer the job's stops.
  int run = 0;
  std::optional<Json> peer;
};

// Runs transfers one after another on a single worker thread. Handlers only change flags and
// queues under mutex_ and wake cv_; the worker looks at those flags between files and slices and
// while a question is open, so a cancel takes effect at the next look.
class FileJobs {
public:
  explicit FileJobs(CoreState& s) : s_(s) {}
  // The flags are set and both kinds of wait woken before the join, and the lock is released
  // first: the worker needs mutex_ to see stopping_, so joining with it held would hang.
  ~FileJobs() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (auto& [id, job] : jobs_) job->cancelled = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::optional<Json> peerOf(const std::string& sessionId) {
    return s_.sessionPeer ? s_.sessionPeer(sessionId) : std::nullopt;
  }
  // Gives the file tree of one end of a session. Throws when the peer is asked for and the session
  // has none, so callers turn that into a job_error event.
  Sandbox sideOf(const std::string& sessionId, bool remote) {
    if (!remote) return localSandbox();
    auto peer = peerOf(sessionId);
    if (!peer) throw Failure("The session has no peer with files", "NO_PEER");
    const std::string id = peer->value("peer", "");
    // Only letters and digits may reach peerSandbox, so an id such as "a/../b" is refused. The
    // unsigned char matters: isalnum is undefined for negative values.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); }))
      throw Failure("The session has no peer with files", "NO_PEER");
    return peerSandbox(id, peer->value("platform", ""), peer->value("username", ""));
  }

  void add(std::shared_ptr<Job> job) {
    std::lock_guard lock(mutex_);
    jobs_[job->id] = std::move(job);
  }
  // Serves a first start and a resume alike; an id that is not in jobs_ is ignored, so add comes
  // first. The new run number makes a run still in progress stop at its next look, and the queued
  // one follows on the same thread.
  void start(int id) {
    {
      std::lock_guard lock(mutex_);
      auto it = jobs_.find(id);
      if (it == jobs_.end()) return;
      it->second->cancelled = false;
      ++it->second->run;
      queue_.push_back(it->second);
      // Made with the first job and under the lock, so two callers cannot make two threads. The
      // new thread waits for mutex_ until this block ends.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
  }
  // Only raises the flag and leaves the job in jobs_, so that start can take it up again. The
  // worker does the stopping and the tidying.
  void cancel(int id) {
    {
      std::lock_guard lock(mutex_);
      auto it = jobs_.find(id);
      if (it != jobs_.end()) it->second->cancelled = true;
    }
    cv_.notify_all();
  }
  void confirm(int id, bool overwrite, bool remember) {
    {
      std::lock_guard lock(mutex_);
      auto it = jobs_.find(id);
      if (it == jobs_.end()) return;
      it->second->answer = overwrite;
      if (remember) it->second->remembered = overwrite;
    }
    cv_.notify_all();
  }
  // Forgets the jobs, so none can be resumed. A transfer in progress still holds its job through
  // the worker's shared_ptr until it notices the flag.
  void cancelAll() {
    {
      std::lock_guard lock(mutex_);
      for (auto& [id, job] : jobs_) job->cancelled = true;
      jobs_.clear();
      queue_.clear();
    }
    cv_.notify_all();
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (queue_.empty()) {
        // A wait without a condition is enough here, since the loop checks stopping_ and the queue
        // again after each waking.
        cv_.wait(lock);
        continue;
      }
      auto job = queue_.front();
      queue_.pop_front();
      // Read under the same lock as the queue, so a start that comes later changes the job's
      // number and ends this run.
      const int run = job->run;
      lock.unlock();
      // The lock must be free here: transfer and its helpers take mutex_ themselves, and handlers
      // need it to cancel or answer meanwhile.
      transfer(*job, run);
      lock.lock();
    }
  }

  // Takes mutex_ itself, so it must not be called with the lock held.
  bool cancelled(const Job& job, int run) {
    std::lock_guard lock(mutex_);
    return job.cancelled || job.run != run || stopping_;
  }

  // Asks the module whether to overwrite; true overwrite, false skip, none cancelled.
  std::optional<bool> ask(Job& job, int run, int fileNum, const std::string& readPath, bool identical) {
    {
      std::lock_guard lock(mutex_);
      if (job.remembered) return job.remembered;
      // Cleared before the question goes out, so an old answer cannot settle a new question, while
      // a reply that arrives before the wait below begins is kept and found at once.
      job.answer.reset();
    }
    event(job.sessionId, {{"name", "override_file_confirm"},
                          {"id", text(job.id)},
                          {"file_num", text(fileNum)},
                          {"read_path", readPath},
                          {"is_upload", job.isRemote ? "false" : "true"},
                          {"is_identical", identical ? "true" : "false"}});
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return job.answer.has_value() || job.cancelled || job.run != run || stopping_; });
    // A cancel wins over an answer that arrived together with it.
    if (job.cancelled || job.run != run || stopping_) return std::nullopt;
    return job.answer;
  }

  // Finds both sides, lists the files, then copies them in order under a temporary name. A cancel
  // returns with the job kept for a resume; an exception drops the job and sends one job_error
  // with the file it had reached.
  void transfer(Job& job, int run) {
    int fileNum = job.fileNum;
    try {
      Sandbox from = sideOf(job.sessionId, job.isRemote);
      Sandbox to = sideOf(job.sessionId, !job.isRemote);
      fs::path source = from.toHost(job.path);
      std::vector<Listed> files;
      fs::path sourceRoot = source, targetRoot;
      if (job.isDir) {
        std::vector<std::string> emptyFolders;
        Json all = from.listRecursive(job.path, job.includeHidden, job.id, &emptyFolders);
        for (const auto& e : all["entries"]) {
          const int type = e["entry_type"].get<int>();
          files.push_back({e["name"].get<std::string>(), e["size"].get<int64_t>(), type == 2 || type == 5});
        }
        targetRoot = to.toHost(job.to);
        fs::create_directories(targetRoot);
        // The copy loop makes folders only for the files it writes, so folders without files have
        // to be made here.
        for (const auto& rel : emptyFolders) fs::create_directories(below(targetRoot, rel, from.windows()));
        // For a peer's folder the module gets the whole listing, for a local one just the number
        // of files and their total size.
        if (job.isRemote) {
          fileDir(job.sessionId, all, false);
        } else {
          int64_t total = 0;
          for (const auto& f : files) total += f.size;
          event(job.sessionId, {{"name", "update_folder_files"},
                                {"info", Json{{"id", job.id},
                                              {"num_entries", static_cast<int64_t>(files.size())},
                                              {"total_size", static_cast<double>(total)}}
                                             .dump()}});
        }
      } else {
        std::error_code ec;
        // The check follows links, so a link to a file passes; a folder or a missing path does
        // not. The empty name added below marks a job of one file, for which job.to is the full
        // target path rather than a folder.
        if (!fs::is_regular_file(source, ec)) throw Failure("Not a file: " + job.path, "NOT_A_FILE");
        files.push_back({"", static_cast<int64_t>(fs::file_size(source)), false});
      }
      // The target folder made and checked last. For a/1, a/2 and b/1 the work is done for a and
      // for b, but not again for a/2.
      fs::path madeFolder;
      int64_t finished = 0;
      const auto started = std::chrono::steady_clock::now();
      auto lastReport = started;
      for (size_t i = 0; i < files.size(); ++i) {
        // Files before the resume point count as finished, so progress goes on from there: with
        // sizes 10, 20, 30 and fileNum 2, finished stands at 30 before the third file.
        if (static_cast<int>(i) < job.fileNum) {
          finished += files[i].size;
          continue;
        }
        fileNum = static_cast<int>(i);
        if (cancelled(job, run)) return keepForResume(job, fileNum);
        const auto& [rel, size, link] = files[i];
        std::string srcPath = rel.empty() ? job.path : from.join(job.path, rel);
        std::string dstPath = rel.empty() ? job.to : to.join(job.to, restyled(rel, from.windows(), to.windows()));
        // The folder's own listing names no "..", and it does not go through links to folders:
        // below the two checked roots a name is joined as it is. A link is checked whole.
        fs::path src = rel.empty() ? source : link ? from.toHost(srcPath) : below(sourceRoot, rel, from.windows());
        fs::path dst = rel.empty() ? to.toHost(dstPath) : below(targetRoot, rel, from.windows());
        std::error_code ec;
        if (fs::exists(dst, ec)) {
          // Identical means the same size as listed; the contents are not compared. If the size
          // cannot be read, the file counts as different.
          const bool identical = fs::file_size(dst, ec) == static_cast<uintmax_t>(size);
          auto answer = ask(job, run, fileNum, dstPath, identical);
          if (!answer) return keepForResume(job, fileNum);
          if (!*answer) {
            // A skipped file counts as finished too, so the job can still reach its total size.
            finished += size;
            continue;
          }
        }
        if (dst.parent_path() != madeFolder) {
          // An error here is not reported at once: opening the file in the missing folder fails
          // next, and copyFile names the reason.
          fs::create_directories(dst.parent_path(), ec);
          // A link among the target's folders may lead anywhere: where each folder really is
          // must stay below the target, looked at once per folder.
          if (!rel.empty() && !inside(dst.parent_path(), targetRoot))
            throw Failure("Path is outside this computer's files: " + dstPath, "PATH_REFUSED");
          madeFolder = dst.parent_path();
        }
        // The copy grows beside its target, as a.txt.zrdownload for a.txt, and is renamed when
        // whole. An existing target therefore keeps its old contents until then, and the rename
        // stays within one folder.
        fs::path part = dst;
        part += ".zrdownload";
        const CopyEnd end = copyFile(job, run, fileNum, src, part, srcPath, dstPath, finished, started, lastReport);
        if (end == CopyEnd::cancelled) {
          // Nothing of a half-copied file is kept: a resume copies it from its start, and the next
          // run counts finished afresh.
          fs::remove(part, ec);
          return keepForResume(job, fileNum);
        }
        fs::rename(part, dst, ec);
        if (ec) {
          fs::remove(part, ec);
          throw Failure("Cannot write " + dstPath, "COPY_FAILED");
        }
      }
      // One last report, so that the row ends at its whole size.
      progress(job, fileNum, finished, started);
      {
        // Taken out before job_done is sent, so the id is free once the module hears of it. The
        // worker's own shared_ptr keeps the job valid for the lines after this.
        std::lock_guard lock(mutex_);
        jobs_.erase(job.id);
      }
      // The index of the last file: 2 for three files. An empty folder would give -1, so it is
      // held at 0.
      jobDone(job.sessionId, job.id, std::max(0, static_cast<int>(files.size()) - 1));
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(mutex_);
        jobs_.erase(job.id);
      }
      jobError(job.sessionId, job.id, e.what(), fileNum);
    }
  }

  // Failures have no value here because copyFile throws them.
  enum class CopyEnd { whole, cancelled };

  // Copies one file under its temporary name with the kernel's own copy where it can (large
  // reads and writes otherwise), checking for a cancel between slices and reporting progress
  // at most every kProgressEvery. A failure removes the partial file and says why.
  CopyEnd copyFile(const Job& job, int run, int fileNum, const fs::path& src, const fs::path& part,
                   const std::string& srcPath, const std::string& dstPath, int64_t& finished,
                   std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point& lastReport) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw Failure("Cannot read " + srcPath + ": " + std::strerror(errno), "COPY_FAILED");
    const int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
      // Closing the input may change errno, so the reason is saved first.
      const int why = errno;
      ::close(in);
      throw Failure("Cannot write " + dstPath + ": " + std::strerror(why), "COPY_FAILED");
    }
    // Always throws, so the code after a call to it does not run.
    auto fail = [&](const std::string& what, int why) {
      ::close(in);
      ::close(out);
      std::error_code ec;
      fs::remove(part, ec);
      throw Failure(what + ": " + std::strerror(why), "COPY_FAILED");
    };
    bool kernelCopy = true;
    std::vector<char> buffer;
    while (true) {
      if (cancelled(job, run)) {
        ::close(in);
        ::close(out);
        return CopyEnd::cancelled;
      }
      ssize_t got = -1;
      if (kernelCopy) {
        // With null offsets the call moves both files' own positions. If the fallback takes over,
        // it goes on where the kernel stopped, and no byte is copied twice.
        got = ::copy_file_range(in, nullptr, out, nullptr, kSlice, 0);
        // These errors mean that the kernel cannot do this pair of files, for example across file
        // systems, not that the copy is lost. The rest of the file then goes through the buffer.
        if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
          kernelCopy = false;
          continue;
        }
        if (got < 0) fail("Cannot copy " + srcPath + " to " + dstPath, errno);
      } else {
        if (buffer.empty()) buffer.resize(kBuffer);
        got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
          if (errno == EINTR) continue;
          fail("Cannot read " + srcPath, errno);
        }
        // A write may take fewer bytes than it is given, so the rest is offered again until the
        // buffer is out.
        for (ssize_t done = 0; done < got;) {
          const ssize_t n = ::write(out, buffer.data() + done, size_t(got - done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) fail("Cannot write " + dstPath, n < 0 ? errno : ENOSPC);
          done += n;
        }
      }
      if (got == 0) break;
      // finished and lastReport belong to the whole run, not to one file, so many small files
      // share one interval instead of each sending a report.
      finished += got;
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReport >= kProgressEvery) {
        lastReport = now;
        progress(job, fileNum, finished, started);
      }
    }
    ::close(in);
    if (::close(out) != 0) fail("Cannot write " + dstPath, errno);
    return CopyEnd::whole;
  }

  // The speed is the average since the run began: 5000000 bytes after 2 seconds give 2500000 per
  // second. The floor of one millisecond keeps the first report from dividing by zero.
  void progress(const Job& job, int fileNum, int64_t finished, std::chrono::steady_clock::time_point started) {
    const double seconds =
        std::max(0.001, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    event(job.sessionId, {{"name", "job_progress"},
                          {"id", text(job.id)},
                          {"file_num", text(fileNum)},
                          {"speed", std::to_string(static_cast<double>(finished) / seconds)},
                          {"finished_size", text(finished)}});
  }

  // A cancelled job stays known with the file it stopped at, so that it can be resumed.
  void keepForResume(Job& job, int fileNum) {
    std::lock_guard lock(mutex_);
    job.fileNum = fileNum;
  }

  CoreState& s_;
  // Guards jobs_, queue_, stopping_ and the changing fields of each Job. Events are sent without
  // it.
  std::mutex mutex_;
  std::condition_variable cv_;
  // Jobs that wait, run or were cancelled; a job leaves when it is done, has failed, or the core
  // is reset.
  std::map<int, std::shared_ptr<Job>> jobs_;
  std::deque<std::shared_ptr<Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

std::string resolved(const Sandbox& side, const std::string& path) { return path.empty() ? side.home() : path; }

}  // namespace

// The handlers share one FileJobs, which lives as long as one of them holds it and keeps a
// reference to s. Work on a session reports its outcome and errors as events, and the call itself
// returns an empty value.
void registerFileHandlers(Core& core, CoreState& s) {
  auto jobs = std::make_shared<FileJobs>(s);
  core.onReset([jobs] { jobs->cancelAll(); });

  // Local reads answer in the return value, not by an event; an empty path means the home folder.
  core.on("session_read_local_dir_sync", [](const Call& c) {
    Sandbox local = localSandbox();
    return Value(local.list(resolved(local, c.text("path")), c.flag("showHidden")).dump());
  });
  core.on("session_read_local_empty_dirs_recursive_sync", [](const Call& c) {
    return Value(localSandbox().emptyDirs(c.text("path"), c.flag("includeHidden")).dump());
  });
  core.on("session_read_remote_dir", [jobs](const Call& c) {
    const std::string sessionId = c.text("sessionId");
    try {
      Sandbox peer = jobs->sideOf(sessionId, true);
      const std::string path = c.text("path");
      // This one path text is no real path: it asks for the peer's desktop folder.
      Json listing = path == "__zantorremote_desktop_v1__" ? peer.list(peer.desktop(), c.flag("includeHidden"), -58)
                                                            : peer.list(resolved(peer, path), c.flag("includeHidden"));
      fileDir(sessionId, listing, false);
    } catch (const std::exception& e) {
      // A plain folder read belongs to no job, so its error goes out under id 0.
      jobError(sessionId, 0, e.what(), 0);
    }
    return Value();
  });
  core.on("session_read_remote_empty_dirs_recursive_sync", [jobs](const Call& c) {
    const std::string sessionId = c.text("sessionId");
    const std::string path = c.text("path");
    try {
      Json dirs = jobs->sideOf(sessionId, true).emptyDirs(path, c.flag("includeHidden"));
      event(sessionId, {{"name", "empty_dirs"},
                        {"value", Json{{"path", path}, {"empty_dirs", dirs}}.dump()},
                        {"is_local", "false"}});
    } catch (const std::exception& e) {
      jobError(sessionId, 0, e.what(), 0);
    }
    return Value();
  });
  // Removes nothing: it sends the listing under the caller's id. Deleting is done by
  // session_remove_file and session_remove_all_empty_dirs.
  core.on("session_read_dir_to_remove_recursive", [jobs](const Call& c) {
    const std::string sessionId = c.text("sessionId");
    const int id = static_cast<int>(c.integer("actId"));
    const bool remote = c.flag("isRemote");
    try {
      fileDir(sessionId, jobs->sideOf(sessionId, remote).listRecursive(c.text("path"), c.flag("showHidden"), id), !remote);
    } catch (const std::exception& e) {
      jobError(sessionId, id, e.what(), 0);
    }
    return Value();
  });

  auto jobOf = [](const Call& c, bool isDir) {
    auto job = std::make_shared<Job>();
    job->sessionId = c.text("sessionId");
    job->id = static_cast<int>(c.integer("actId"));
    job->path = c.text("path");
    job->to = c.text("to");
    job->fileNum = static_cast<int>(c.integer("fileNum"));
    job->includeHidden = c.flag("includeHidden");
    job->isRemote = c.flag("isRemote");
    job->isDir = isDir;
    return job;
  };
  core.on("session_send_files", [jobs, jobOf](const Call& c) {
    auto job = jobOf(c, c.flag("isDir"));
    jobs->add(job);
    jobs->start(job->id);
    return Value();
  });
  // A job taken up again: a folder when its source is one.
  core.on("session_add_job", [jobs, jobOf](const Call& c) {
    auto job = jobOf(c, false);
    try {
      std::error_code ec;
      job->isDir = fs::is_directory(jobs->sideOf(job->sessionId, job->isRemote).toHost(job->path), ec);
    } catch (const std::exception&) {
      // The send reports the refused path when it runs.
    }
    // Only stored here; it starts copying with session_resume_job, at the fileNum it was given.
    jobs->add(job);
    return Value();
  });
  core.on("session_resume_job", [jobs](const Call& c) {
    jobs->start(static_cast<int>(c.integer("actId")));
    return Value();
  });
  core.on("session_cancel_job", [jobs](const Call& c) {
    jobs->cancel(static_cast<int>(c.integer("actId")));
    return Value();
  });
  core.on("session_set_confirm_override_file", [jobs](const Call& c) {
    jobs->confirm(static_cast<int>(c.integer("actId")), c.flag("needOverride"), c.flag("remember"));
    return Value();
  });

  core.on("session_remove_file", [jobs](const Call& c) {
    const std::string sessionId = c.text("sessionId");
    const int id = static_cast<int>(c.integer("actId"));
    const int fileNum = static_cast<int>(c.integer("fileNum"));
    try {
      fs::path p = jobs->sideOf(sessionId, c.flag("isRemote")).toHost(c.text("path"));
      std::error_code ec;
      // A link to a folder passes, since removing it takes away the link and not the folder behind
      // it.
      if (fs::is_directory(p, ec) && !fs::is_symlink(p, ec)) throw Failure("Not a file: " + c.text("path"));
      // remove returns false without an error when there was nothing to delete, so both results
      // are checked.
      if (!fs::remove(p, ec) || ec) throw Failure("Cannot delete " + c.text("path"));
      jobDone(sessionId, id, fileNum);
    } catch (const std::exception& e) {
      jobError(sessionId, id, e.what(), fileNum);
    }
    return Value();
  });
  core.on("session_remove_all_empty_dirs", [jobs](const Call& c) {
    const std::string sessionId = c.text("sessionId");
    const int id = static_cast<int>(c.integer("actId"));
    try {
      Sandbox side = jobs->sideOf(sessionId, c.flag("isRemote"));
      fs::path top = side.toHost(c.text("path"));
      if (top == side.toHost(side.home())) throw Failure("The home folder stays");
      std::vector<fs::path> dirs;
      std::error_code ec;
      // The folders are gathered first and removed afterwards, so the walk never goes through a
      // tree that is changing. Links to folders are left out.
      for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_directory() && !it->is_symlink()) dirs.push_back(it->path());
      // Descending order puts a folder's contents before the folder, as "/t/a/b" sorts above
      // "/t/a". A folder that held only empty folders is thus empty when its turn comes, and the
      // top comes last.
      std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
      dirs.push_back(top);
      // A folder that still holds a file stays, and the job is reported as done all the same.
      for (const auto& d : dirs)
        if (fs::is_empty(d, ec)) fs::remove(d, ec);
      jobDone(sessionId, id, 0);
    } catch (const std::exception& e) {
      jobError(sessionId, id, e.what(), 0);
    }
    return Value();
  });
  core.on("session_create_dir", [jobs](const Call& c) {
    const std::string sessionId = c.text("sessionId");
    const int id = static_cast<int>(c.integer("actId"));
    try {
      std::error_code ec;
      // A folder that is already there is no error, so the job is reported as done.
      fs::create_directories(jobs->sideOf(sessionId, c.flag("isRemote")).toHost(c.text("path")), ec);
      if (ec) throw Failure("Cannot create " + c.text("path"));
      jobDone(sessionId, id, 0);
    } catch (const std::exception& e) {
      jobError(sessionId, id, e.what(), 0);
    }
    return Value();
  });
  core.on("session_rename_file", [jobs](const Call& c) {
    const std::string sessionId = c.text("sessionId");
    const int id = static_cast<int>(c.integer("actId"));
    try {
      Sandbox side = jobs->sideOf(sessionId, c.flag("isRemote"));
      const std::string name = c.text("newName");
      // The new name must be a single part, so a rename cannot move the item to another folder. On
      // a Windows side the backslash is refused as well.
      if (name.empty() || name == "." || name == ".." || name.find_first_of(side.windows() ? "/\\" : "/") != std::string::npos)
        throw Failure("Invalid name: " + name);
      fs::path from = side.toHost(c.text("path"));
      // The throwing form is used so that the system's own message reaches job_error.
      fs::rename(from, from.parent_path() / name);
      jobDone(sessionId, id, 0);
    } catch (const std::exception& e) {
      jobError(sessionId, id, e.what(), 0);
    }
    return Value();
  });
}

}  // namespace cvx::core
