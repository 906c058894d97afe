/*
 * Copies arguments into lists the core allocates, and turns a synchronous result into a payload or
 * a CoreCallError. Each encoder checks the count, allocates through a bound export and then fills
 * the list. For results, finishSync calls syncPayload first and releaseSync on its way out, also
 * when decoding throws.
 */
#include "bridge/corvidex_platform.h"

#include <execinfo.h>

#include <cstdlib>

namespace zr {

cvx::Value stackTrace() {
  void* frames[32];
  int n = backtrace(frames, 32);
  char** symbols = backtrace_symbols(frames, n);
  std::string out;
  // Frame 0 is stackTrace itself, so at most 31 callers are listed; without symbols the text is
  // empty.
  for (int i = 1; symbols && i < n; ++i) {
    out += symbols[i];
    out += '\n';
  }
  // One free is enough: the strings lie in the same block as the array.
  std::free(symbols);
  return cvx::Value(std::move(out));
}

CorvidexPlatform::CorvidexPlatform(QObject* context, CorvidexWire wire)
    : context_(context), wire_(std::move(wire)), turn_(std::make_shared<StreamTurn>(context)) {}

void CorvidexPlatform::checkCount(size_t n) {
  if (n > kMaxCount) throw ArgumentError("length must be in the range [0, 2147483647].");
}

wire_uint_8_list* CorvidexPlatform::api2wire_uint_8_list(const uint8_t* data, size_t size) {
  checkCount(size);
  auto* list = wire_.bind(wire_.new_uint_8_list_0)(static_cast<int32_t>(size));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (size) std::memcpy(list->ptr, data, size);
  return list;
}

wire_StringList* CorvidexPlatform::api2wire_StringList(const std::vector<std::string>& raw) {
  checkCount(raw.size());
  auto* list = wire_.bind(wire_.new_StringList_0)(static_cast<int32_t>(raw.size()));
  // Each element is a list of its own: three strings take four allocations.
  for (size_t i = 0; i < raw.size(); ++i) list->ptr[i] = api2wire_String(raw[i]);
  return list;
}

wire_int_32_list* CorvidexPlatform::api2wire_int_32_list(const std::vector<int32_t>& raw) {
  checkCount(raw.size());
  auto* list = wire_.bind(wire_.new_int_32_list_0)(static_cast<int32_t>(raw.size()));
  if (reinterpret_cast<uintptr_t>(list->ptr) % alignof(int32_t) != 0)
    throw ArgumentError("Pointer address must be aligned to a multiple of the element size (4).");
  if (!raw.empty()) std::memcpy(list->ptr, raw.data(), raw.size() * sizeof(int32_t));
  return list;
}

cvx::Value CorvidexPlatform::syncPayload(WireSyncReturn ret) {
  try {
    if (!ret) throw DecodeError("the core returned no result object");
    // Copied so that the payload does not lean on ret, which goes back to the core.
    return wire::syncResultPayload(cvx::fromNative(*ret, cvx::ExternalData::Copy));
  } catch (const CoreCallError&) {
    // The core's own failure keeps its code; other exceptions become EXECUTE_SYNC_ABORT below.
    throw;
  } catch (const std::exception& e) {
    throw CoreCallError("EXECUTE_SYNC_ABORT", e.what(), stackTrace());
  }
}

void CorvidexPlatform::releaseSync(WireSyncReturn ret) {
  if (!ret) return;
  // The release export is bound while the call is made; a core without it
  // cannot take its result back, and the call has already failed or decoded.
  try {
    wire_.bind(wire_.free_WireSyncReturn)(ret);
  } catch (...) {}
}

}  // namespace zr
