// The stand-in's update downloads and installation (see sim_updates.h).
//
// The release page is a small JSON document: {"download": address, "sha256": hex}.
// Reading it is the verification of the release: its download address is then the one
// the core will fetch, and the checksum the one the file must match. settings.json's
// "update-fail-verification" makes every downloaded file fail that check.
#include "sim_updates.h"

#include "core.h"
#include "json_file.h"
#include "sim_files.h"
#include "state.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace cvx::core {

namespace fs = std::filesystem;

namespace {

constexpr long kConnectTimeoutS = 10;
// Limits the whole page request. Downloads have no such total, since a large file may rightly take
// long; they are ended only when they stall.
constexpr long kPageTimeoutS = 15;
constexpr size_t kMaxPage = 64 * 1024;

bool isWebAddress(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

std::string lowerHex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string lower(std::string t) {
  // tolower is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// The SHA-256 of a file in lower-case hex; "" when it cannot be read.
std::string fileSha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  char buffer[65536];
  while (in) {
    in.read(buffer, sizeof buffer);
    // The last, short read sets the stream's fail state but its bytes still count: 100000 bytes
    // arrive as 65536 and then 34464.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buffer, static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  return lowerHex(digest, len);
}

// Taking fewer bytes than offered makes curl give up with a write error. A page of 60000 bytes
// that gets 6000 more passes 65536 and so fails as a whole, rather than being cut and parsed.
size_t appendPage(char* data, size_t size, size_t n, void* user) {
  auto* body = static_cast<std::string*>(user);
  if (body->size() + size * n > kMaxPage) return 0;
  body->append(data, size * n);
  return size * n;
}

// A GET of a small text; none when it fails or does not answer 200.
std::optional<std::string> fetchPage(const std::string& url) {
  CURL* easy = curl_easy_init();
  if (!easy) return std::nullopt;
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps curl from using signals for its timeouts, which would not do in a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, kPageTimeoutS);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendPage);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  // Redirects are not followed, so a 301 or 302 counts as a failure as well.
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

// Shared by the table and the worker thread. The address, checksum and file are set before the
// worker starts and stay unchanged; record and verified change under the mutex of Updates, while
// cancelled is atomic and needs no lock.
struct Download {
  std::string url, sha256;
  fs::path file;
  // total_size stays null until the server has told a length or the transfer is complete.
  Json record = Json{{"total_size", nullptr}, {"downloaded_size", 0}, {"finished", false}, {"error", nullptr}};
  std::atomic<bool> cancelled{false};
  bool verified = false;
  std::thread worker;
};

// An address passes through verify, which stores its checksum, then start, whose worker fetches
// and checks the file, and at last readyFile. One mutex guards the tables and the records. Workers
// take it too, so a worker must never be joined while it is held.
class Updates {
public:
  // Destroying a thread that was not joined would end the program.
  ~Updates() { stopAll(); }

  std::string verify(const std::string& page) {
    if (!isWebAddress(page)) return "error:invalid release page address";
    auto body = fetchPage(page);
    if (!body) return "error:the release page cannot be read";
    // Parsing without exceptions: broken JSON gives a discarded value, which is no object and
    // fails the next test.
    Json manifest = Json::parse(*body, nullptr, false);
    if (!manifest.is_object() || !manifest.contains("download") || !manifest["download"].is_string() ||
        !manifest.contains("sha256") || !manifest["sha256"].is_string())
      return "error:the release page names no download";
    const std::string url = manifest["download"].get<std::string>();
    // The computed checksum is in lower case and compared as text, so a published one in capitals
    // must be lowered first.
    const std::string sum = lower(manifest["sha256"].get<std::string>());
    if (!isWebAddress(url) || sum.size() != 64 || sum.find_first_not_of("0123456789abcdef") != std::string::npos)
      return "error:the release page names no download";
    // Taken only after the page was fetched, so a slow server does not hold up running downloads
    // or queries.
    std::lock_guard lock(mutex_);
    // Verifying again replaces the checksum for later starts; a download under way keeps its own
    // copy.
    checksums_[url] = sum;
    return url;
  }

  // The new downloader's id, or the reason there is none.
  std::pair<std::string, std::string> start(CoreState& s, const std::string& url) {
    std::lock_guard lock(mutex_);
    auto sum = checksums_.find(url);
    if (sum == checksums_.end()) return {"", "the download address was not verified"};
    const std::string id = std::to_string(next_++);
    auto d = std::make_shared<Download>();
    d->url = url;
    d->sha256 = sum->second;
    // Named by id, not by address, so two downloads of the same address do not write into one
    // file.
    d->file = fs::path(configDir()) / "downloads" / (id + ".part");
    // Read here, so the worker never touches the core's state from its own thread.
    const bool failCheck = s.settingFlag("update-fail-verification");
    byId_[id] = d;
    // The worker's copy of the pointer keeps the download alive. The lock is still held, so remove
    // cannot find the entry before its thread is stored.
    d->worker = std::thread([this, d, failCheck] { run(*d, failCheck); });
    return {id, ""};
  }

  std::optional<std::string> record(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    return it->second->record.dump();
  }

  // Stops and forgets a downloader; a file that was not asked to be kept goes.
  void remove(const std::string& id, bool keepFile) {
    std::shared_ptr<Download> d;
    {
      std::lock_guard lock(mutex_);
      auto it = byId_.find(id);
      if (it == byId_.end()) return;
      d = it->second;
      // Taken out of the table first: a second remove finds nothing, and record no longer knows
      // the id.
      byId_.erase(it);
    }
    d->cancelled = true;
    // Must run without the mutex, since the worker may be waiting for it in progress or finish.
    // After the join, verified is final.
    if (d->worker.joinable()) d->worker.join();
    std::lock_guard lock(mutex_);
    if (keepFile && d->verified) {
      // The file outlives its downloader, so an update can still be installed from it; a newer one
      // for the same address takes its place.
      ready_[d->url] = d->file;
    } else {
      std::error_code ec;
      fs::remove(d->file, ec);
    }
  }

  // The checked file of a finished download of `url`, if there is one.
  std::optional<fs::path> readyFile(const std::string& url) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, d] : byId_)
      if (d->url == url && d->verified) return d->file;
    auto it = ready_.find(url);
    if (it == ready_.end()) return std::nullopt;
    return it->second;
  }

  void stopAll() {
    std::map<std::string, std::shared_ptr<Download>> all;
    {
      std::lock_guard lock(mutex_);
      // Emptying the table by a swap lets the joins below run without the lock.
      all.swap(byId_);
    }
    for (auto& [id, d] : all) {
      d->cancelled = true;
      if (d->worker.joinable()) d->worker.join();
    }
  }

  void reset() {
    // Workers stop before the tables are cleared. The id counter runs on, so an id from before the
    // reset is not given out again.
    stopAll();
    std::lock_guard lock(mutex_);
    checksums_.clear();
    ready_.clear();
  }

private:
  // Lives on the stack of run, which is enough because curl calls back only while the transfer
  // there is running.
  struct Progress {
    Updates* self;
    Download* d;
  };

  static size_t write(char* data, size_t size, size_t n, void* user) {
    // fwrite counts items and curl expects bytes. A short write, as on a full disk, gives a
    // smaller number and ends the transfer.
    return std::fwrite(data, size, n, static_cast<std::FILE*>(user)) * size;
  }

  static int progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* p = static_cast<Progress*>(user);
    // A value other than 0 makes curl abort, so a cancelled download stops at its next progress
    // call.
    if (p->d->cancelled) return 1;
    std::lock_guard lock(p->self->mutex_);
    // curl gives 0 while the length is unknown; the record then keeps its null.
    if (total > 0) p->d->record["total_size"] = static_cast<int64_t>(total);
    p->d->record["downloaded_size"] = static_cast<int64_t>(now);
    return 0;
  }

  // Everything changes under one lock, so a reader of the record never sees it finished with the
  // error still to come.
  void finish(Download& d, const std::string& error, bool verified) {
    std::lock_guard lock(mutex_);
    d.verified = verified;
    d.record["finished"] = true;
    if (!error.empty()) d.record["error"] = error;
  }

  void run(Download& d, bool failCheck) {
    std::error_code ec;
    fs::create_directories(d.file.parent_path(), ec);
    std::FILE* out = std::fopen(d.file.c_str(), "wb");
    if (!out) return finish(d, "the download cannot be stored", false);
    CURL* easy = curl_easy_init();
    Progress p{this, &d};
    curl_easy_setopt(easy, CURLOPT_URL, d.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Answers from 400 up fail at once; otherwise an error page would be stored and blamed on the
    // checksum.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    // A server that stops sending ends the download rather than leaving it hanging.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Less than one byte a second for 30 seconds counts as stalled.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, out);
    // Progress calls are off by default; without this line neither the sizes nor a cancel would
    // get through.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &p);
    const CURLcode rc = curl_easy_perform(easy);
    curl_off_t size = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &size);
    curl_easy_cleanup(easy);
    // Must come before the checksum: bytes still in the stream's buffer would be missing from the
    // file that is read back.
    std::fclose(out);
    // The record is not finished here, since the one who cancelled has already taken it out of the
    // table; remove deletes the partial file after its join.
    if (d.cancelled) return;
    if (rc != CURLE_OK) return finish(d, curl_easy_strerror(rc), false);
    {
      std::lock_guard lock(mutex_);
      // A server that gave no length left the total at null; after 5000 bytes both fields now say
      // 5000.
      d.record["total_size"] = static_cast<int64_t>(size);
      d.record["downloaded_size"] = static_cast<int64_t>(size);
    }
    const std::string sum = fileSha256(d.file);
    if (failCheck || sum != d.sha256) {
      fs::remove(d.file, ec);
      return finish(d, "the downloaded file does not match the published checksum", false);
    }
    finish(d, "", true);
  }

  std::mutex mutex_;
  int next_ = 1;
  // Lower-case checksums by download address. Only verify adds to it, so start refuses an address
  // that no release page named.
  std::map<std::string, std::string> checksums_;
  std::map<std::string, std::shared_ptr<Download>> byId_;
  std::map<std::string, fs::path> ready_;
};

// Made at first use and destroyed at program exit, which stops the workers still running.
Updates& updates() {
  static Updates u;
  return u;
}

}  // namespace

std::optional<std::string> updateGetCommon(CoreState&, const std::string& key) {
  // 22 is the length of the prefix, as 14 is below, so "download-data-3" asks for the record of
  // "3". The release page is fetched within this call, which may hold the caller for up to 15
  // seconds.
  if (key.rfind("verified-download-url-", 0) == 0) return updates().verify(key.substr(22));
  if (key.rfind("download-data-", 0) == 0) return updates().record(key.substr(14)).value_or("error:Downloader not found");
  return std::nullopt;
}

// True means the key belongs here, even when the request failed; failures are told by an event
// with an "error" field.
bool updateSetCommon(CoreState& s, const std::string& key, const std::string& value) {
  if (key == "download-new-version") {
    auto [id, error] = updates().start(s, value);
    if (id.empty()) {
      s.emit("main", {{"name", "download-new-version"}, {"error", error}});
    } else {
      s.recordAction("download-new-version", {{"url", value}, {"id", id}});
      s.emit("main", {{"name", "download-new-version"}, {"id", id}});
    }
    return true;
  }
  if (key == "cancel-downloader" || key == "remove-downloader") {
    // Cancelling deletes even a finished file, while removing keeps one that matched its checksum.
    updates().remove(value, key == "remove-downloader");
    return true;
  }
  if (key == "update-me") {
    // Only a file that matched its checksum is ever started.
    auto file = updates().readyFile(value);
    if (!file) {
      s.emit("main", {{"name", "update-me"}, {"error", "The new version was not downloaded and verified."}});
      return true;
    }
    s.recordAction("update-me", {{"url", value}, {"file", file->string()}});
    s.emit("main", {{"name", "update-me"}});
    return true;
  }
  return false;
}

void registerInstallHandlers(Core& core, CoreState& s) {
  core.onReset([] { updates().reset(); });
  // Holds a reference to the state, which must therefore outlive the handler.
  core.on("install_install_me", [&s](const Call& c) {
    const std::string options = c.text("options"), path = c.text("path");
    Json details{{"options", options}, {"path", path}};
    try {
      const fs::path folder = localSandbox().toHost(path);
      std::error_code ec;
      fs::create_directories(folder, ec);
      if (ec) throw Failure("Cannot create the installation folder: " + path);
      // The link leads to the running program, which is copied over any earlier installation. If
      // it cannot be read, the source path is empty and the copy fails, so the one check below
      // covers both.
      fs::copy_file(fs::read_symlink("/proc/self/exe", ec), folder / (s.appName() + ".exe"),
                    fs::copy_options::overwrite_existing, ec);
      if (ec) throw Failure("Cannot copy the program into " + path);
      std::ofstream(folder / "install.json") << Json{{"path", path}, {"options", options}}.dump();
      details["result"] = "installed";
    } catch (const Failure& e) {
      // A failure becomes the result text, so the action and the event below follow either way and
      // the call itself returns normally.
      details["result"] = e.what();
    }
    s.recordAction("install", details);
    s.emit("main", {{"name", "install-result"}, {"result", details["result"]}});
    return Value();
  });
}

}  // namespace cvx::core
