/* A texture that the core draws into from its own thread: the native pointer
 * of a pixel-buffer texture and the output handle of a GPU texture both point
 * at one of these. Plain C so that any core can use it. */
#ifndef CORVIDEX_TEXTURE_ABI_H
#define CORVIDEX_TEXTURE_ABI_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CVX_TEXTURE_MAGIC 0x54585643u /* "CVXT" */

typedef struct CvxTexture {
  uint32_t magic;
  void* context;
  /* Starts a frame of width x height: a buffer of width * height * 4 bytes in
   * B, G, R, A order (the toolkit's own 32-bit layout; frames are opaque, the
   * fourth byte is ignored), rows of width * 4 bytes, or null when the texture
   * takes no more frames. Every non-null answer is followed by one end_frame. */
  uint8_t* (*begin_frame)(void* context, int32_t width, int32_t height);
  /* Shows the frame drawn since begin_frame. */
  void (*end_frame)(void* context);
} CvxTexture;

#ifdef __cplusplus
}
#endif

#endif
