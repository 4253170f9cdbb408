#include "texture_sink.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core_exports.h"

struct QexaTextureSink {
  std::mutex mutex;
  QexaTextureSinkNotify notify = nullptr;
  void* context = nullptr;
  std::vector<uint8_t> front, back;
  int32_t width = 0, height = 0;
  bool hasFrame = false;
  bool lent = false;
  bool pendingNotify = false;
  bool closed = false;
};

extern "C" {

namespace {
// Every sink ever made: their headers stay valid for a core that still
// holds an address after the texture was closed.
std::mutex& sinksMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::vector<std::unique_ptr<QexaTextureSink>>& allSinks() {
  static auto* all = new std::vector<std::unique_ptr<QexaTextureSink>>();
  return *all;
}
}  // namespace

QEXA_CORE_EXPORT QexaTextureSink* qexa_texture_sink_create(QexaTextureSinkNotify notify, void* context) {
  auto owned = std::make_unique<QexaTextureSink>();
  auto* sink = owned.get();
  {
    std::lock_guard lock(sinksMutex());
    allSinks().push_back(std::move(owned));
  }
  sink->notify = notify;
  sink->context = context;
  return sink;
}

QEXA_CORE_EXPORT int32_t qexa_texture_sink_write(QexaTextureSink* sink, const uint8_t* bgra, int32_t width,
                                                 int32_t height, int32_t stride) {
  if (sink == nullptr || bgra == nullptr || width <= 0 || height <= 0 || stride < width * 4) return -1;
  std::vector<uint8_t> back;
  {
    std::lock_guard lock(sink->mutex);
    if (sink->closed || sink->lent) return -1;  // the borrowed frame stays as it is
    back.swap(sink->back);
  }
  const size_t row = static_cast<size_t>(width) * 4;
  back.resize(row * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) std::memcpy(back.data() + row * y, bgra + static_cast<size_t>(stride) * y, row);
  bool first = false;
  {
    std::lock_guard lock(sink->mutex);
    if (sink->closed || sink->lent) return -1;
    sink->back.swap(sink->front);
    sink->front.swap(back);
    sink->width = width;
    sink->height = height;
    first = !sink->hasFrame;
    sink->hasFrame = true;
    // Under the lock, so that once closed the owner is never told again.
    if (!sink->pendingNotify && sink->notify) sink->notify(sink->context);
    sink->pendingNotify = true;
  }
  return first ? 1 : 0;
}

QEXA_CORE_EXPORT int32_t qexa_texture_sink_acquire(QexaTextureSink* sink, const uint8_t** bgra, int32_t* width,
                                                   int32_t* height) {
  if (sink == nullptr) return 0;
  std::lock_guard lock(sink->mutex);
  sink->pendingNotify = false;
  if (sink->closed || !sink->hasFrame || sink->lent) return 0;
  sink->lent = true;
  *bgra = sink->front.data();
  *width = sink->width;
  *height = sink->height;
  return 1;
}

QEXA_CORE_EXPORT void qexa_texture_sink_release(QexaTextureSink* sink) {
  if (sink == nullptr) return;
  std::lock_guard lock(sink->mutex);
  sink->lent = false;
}

QEXA_CORE_EXPORT void qexa_texture_sink_close(QexaTextureSink* sink) {
  if (sink == nullptr) return;
  std::lock_guard lock(sink->mutex);
  sink->closed = true;
  sink->notify = nullptr;
  std::vector<uint8_t>().swap(sink->front);
  std::vector<uint8_t>().swap(sink->back);
}

}  // extern "C"
