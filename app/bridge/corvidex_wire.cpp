/*
 * Turns a failed export lookup into a SymbolLookupError, with a fallback text when none came.
 */
#include "bridge/corvidex_wire.h"

namespace zr {

void* CorvidexWire::resolve(const char* symbol) {
  std::string error;
  void* address = lookup_(symbol, &error);
  if (!address) throw SymbolLookupError(error.empty() ? std::string("undefined symbol: ") + symbol : error);
  return address;
}

}  // namespace zr
