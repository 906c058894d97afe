#pragma once
// Argument records as the core's allocators hand them out.

#include <cstdint>

extern "C" {
struct wire_uint_8_list {
  uint8_t* ptr;
  int32_t len;
};
struct wire_int_32_list {
  int32_t* ptr;
  int32_t len;
};
struct wire_StringList {
  wire_uint_8_list** ptr;
  int32_t len;
};
}

static_assert(sizeof(wire_uint_8_list) == 16 && sizeof(wire_int_32_list) == 16 && sizeof(wire_StringList) == 16);
