#pragma once
// The core stand-in's side of the exports: arguments in, answers out.

#include <corvidex/native_value.h>
#include <corvidex/value.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#define CVX_EXPORT __attribute__((visibility("default")))

// The argument records are the ABI the bridge declares.
#include "bridge/wire_types.h"

namespace cvx::core {

enum class Manner { Sync, Future, Stream };

struct OperationInfo {
  std::string_view name;
  Manner manner;
  std::string_view result;
  std::vector<std::string_view> argNames;
  std::vector<std::string_view> argTypes;
};

const std::vector<OperationInfo>& operations();

// Argument records handed to an export belong to the core, which frees them here.
Value takeText(wire_uint_8_list* list);
Value takeOptText(wire_uint_8_list* list);
Value takeUuid(wire_uint_8_list* list);
Value takeBytes(wire_uint_8_list* list);
Value takeTextList(wire_StringList* list);
Value takeIntList(wire_int_32_list* list);

CvxValue* callSync(size_t op, ValueList args);
void callFuture(size_t op, int64_t port, ValueList args);
void callStream(size_t op, int64_t port, ValueList args);

}  // namespace cvx::core
