// Server configuration import: a pasted text decodes or is refused with std::invalid_argument;
// what decodes encodes to a text that decodes to the same record (as the fields trim it).
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "foundation/server/server_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zr::ServerConfig decoded;
  try {
    decoded = zr::ServerConfig::decode(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  const zr::ServerConfig fields(decoded.idServer, decoded.relayServer, decoded.apiServer, decoded.key);
  const std::string encoded = fields.encode();
  zr::ServerConfig again;
  try {
    again = zr::ServerConfig::decode(encoded);
  } catch (const std::invalid_argument&) {
    std::abort();  // an exported text must import
  }
  if (!(again == fields)) std::abort();
  decoded.normalizeForStore();
  return 0;
}
