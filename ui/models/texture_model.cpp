#include "models/texture_model.h"

#include <functional>
#include <vector>

#include <QVariantMap>

#include "base/engine.h"
#include "base/native_model.h"
#include "base/scheduler.h"
#include "base/shared_state.h"
#include "generated_bridge/bridge_future.h"
#include "generated_bridge/kelvoran_impl.h"
#include "models/model.h"

namespace ui {

namespace {

// One call on a host plug-in channel; an error or no plug-in answers none.
// Nothing waits on it: a reply that never comes leaves nothing behind.
void callPlugin(Engine& engine, const char* channel, const char* method, const QVariant& args,
                std::function<void(const QVariant&)> then) {
  engine.invokeHost(channel, method, args, [then = std::move(then)](MethodResult r) {
    if (then) then(r ? *r : QVariant());
  });
}

std::optional<int64_t> integerOf(const QVariant& v) {
  bool ok = false;
  const qlonglong n = v.toLongLong(&ok);
  if (!v.isValid() || v.isNull() || !ok) return std::nullopt;
  return n;
}

}  // namespace

TextureModel::Control& TextureModel::ensureControl(int display) {
  auto& c = controls[display];
  if (!c) {
    c = std::make_unique<Control>();
    c->onChange = [this] { emit changed(); };
  }
  return *c;
}

void TextureModel::updateCurrentDisplay(int display) {
  auto ffi = _parent.lock();
  if (!ffi) return;
  const auto& pi = ffi->ffiModel->pi;
  if (display == -1) {
    const int inView = static_cast<int>(pi.getCurDisplays().size());
    for (int i = 0; i < inView; ++i) createTextures(i);
    return;
  }
  createTextures(display);
  for (int i = 0; i < static_cast<int>(pi.displays.size()); ++i)
    if (i != display) removeTextures(i);
}

void TextureModel::createTextures(int display) {
  if (!pixelbufferTextures.contains(display)) {
    auto t = std::make_shared<PixelbufferTexture>();
    pixelbufferTextures[display] = t;
    createPixelbuffer(t, display);
  }
  if (!gpuTextures.contains(display)) {
    auto t = std::make_shared<GpuTexture>();
    if (auto ffi = _parent.lock()) t->supported = ffi->engine().platformFFI().ffiBind().mainHasGpuTextureRender();
    gpuTextures[display] = t;
    createGpu(t, display);
  }
}

void TextureModel::removeTextures(int display) {
  if (controls.erase(display) > 0) emit changed();
  if (auto it = pixelbufferTextures.find(display); it != pixelbufferTextures.end()) {
    destroyPixelbuffer(it->second, true);  // not awaited
    pixelbufferTextures.erase(it);
  }
  if (auto it = gpuTextures.find(display); it != gpuTextures.end()) {
    destroyGpu(it->second, true);
    gpuTextures.erase(it);
  }
}

void TextureModel::createPixelbuffer(std::shared_ptr<PixelbufferTexture> t, int display) {
  auto ffi = _parent.lock();
  if (!ffi) return;
  Engine* engine = &ffi->engine();
  t->display = display;
  t->textureKey = engine->platformFFI().ffiBind().getNextTextureKey();
  t->sessionId = ffi->sessionId;
  std::weak_ptr<FFI> weak = _parent;
  const QVariantMap key{{"key", QVariant::fromValue(t->textureKey)}};
  callPlugin(*engine, kTextureRgbaChannel, "createTexture", key, [weak, engine, t, key, display](const QVariant& id) {
    t->textureId = integerOf(id).value_or(-1);
    auto ffi = weak.lock();
    if (*t->textureId == -1 || !ffi) return;
    ffi->textureModel->setRgbaTextureId(display, *t->textureId);
    callPlugin(*engine, kTextureRgbaChannel, "getTexturePtr", key, [weak, engine, t, display](const QVariant& ptr) {
      const auto pointer = integerOf(ptr);
      auto ffi = weak.lock();
      if (!ffi || !pointer) return;
      engine->platformFFI().registerPixelbufferTexture(*t->sessionId, static_cast<uintptr_t>(display),
                                                       static_cast<uintptr_t>(*pointer));
      ffi->log(QString("create pixelbuffer texture: peerId: %1 display:%2, textureId:%3, texturePtr:%4")
                   .arg(ffi->id)
                   .arg(display)
                   .arg(*t->textureId)
                   .arg(*pointer));
    });
  });
}

void TextureModel::createGpu(std::shared_ptr<GpuTexture> t, int display) {
  if (!t->supported) return;
  auto ffi = _parent.lock();
  if (!ffi) return;
  Engine* engine = &ffi->engine();
  t->sessionId = ffi->sessionId;
  t->display = display;
  std::weak_ptr<FFI> weak = _parent;
  callPlugin(*engine, kGpuTextureChannel, "registerTexture", QVariant(), [weak, engine, t, display](const QVariant& v) {
    const auto id = integerOf(v);
    auto ffi = weak.lock();
    if (!id || !ffi) return;
    t->textureId = *id;
    ffi->textureModel->setGpuTextureId(display, *id);
    const QVariantMap which{{"id", QVariant::fromValue(*id)}};
    callPlugin(*engine, kGpuTextureChannel, "output", which, [weak, engine, t, display](const QVariant& out) {
      const auto output = integerOf(out);
      auto ffi = weak.lock();
      if (!ffi || !output) return;
      t->output = static_cast<uint64_t>(*output);
      engine->platformFFI().registerGpuTexture(*t->sessionId, static_cast<uintptr_t>(display),
                                               static_cast<uintptr_t>(*output));
      ffi->log(QString("create gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
                   .arg(ffi->id)
                   .arg(display)
                   .arg(t->textureId)
                   .arg(*output));
    });
  });
}

void TextureModel::destroyPixelbuffer(std::shared_ptr<PixelbufferTexture> t, bool unregisterOnCore,
                                      std::function<void()> done) {
  auto ffi = _parent.lock();
  if (t->destroying || t->textureKey == -1 || !t->sessionId || !ffi) {
    if (done) done();
    return;
  }
  Engine* engine = &ffi->engine();
  const QString peer = ffi->id;
  t->destroying = true;
  auto release = [engine, t, peer, done] {
    const QVariantMap key{{"key", QVariant::fromValue(t->textureKey)}};
    callPlugin(*engine, kTextureRgbaChannel, "closeTexture", key, [engine, t, peer, done](const QVariant&) {
      t->textureKey = -1;
      t->destroying = false;
      engine->log(QString("destroy pixelbuffer texture: peerId: %1 display:%2, textureId:%3")
                      .arg(peer)
                      .arg(t->display)
                      .arg(t->textureId.value_or(-1))
                      .toStdString());
      if (done) done();
    });
  };
  if (!unregisterOnCore) {
    release();
    return;
  }
  engine->platformFFI().registerPixelbufferTexture(*t->sessionId, static_cast<uintptr_t>(t->display), 0);
  engine->scheduler().after(100, release);  // the core lets go of the buffer before it goes
}

void TextureModel::destroyGpu(std::shared_ptr<GpuTexture> t, bool unregisterOnCore, std::function<void()> done) {
  auto ffi = _parent.lock();
  if (t->destroying || !t->supported || !t->sessionId || t->textureId == -1 || !ffi) {
    if (done) done();
    return;
  }
  Engine* engine = &ffi->engine();
  const QString peer = ffi->id;
  t->destroying = true;
  auto release = [engine, t, peer, done] {
    const int64_t id = t->textureId;
    const QVariantMap which{{"id", QVariant::fromValue(id)}};
    callPlugin(*engine, kGpuTextureChannel, "unregisterTexture", which, [engine, t, peer, id, done](const QVariant&) {
      t->textureId = -1;
      t->destroying = false;
      engine->log(QString("destroy gpu texture: peerId: %1 display:%2, textureId:%3, output:%4")
                      .arg(peer)
                      .arg(t->display)
                      .arg(id)
                      .arg(t->output ? QString::number(*t->output) : QString("null"))
                      .toStdString());
      if (done) done();
    });
  };
  if (!unregisterOnCore) {
    release();
    return;
  }
  engine->platformFFI().registerGpuTexture(*t->sessionId, static_cast<uintptr_t>(t->display), 0);
  engine->scheduler().after(100, release);
}

void TextureModel::setTextureType(int display, bool isGpu) {
  auto ffi = _parent.lock();
  if (ffi) ffi->log(QString("setTextureType: display=%1, isGpuTexture=%2").arg(display).arg(isGpu ? "true" : "false"));
  ensureControl(display).setTextureType(isGpu);
  if (!ffi || ffi->ffiModel->pi.isSupportMultiUiSession) return;
  auto current = common::CurrentDisplayState::tryFind(ffi->engine().registry(), ffi->id);
  if (!current || current->get() == display) return;
  ffi->log(QString("setTextureType: currentDisplay=%1, isGpuTexture=%2").arg(current->get()).arg(isGpu ? "true" : "false"));
  ensureControl(current->get()).setTextureType(isGpu);
}

// One after another: every pixel-buffer texture, then every GPU texture.
void TextureModel::onRemotePageDispose(bool closeSession) {
  if (_parent.expired()) return;
  auto steps = std::make_shared<std::vector<std::function<void(std::function<void()>)>>>();
  for (const auto& [display, t] : pixelbufferTextures)
    steps->push_back([this, t = t, closeSession](std::function<void()> next) { destroyPixelbuffer(t, closeSession, next); });
  for (const auto& [display, t] : gpuTextures)
    steps->push_back([this, t = t, closeSession](std::function<void()> next) { destroyGpu(t, closeSession, next); });
  // The step waiting for its reply holds the chain; a reply that never comes frees it.
  auto run = std::make_shared<std::function<void(size_t)>>();
  std::weak_ptr<std::function<void(size_t)>> weakRun = run;
  std::weak_ptr<FFI> weak = _parent;
  *run = [steps, weakRun, weak](size_t i) {
    auto self = weakRun.lock();
    if (!self || i >= steps->size() || weak.expired()) return;
    (*steps)[i]([self, i] { (*self)(i + 1); });
  };
  (*run)(0);
}

}  // namespace ui
