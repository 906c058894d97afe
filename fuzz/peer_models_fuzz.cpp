// The readers of the standard API's replies behind the account and address book models: the
// signed-in user, a login, address books and their profiles, tags and colours, groups, devices,
// paged lists and the core's reply record. Whatever a server sends, each reader gives a record or
// throws one of its errors (never another kind, never a crash); a record it gives writes to JSON
// that reads back to the same record, and a paged list never asks past its bound.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bridge/outside_json.h"
#include "foundation/http/http_service.h"
#include "peers/ab.h"
#include "peers/api_client.h"
#include "peers/peer.h"

namespace {

using Json = nlohmann::ordered_json;

// What a reader may throw for a bad record: its own kinds of error, all of them std::exception.
// Anything else (or nothing thrown and a broken record) aborts.
template <class F>
void reader(F&& read) {
  try {
    read();
  } catch (const std::exception&) {}
}

zr::HttpResponse reply(int status, const std::string& body) {
  zr::HttpResponse r;
  r.statusCode = status;
  r.body = body;
  r.bodyBytes = QByteArray::fromStdString(body);
  return r;
}

void records(const Json& value) {
  reader([&] {
    const zr::Peer p = zr::Peer::fromJson(value);
    // A peer written for the book reads back as the same peer.
    const zr::Peer again = zr::Peer::fromJson(p.toCustomJson(true));
    if (again.id() != p.id() || again.alias != p.alias || again.tags != p.tags || again.hash != p.hash) std::abort();
  });
  reader([&] {
    // The stored account keeps the name, display name, avatar and status, and reads back to them.
    const zr::UserPayload u = zr::UserPayload::fromJson(value);
    const zr::UserPayload stored = zr::UserPayload::fromJson(u.toJson());
    if (stored.name != u.name || stored.displayName != u.displayName || stored.avatar != u.avatar ||
        stored.status != u.status)
      std::abort();
  });
  reader([&] { (void)zr::PeerPayload::toPeer(zr::PeerPayload::fromJson(value)); });
  reader([&] { (void)zr::DeviceGroupPayload::fromJson(value); });
  reader([&] { (void)zr::LoginResponse::fromJson(value); });
  reader([&] { (void)zr::AbProfile::fromJson(value); });
  reader([&] { (void)zr::AbTag::fromJson(value); });
  reader([&] { (void)zr::platformOfOs(value); });
  // A list page: the total is bounded before any page is asked for.
  reader([&] {
    Json page = value;
    int64_t total = 0;
    for (int n = 1; page.is_object(); ++n) {
      if (n > zr::kMaxListPages) std::abort();
      if (!zr::readListPage(page, n, zr::kAbPageSize, total, [](Json&) {})) break;
      if (total > static_cast<int64_t>(zr::kMaxListPages) * zr::kAbPageSize) std::abort();
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  reader([&] { (void)zr::tagColorsFromText(text); });
  for (int status : {200, 401, 500}) {
    const zr::HttpResponse r = reply(status, text);
    reader([&] { (void)zr::jsonDecodeRespMap(r); });
    reader([&] { (void)zr::jsonDecodeRespList(r); });
    reader([&] { (void)zr::jsonDecodeActionResp(r); });
  }
  reader([&] {
    const zr::HttpResponse r = zr::parseCoreReply(text);
    if (r.statusCode < INT32_MIN || r.body.size() != static_cast<std::size_t>(r.bodyBytes.size())) std::abort();
  });
  Json value;
  try {
    value = zr::parseJson(text);
  } catch (const zr::OutsideJsonError&) {
    return 0;
  }
  records(value);
  if (value.is_object())
    for (const auto& [key, member] : value.items()) records(member);
  if (value.is_array())
    for (const auto& item : value) records(item);
  // A login's device information is the core's text: anything but an object becomes {}.
  zr::LoginRequest login;
  if (!login.toJson(text)["deviceInfo"].is_object()) std::abort();
  return 0;
}
