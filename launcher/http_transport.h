#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "signals.h"

namespace zr::launcher {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpReply {
  bool replied = false;  // a status line and headers arrived
  long status = 0;
  bool bodyRead = false;  // only for status 200: the body was read to its end or to the limit
  std::string body;       // at most the read limit
};

// One HTTPS POST at a time. Redirects are never followed; certificates are always verified.
class HttpTransport {
public:
  virtual ~HttpTransport() = default;
  // `limit` bounds the whole request; `cancel` may be null. For status 200 the body is read,
  // but never beyond `readLimit` bytes; for any other status it is not read.
  virtual HttpReply post(const HttpRequest& request, CancelSignal* cancel, std::chrono::milliseconds limit,
                         std::size_t readLimit) = 0;
};

}  // namespace zr::launcher
