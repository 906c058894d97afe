// The HTTP library with its two dozen dependencies is loaded on the core's first request, not
// with the core: a start that makes no request never pays for it. These are the library's own
// entry points, each resolved once from the library loaded here, so the callers stay as written.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <dlfcn.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace {

struct Curl {
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&::curl_multi_init) multiInit = nullptr;
  decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&::curl_multi_perform) multiPerform = nullptr;
  decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&::curl_multi_poll) multiPoll = nullptr;
  decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) urlCleanup = nullptr;
  decltype(&::curl_url_set) urlSet = nullptr;
  decltype(&::curl_url_get) urlGet = nullptr;
};

template <typename F>
bool resolve(void* handle, const char* name, F& into) {
  into = reinterpret_cast<F>(dlsym(handle, name));
  return into != nullptr;
}

// Said once, on the first request, so that a failed request has its cause in the log.
Curl unavailable(const char* why) {
  std::fprintf(stderr, "corvidex: the HTTP library could not be loaded (%s); HTTP requests fail\n", why);
  return Curl{};
}

Curl loadCurl() {
  Curl c;
  // The soname, found as the core's own dependencies are (its run path first).
  void* h = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    return unavailable(why ? why : "libcurl.so.4 not found");
  }
  const bool all = resolve(h, "curl_easy_init", c.easyInit) && resolve(h, "curl_easy_cleanup", c.easyCleanup) &&
                   resolve(h, "curl_easy_setopt", c.easySetopt) && resolve(h, "curl_easy_getinfo", c.easyGetinfo) &&
                   resolve(h, "curl_easy_perform", c.easyPerform) &&
                   resolve(h, "curl_easy_strerror", c.easyStrerror) && resolve(h, "curl_free", c.free) &&
                   resolve(h, "curl_slist_append", c.slistAppend) &&
                   resolve(h, "curl_slist_free_all", c.slistFreeAll) && resolve(h, "curl_multi_init", c.multiInit) &&
                   resolve(h, "curl_multi_cleanup", c.multiCleanup) &&
                   resolve(h, "curl_multi_add_handle", c.multiAddHandle) &&
                   resolve(h, "curl_multi_remove_handle", c.multiRemoveHandle) &&
                   resolve(h, "curl_multi_perform", c.multiPerform) &&
                   resolve(h, "curl_multi_info_read", c.multiInfoRead) && resolve(h, "curl_multi_poll", c.multiPoll) &&
                   resolve(h, "curl_multi_wakeup", c.multiWakeup) && resolve(h, "curl_url", c.url) &&
                   resolve(h, "curl_url_cleanup", c.urlCleanup) && resolve(h, "curl_url_set", c.urlSet) &&
                   resolve(h, "curl_url_get", c.urlGet);
  auto* init = reinterpret_cast<decltype(&::curl_global_init)>(dlsym(h, "curl_global_init"));
  if (!all || !init) return unavailable("libcurl.so.4 lacks an entry point this core calls");
  if (init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return unavailable("it did not start");
  // Loaded for the life of the process, as a linked library would be.
  return c;
}

// Every call meets the library loaded, or, when it cannot be, a null table whose calls fail.
const Curl& curl() {
  static const Curl c = loadCurl();
  return c;
}

}  // namespace

extern "C" {

CURL* curl_easy_init() {
  auto f = curl().easyInit;
  return f ? f() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
  if (auto f = curl().easyCleanup; f && h) f(h);
}

// The library's header fixes these signatures with an enum before the "...": its values are
// ints, which are not promoted, but clang warns about any enum there.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// Every option takes one argument whose kind its number range tells.
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  auto f = curl().easySetopt;
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    const long v = va_arg(args, long);
    rc = f(h, option, v);
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    const curl_off_t v = va_arg(args, curl_off_t);
    rc = f(h, option, v);
  } else {
    void* v = va_arg(args, void*);
    rc = f(h, option, v);
  }
  va_end(args);
  return rc;
}

// Every item is read into the place one pointer names.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  auto f = curl().easyGetinfo;
  if (!f) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* into = va_arg(args, void*);
  va_end(args);
  return f(h, info, into);
}

CURLcode curl_easy_perform(CURL* h) {
  auto f = curl().easyPerform;
  return f ? f(h) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  auto f = curl().easyStrerror;
  return f ? f(code) : "the HTTP library could not be loaded";
}

void curl_free(void* p) {
  if (auto f = curl().free; f && p) f(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  auto f = curl().slistAppend;
  return f ? f(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (auto f = curl().slistFreeAll; f && list) f(list);
}

CURLM* curl_multi_init() {
  auto f = curl().multiInit;
  return f ? f() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* m) {
  auto f = curl().multiCleanup;
  return f ? f(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  auto f = curl().multiAddHandle;
  return f ? f(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  auto f = curl().multiRemoveHandle;
  return f ? f(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  auto f = curl().multiPerform;
  if (f) return f(m, running);
  if (running) *running = 0;
  return CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  auto f = curl().multiInfoRead;
  if (f) return f(m, left);
  if (left) *left = 0;
  return nullptr;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd* fds, unsigned int count, int timeoutMs, int* ready) {
  auto f = curl().multiPoll;
  if (f) return f(m, fds, count, timeoutMs, ready);
  // Without the library nothing can become ready: the wait is the time-out, never a spin.
  if (ready) *ready = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
  return CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* m) {
  auto f = curl().multiWakeup;
  return f ? f(m) : CURLM_BAD_HANDLE;
}

CURLU* curl_url() {
  auto f = curl().url;
  return f ? f() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  if (auto f = curl().urlCleanup; f && u) f(u);
}

CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* content, unsigned int flags) {
  auto f = curl().urlSet;
  return f ? f(u, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
  auto f = curl().urlGet;
  return f ? f(u, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
