#pragma once
// Requests of the peer and account models to the standard management API: the
// server base the core reports, the rules on where credentials may go, and the
// error texts of replies that are not what was asked for.

#include "bridge/outside_json.h"
#include "foundation/http/http_service.h"
#include "peers/peer.h"

#include <QLoggingCategory>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zr {

Q_DECLARE_LOGGING_CATEGORY(lcPeerModels)

class Corvidex;
class WindowScope;

class CredentialsRefused : public std::runtime_error {
public:
  CredentialsRefused() : std::runtime_error("The API server is not an https address; no sign-in data is sent to it") {}
};

// The API server base the core reports now, surrounding blanks removed.
QCoro::Task<std::string> apiServerBase(WindowScope& scope);

// One request to base + path. With `credentials` the address must pass
// mayCarryCredentials, else CredentialsRefused is thrown before anything is sent.
QCoro::Task<HttpResponse> apiRequest(WindowScope& scope, HttpMethod method, QUrl url, bool credentials,
                                     std::optional<HttpHeaders> headers, std::optional<std::string> body = {});

// What a cache keeps to tell accounts apart: never the token itself.
std::string tokenFingerprint(const std::string& token);

// Outside JSON, decoded within the outside limits; throws OutsideJsonError.
Json parseJson(const std::string& text);

// The error text of a reply that is not the expected JSON: the body when it is
// short, else the decoder's message; prefixed "HTTP <status>, " unless 200.
std::string replyErrorText(int status, const std::string& body, const std::string& decoderError);

// The translated text of a key in the window's language.
std::string translateKey(WindowScope& scope, const std::string& key);

// A failed pull or upload as the user reads it: the translated tip, then the translated error.
std::string failureText(WindowScope& scope, const char* tipKey, const std::string& error);

// The most pages a list is read to; a list that would need more is an error.
inline constexpr int kMaxListPages = 1000;

// One page of a paged list reply: hands each record of its "data" to `each` and
// tells whether another page follows. `total` is read from the first page that
// has one; a reply without "total" ends the list, one that is no integer throws,
// and so does one beyond kMaxListPages pages. A page with no records ends the list.
bool readListPage(Json& data, int page, int pageSize, int64_t& total, const std::function<void(Json&)>& each);

// The records of a paged list, merged by key: a record whose key came before
// takes the earlier one's place.
class KeyedRecords {
public:
  explicit KeyedRecords(std::vector<Json>& into) : into_(into) {}
  void put(const std::string& key, Json record);

private:
  std::vector<Json>& into_;
  std::map<std::string, size_t> at_;
};

}  // namespace zr
