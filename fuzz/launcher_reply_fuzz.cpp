// The launcher's service replies: any body decodes or fails with a text, never more.
#include "service_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A reply longer than this never reaches the decoder.
  if (size > zr::launcher::kMaxReplyBody) return 0;
  zr::launcher::SupportState state;
  (void)zr::launcher::decodeSupportState({reinterpret_cast<const char*>(data), size}, state);
  return 0;
}
