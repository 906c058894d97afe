/* The native message value: what the core hands to the engine, both as the
 * result object of an operation that returns at once and as a posted message.
 * Plain C so that any core can build it. */
#ifndef CORVIDEX_NATIVE_VALUE_H
#define CORVIDEX_NATIVE_VALUE_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum CvxValueType {
  CvxValue_None = 0,
  CvxValue_Bool,
  CvxValue_Int32,
  CvxValue_Int64,
  CvxValue_Double,
  CvxValue_String,           /* UTF-8, zero-terminated */
  CvxValue_Array,            /* list of values */
  CvxValue_Uint8List,        /* bytes, copied on arrival */
  CvxValue_Int32List,        /* signed 32-bit integers, copied on arrival */
  CvxValue_ExternalUint8List /* bytes handed over with a release callback */
} CvxValueType;

typedef void (*CvxReleaseCallback)(void* data, void* peer);

typedef struct CvxValue {
  int32_t type; /* a CvxValueType; kept as an integer so that an unknown kind can be refused */
  union {
    bool as_bool;
    int32_t as_int32;
    int64_t as_int64;
    double as_double;
    char* as_string;
    struct {
      int64_t length;
      struct CvxValue** values;
    } as_array;
    struct {
      int64_t length;
      const void* values;
    } as_typed_data;
    struct {
      int64_t length;
      uint8_t* data;
      void* peer;
      CvxReleaseCallback callback;
    } as_external;
  } value;
} CvxValue;

/* The engine's post function: queues a copy of the message to the port's loop.
 * False when the port is closed or unknown; the caller keeps ownership of the
 * message tree, and of external data when the answer is false. */
typedef bool (*CvxPostFunction)(int64_t port, CvxValue* message);

#ifdef __cplusplus
}
#endif

#endif
