#pragma once
// The table of the core's exports, each looked up at its first use.

#include "bridge/core_call_error.h"
#include "bridge/wire_types.h"

#include <corvidex/native_value.h>

#include <functional>
#include <string>

namespace zr {

using WireSyncReturn = CvxValue*;

// Answers the export's address, or null with the platform's error text.
using SymbolLookup = std::function<void*(const char* name, std::string* error)>;

template <class Sig>
struct ExportSlot {
  explicit ExportSlot(const char* symbol) : symbol(symbol) {}
  const char* symbol;
  void* address = nullptr;
  Sig* callable = nullptr;
};

class CorvidexWire {
public:
  explicit CorvidexWire(SymbolLookup lookup) : lookup_(std::move(lookup)) {}

  // Fills the slot on first use; a failed lookup leaves it empty for the next try.
  template <class Sig>
  Sig* bind(ExportSlot<Sig>& slot) {
    if (slot.callable) return slot.callable;
    if (!slot.address) slot.address = resolve(slot.symbol);
    slot.callable = reinterpret_cast<Sig*>(slot.address);
    return slot.callable;
  }

  void* resolve(const char* symbol);

  ExportSlot<wire_uint_8_list*(int32_t)> new_uint_8_list_0{"new_uint_8_list_0"};
  ExportSlot<wire_StringList*(int32_t)> new_StringList_0{"new_StringList_0"};
  ExportSlot<wire_int_32_list*(int32_t)> new_int_32_list_0{"new_int_32_list_0"};
  ExportSlot<void(WireSyncReturn)> free_WireSyncReturn{"free_WireSyncReturn"};

#include "bridge/corvidex_export_slots.inc"

private:
  SymbolLookup lookup_;
};

}  // namespace zr
