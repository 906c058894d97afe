/*
 * Sends an HTTPS POST with blocking WinHTTP calls on a thread of its own, while the caller waits
 * for the reply, the deadline or a cancel. The WinHTTP functions are bound at run time, once per
 * process, and without them post() returns an empty reply. Caller and request thread share one
 * Exchange, whose mutex guards the flags, the request handle and the reply. Both hold it by shared
 * pointer, so whichever finishes last frees it.
 */
#include "win_system.h"

#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <mutex>
#include <optional>
#include <thread>

namespace zr::launcher::win32 {

namespace {

// WinHTTP is not one of the system's known libraries, so it is loaded from the system folder
// by full search rule instead of being imported.
struct WinHttpApi {
  // The types come from the SDK header, so each pointer keeps the exact signature without the
  // library being linked.
  decltype(&::WinHttpOpen) open = nullptr;
  decltype(&::WinHttpConnect) connect = nullptr;
  decltype(&::WinHttpOpenRequest) openRequest = nullptr;
  decltype(&::WinHttpSetOption) setOption = nullptr;
  decltype(&::WinHttpSetTimeouts) setTimeouts = nullptr;
  decltype(&::WinHttpSendRequest) sendRequest = nullptr;
  decltype(&::WinHttpReceiveResponse) receiveResponse = nullptr;
  decltype(&::WinHttpQueryHeaders) queryHeaders = nullptr;
  decltype(&::WinHttpReadData) readData = nullptr;
  decltype(&::WinHttpCloseHandle) closeHandle = nullptr;
};

WinHttpApi api;
std::once_flag apiOnce;

template <typename F>
bool bind(HMODULE lib, F& target, const char* name) {
  target = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
  return target != nullptr;
}

bool loadApi() {
  std::call_once(apiOnce, [] {
    HMODULE lib = loadSystemLibrary(L"winhttp.dll");
    if (!lib) return;
    // Filled locally and copied to the shared table only when every function was found, so the
    // table is either complete or empty. That is why one pointer is enough for the test at the
    // end. A failed attempt is not repeated, as call_once has then run.
    WinHttpApi a;
    if (bind(lib, a.open, "WinHttpOpen") && bind(lib, a.connect, "WinHttpConnect") &&
        bind(lib, a.openRequest, "WinHttpOpenRequest") && bind(lib, a.setOption, "WinHttpSetOption") &&
        bind(lib, a.setTimeouts, "WinHttpSetTimeouts") && bind(lib, a.sendRequest, "WinHttpSendRequest") &&
        bind(lib, a.receiveResponse, "WinHttpReceiveResponse") && bind(lib, a.queryHeaders, "WinHttpQueryHeaders") &&
        bind(lib, a.readData, "WinHttpReadData") && bind(lib, a.closeHandle, "WinHttpCloseHandle"))
      api = a;
  });
  return api.closeHandle != nullptr;
}

struct Target {
  std::wstring host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring path;
};

// Splits off the authority before looking for a port, so a colon in the path does no harm. An
// authority of "name:8443" followed by "/a" gives host "name", port 8443 and path "/a"; without a
// port the HTTPS default stays, and without a slash the path is "/". Other schemes are refused.
bool parseUrl(const std::string& url, Target& out) {
  const std::string scheme = "https://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::string rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.path = widen(slash == std::string::npos ? "/" : rest.substr(slash));
  auto colon = authority.rfind(':');
  // A bracketed address contains colons of its own, so it is passed on whole.
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    out.port = static_cast<INTERNET_PORT>(std::stoi(authority.substr(colon + 1)));
    authority = authority.substr(0, colon);
  }
  out.host = widen(authority);
  return !out.host.empty();
}

// One request's state, shared by the thread that runs the blocking WinHTTP calls and the caller.
// The caller never waits past its deadline or its cancel signal: it closes the request handle
// (which makes a blocked call return where the system honours that) and returns at once; the
// request thread ends on its own, whenever WinHTTP lets it go, and frees the state then.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  // Set only while abandoned is still false, and the reply counts only once it is set. A cancel
  // may still come afterwards; post() looks at this flag first, so a completed reply wins.
  bool finished = false;
  bool abandoned = false;
  HINTERNET request = nullptr;
  bool requestClosed = false;
  HttpReply reply;

  Target target;
  std::wstring headers;
  std::string body;
  std::size_t readLimit = 0;
  int timeoutMs = 0;

  // Either side; under the lock, so the handle is closed once.
  void closeRequestLocked() {
    if (request && !requestClosed) {
      api.closeHandle(request);
      requestClosed = true;
    }
  }
  void abandon() {
    {
      std::lock_guard g(mu);
      abandoned = true;
      closeRequestLocked();
    }
    cv.notify_all();
  }
  bool gone() {
    std::lock_guard g(mu);
    return abandoned;
  }
};

// Takes the pointer by value, so the state lives on even when post() has long returned. The reply
// is gathered in a local and handed over under the lock at the end, so the caller does not see a
// partly filled one.
void runExchange(std::shared_ptr<Exchange> x) {
  HttpReply reply;
  HINTERNET session =
      api.open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = nullptr;
  if (session) {
    api.setTimeouts(session, x->timeoutMs, x->timeoutMs, x->timeoutMs, x->timeoutMs);
    connection = api.connect(session, x->target.host.c_str(), x->target.port, 0);
  }
  HINTERNET handle = connection ? api.openRequest(connection, L"POST", x->target.path.c_str(), nullptr,
                                                  WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                                : nullptr;
  bool go = false;
  if (handle) {
    // From here on abandon() can close the handle. If the caller gave up while it was being
    // opened, abandon() had nothing to close, so it is closed here and nothing is sent.
    std::lock_guard g(x->mu);
    x->request = handle;
    go = !x->abandoned;
    if (!go) x->closeRequestLocked();
  }
  if (go) {
    // With redirects off, a 3xx answer comes back as its own status and the body is not posted to
    // another address.
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    api.setOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    api.setOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    const DWORD length = static_cast<DWORD>(x->body.size());
    // A header length of -1 tells WinHTTP that the string ends in a zero. The body lies in the
    // shared state, which this thread keeps alive throughout the call.
    if (api.sendRequest(handle, x->headers.c_str(), static_cast<DWORD>(-1), x->body.data(), length, length, 0) &&
        api.receiveResponse(handle, nullptr)) {
      DWORD status = 0;
      DWORD size = sizeof status;
      if (api.queryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        reply.replied = true;
        reply.status = static_cast<long>(status);
      }
      // Other statuses are reported without a body, and bodyRead is then not set.
      if (reply.replied && status == 200) {
        char buffer[4096];
        for (;;) {
          // Reaching the limit counts as a complete read. With a limit of 10000 and full buffers
          // the reads are 4096, 4096 and 1808 bytes, and then the loop stops without asking for
          // more, so a longer body is cut there.
          if (reply.body.size() >= x->readLimit) {
            reply.bodyRead = true;
            break;
          }
          DWORD got = 0;
          const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, x->readLimit - reply.body.size()));
          // On a failed read the bytes so far stay in the reply but bodyRead is not set, which
          // tells a broken body from a whole one.
          if (x->gone() || !api.readData(handle, buffer, want, &got)) break;
          if (got == 0) {
            reply.bodyRead = true;
            break;
          }
          reply.body.append(buffer, got);
        }
      }
    }
  }
  {
    std::lock_guard g(x->mu);
    // The request is closed before the connection and session it was opened from.
    x->closeRequestLocked();
    if (!x->abandoned) {
      x->reply = std::move(reply);
      x->finished = true;
    }
  }
  x->cv.notify_all();
  if (connection) api.closeHandle(connection);
  if (session) api.closeHandle(session);
}

}  // namespace

WinHttpTransport::WinHttpTransport() : loaded_(loadApi()) {}

HttpReply WinHttpTransport::post(const HttpRequest& request, CancelSignal* cancel, std::chrono::milliseconds limit,
                                 std::size_t readLimit) {
  auto x = std::make_shared<Exchange>();
  // An unloaded library, an unusable URL or a cancel that has already come ends the call before a
  // thread is started.
  if (!loaded_ || !parseUrl(request.url, x->target) || (cancel && cancel->cancelled())) return {};
  for (const auto& [name, value] : request.headers) x->headers += widen(name) + L": " + widen(value) + L"\r\n";
  x->body = request.body;
  x->readLimit = readLimit;
  x->timeoutMs = static_cast<int>(limit.count());

  // The deadline counts from here, on the launcher's own clock: WinHTTP's time-outs apply per
  // step and are not always honoured, so they only back this one up.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<CancelSignal::Subscription> sub;
  // The callback holds its own reference to the state. The lock below is declared after the
  // subscription and so is released before it ends; abandon() needs the same mutex.
  if (cancel) sub.emplace(cancel->onCancel([x] { x->abandon(); }));
  try {
    std::thread(runExchange, x).detach();
  } catch (const std::system_error&) {
    // The system could not start a thread; the caller gets the same empty reply as for a request
    // without an answer.
    return {};
  }
  std::unique_lock lock(x->mu);
  // The condition is checked again on each wake-up, so a spurious one does not end the wait.
  x->cv.wait_until(lock, deadline, [&] { return x->finished || x->abandoned; });
  if (!x->finished) {
    // abandon() takes the same mutex, which is not recursive, so keeping the lock here would
    // deadlock.
    lock.unlock();
    x->abandon();
    return {};
  }
  // Once finished is set the request thread no longer touches the reply, so it can be moved out.
  return std::move(x->reply);
}

}  // namespace zr::launcher::win32
