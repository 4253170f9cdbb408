/*
 * Turns a peer's cursor entry into a cursor the host can show, and sends the host its cursor calls
 * without waiting for an answer. An entry is keyed first; a new key is registered through the
 * model's facility and noted in the model, a known one is reused. While the pixels of a new key
 * are missing, they are requested and the cursor shown last stays in place.
 */
#include "models/custom_cursor.h"

#include <stdexcept>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QVariantMap>

#include "base/engine.h"
#include "models/cursor_model.h"

namespace ui {

void CursorManager::registerCursor(const QString& name, const QByteArray& png, int width, int height, double hotx,
                                   double hoty) {
  const QVariantMap args{{"name", name}, {"buffer", png},     {"hotX", hotx},
                         {"hotY", hoty}, {"width", width},    {"height", height}};
  _engine.invokeHost(kCustomCursorChannel, "createCustomCursor", args, nullptr);
}

void CursorManager::setSystemCursor(const QString& key) {
  _engine.invokeHost(kCustomCursorChannel, "setCustomCursor", QVariantMap{{"name", key}}, nullptr);
}

void CursorManager::deleteCursor(const QString& key) {
  _engine.invokeHost(kCustomCursorChannel, "deleteCustomCursor", QVariantMap{{"name", key}}, nullptr);
}

MouseCursor shownCursor(const CursorModel& model) {
  if (!model.shownKey()) return MouseCursor{};
  return MouseCursor{MouseCursor::Kind::custom, *model.shownKey()};
}

MouseCursor buildCursorOfCache(CursorModel& model, CursorData* data, double scale) {
  if (!data) return shownCursor(model);
  // Must come before data, size and hot spot are read, because keying the entry resamples it to
  // this scale.
  const QString key = model.nativeKey(*data, scale);
  if (!model.hasKey(key)) {
    // Only a new key needs pixels; an entry whose pixels were released can still be shown under a
    // key already registered.
    if (!data->data) {
      model.restorePixels(data->id);
      return shownCursor(model);
    }
    if (data->log) data->log(QString("Register custom cursor with key %1 (%2,%3)").arg(key).arg(data->hotx).arg(data->hoty));
    if (const auto& facility = model.facility(); facility.registerCursor)
      facility.registerCursor(key, *data->data, data->width, data->height, data->hotx, data->hoty);
    model.addKey(key);
    model.registered(*data);
  }
  model.shown(*data, key);
  return MouseCursor{MouseCursor::Kind::custom, key};
}

QByteArray padCursor(const QByteArray& png, int side) {
  const QImage source = QImage::fromData(png, "PNG");
  if (source.isNull()) throw std::invalid_argument("Invalid native cursor PNG");
  QImage square(side, side, QImage::Format_RGBA8888);
  square.fill(Qt::transparent);
  QPainter p(&square);
  // Source mode copies the alpha values as they are instead of blending them. The image is not
  // scaled, so whatever exceeds side is cut off.
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(0, 0, source);
  p.end();
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  square.save(&buffer, "PNG");
  return out;
}

}  // namespace ui
