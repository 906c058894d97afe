#include "win_system.h"

#include <winhttp.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace zr::launcher::win32 {

namespace {

// WinHTTP is not one of the system's known libraries, so it is loaded from the system folder
// by full search rule instead of being imported.
struct WinHttpApi {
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

bool parseUrl(const std::string& url, Target& out) {
  const std::string scheme = "https://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::string rest = url.substr(scheme.size());
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.path = widen(slash == std::string::npos ? "/" : rest.substr(slash));
  auto colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    out.port = static_cast<INTERNET_PORT>(std::stoi(authority.substr(colon + 1)));
    authority = authority.substr(0, colon);
  }
  out.host = widen(authority);
  return !out.host.empty();
}

// Closes the request when the whole-request deadline passes or the caller cancels; a blocked
// WinHTTP call then returns at once.
class Watchdog {
public:
  Watchdog(HINTERNET request, std::chrono::milliseconds limit, CancelSignal* cancel) : request_(request) {
    if (cancel) sub_.emplace(cancel->onCancel([this] { fire(); }));
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [&] { return finished_ || fired_; })) closeLocked();
    });
  }
  ~Watchdog() {
    sub_.reset();
    {
      std::lock_guard g(mu_);
      finished_ = true;
      if (!closed_) closeLocked();
    }
    cv_.notify_all();
    thread_.join();
  }
  bool fired() {
    std::lock_guard g(mu_);
    return fired_;
  }

private:
  void fire() {
    {
      std::lock_guard g(mu_);
      if (!finished_ && !closed_) closeLocked();
    }
    cv_.notify_all();
  }
  void closeLocked() {
    if (!closed_) {
      fired_ = !finished_;
      api.closeHandle(request_);
      closed_ = true;
    }
  }

  HINTERNET request_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool finished_ = false;
  bool fired_ = false;
  bool closed_ = false;
  std::optional<CancelSignal::Subscription> sub_;
  std::thread thread_;
};

}  // namespace

WinHttpTransport::WinHttpTransport() : loaded_(loadApi()) {}

HttpReply WinHttpTransport::post(const HttpRequest& request, CancelSignal* cancel, std::chrono::milliseconds limit,
                                 std::size_t readLimit) {
  HttpReply reply;
  Target target;
  if (!loaded_ || !parseUrl(request.url, target) || (cancel && cancel->cancelled())) return reply;

  HINTERNET session =
      api.open(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return reply;
  const int ms = static_cast<int>(limit.count());
  api.setTimeouts(session, ms, ms, ms, ms);
  HINTERNET connection = api.connect(session, target.host.c_str(), target.port, 0);
  HINTERNET handle = connection ? api.openRequest(connection, L"POST", target.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                                : nullptr;
  if (handle) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    api.setOption(handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    api.setOption(handle, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);

    std::wstring headers;
    for (const auto& [name, value] : request.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";

    Watchdog watchdog(handle, limit, cancel);
    const DWORD length = static_cast<DWORD>(request.body.size());
    if (api.sendRequest(handle, headers.c_str(), static_cast<DWORD>(-1), const_cast<char*>(request.body.data()), length,
                        length, 0) &&
        api.receiveResponse(handle, nullptr)) {
      DWORD status = 0;
      DWORD size = sizeof status;
      if (api.queryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX) &&
          !watchdog.fired()) {
        reply.replied = true;
        reply.status = static_cast<long>(status);
      }
      if (reply.replied && status == 200) {
        char buffer[4096];
        for (;;) {
          if (reply.body.size() >= readLimit) {
            reply.bodyRead = true;
            break;
          }
          DWORD got = 0;
          const DWORD want = static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, readLimit - reply.body.size()));
          if (!api.readData(handle, buffer, want, &got) || watchdog.fired()) break;
          if (got == 0) {
            reply.bodyRead = true;
            break;
          }
          reply.body.append(buffer, got);
        }
      }
    }
    // The watchdog closes the request handle as it goes.
  }
  if (connection) api.closeHandle(connection);
  api.closeHandle(session);
  return reply;
}

}  // namespace zr::launcher::win32
