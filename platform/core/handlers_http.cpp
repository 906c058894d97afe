// The core's HTTP transport: requests are carried out for real, one thread
// driving them all, and found again by their url text.
#include "crypto.h"
#include "state.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace cvx::core {

namespace {

constexpr size_t kMaxBody = 64u << 20;
// How long a status question waits for a running request; the core's thread answers
// nothing else meanwhile, so it stays well under a frame.
constexpr std::chrono::milliseconds kStatusWait{25};

struct Entry {
  enum class State { Running, Failed, Done } state = State::Running;
  std::string reply;
};

struct Request {
  std::string url, method;
  std::optional<std::string> body;
  std::vector<std::string> headers;  // "Name: value"
  std::string proxy, proxyUser, proxyPassword;
  std::shared_ptr<Entry> entry;
};

struct Transfer {
  Request request;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  Json headers = Json::object();
  bool tooLarge = false;
  // A read with credentials follows its redirects here, one origin only.
  bool credentialed = false, refused = false;
  std::string current;
  int redirects = 0;
};

constexpr int kMaxRedirects = 5;

// scheme://host:port of an address, lower case; empty when it does not parse.
std::string originOf(const std::string& url) {
  CURLU* u = curl_url();
  std::string out;
  if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      out = std::string(scheme) + "://" + host + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string lower(std::string t) {
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body.size() + size * n > kMaxBody) {
    t->tooLarge = true;
    return 0;
  }
  t->body.append(data, size * n);
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers = Json::object();  // a new response: after a redirect or an interim answer
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return size * n;
  std::string name = line.substr(0, colon);
  std::string value = line.substr(colon + 1);
  value.erase(0, value.find_first_not_of(" \t"));
  if (t->headers.contains(name) && t->headers[name].is_string())
    t->headers[name] = t->headers[name].get<std::string>() + ", " + value;
  else
    t->headers[name] = value;
  return size * n;
}

class Transport {
public:
  ~Transport() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      if (multi_) curl_multi_wakeup(multi_);
    }
    ended_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (multi_) curl_multi_cleanup(multi_);
  }

  void start(Request r) {
    std::lock_guard lock(mutex_);
    byUrl_[r.url].push_back(r.entry);
    if (unavailable_) {
      r.entry->state = Entry::State::Failed;
      return;
    }
    pending_.push_back(std::move(r));
    if (!thread_.joinable())
      thread_ = std::thread([this] { run(); });
    else if (multi_)
      curl_multi_wakeup(multi_);
  }

  void fail(Request r) {
    r.entry->state = Entry::State::Failed;
    std::lock_guard lock(mutex_);
    byUrl_[r.url].push_back(r.entry);
  }

  // Requests whose transfer has not ended yet, of every address.
  size_t running() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [url, entries] : byUrl_)
      n += static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [](const std::shared_ptr<Entry>& e) {
        return e->state == Entry::State::Running;
      }));
    return n;
  }

  // " " while the oldest request of `url` runs; its reply once it has finished
  // (handed out once); none when it failed or there is none. A request that is still
  // running is given up to `wait` to finish: the caller asks again only after 100 ms, so a
  // quick answer (a loopback server's) would otherwise wait out that pause every time.
  std::optional<std::string> status(const std::string& url, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    auto it = byUrl_.find(url);
    if (it == byUrl_.end() || it->second.empty()) return std::nullopt;
    std::shared_ptr<Entry> e = it->second.front();
    if (e->state == Entry::State::Running) {
      ended_.wait_for(lock, wait, [&] { return stopping_ || e->state != Entry::State::Running; });
      it = byUrl_.find(url);
      if (it == byUrl_.end() || it->second.empty() || it->second.front() != e) return std::string(" ");
    }
    if (e->state == Entry::State::Running) return std::string(" ");
    it->second.pop_front();
    if (it->second.empty()) byUrl_.erase(it);
    if (e->state == Entry::State::Failed) return std::nullopt;
    return e->reply;
  }

private:
  void run() {
    // The HTTP library loads with the first request, here rather than on the caller's thread.
    // Without it no request can be made: this one and every later one read as failed.
    CURLM* multi = curl_multi_init();
    {
      std::lock_guard lock(mutex_);
      if (!multi) {
        unavailable_ = true;
        for (auto& r : pending_) r.entry->state = Entry::State::Failed;
        pending_.clear();
        return;
      }
      multi_ = multi;
    }
    std::list<Transfer> active;
    for (;;) {
      std::vector<Request> fresh;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        fresh.swap(pending_);
      }
      for (auto& r : fresh) begin(active, std::move(r));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it =
            std::find_if(active.begin(), active.end(), [&](const Transfer& t) { return t.easy == msg->easy_handle; });
        if (it == active.end()) continue;
        if (msg->data.result == CURLE_OK && it->credentialed && followed(*it)) continue;
        finish(*it, msg->data.result);
        end(*it);
        active.erase(it);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& t : active) {
      finish(t, CURLE_ABORTED_BY_CALLBACK);
      end(t);
    }
  }

  void begin(std::list<Transfer>& active, Request r) {
    Transfer& t = active.emplace_back();
    t.request = std::move(r);
    t.easy = curl_easy_init();
    if (!t.easy) {
      finish(t, CURLE_FAILED_INIT);
      active.pop_back();
      return;
    }
    const Request& q = t.request;
    curl_easy_setopt(t.easy, CURLOPT_URL, q.url.c_str());
    curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    t.current = q.url;
    for (const auto& h : q.headers)
      t.credentialed = t.credentialed || lower(h.substr(0, h.find(':'))) == "authorization";
    // Only reads follow redirects: a body may carry a password, and a redirect
    // to another origin must not receive it. A read with credentials is followed
    // by followed(), within its origin; one without may go anywhere.
    if (q.method == "get" && !t.credentialed) {
      curl_easy_setopt(t.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, 5L);
    }
    curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(t.easy, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    if (q.method == "get") {
      curl_easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
    } else {
      if (q.method != "post") curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, q.method == "put" ? "PUT" : "DELETE");
      if (q.body || q.method == "post") {
        const std::string& body = q.body ? *q.body : std::string();
        curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(t.easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
      }
    }
    // The caller's headers go as they are; the client library's own defaults are left out.
    bool hasType = false, hasAccept = false;
    for (const auto& h : q.headers) {
      t.headerList = curl_slist_append(t.headerList, h.c_str());
      const std::string name = lower(h.substr(0, h.find(':')));
      hasType = hasType || name == "content-type";
      hasAccept = hasAccept || name == "accept";
    }
    if (!hasType) t.headerList = curl_slist_append(t.headerList, "Content-Type:");
    if (!hasAccept) t.headerList = curl_slist_append(t.headerList, "Accept:");
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headerList);
    // Only the core's own proxy setting applies, never the environment's.
    curl_easy_setopt(t.easy, CURLOPT_PROXY, q.proxy.c_str());
    if (!q.proxy.empty()) {
      if (!q.proxyUser.empty()) {
        curl_easy_setopt(t.easy, CURLOPT_PROXYUSERNAME, q.proxyUser.c_str());
        curl_easy_setopt(t.easy, CURLOPT_PROXYPASSWORD, q.proxyPassword.c_str());
      }
    }
    curl_multi_add_handle(multi_, t.easy);
  }

  // A credentialed read's redirect within its origin is asked again on the same handle; one to
  // another origin fails the request, so that no answer of that origin reaches the caller.
  bool followed(Transfer& t) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    if (t.request.method != "get" || !isRedirect(code)) return false;
    char* location = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    const std::string target = location ? location : "";
    const std::string origin = originOf(target);
    if (target.empty()) return false;  // no address to go to: the redirect is the answer
    if (origin.empty() || origin != originOf(t.current) || t.redirects >= kMaxRedirects) {
      t.refused = true;
      return false;
    }
    ++t.redirects;
    t.current = target;
    t.body.clear();
    t.headers = Json::object();
    curl_multi_remove_handle(multi_, t.easy);
    curl_easy_setopt(t.easy, CURLOPT_URL, t.current.c_str());
    curl_multi_add_handle(multi_, t.easy);
    return true;
  }

  void finish(Transfer& t, CURLcode result) {
    std::lock_guard lock(mutex_);
    ended_.notify_all();
    if (result != CURLE_OK || t.tooLarge || t.refused) {
      t.request.entry->state = Entry::State::Failed;
      return;
    }
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    t.request.entry->reply = Json{{"status_code", code}, {"headers", t.headers}, {"body", t.body}}.dump(
        -1, ' ', false, Json::error_handler_t::replace);
    t.request.entry->state = Entry::State::Done;
  }

  void end(Transfer& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi_, t.easy);
      curl_easy_cleanup(t.easy);
    }
    curl_slist_free_all(t.headerList);
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  bool stopping_ = false, unavailable_ = false;
  std::map<std::string, std::deque<std::shared_ptr<Entry>>> byUrl_;
  std::vector<Request> pending_;
  CURLM* multi_ = nullptr;
  std::thread thread_;
};

bool hasLineBreak(const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; }

}  // namespace

void startLibraries() {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);  // as initCrypto: never torn down at exit
  // The HTTP library starts itself with the first request (curl_on_demand.cpp).
}

void registerHttpHandlers(Core& core, CoreState& s) {
  auto transport = std::make_shared<Transport>();

  // Completes once the request has been started; a request that cannot be made
  // reads as failed.
  core.on("main_http_request", [&s, transport](const Call& c) {
    Request r;
    r.url = c.text("url");
    r.method = lower(c.text("method"));
    r.body = c.optText("body");
    r.entry = std::make_shared<Entry>();
    const std::string scheme = lower(r.url.substr(0, r.url.find("://") + 3));
    bool ok = (scheme == "http://" || scheme == "https://") && !hasLineBreak(r.url) &&
              (r.method == "get" || r.method == "post" || r.method == "put" || r.method == "delete");
    Json header = Json::parse(c.text("header"), nullptr, false);
    ok = ok && header.is_object();
    if (ok)
      for (auto& [name, value] : header.items()) {
        const std::string v = value.is_string() ? value.get<std::string>() : value.dump();
        if (name.empty() || hasLineBreak(name) || name.find(':') != std::string::npos || hasLineBreak(v)) ok = false;
        r.headers.push_back(name + ": " + v);
      }
    if (!ok) {
      transport->fail(std::move(r));
      return Value();
    }
    Json proxy = s.proxy.read([](const Json& d) { return d; });
    r.proxy = proxy.value("proxy", "");
    r.proxyUser = proxy.value("username", "");
    r.proxyPassword = unseal(proxy.value("password", ""));
    transport->start(std::move(r));
    return Value();
  });
  core.on("main_get_http_status", [transport](const Call& c) {
    auto status = transport->status(c.text("url"), kStatusWait);
    return status ? Value(*status) : Value();
  });
  // How many requests are still on the wire, so that a test moves a window's clock
  // on only once a poll can tell what became of them.
  core.onControl("http_running", [transport](const Json&) { return Json(transport->running()); });
}

}  // namespace cvx::core
