/*
 * Parses a fixed JSON text into a fresh record on each call and overwrites the three fields the
 * caller chooses.
 */
#include "testing/client_record.h"

namespace zr::testing {

nlohmann::ordered_json clientRecord(int64_t id, const std::string& peer, bool fileTransfer) {
  auto r = nlohmann::ordered_json::parse(R"({"id":0,"authorized":true,"is_file_transfer":false,
    "is_view_camera":false,"port_forward":"","name":"Ann","peer_id":"","keyboard":true,"clipboard":true,
    "audio":true,"file":true,"restart":true,"recording":true,"block_input":false,"disconnected":false,
    "from_switch":false,"in_voice_call":false,"incoming_voice_call":false})");
  // These keys exist already, so assigning replaces their values and leaves the order of the keys
  // as written above.
  r["id"] = id;
  r["peer_id"] = peer;
  r["is_file_transfer"] = fileTransfer;
  return r;
}

}  // namespace zr::testing
