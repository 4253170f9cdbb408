#include "textures.h"

#include <QMetaObject>

namespace stand_in {

Textures::~Textures() {
  for (auto& [key, t] : _byKey) qexa_texture_sink_close(t.sink);  // the headers stay for the core
}

// From the core's thread: the repaint is queued on the host's.
void Textures::onFrame(void* context) {
  auto* c = static_cast<FrameContext*>(context);
  QMetaObject::invokeMethod(c->textures, [t = c->textures, id = c->id] { t->repaint(id); }, Qt::QueuedConnection);
}

void Textures::repaint(int64_t textureId) {
  auto key = _keyOfId.find(textureId);
  if (key == _keyOfId.end()) return;
  const Texture& t = _byKey[key->second];
  if (t.closed || !t.window) return;
  for (auto* w : t.window->findChildren<QWidget*>()) {
    const QVariantList ids = w->property("qexaTextureIds").toList();
    if (ids.contains(QVariant::fromValue(textureId))) w->update();
  }
}

ui::MethodResult Textures::handle(QWidget* window, const QString& channel, const QString& method,
                                  const QVariant& argument) {
  const QVariantMap args = argument.toMap();
  if (channel == "ui_gpu_texture_renderer") return QVariant();  // no GPU textures on this host
  const int64_t key = args.value("key").toLongLong();
  if (method == "createTexture") {
    if (auto it = _byKey.find(key); it != _byKey.end()) return QVariant::fromValue(it->second.id);
    Texture t;
    t.id = _nextId++;
    t.window = window;
    // Closed sinks never call back, so their context goes with this object.
    _contexts.push_back(std::make_unique<FrameContext>(FrameContext{this, t.id}));
    t.sink = qexa_texture_sink_create(&Textures::onFrame, _contexts.back().get());
    _keyOfId[t.id] = key;
    _byKey[key] = t;
    return QVariant::fromValue(t.id);
  }
  auto it = _byKey.find(key);
  if (method == "getTexturePtr") {
    if (it == _byKey.end() || it->second.closed) return QVariant();
    return QVariant::fromValue(static_cast<qlonglong>(reinterpret_cast<uintptr_t>(it->second.sink)));
  }
  if (method == "closeTexture") {
    if (it == _byKey.end() || it->second.closed) return false;
    qexa_texture_sink_close(it->second.sink);
    it->second.closed = true;
    return true;
  }
  return std::unexpected(QString("unknown texture call %1").arg(method));
}

bool Textures::lend(int64_t textureId, const std::function<void(const uchar*, int, int)>& use) {
  auto key = _keyOfId.find(textureId);
  if (key == _keyOfId.end()) return false;
  const Texture& t = _byKey[key->second];
  const uint8_t* bgra = nullptr;
  int32_t w = 0, h = 0;
  if (t.closed || qexa_texture_sink_acquire(t.sink, &bgra, &w, &h) == 0) return false;
  use(bgra, w, h);
  qexa_texture_sink_release(t.sink);
  return true;
}

size_t Textures::open() const {
  size_t n = 0;
  for (const auto& [key, t] : _byKey) n += !t.closed;
  return n;
}

}  // namespace stand_in
