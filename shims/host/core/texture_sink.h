/* A pixel-buffer texture: the host creates it and hands its address to the
 * core as the texture's pointer; the core writes BGRA frames into it from
 * any thread; the view borrows the newest complete frame. Two buffers: a
 * write fills the back one and swaps it in, so a borrowed frame is never
 * written. The owner is told once per batch of writes it has not yet
 * taken (repaints coalesce). A closed sink drops writes and keeps its
 * small header alive for a core that still holds the address. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QexaTextureSink QexaTextureSink;
typedef void (*QexaTextureSinkNotify)(void* context);

QexaTextureSink* qexa_texture_sink_create(QexaTextureSinkNotify notify, void* context);
/* 1 for the first frame the sink ever took, 0 for later ones, -1 when dropped. */
int32_t qexa_texture_sink_write(QexaTextureSink* sink, const uint8_t* bgra, int32_t width, int32_t height,
                                int32_t stride);
/* Lends the newest frame (0 when there is none) until the matching release. */
int32_t qexa_texture_sink_acquire(QexaTextureSink* sink, const uint8_t** bgra, int32_t* width, int32_t* height);
void qexa_texture_sink_release(QexaTextureSink* sink);
void qexa_texture_sink_close(QexaTextureSink* sink);

#ifdef __cplusplus
}
#endif
