// The connection manager's client records from the core (a controller's name, avatar, permissions):
// whatever the text, a record is read or refused with its own error; a refused update leaves the
// client as it was, and what is read writes back to a record that reads the same.
#include "bridge/outside_json.h"
#include "cm/client.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<zr::Client> client;
  try {
    client = zr::parseClient(text);
  } catch (const zr::BadClientRecord&) {
    return 0;
  }
  const zr::OJson written = client->toJson();
  const auto again = zr::parseClient(written.dump());
  if (again->toJson() != written) std::abort();
  // An update from the same text: taken whole or not at all.
  zr::Client updated;
  try {
    updated.fromJson(zr::parseOutsideJson(text));
  } catch (const std::exception&) {
    if (updated.toJson() != zr::Client().toJson()) std::abort();
  }
  return 0;
}
