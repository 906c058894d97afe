#pragma once
// Requests of the peer and account models to the standard management API: the
// server base the core reports, the rules on where credentials may go, and the
// error texts of replies that are not what was asked for.

#include "foundation/http/http_service.h"
#include "peers/models/peer.h"

#include <QLoggingCategory>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>
#include <string>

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

// Outside JSON, decoded; throws nlohmann's parse error.
Json parseJson(const std::string& text);

// The error text of a reply that is not the expected JSON: the body when it is
// short, else the decoder's message; prefixed "HTTP <status>, " unless 200.
std::string replyErrorText(int status, const std::string& body, const std::string& decoderError);

// The translated text of a key in the window's language.
std::string translateKey(WindowScope& scope, const std::string& key);

}  // namespace zr
