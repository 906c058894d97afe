/*
 * Sends one HTTPS POST through libcurl and reports how far the reply got. The post method drives a
 * multi handle in its own loop, so a cancel from elsewhere can interrupt the wait. Meanwhile
 * onHeader and onBody fill a Transfer on its stack, which is turned into the HttpReply once the
 * loop ends. A reply counts only when its final headers are complete, and a body is kept only for
 * status 200.
 */
#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "posix_system.h"

namespace zr::launcher::posix {

namespace {

struct Transfer {
  std::size_t readLimit = 0;
  long status = 0;
  bool headersDone = false;
  bool overLimit = false;
  std::string body;
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  // A status line starts each header block, so an interim 100 followed by 200 leaves 200 here.
  // From "HTTP/1.1 200 OK" the three characters after the first space give 200.
  if (line.rfind("HTTP/", 0) == 0) {
    t->headersDone = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) t->status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    // An interim 1xx reply is followed by the real one.
    if (t->status >= 200) t->headersDone = true;
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->status != 200) return CURL_WRITEFUNC_ERROR;  // other replies are never read
  // Cannot underflow, as the body never grows past readLimit. With a limit of 10 and 8 bytes held,
  // a 5-byte chunk adds 2 and stops the transfer.
  const std::size_t room = t->readLimit - t->body.size();
  if (n > room) {
    t->body.append(data, room);
    t->overLimit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, n);
  return n;
}

std::once_flag curlInit;

}  // namespace

CurlTransport::CurlTransport(std::string caFile) : caFile_(std::move(caFile)) {
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpReply CurlTransport::post(const HttpRequest& request, CancelSignal* cancel, std::chrono::milliseconds limit,
                              std::size_t readLimit) {
  HttpReply reply;
  Transfer t;
  t.readLimit = readLimit;

  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return reply;
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so the request must outlive the transfer. The
  // explicit size lets the body hold zero bytes.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!caFile_.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_multi_add_handle(multi, easy);

  std::atomic<bool> cancelled{false};
  std::optional<CancelSignal::Subscription> sub;
  if (cancel) {
    sub.emplace(cancel->onCancel([&] {
      // Set before the wakeup, so the loop sees it as soon as the poll returns.
      cancelled = true;
      curl_multi_wakeup(multi);
    }));
  }

  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished && !cancelled) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }

  // A cancel discards even a finished reply. A timeout after the headers still reports the status,
  // but leaves bodyRead false.
  if (t.headersDone && !cancelled) {
    reply.replied = true;
    reply.status = t.status;
    if (t.status == 200) {
      reply.body = std::move(t.body);
      // Stopping at the limit makes libcurl report a write error, yet the truncated body counts as
      // read.
      reply.bodyRead = finished && (result == CURLE_OK || t.overLimit);
    }
  }
  // Goes before the multi handle, which the cancel callback uses.
  sub.reset();
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);
  return reply;
}

}  // namespace zr::launcher::posix
